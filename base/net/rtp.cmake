# RTP packets, packet queues, the transmit shaper and the multicast and
# unicast packet devices.
target_sources(base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/StreamPacket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AssemblingQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RtpFraming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevIPMcastBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevMcastRx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevMcastTx.cpp)
target_sources(base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CLCUnicastWatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevUniTx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCTxShaper.cpp)
