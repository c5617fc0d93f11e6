# The evidence commands of the main window: snapshots and prints, audit
# trail, certificate, integrity, and file-fragment export.
if(TARGET playback AND TARGET controls AND TARGET db AND TARGET export_ui)
  target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/EvidenceCommands.cpp)
  qb_target_link(app DEPENDS audit_ui export_ui)
endif()
