# The engine's interface through dlopen, as the program's wrapper loads it.
qb_add_test(receiver_library_tests
  SOURCES RcvLibrary_test.cpp support/CoreLibrary.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS media ${CMAKE_DL_LIBS})
add_dependencies(receiver_library_tests PemoReceiver)
target_compile_definitions(receiver_library_tests PRIVATE
  QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>"
  QB_FAKE_KD_FULL="$<TARGET_FILE:qb_fake_kd_full>")
# Picture databases are read by the media tests' stand-in client library.
add_dependencies(receiver_library_tests qb_fake_kd_full)

# The core in-process over fake decoders and a clock moved by hand.
qb_add_test(receiver_core_tests
  SOURCES RcvConnection_test.cpp RcvEntryGuard_test.cpp RcvLogForwarder_test.cpp RcvPresenter_test.cpp support/CoreHarness.cpp
          support/CoreFakeDecoder.cpp
  LIBS receiver)

# The core over the engine's own opening and decoder, against ffmpeg; a
# recording set loaded through the entry points.
qb_add_test(receiver_playback_tests
  SOURCES RcvPlayback_test.cpp RcvLiveStream_test.cpp support/FrameMd5.cpp support/CoreHarness.cpp
          support/CoreFakeDecoder.cpp $<TARGET_OBJECTS:receiver_entries>
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS receiver media storage)

# The decoder's time rules, budgets and loop recordings, against the reader
# and ffmpeg.
qb_add_test(receiver_decoder_times_tests
  SOURCES RcvDecoderTimes_test.cpp support/FrameMd5.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
          ${CMAKE_SOURCE_DIR}/tests/storage/support/LoopFixture.cpp
  LIBS receiver media storage)

# ".rec" pictures of every structure (B pictures, slices) against ffmpeg:
# forward, steps, reverse and seeks.
qb_add_test(receiver_rec_pictures_tests
  SOURCES RcvRecPictures_test.cpp support/FrameMd5.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS receiver media storage)

# Asynchronous loads, information and password tests through the entry
# points, over fake recordings whose opens the test holds.
qb_add_test(receiver_async_tests
  SOURCES RcvAsync_test.cpp support/CoreFakeDecoder.cpp $<TARGET_OBJECTS:receiver_entries>
  LIBS receiver)
