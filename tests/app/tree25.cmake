# The resource views: folder listing, the resource tree's model and the
# loop-file browser's model, over temporary folders and fixture loops.
find_package(SQLite3 REQUIRED)
qb_add_test(app_resource_views_tests
  SOURCES QtTestApp.cpp FolderListing_test.cpp CResourceTreeModel_test.cpp CLoopBrowserModel_test.cpp CDlgLoopFiles_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/storage/support/LoopFixture.cpp
  LIBS app storage Qt6::Widgets Qt6::Test SQLite::SQLite3)

# The views docked in the main window, with a stand-in receiver; drops on
# the displays.
if(TARGET playback)
  qb_add_test(app_resource_docking_tests
    SOURCES QtTestApp.cpp ResourceViewsDocking_test.cpp ${CMAKE_SOURCE_DIR}/tests/storage/support/LoopFixture.cpp
            ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
    LIBS app storage Qt6::Widgets Qt6::Test SQLite::SQLite3)
  # A drop plays in its display with the real receiver.
  if(TARGET PemoReceiver)
    add_dependencies(app_resource_docking_tests PemoReceiver)
    target_compile_definitions(app_resource_docking_tests PRIVATE
      QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>")
  endif()
endif()
