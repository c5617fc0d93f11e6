# Live sources: the login of the connection record.
qb_add_test(playback_live_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectCredentials_test.cpp LIBS playback)
