# The DVD export: the transcoding pipeline and its picture stages, the
# engine that authors a disc from recordings, its settings, and the disc
# burner (libburn, with genisoimage making the image).
find_package(Qt6 REQUIRED COMPONENTS Gui Svg)
pkg_check_modules(LIBBURN REQUIRED IMPORTED_TARGET libburn-1)
target_sources(export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DvdTransformFilters.cpp ${CMAKE_CURRENT_LIST_DIR}/MpegEncoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DvdExportSettings.cpp ${CMAKE_CURRENT_LIST_DIR}/DvdExportImages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DVDExport.cpp ${CMAKE_CURRENT_LIST_DIR}/DiscBurner.cpp)
qb_target_link(export EXTERNAL Qt6::Gui PRIVATE_EXTERNAL Qt6::Svg PkgConfig::LIBBURN)
