# The recording reader: ".rec" images (reading and writing), Matroska
# recordings and simple EBML images, and the overlay text block.
target_sources(media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RecImageFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecPayloadCipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRecImageWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CUserDataParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSelvoRecFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSelvoRecFilterMkv.cpp)
