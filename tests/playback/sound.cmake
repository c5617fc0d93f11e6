# The engine's sound through the audio manager and PortAudio into a stand-in
# sound card: an ALSA plugin of the test's own (no sound card needed).
if(TARGET PemoReceiver AND TARGET audio)
  # qb_standin_card: tests/audio/devices.cmake.
  qb_add_test(playback_sound_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/SoundEngine_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
    LIBS playback audio qb_audio_test_support qb_standin_card Qt6::Widgets)
  add_dependencies(playback_sound_tests PemoReceiver)
  target_compile_definitions(playback_sound_tests PRIVATE QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>"
                                                         QB_STANDIN_CARD_PATH="$<TARGET_FILE:qb_standin_card>")
endif()
