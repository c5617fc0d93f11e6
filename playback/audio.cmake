# The engine library's sound and the audio manager.
target_sources(playback PRIVATE ReceiverAudio.cpp)
qb_target_link(playback DEPENDS audio)
