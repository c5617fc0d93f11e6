qb_add_test(storage_runtime_tests
  SOURCES CMetaFileSystem2Runtime_test.cpp CMetaFileSystem2Breaks_test.cpp CMetaFileSystem2Fragments_test.cpp
          CMetaFileSystem2Lookups_test.cpp CMetaFileSystem2Check_test.cpp
  LIBS storage storage_fixtures)
