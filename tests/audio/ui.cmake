# The audio settings dialog offscreen.
if(TARGET audio_ui)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  qb_add_test(audio_ui_tests
    SOURCES ui/CAudioSettingsDlg_test.cpp ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
    LIBS audio_ui qb_audio_test_support Qt6::Widgets Qt6::Test)
endif()
