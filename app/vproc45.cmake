# Tools > Video processing in the main window, with the dewarping and
# motion-configuration dialogs of a display.
if(TARGET playback AND TARGET playback_ui)
  target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VideoProcessingCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DisplayConfigDialogs.cpp)
  qb_target_link(app DEPENDS playback_ui)
endif()
