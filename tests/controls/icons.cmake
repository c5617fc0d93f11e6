# The program's icon set, drawn on the offscreen platform.
qb_add_test(controls_icons_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/ProgramIcons_test.cpp
  LIBS controls Qt6::Widgets Qt6::Test)
