# The playback control page inside the main window: its tab, the display
# it follows and the transport keys, against stand-ins.
if(TARGET playback)
  qb_add_test(app_page_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/PlaybackPageFrame_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
endif()
