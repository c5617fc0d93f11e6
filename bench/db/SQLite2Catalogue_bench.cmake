# The SQLite 2 catalogue benchmark reads the tests' recorder catalogue.
target_compile_definitions(bench_SQLite2Catalogue_bench PRIVATE
  QB_SQLITE2_DATA="${CMAKE_SOURCE_DIR}/tests/db/data/sqlite2")
