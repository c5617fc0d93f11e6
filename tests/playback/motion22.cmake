# The motion detector and the player's motion hooks.
qb_add_test(playback_motion_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MotionDetectorEngine_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MotionHooks_test.cpp
  LIBS playback Qt6::Widgets Qt6::Test)
target_sources(playback_motion_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PlayerWndMotion_test.cpp)
