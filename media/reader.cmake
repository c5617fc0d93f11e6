# The recording reader and its kinds of recording: ".rec" images (reading
# and writing), Matroska recordings and simple EBML images; the overlay text
# block.
target_sources(media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RecImageFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecPayloadCipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRecImageWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CUserDataParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimeBrackets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecSourceState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Mpeg4Probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRecRecordQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRecImageSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CEbmlClusterSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMatroskaSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSimpleEbmlSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CKDWrapperMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPictureDbSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSelvoRecFilter.cpp)
