# Live sources learnt from stream announcements.
if(TARGET db)
  qb_add_test(app_live_tests SOURCES SapSourceImport_test.cpp LIBS app Qt6::Widgets)
endif()
