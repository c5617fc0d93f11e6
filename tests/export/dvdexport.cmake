# Tests of the DVD export: the transcoding pipeline and its stages.
qb_add_test(export_dvd_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MpegEncoder_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS export media storage)
