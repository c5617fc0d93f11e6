# Motion detection of the player windows: the detector and the hooks the
# receiver calls with decoded pictures and from the window's paint.
target_sources(playback PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MotionDetectorEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MotionHooks.cpp)
