# The application's dialogs, in their own library; Tools > Settings.
if(TARGET playback AND TARGET controls)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/ui ${CMAKE_CURRENT_BINARY_DIR}/ui)
  target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SettingsCommand.cpp)
  qb_target_link(app DEPENDS app_ui)
endif()
