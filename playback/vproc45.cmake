# The player window's video-processing options in the settings database.
target_sources(playback PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PlayerVideoProcessing.cpp)
