# The engine's sources and decoder: opening recordings, the process's FFmpeg
# binding, the ".rec" cursor of H.264 and Motion JPEG, plain containers,
# JPEG stills and picture databases, the frame-accurate decoder.
target_sources(receiver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RcvFfmpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvOpen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvRecCursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvAvSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvPictureDbSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvAudio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvFramePool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvPictureKind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvThreadCpu.cpp)
