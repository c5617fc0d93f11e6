# Snapshots written as signed JPEG files, read back by the outside tools,
# and printed to PDF.
qb_add_test(playback_snapshot_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/SnapshotWriter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SnapshotPrint_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/audit/AuditFixtures.cpp
  LIBS playback Qt6::Widgets)
