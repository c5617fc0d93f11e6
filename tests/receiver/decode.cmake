# Tests of the engine's sources and decoder.
qb_add_test(receiver_decode_tests
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/storage/support/LoopFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RcvOpen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvDecoder_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/FrameMd5.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RcvDecoderFactory_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvAvSource_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvAudio_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RcvPictureKind_test.cpp
  LIBS receiver media storage)
