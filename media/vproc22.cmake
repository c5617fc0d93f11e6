# The fish-eye circle's parameters and their text, shared by the player
# window and the playback engine.
target_sources(media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DewarpParams.cpp)
