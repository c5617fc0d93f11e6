# Snapshots saved as signed JPEG files, and printed.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
target_sources(playback PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SnapshotWriter.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/CSnapshotProxy.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/SnapshotCommands.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/SnapshotPrint.cpp)
target_link_libraries(playback PUBLIC Qt6::PrintSupport)
