# Snapshots saved as signed JPEG files.
target_sources(playback PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SnapshotWriter.cpp)
