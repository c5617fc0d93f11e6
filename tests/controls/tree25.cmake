# The tree-list control, on the offscreen platform.
qb_add_test(controls_treelist_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp CTreeList_test.cpp
  LIBS controls Qt6::Widgets Qt6::Test)
