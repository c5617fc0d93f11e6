# Tests of the EBML elements, the Matroska loop reader, the signature
# verifier with the tail readers, and the recording writer.
qb_add_test(media_matroska_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MatroskaTestUtil.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CMkvRecordingWriter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CMatroskaVerifier_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/EbmlElements_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CMkvLoopReader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CParallelDigest_test.cpp
  LIBS media)
