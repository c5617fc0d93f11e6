# The video-processing dialog in the main window, over a stand-in receiver
# and against the real one.
if(TARGET playback AND TARGET playback_ui)
  qb_add_test(app_video_processing_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/VideoProcessingDlg_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
endif()

if(TARGET playback AND TARGET playback_ui AND TARGET PemoReceiver)
  qb_add_test(app_video_processing_engine_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/VideoProcessingEngine_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
    LIBS app Qt6::Widgets Qt6::Test)
  add_dependencies(app_video_processing_engine_tests PemoReceiver)
  target_compile_definitions(app_video_processing_engine_tests PRIVATE
    QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>")
endif()
