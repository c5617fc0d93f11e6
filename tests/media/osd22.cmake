# On-screen text: placement and sizes, the font server and the creators.
qb_add_test(media_osd_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OsdLayout_test.cpp ${CMAKE_CURRENT_LIST_DIR}/COsdCreator_test.cpp
  LIBS media)
