qb_add_test(base_devices_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SocketErrors_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCDeviceData_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCDevNull_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCDevTCP_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCDevUDP_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCDevSerial_test.cpp
  LIBS base)
target_sources(base_devices_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CLCDevTCP_Ex_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCLogTCP_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IfaceInfo_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCQos_test.cpp)
target_sources(base_devices_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CLCMcastSockDev_test.cpp)
