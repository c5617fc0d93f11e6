# Decoded pictures handed to the motion callback: alone, from a connection
# over the fake decoder, and from a recording against ffmpeg.
qb_add_test(receiver_motion_tests
  SOURCES RcvMotionHandOff_test.cpp RcvMotionPlayback_test.cpp support/CoreHarness.cpp
          support/CoreFakeDecoder.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS receiver media storage)

# The flags presented frames carry for each kind of source.
qb_add_test(receiver_frame_flags_tests
  SOURCES RcvFrameFlags_test.cpp support/CoreHarness.cpp support/CoreFakeDecoder.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
  LIBS receiver media storage)
