# The main window on the offscreen platform with a stand-in receiver.
if(TARGET playback)
  qb_add_test(app_mainframe_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/CAppCmdLineInfo_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/MainFrameCommands_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/CMainFrame_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
  if(TARGET PemoReceiver)
    add_dependencies(app_mainframe_tests PemoReceiver)
    target_compile_definitions(app_mainframe_tests PRIVATE QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>")
  endif()
endif()

# The player end to end with the real receiver library on an X server
# (xvfb-run); a screenshot is kept in the build folder's "artifacts".
if(TARGET playback AND TARGET PemoReceiver)
  add_executable(app_endtoend_tests
    ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/EndToEnd_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp)
  target_link_libraries(app_endtoend_tests PRIVATE app Qt6::Widgets Qt6::Test qb_test_support GTest::gtest)
  target_compile_options(app_endtoend_tests PRIVATE -Wall -Wextra
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  target_compile_definitions(app_endtoend_tests PRIVATE
    QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>"
    QB_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
  add_dependencies(app_endtoend_tests PemoReceiver)
  find_program(QB_XVFB_RUN xvfb-run)
  if(QB_XVFB_RUN)
    add_test(NAME app_endtoend_tests
             COMMAND ${QB_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                     env QT_QPA_PLATFORM=xcb
                     LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/xcb-lsan.supp
                     $<TARGET_FILE:app_endtoend_tests>)
  else()
    add_test(NAME app_endtoend_tests COMMAND app_endtoend_tests)
  endif()
endif()
