# The search of video files in the main window.
if(TARGET playback AND TARGET controls AND TARGET db AND TARGET playback_ui)
  target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SearchCommands.cpp)
  qb_target_link(app DEPENDS playback_ui)
endif()
