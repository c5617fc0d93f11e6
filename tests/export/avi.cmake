# Tests of the AVI and MPEG file export.
qb_add_test(export_avi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportDigest_test.cpp ${CMAKE_CURRENT_LIST_DIR}/MpegStreamParser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AviFileWriter_test.cpp ${CMAKE_CURRENT_LIST_DIR}/MpegSequenceHeaderWriter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExportTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
  LIBS export)
qb_add_test(export_job_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AviExportJob_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RecFrameSource_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExportRange_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExportTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS export media storage)
if(TARGET export_ui)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  qb_add_test(export_ui_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CDlgAviSaver_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ExportTestUtil.cpp
      ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
      ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
    LIBS export_ui export media storage Qt6::Widgets Qt6::Test)
endif()
