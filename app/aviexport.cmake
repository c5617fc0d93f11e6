# File > Export of AVI and MPEG files through the export dialog.
if(TARGET playback AND TARGET controls AND TARGET export_ui)
  target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MainFrameAviExport.cpp)
  qb_target_link(app DEPENDS export_ui)
endif()
