# The main window on the offscreen platform with a stand-in receiver.
if(TARGET playback)
  qb_add_test(app_mainframe_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/CAppCmdLineInfo_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MainFrameCommands_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/CMainFrame_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
endif()
