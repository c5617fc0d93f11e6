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

# The stand-in sound card: an ALSA plugin of the tests' own that plays at a
# steady clock and keeps what it played (tests/playback/StandInCard.h).
find_package(PkgConfig REQUIRED)
pkg_check_modules(QB_TEST_ALSA REQUIRED IMPORTED_TARGET alsa)
add_library(qb_standin_card SHARED ${CMAKE_SOURCE_DIR}/tests/playback/StandInCard.cpp)
target_include_directories(qb_standin_card PRIVATE ${CMAKE_SOURCE_DIR})
# ALSA names a plugin's entry for dlsym only when built as position-independent code.
target_compile_definitions(qb_standin_card PRIVATE PIC)
target_link_libraries(qb_standin_card PRIVATE PkgConfig::QB_TEST_ALSA)

