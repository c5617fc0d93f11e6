# The search of Matroska recordings and its saved searches.
qb_add_test(search_tests
  SOURCES CSearchMKV_test.cpp WildcardFind_test.cpp SavedSearches_test.cpp
          SearchFixtures.cpp ${CMAKE_SOURCE_DIR}/tests/media/MatroskaTestUtil.cpp
  LIBS playback)
