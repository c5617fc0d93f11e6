# Tests of the engine's sources and decoder.
qb_add_test(receiver_decode_tests
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/storage/support/LoopFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RcvOpen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvDecoder_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/FrameMd5.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/PackedMpeg4.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RcvDecoderFactory_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvAvSource_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvAudio_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RcvPictureKind_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvPictureDb_test.cpp
  LIBS receiver media storage)
# Picture databases are read by the stand-in client libraries of the media
# tests.
target_compile_definitions(receiver_decode_tests PRIVATE QB_FAKE_KD_FULL="$<TARGET_FILE:qb_fake_kd_full>"
                                                         QB_FAKE_KD_V6="$<TARGET_FILE:qb_fake_kd_v6>")
add_dependencies(receiver_decode_tests qb_fake_kd_full qb_fake_kd_v6)
