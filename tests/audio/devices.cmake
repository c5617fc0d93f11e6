# The sound devices and the playback output, against a stand-in device.
add_library(qb_audio_test_support STATIC support/FakeAudioDevices.cpp support/TestAlsaConfig.cpp)
target_include_directories(qb_audio_test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qb_audio_test_support PUBLIC audio)

qb_add_test(audio_output_tests
  SOURCES AudioPlaybackOutput_test.cpp
  LIBS audio qb_audio_test_support)

# PortAudio on ALSA with the test's own asoundrc (no sound card needed).
qb_add_test(audio_device_tests
  SOURCES AudioDevices_test.cpp
  LIBS audio qb_audio_test_support)

qb_add_test(audio_manager_tests
  SOURCES AudioManager_test.cpp AudioSender_test.cpp
  LIBS audio db qb_audio_test_support)
