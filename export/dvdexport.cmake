# The DVD export: the transcoding pipeline and its picture stages, the
# engine that authors a disc from recordings, and the disc burner.
target_sources(export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DvdTransformFilters.cpp ${CMAKE_CURRENT_LIST_DIR}/MpegEncoder.cpp)
