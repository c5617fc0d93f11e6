# The playback control page inside the main window: its tab, the display
# it follows and the transport keys, against stand-ins.
if(TARGET playback)
  qb_add_test(app_page_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/PlaybackPageFrame_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
endif()

# The page against the real receiver library.
if(TARGET playback AND TARGET PemoReceiver)
  qb_add_test(app_page_engine_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/PlaybackPageEngine_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/LoadFailureEngine_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/LoadFailureBox_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
    LIBS app Qt6::Widgets Qt6::Test)
  add_dependencies(app_page_engine_tests PemoReceiver)
  target_compile_definitions(app_page_engine_tests PRIVATE
    QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>"
    QB_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
endif()
