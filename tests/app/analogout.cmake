# The analog-output command's choice of the device library.
if(TARGET export_ui AND TARGET db)
  qb_add_test(app_analogout_tests SOURCES AnalogOutCommand_test.cpp QtTestApp.cpp LIBS app Qt6::Widgets Qt6::Test)
endif()

# The export dispatch of the main window with a stand-in receiver, and the
# analog output over the stand-in device library of tests/export (made
# after this folder, hence no TARGET check).
if(TARGET export_ui AND TARGET playback AND TARGET media)
  qb_add_test(app_export_dispatch_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/ExportDispatch_test.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
    LIBS app Qt6::Widgets Qt6::Test)
  target_compile_definitions(app_export_dispatch_tests
    PRIVATE QB_FAKE_ORVANE_FULL="$<TARGET_FILE:qb_fake_orvane_full>")
  add_dependencies(app_export_dispatch_tests qb_fake_orvane_full)
endif()
