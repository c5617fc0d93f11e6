# The baseline reduces pictures with libswscale.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QB_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
target_link_libraries(bench_MotionDetector_bench PRIVATE PkgConfig::QB_BENCH_SWSCALE)
