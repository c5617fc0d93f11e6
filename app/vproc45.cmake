# Tools > Video processing in the main window.
if(TARGET playback AND TARGET playback_ui)
  target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VideoProcessingCommand.cpp)
  qb_target_link(app DEPENDS playback_ui)
endif()
