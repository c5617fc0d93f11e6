# AVI and MPEG file export: the MPEG-4 stream parser with its export stamp,
# the AVI writers and the export routes over the recording reader.
target_sources(export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ExportErrors.cpp ${CMAKE_CURRENT_LIST_DIR}/ExportDigest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExportStampText.cpp ${CMAKE_CURRENT_LIST_DIR}/MpegStreamParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AviRiffWriter.cpp ${CMAKE_CURRENT_LIST_DIR}/AviFileWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecFrameSource.cpp ${CMAKE_CURRENT_LIST_DIR}/AviExportJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MpegSequenceHeaderWriter.cpp)
qb_target_link(export DEPENDS media)
