# The dewarping and motion-configuration dialogs in the main window.
if(TARGET playback AND TARGET playback_ui)
  qb_add_test(app_config_dialog_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/DisplayConfigDialogs_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
endif()
