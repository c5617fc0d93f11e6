# Tests of the AVI byte source.
qb_add_test(media_avi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaTestUtil.cpp ${CMAKE_CURRENT_LIST_DIR}/AviDataSrc_test.cpp
  LIBS media)
