# The evidence commands of the main window against the real receiver library.
if(TARGET playback AND TARGET PemoReceiver AND TARGET audit)
  qb_add_test(app_evidence_engine_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/EvidenceEngine_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/audit/AuditFixtures.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
    LIBS app Qt6::Widgets Qt6::Test)
  add_dependencies(app_evidence_engine_tests PemoReceiver)
  target_compile_definitions(app_evidence_engine_tests PRIVATE
    QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>")
endif()
