# Base services: task pool, MD5 routines and the string cipher, the
# periodic timer and the rate meter.
target_sources(base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SafeAppLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTasksExecutor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MD5Routines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCStringCipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCRateMeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCPeriodicTimer.cpp)
# The waitable timer and the log hub's console commands (the console's
# socket side is in net/).
target_sources(base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CLCWaitableTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLCLogAppConsole.cpp)
