# The audio manager, made first at start-up, its settings, and the "Audio"
# command with its dialog.
target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AudioCommands.cpp)
qb_target_link(app DEPENDS audio audio_ui)
