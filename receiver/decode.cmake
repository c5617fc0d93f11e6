# The engine's sources and decoder: opening recordings and the process's
# FFmpeg binding.
target_sources(receiver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RcvFfmpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvOpen.cpp)
