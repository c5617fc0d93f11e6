# The AVI byte source: reads AVI files through libavformat, bound at run
# time by the FFmpeg loader (only its headers are used at build time).
pkg_check_modules(QB_AVFORMAT REQUIRED libavformat)
target_include_directories(qb_ffmpeg_headers INTERFACE ${QB_AVFORMAT_INCLUDE_DIRS})
target_sources(media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AviDataSrc.cpp)
