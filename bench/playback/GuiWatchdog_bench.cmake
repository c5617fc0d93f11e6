# The program's main window on the engine library, with recordings made by
# the tests' fixture makers.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_sources(bench_GuiWatchdog_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ToolMemo.cpp)
target_link_libraries(bench_GuiWatchdog_bench PRIVATE app Qt6::Widgets)
add_dependencies(bench_GuiWatchdog_bench PemoReceiver)
target_compile_definitions(bench_GuiWatchdog_bench PRIVATE QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>")
