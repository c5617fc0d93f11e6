# The evidence commands of the main window: audit trail and integrity.
if(TARGET playback AND TARGET controls AND TARGET db)
  target_sources(app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/EvidenceCommands.cpp)
  qb_target_link(app DEPENDS audit_ui)
endif()
