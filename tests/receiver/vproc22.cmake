# Video processing: the filter chain against ffmpeg, the fish-eye remap, the
# presenter applying them; option flags changed while playing.
qb_add_test(receiver_processing_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RcvProcessing_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvOptionFlags_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/CoreHarness.cpp
          ${CMAKE_CURRENT_LIST_DIR}/support/CoreFakeDecoder.cpp ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
  LIBS receiver media)
