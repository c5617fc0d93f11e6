# The custom look and the large tool bar's logo button.
if(TARGET playback)
  qb_add_test(app_custom_look_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/CustomPaintMgr_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
endif()
