# The player-control page interface and the playback control page.
qb_add_test(playback_page_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CPlayerCtrlBase_test.cpp
  LIBS playback Qt6::Widgets Qt6::Test)
