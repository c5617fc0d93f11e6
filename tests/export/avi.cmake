# Tests of the AVI and MPEG file export.
qb_add_test(export_avi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportDigest_test.cpp ${CMAKE_CURRENT_LIST_DIR}/MpegStreamParser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AviFileWriter_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ExportTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
  LIBS export)
qb_add_test(export_job_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AviExportJob_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ExportTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS export media storage)
