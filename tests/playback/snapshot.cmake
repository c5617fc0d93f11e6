# Snapshots written as signed JPEG files, read back by the outside tools,
# and printed to PDF.
qb_add_test(playback_snapshot_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/SnapshotWriter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SnapshotPrint_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/audit/AuditFixtures.cpp
  LIBS playback Qt6::Widgets)

# The snapshot proxy of the configuration dialogs against the real engine.
if(TARGET PemoReceiver)
  qb_add_test(playback_snapshot_proxy_tests
    SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/CSnapshotProxy_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
    LIBS playback Qt6::Widgets)
  add_dependencies(playback_snapshot_proxy_tests PemoReceiver)
  target_compile_definitions(playback_snapshot_proxy_tests PRIVATE QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>")
endif()
