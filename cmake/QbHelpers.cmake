# Build helpers that keep the layering honest: a library target may link
# only the project targets its row allows, so an upward link fails at
# configure time instead of growing into a cycle.

set(QB_ALLOWED_platform "")
set(QB_ALLOWED_base platform)
set(QB_ALLOWED_db platform base)
set(QB_ALLOWED_audit platform base db)
set(QB_ALLOWED_telemetry platform base db)
set(QB_ALLOWED_media platform base db audit)
set(QB_ALLOWED_storage platform base db media audit)
set(QB_ALLOWED_audio platform base db media audit)
set(QB_ALLOWED_export platform base db media storage audit)
set(QB_ALLOWED_receiver platform base db media storage audit)
set(QB_ALLOWED_controls platform base)
set(QB_ALLOWED_playback platform base db audit telemetry media storage audio export controls)
set(QB_ALLOWED_ui platform base db audit telemetry media storage audio export controls playback)
set(QB_ALLOWED_app platform base db audit telemetry media storage audio export controls playback
    export_ui audit_ui playback_ui audio_ui telemetry_ui app_ui)

set(QB_PROJECT_TARGETS platform base db audit telemetry media storage audio export receiver
    controls playback app export_ui audit_ui playback_ui audio_ui telemetry_ui app_ui)

# qb_add_library(NAME [SHARED] SOURCES ... DEPENDS ... [EXTERNAL ...])
# DEPENDS names project targets (checked against the layer table),
# EXTERNAL names third-party targets.
function(qb_add_library name)
  cmake_parse_arguments(A "SHARED" "" "SOURCES;DEPENDS;EXTERNAL;PRIVATE_EXTERNAL" ${ARGN})
  set(row ${name})
  if(name MATCHES "_ui$")
    set(row ui)
  endif()
  foreach(dep IN LISTS A_DEPENDS)
    if(NOT dep IN_LIST QB_ALLOWED_${row})
      message(FATAL_ERROR "Layering: target '${name}' may not link '${dep}'")
    endif()
  endforeach()
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PUBLIC ${A_DEPENDS} ${A_EXTERNAL} PRIVATE ${A_PRIVATE_EXTERNAL})
endfunction()

# qb_add_test(NAME SOURCES ... LIBS ...): one GoogleTest executable,
# discovered by CTest when the tests run (not at build time).
function(qb_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qb_test_support GTest::gtest)
  # GCC 12 warns falsely inside <regex> and <functional> at -O2.
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-maybe-uninitialized)
  # The test main sets QT_QPA_PLATFORM and QB_SOURCE_DIR when unset.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()

# Folders that several people extend at once keep their additions in
# fragments (*.cmake beside the CMakeLists.txt), included in name order.
macro(qb_include_fragments)
  file(GLOB _qb_fragments ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _qb_fragments)
  foreach(_qb_fragment IN LISTS _qb_fragments)
    include(${_qb_fragment})
  endforeach()
endmacro()
