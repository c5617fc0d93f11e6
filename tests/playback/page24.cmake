# The player-control page interface and the playback control page.
qb_add_test(playback_page_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CPlayerCtrlBase_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PlaybackPageLogic_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CPlayerCtrlDlg_test.cpp
  LIBS playback controls Qt6::Widgets Qt6::Test)
