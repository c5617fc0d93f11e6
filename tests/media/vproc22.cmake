# The fish-eye circle's parameter text.
qb_add_test(media_dewarp_params_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DewarpParams_test.cpp
  LIBS media)
