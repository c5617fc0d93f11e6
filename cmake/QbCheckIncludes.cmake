# The include check as a build step, so that an upward include written after
# the last configure still fails the build:
#   cmake -DQB_SOURCE_DIR=<root> [-DQB_STAMP=<file>] -P QbCheckIncludes.cmake
# Writes QB_STAMP when every include line is allowed.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/QbLayers.cmake)

qb_layer_check_includes(errors ${QB_SOURCE_DIR})
if(NOT errors STREQUAL "")
  foreach(error IN LISTS errors)
    message("${error}")
  endforeach()
  message(FATAL_ERROR "Layering: include lines name folders their rows do not allow")
endif()
if(DEFINED QB_STAMP)
  file(TOUCH ${QB_STAMP})
endif()
