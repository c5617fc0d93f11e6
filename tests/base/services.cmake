# Tests of the base services: task pool, MD5 routines, string cipher,
# periodic timer and rate meter.
qb_add_test(base_services_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MD5Routines_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCRateMeter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCStringCipher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CTasksExecutor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLCPeriodicTimer_test.cpp
  LIBS base)
