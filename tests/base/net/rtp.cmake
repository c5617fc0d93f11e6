# Tests of the RTP packets, queues, transmit shaper and packet devices.
qb_add_test(base_rtp_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RtpTestNet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RtpFraming_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamPacket_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCDevMcastRx_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCDevUniTx_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCTxShaper_test.cpp
  LIBS base)
