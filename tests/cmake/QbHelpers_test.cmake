# Runs the layer check on a small made-up tree. The clean tree must configure
# and pass the include check; each fault below, written into a fresh copy of
# it, must fail the configure (or the build, for an include written after the
# configure) with its message.
#   cmake -DQB_HELPERS_DIR=<cmake/> -DQB_WORK_DIR=<dir> -DQB_GENERATOR=<g>
#         -DQB_MAKE_PROGRAM=<tool> -DQB_CXX=<compiler> -P QbHelpers_test.cmake
cmake_minimum_required(VERSION 3.25)

set(tree ${QB_WORK_DIR}/tree)
set(build ${QB_WORK_DIR}/build)
set(failures "")

# Layers platform < base < db < audit < media < storage < playback, with a
# fragment in media, dialogs in playback/ui and the receiver's entry points
# as a folder of headers without a target.
function(write_clean_tree)
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\n"
    "project(QbLayerTree LANGUAGES CXX)\n"
    "include(${QB_HELPERS_DIR}/QbHelpers.cmake)\n"
    "qb_add_layers()\n")
  file(WRITE ${tree}/platform/CMakeLists.txt "qb_add_library(platform SOURCES P.cpp)\n")
  file(WRITE ${tree}/platform/P.h "#pragma once\nint P();\n")
  file(WRITE ${tree}/platform/P.cpp "#include <platform/P.h>\n\n#include <cstdint>\nint P() { return 1; }\n")
  file(WRITE ${tree}/base/CMakeLists.txt "qb_add_library(base SOURCES B.cpp DEPENDS platform)\n")
  file(WRITE ${tree}/base/B.h "#pragma once\n#include <platform/P.h>\n")
  file(WRITE ${tree}/base/B.cpp "#include \"B.h\"\n#include <sys/types.h>\n")
  file(WRITE ${tree}/db/CMakeLists.txt "qb_add_library(db SOURCES D.cpp DEPENDS base)\n")
  file(WRITE ${tree}/db/D.h "#pragma once\n")
  file(WRITE ${tree}/db/D.cpp "#include <db/D.h>\n#include \"base/B.h\"\n")
  file(WRITE ${tree}/audit/CMakeLists.txt "qb_add_library(audit SOURCES A.cpp DEPENDS base db)\n")
  file(WRITE ${tree}/audit/A.h "#pragma once\n")
  file(WRITE ${tree}/audit/A.cpp "#include <audit/A.h>\n#include <db/D.h>\n")
  file(WRITE ${tree}/media/CMakeLists.txt
    "qb_add_library(media SOURCES M.cpp DEPENDS base db)\nqb_include_fragments()\n")
  file(WRITE ${tree}/media/extra.cmake "qb_target_link(media DEPENDS audit)\n")
  file(WRITE ${tree}/media/M.h "#pragma once\n")
  file(WRITE ${tree}/media/M.cpp "#include <media/M.h>\n#include <audit/A.h>\n")
  file(WRITE ${tree}/storage/CMakeLists.txt
    "qb_add_library(storage SOURCES S.cpp DEPENDS base db media audit)\n")
  file(WRITE ${tree}/storage/S.h "#pragma once\n")
  file(WRITE ${tree}/storage/S.cpp "#include <storage/S.h>\n#include <media/M.h>\n")
  file(WRITE ${tree}/playback/CMakeLists.txt
    "qb_add_library(playback SOURCES PB.cpp DEPENDS base storage)\n"
    "qb_add_library(playback_ui SOURCES ui/Dlg.cpp DEPENDS playback)\n")
  file(WRITE ${tree}/playback/PB.h "#pragma once\n")
  file(WRITE ${tree}/playback/PB.cpp
    "#include <playback/PB.h>\n#include <receiver/ReceiverApi.h>\n#include <storage/S.h>\n")
  file(WRITE ${tree}/playback/ui/Dlg.cpp "#include <playback/PB.h>\n#include \"Dlg.h\"\n")
  file(WRITE ${tree}/playback/ui/Dlg.h "#pragma once\n")
  file(WRITE ${tree}/receiver/ReceiverApi.h "#pragma once\n#include <stdint.h>\n")
endfunction()

function(configure_tree rc_out output_out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} -G ${QB_GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${QB_MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${QB_CXX}
    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${rc_out} ${rc} PARENT_SCOPE)
  set(${output_out} "${output}" PARENT_SCOPE)
endfunction()

function(build_check rc_out output_out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${build} --target qb_layer_check
    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${rc_out} ${rc} PARENT_SCOPE)
  set(${output_out} "${output}" PARENT_SCOPE)
endfunction()

function(fail name why output)
  set(failures ${failures} ${name} PARENT_SCOPE)
  message("FAILED ${name}: ${why}\n${output}")
endfunction()

function(expect_pass name rc output)
  if(NOT rc EQUAL 0)
    fail(${name} "expected success" "${output}")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

function(expect_failure name rc output expected)
  # CMake wraps long messages; compare with the wrapping undone.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
  string(FIND "${flat}" "${expected}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    fail(${name} "expected a failure saying \"${expected}\"" "${output}")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

# The clean tree, and the include check as a build step.
write_clean_tree()
configure_tree(rc output)
expect_pass(clean_tree_configures ${rc} "${output}")
build_check(rc output)
expect_pass(clean_tree_passes_the_build_step ${rc} "${output}")

# An include written after the configure fails the build step; one in a new
# header configures again through the glob and fails there.
file(APPEND ${tree}/db/D.cpp "#include <storage/S.h>\n")
build_check(rc output)
expect_failure(edited_source_fails_the_build ${rc} "${output}"
  "db/D.cpp:3 includes 'storage/S.h': 'db' may not use 'storage'")
write_clean_tree()
configure_tree(rc output)
file(WRITE ${tree}/base/Extra.h "#pragma once\n#include <media/M.h>\n")
build_check(rc output)
expect_failure(new_header_fails_the_build ${rc} "${output}"
  "base/Extra.h:2 includes 'media/M.h': 'base' may not use 'media'")

# Faults: name, file written over the clean tree, its text, expected message.
set(faults
  upward_depends
    base/CMakeLists.txt "qb_add_library(base SOURCES B.cpp DEPENDS platform db)\n"
    "target 'base' may not link 'db'"
  upward_link_in_a_fragment
    media/extra.cmake "qb_target_link(media DEPENDS audit storage)\n"
    "target 'media' may not link 'storage'"
  raw_upward_link_in_a_fragment
    media/extra.cmake "target_link_libraries(media PUBLIC audit storage)\n"
    "target 'media' links 'storage', but 'media' may not use 'storage'"
  raw_upward_link_in_a_generator_expression
    media/extra.cmake "target_link_libraries(media PRIVATE $<$<BOOL:1>:storage>)\n"
    "target 'media' links 'storage', but 'media' may not use 'storage'"
  raw_upward_link_through_an_alias_from_another_folder
    storage/CMakeLists.txt
    "qb_add_library(storage SOURCES S.cpp DEPENDS base db media audit)\nadd_library(qb::store ALIAS storage)\ntarget_link_libraries(db PUBLIC qb::store)\n"
    "target 'db' links 'storage', but 'db' may not use 'storage'"
  helper_target_links_upward
    base/CMakeLists.txt
    "qb_add_library(base SOURCES B.cpp DEPENDS platform)\nadd_library(base_extra INTERFACE)\ntarget_link_libraries(base_extra INTERFACE db)\n"
    "target 'base_extra' links 'db', but 'base' may not use 'db'"
  project_target_as_external
    db/CMakeLists.txt "qb_add_library(db SOURCES D.cpp DEPENDS base EXTERNAL platform)\n"
    "target 'db' names project target 'platform' as EXTERNAL"
  project_target_as_external_of_a_fragment
    media/extra.cmake "qb_target_link(media EXTERNAL audit)\n"
    "target 'media' names project target 'audit' as EXTERNAL"
  library_without_a_row
    platform/CMakeLists.txt "qb_add_library(platform SOURCES P.cpp)\nqb_add_library(gadgets SOURCES P.cpp)\n"
    "target 'gadgets' has no row in the layer table"
  receiver_linked_instead_of_loaded
    playback/CMakeLists.txt "qb_add_library(playback SOURCES PB.cpp DEPENDS base storage receiver)\n"
    "target 'playback' may not link 'receiver'"
  include_path_into_another_folder
    media/extra.cmake "qb_target_link(media DEPENDS audit)\ntarget_include_directories(media PRIVATE \${CMAKE_SOURCE_DIR}/storage)\n"
    "target 'media' has include path '${tree}/storage'"
  source_of_another_folder
    media/extra.cmake "qb_target_link(media DEPENDS audit)\ntarget_sources(media PRIVATE \${CMAKE_SOURCE_DIR}/storage/S.cpp)\n"
    "target 'media' compiles 'storage/S.cpp', which belongs to 'storage'"
  upward_angle_include
    base/B.h "#pragma once\n#include <platform/P.h>\n#include <db/D.h>\n"
    "base/B.h:3 includes 'db/D.h': 'base' may not use 'db'"
  upward_quoted_include
    db/D.cpp "#include <db/D.h>\n\n  #  include \"media/M.h\"\n"
    "db/D.cpp:3 includes 'media/M.h': 'db' may not use 'media'"
  include_climbing_out_of_its_folder
    media/M.cpp "#include <media/M.h>\n#include \"../storage/S.h\"\n"
    "media/M.cpp:2 includes '../storage/S.h': climbs out of its folder with '..'"
  include_of_the_tests
    storage/S.cpp "#include <storage/S.h>\n#include <tests/support/TempDir.h>\n"
    "storage/S.cpp:2 includes 'tests/support/TempDir.h': 'storage' may not use 'tests'"
  include_of_a_folders_dialogs
    playback/PB.cpp "#include <playback/PB.h>\n#include <playback/ui/Dlg.h>\n"
    "playback/PB.cpp:2 includes 'playback/ui/Dlg.h': 'playback' may not use 'playback_ui'"
  include_of_the_receiver_from_dialogs
    playback/ui/Dlg.cpp "#include <playback/PB.h>\n#include <receiver/ReceiverApi.h>\n"
    "playback/ui/Dlg.cpp:2 includes 'receiver/ReceiverApi.h': 'playback_ui' may not use 'receiver'"
  upward_include_in_a_folder_without_a_target
    receiver/ReceiverApi.h "#pragma once\n#include <playback/PB.h>\n"
    "receiver/ReceiverApi.h:2 includes 'playback/PB.h': 'receiver' may not use 'playback'")

list(LENGTH faults count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 4)
  math(EXPR i_file "${i} + 1")
  math(EXPR i_text "${i} + 2")
  math(EXPR i_expected "${i} + 3")
  list(GET faults ${i} name)
  list(GET faults ${i_file} path)
  list(GET faults ${i_text} text)
  list(GET faults ${i_expected} expected)
  string(REPLACE "\\n" "\n" text "${text}")
  write_clean_tree()
  file(WRITE ${tree}/${path} "${text}")
  configure_tree(rc output)
  expect_failure(${name} ${rc} "${output}" "${expected}")
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "Layer check cases that failed: ${failures}")
endif()
