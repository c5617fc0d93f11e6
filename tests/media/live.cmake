# Live sources: session descriptions, the announcement listener and the
# RTCP connection.
qb_add_test(media_live_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SdpSession_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CSAPReader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RtcpWire.cpp ${CMAKE_CURRENT_LIST_DIR}/CRtcpConnection_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CRtcpSchedule_test.cpp
  LIBS media)
