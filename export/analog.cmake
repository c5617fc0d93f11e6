# Export to an analog output: the device library's wrapper and the worker
# that plays a recording out through it.
target_sources(export PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/COrvane2kLibWrapper.cpp ${CMAKE_CURRENT_LIST_DIR}/AnalogOutJob.cpp)
