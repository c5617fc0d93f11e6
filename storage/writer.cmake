# Writable loops: the sector write path, cutting and tagging, the
# extraction scheduler and the sector sink of the Matroska writer.
target_sources(storage PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CMetaFileSystem2Write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMetaFileSystem2Cut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CExtractionScheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLoopSectorSink.cpp)
