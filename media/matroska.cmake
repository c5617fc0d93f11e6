# The recorders' own EBML elements, the Matroska loop reader, the signature
# verifier with the tail readers, and the Matroska recording writer.
find_package(Matroska CONFIG REQUIRED)
target_sources(media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EbmlElements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EbmlReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RawRecordingInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MkvTrackNumbers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLoopIOCallback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMkvLoopReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EbmlWalk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CParallelDigest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMatroskaVerifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MkvTailReaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMkvRecordingWriter.cpp)
qb_target_link(media DEPENDS audit EXTERNAL EBML::ebml Matroska::matroska)
