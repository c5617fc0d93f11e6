# The dialogs of the file-fragment export.
if(TARGET export_ui)
  qb_add_test(export_fragment_dialog_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CFragmentDialogs_test.cpp ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp
    LIBS export_ui Qt6::Widgets)
endif()
