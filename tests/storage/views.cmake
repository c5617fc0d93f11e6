# Tests of the loop-file views and the registry of open loops.
qb_add_test(storage_views_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CMFCRecordings_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CMFCRECLoopFile_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CMFCSimpleEBMLLoopFile_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MatroskaTestUtil.cpp
  LIBS storage media storage_fixtures)
