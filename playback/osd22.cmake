# The player window's on-screen text, placed by media's OsdLayout.
target_sources(playback PRIVATE ${CMAKE_CURRENT_LIST_DIR}/OsdPainter.cpp)
