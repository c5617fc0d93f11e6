# The analog-output command's choice of the device library.
if(TARGET export_ui AND TARGET db)
  qb_add_test(app_analogout_tests SOURCES AnalogOutCommand_test.cpp QtTestApp.cpp LIBS app Qt6::Widgets Qt6::Test)
endif()
