# The display frame and the player windows against a stand-in receiver.
qb_add_test(playback_pwindow_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DisplayLayout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PlayerZoom_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CDisplayFrame_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CPlayerWnd_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LiveSources_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/audio/support/FakeAudioDevices.cpp
  LIBS playback Qt6::Widgets Qt6::Test)
