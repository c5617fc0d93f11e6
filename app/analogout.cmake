# File > Export > "Export to analog output..." through the analog-output window.
if(TARGET playback AND TARGET controls AND TARGET export_ui)
  target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AnalogOutCommand.cpp)
  qb_target_link(app DEPENDS export_ui)
endif()
