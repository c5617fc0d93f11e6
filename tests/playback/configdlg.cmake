# The dewarping and motion-configuration dialogs of a display.
if(TARGET playback_ui)
  qb_add_test(playback_config_dialog_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp DewarpParamsDlg_test.cpp MotionConfigDlg_test.cpp
    LIBS playback_ui playback Qt6::Widgets Qt6::Test)
endif()
