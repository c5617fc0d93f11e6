# The file dialog's path rules and the dialog itself, on the offscreen platform.
qb_add_test(controls_filedialog_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp CFileDialog_test.cpp
  LIBS controls Qt6::Widgets Qt6::Test)
