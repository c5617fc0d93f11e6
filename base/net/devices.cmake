# Byte devices of the base library: sockets, serial ports, QoS, ping and
# the text log console.
target_sources(base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CLCDeviceData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevNull.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevTCP.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevUDP.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCMcastSockDev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCUDPEcho.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IfaceInfo.cpp)
target_sources(base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevTCP_Ex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevSerial.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCQos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCPing.cpp)
target_sources(base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SocketErrors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCLogTCP.cpp)
