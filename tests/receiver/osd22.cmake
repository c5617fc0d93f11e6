# The on-screen text: blocks in pictures, the field list, and recordings
# made at test time played through the decoder and the core.
qb_add_test(receiver_osd_tests
  SOURCES RcvOsd_test.cpp support/CoreHarness.cpp support/CoreFakeDecoder.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS receiver media storage)
