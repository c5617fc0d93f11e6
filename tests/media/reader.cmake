qb_add_test(media_reader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaTestUtil.cpp ${CMAKE_CURRENT_LIST_DIR}/RecTestUtil.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CSelvoRecFilter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CSelvoRecFilterMkv_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CEbmlClusterSource_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CRecImageWriter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CUserDataParser_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CRecRecordQueue_test.cpp
  LIBS media storage)
