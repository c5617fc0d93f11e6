# The hook through which the recording reader opens recordings by name
# (the loop store installs an implementation).
target_sources(media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RecordingOpener.cpp)
