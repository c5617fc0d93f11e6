# Tests of the receiver's passwords, recording information, snapshot
# bitmaps, recording sets and fragment export.
qb_add_test(receiver_info_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RcvPasswordStore_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvSnapshot_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RcvRecordingInfo_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvExtract_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/support/InfoFixtures.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
  LIBS receiver storage_fixtures)
