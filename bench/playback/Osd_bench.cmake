# The engine's share of the text lives in receiver, the window's in playback.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_include_directories(bench_Osd_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_Osd_bench PRIVATE receiver Qt6::Widgets)
