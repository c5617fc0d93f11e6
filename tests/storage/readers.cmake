# Tests of the readers of an open loop.
qb_add_test(storage_readers_tests
  SOURCES COpenFileLoop_test.cpp COpenFileRec_test.cpp COpenFileDataSet_test.cpp CLoopFile2_test.cpp CMetaFileSystem2Listing_test.cpp
  LIBS storage storage_fixtures)
