# The loop-file browser's benchmark builds its fixture loop with the
# tests' loop builder.
find_package(SQLite3 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_sources(bench_LoopBrowser_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/storage/support/LoopFixture.cpp ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp)
target_include_directories(bench_LoopBrowser_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_LoopBrowser_bench PRIVATE SQLite::SQLite3 Qt6::Widgets)
