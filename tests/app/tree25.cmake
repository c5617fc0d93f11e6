# The resource views: folder listing, the resource tree's model and the
# loop-file browser's model, over temporary folders and fixture loops.
find_package(SQLite3 REQUIRED)
qb_add_test(app_resource_views_tests
  SOURCES QtTestApp.cpp FolderListing_test.cpp CResourceTreeModel_test.cpp CLoopBrowserModel_test.cpp CDlgLoopFiles_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/storage/support/LoopFixture.cpp
  LIBS app storage Qt6::Widgets Qt6::Test SQLite::SQLite3)

# The views docked in the main window, with a stand-in receiver.
if(TARGET playback)
  qb_add_test(app_resource_docking_tests
    SOURCES QtTestApp.cpp ResourceViewsDocking_test.cpp ${CMAKE_SOURCE_DIR}/tests/storage/support/LoopFixture.cpp
    LIBS app storage Qt6::Widgets Qt6::Test SQLite::SQLite3)
endif()
