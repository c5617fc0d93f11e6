# The recordings are made by the same fixture makers as the engine's tests.
target_sources(bench_Receiver_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
  ${CMAKE_SOURCE_DIR}/tests/receiver/support/FrameMd5.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/ToolMemo.cpp)
target_link_libraries(bench_Receiver_bench PRIVATE media storage)
