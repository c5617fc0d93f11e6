# Tests of the DVD export: the transcoding pipeline and its stages.
qb_add_test(export_dvd_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MpegEncoder_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS export media storage)
find_package(Qt6 REQUIRED COMPONENTS Gui)
set(qb_dvd_engine_sources ${CMAKE_CURRENT_LIST_DIR}/DVDExport_test.cpp ${CMAKE_CURRENT_LIST_DIR}/DvdTestUtil.cpp
  ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp)
if(DVDREAD_FOUND)
  list(APPEND qb_dvd_engine_sources ${CMAKE_CURRENT_LIST_DIR}/DvdRead.cpp)
endif()
qb_add_test(export_dvd_engine_tests SOURCES ${qb_dvd_engine_sources} LIBS export media storage Qt6::Gui)
if(DVDREAD_FOUND)
  target_link_libraries(export_dvd_engine_tests PRIVATE PkgConfig::DVDREAD)
  target_compile_definitions(export_dvd_engine_tests PRIVATE QB_HAVE_DVDREAD=1)
endif()
if(TARGET export_ui)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  qb_add_test(export_dvd_ui_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CDvdExportDlg_test.cpp ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
      ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
    LIBS export_ui export media storage db Qt6::Widgets Qt6::Test)
endif()
