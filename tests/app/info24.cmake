# Synchronous play in the main window, the recording-information and tag
# pages.
if(TARGET playback AND TARGET audit)
  qb_add_test(app_info24_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SyncPlayWindow_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/RecordingPages_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/RecordingPagesWidgets_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/RecordingPagesWindow_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
endif()

# The group against the real receiver library: two recordings of one scene
# stay on one picture.
if(TARGET playback AND TARGET PemoReceiver)
  qb_add_test(app_syncplay_engine_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SyncPlayEngine_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
    LIBS app Qt6::Widgets Qt6::Test)
  add_dependencies(app_syncplay_engine_tests PemoReceiver)
  target_compile_definitions(app_syncplay_engine_tests PRIVATE QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>")
endif()
