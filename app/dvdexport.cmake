# The main frame's DVD export window.
if(TARGET playback AND TARGET controls AND TARGET export_ui)
  target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MainFrameDvdExport.cpp)
  qb_target_link(app DEPENDS export_ui)
endif()
