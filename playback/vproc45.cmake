# The player window's video-processing options and motion-detector settings
# in the settings database.
target_sources(playback PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PlayerVideoProcessing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayerMotionSettings.cpp)
