# The player window's on-screen text against pixel tables and the exporters'
# burnt-in text.
qb_add_test(playback_osd_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/app/QtTestApp.cpp ${CMAKE_CURRENT_LIST_DIR}/OsdPainter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PlayerWndOsd_test.cpp
  LIBS playback Qt6::Widgets)
