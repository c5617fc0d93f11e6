qb_add_test(storage_runtime_tests
  SOURCES CMetaFileSystem2Runtime_test.cpp
  LIBS storage storage_fixtures)
