# Tests of the receiver's passwords, recording information, snapshot
# bitmaps, recording sets and fragment export.
qb_add_test(receiver_info_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RcvPasswordStore_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvSnapshot_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RcvRecordingInfo_test.cpp ${CMAKE_CURRENT_LIST_DIR}/RcvExtract_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RcvRecordingSet_test.cpp $<TARGET_OBJECTS:receiver_entries>
          ${CMAKE_CURRENT_LIST_DIR}/support/InfoFixtures.cpp ${CMAKE_CURRENT_LIST_DIR}/support/FrameMd5.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
  LIBS receiver storage_fixtures)

# The same through the library's C interface, loaded with dlopen.
qb_add_test(receiver_info_library_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RcvInfoLibrary_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/CoreLibrary.cpp
          ${CMAKE_CURRENT_LIST_DIR}/support/InfoFixtures.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
          ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp
  LIBS media ${CMAKE_DL_LIBS})
add_dependencies(receiver_info_library_tests PemoReceiver)
target_compile_definitions(receiver_info_library_tests PRIVATE
  QB_PEMO_RECEIVER_PATH="$<TARGET_FILE:PemoReceiver>")
