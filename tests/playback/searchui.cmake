# The search's windows: folder check tree, search dialog, result pages.
if(TARGET playback_ui)
  qb_add_test(search_ui_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp SearchWindows_test.cpp SearchFixtures.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/MatroskaTestUtil.cpp
    LIBS playback_ui playback Qt6::Widgets Qt6::Test)
endif()
