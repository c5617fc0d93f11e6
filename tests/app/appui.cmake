# The settings dialog and its pages; Tools > Settings in the main window.
if(TARGET app_ui)
  qb_add_test(app_settings_dialog_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SettingsDlg_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
endif()
# The database-driven grid, the source and sequence editors and the "SAP"
# page of the settings dialog.
if(TARGET app_ui)
  qb_add_test(app_sql_grid_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtTestApp.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SQLGrid_test.cpp
    LIBS app Qt6::Widgets Qt6::Test)
endif()
