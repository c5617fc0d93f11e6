# Tests of the analog-output window, over the stand-in device libraries
# of analog.cmake.
if(TARGET export_ui)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  qb_add_test(export_analog_ui_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CExportAnalogOutDlg_test.cpp ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
      ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
    LIBS export_ui export media storage Qt6::Widgets Qt6::Test ${CMAKE_DL_LIBS})
  target_compile_definitions(export_analog_ui_tests PRIVATE ${qb_fake_orvane_defs})
  add_dependencies(export_analog_ui_tests qb_fake_orvane_full qb_fake_orvane_noinit qb_fake_orvane_nospeedex)
endif()
