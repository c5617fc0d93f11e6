# Tests of writable loops: the write path, cutting and tagging, the
# extraction scheduler and the Matroska writer's sector sink.
qb_add_test(storage_writer_tests
  SOURCES CMetaFileSystem2Write_test.cpp CMetaFileSystem2Cut_test.cpp CExtractionScheduler_test.cpp
  LIBS storage media storage_fixtures)
