# The jog speed steps and the time-cursor dialog.
if(TARGET controls)
  qb_add_test(playback_jog_tests
    SOURCES
      ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
      ${CMAKE_CURRENT_LIST_DIR}/JogSpeed_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/CGotoDlg_test.cpp
    LIBS playback controls Qt6::Widgets Qt6::Test)
endif()

# The synchronous group against fake players.
qb_add_test(playback_sync_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CSyncPlayMgr_test.cpp
  LIBS playback)
