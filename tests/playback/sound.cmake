# The engine's sound through the audio manager and PortAudio into ALSA's file
# plugin (no sound card).
if(TARGET PemoReceiver AND TARGET audio)
  qb_add_test(playback_sound_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/SoundEngine_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
    LIBS playback audio Qt6::Widgets)
  add_dependencies(playback_sound_tests PemoReceiver)
  target_compile_definitions(playback_sound_tests PRIVATE QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>")
endif()
