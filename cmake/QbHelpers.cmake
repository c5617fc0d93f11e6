# Build helpers that keep the layering honest. The table of what each folder
# may use is in QbLayers.cmake. A library links project targets only through
# qb_add_library and qb_target_link, which refuse what its row does not allow;
# qb_add_layers then reads back every link and include path the layer folders
# made, however they made them, and checks every include line, so an upward
# link or include fails at configure time instead of growing into a cycle.
#
# Every target keeps the source root as its include path, so that headers are
# named by folder (<storage/CLoopFile2.h>). That path alone would let any
# folder reach any other; the include-line check is what closes it, and the
# read-back refuses any other include path into the source tree.

include(${CMAKE_CURRENT_LIST_DIR}/QbLayers.cmake)
set(QB_HELPERS_DIR ${CMAKE_CURRENT_LIST_DIR})

# Checks a target's project links against its row; EXTERNAL is for
# third-party targets only, so that no project target slips past the table.
function(_qb_check_links name)
  cmake_parse_arguments(A "" "" "DEPENDS;EXTERNAL" ${ARGN})
  if(NOT name IN_LIST QB_PROJECT_TARGETS)
    message(FATAL_ERROR "Layering: target '${name}' has no row in the layer table (cmake/QbLayers.cmake)")
  endif()
  foreach(dep IN LISTS A_DEPENDS)
    qb_layer_may_use(ok ${name} ${dep})
    if(NOT ok)
      message(FATAL_ERROR "Layering: target '${name}' may not link '${dep}'")
    endif()
  endforeach()
  foreach(ext IN LISTS A_EXTERNAL)
    if(ext IN_LIST QB_PROJECT_TARGETS)
      message(FATAL_ERROR "Layering: target '${name}' names project target '${ext}' as EXTERNAL; "
                          "project targets go in DEPENDS")
    endif()
  endforeach()
endfunction()

# qb_add_library(NAME [SHARED] SOURCES ... DEPENDS ... [EXTERNAL ...] [PRIVATE_EXTERNAL ...])
# DEPENDS names project targets (checked against the layer table),
# EXTERNAL and PRIVATE_EXTERNAL third-party targets.
function(qb_add_library name)
  cmake_parse_arguments(A "SHARED" "" "SOURCES;DEPENDS;EXTERNAL;PRIVATE_EXTERNAL" ${ARGN})
  _qb_check_links(${name} DEPENDS ${A_DEPENDS} EXTERNAL ${A_EXTERNAL} ${A_PRIVATE_EXTERNAL})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PUBLIC ${A_DEPENDS} ${A_EXTERNAL} PRIVATE ${A_PRIVATE_EXTERNAL})
endfunction()

# qb_target_link(NAME [DEPENDS ...] [EXTERNAL ...] [PRIVATE_EXTERNAL ...])
# Further links of a library made in a fragment, checked as qb_add_library's.
function(qb_target_link name)
  cmake_parse_arguments(A "" "" "DEPENDS;EXTERNAL;PRIVATE_EXTERNAL" ${ARGN})
  _qb_check_links(${name} DEPENDS ${A_DEPENDS} EXTERNAL ${A_EXTERNAL} ${A_PRIVATE_EXTERNAL})
  target_link_libraries(${name} PUBLIC ${A_DEPENDS} ${A_EXTERNAL} PRIVATE ${A_PRIVATE_EXTERNAL})
endfunction()

# The targets defined in a directory and below it.
function(_qb_directory_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qb_directory_targets(more ${sub})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Reads back the links and include paths of every target of the layer
# folders, made through the helpers or not. A helper target (an interface
# library of headers, a generated-code library) belongs to its folder's row.
function(_qb_check_layer_targets)
  set(all "")
  foreach(layer IN LISTS QB_LAYERS)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${layer}/CMakeLists.txt)
      continue()
    endif()
    _qb_directory_targets(targets ${CMAKE_SOURCE_DIR}/${layer})
    foreach(target IN LISTS targets)
      if(target IN_LIST QB_PROJECT_TARGETS)
        set(owner ${target})
      else()
        get_target_property(dir ${target} SOURCE_DIR)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
        qb_layer_owner(owner "${rel}/")
      endif()
      set(_qb_owner_${target} ${owner})
      list(APPEND all ${target})
    endforeach()
  endforeach()

  set(errors "")
  foreach(target IN LISTS all)
    set(owner ${_qb_owner_${target}})
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${target} ${property})
      if(value)
        list(APPEND links ${value})
      endif()
    endforeach()
    # Take every name out of generator expressions too ($<LINK_ONLY:db>);
    # a "::" belongs to the name (EBML::ebml), any other ':' ends it.
    string(REPLACE "::" "@@" links "${links}")
    string(REGEX MATCHALL "([A-Za-z0-9_.+-]|@@)+" names "${links}")
    string(REPLACE "@@" "::" names "${names}")
    list(REMOVE_DUPLICATES names)
    foreach(used IN LISTS names)
      if(TARGET ${used})
        get_target_property(aliased ${used} ALIASED_TARGET)
        if(aliased)
          set(used ${aliased})
        endif()
      endif()
      if(DEFINED _qb_owner_${used})
        set(used_owner ${_qb_owner_${used}})
      elseif(used IN_LIST QB_PROJECT_TARGETS)
        set(used_owner ${used})
      else()
        continue()
      endif()
      qb_layer_may_use(ok ${owner} ${used_owner})
      if(NOT ok)
        string(CONCAT error "Layering: target '${target}' links '${used}', "
                            "but '${owner}' may not use '${used_owner}'")
        list(APPEND errors "${error}")
      endif()
    endforeach()

    # Compiling another folder's source would use it without a link.
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    if(sources)
      foreach(source IN LISTS sources)
        if(source MATCHES "\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE)
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE in_build)
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${source}" NORMALIZE in_source)
        if(in_source AND NOT in_build)
          file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
          qb_layer_owner(source_owner "${rel}")
          if(NOT source_owner STREQUAL owner)
            list(APPEND errors
                 "Layering: target '${target}' compiles '${rel}', which belongs to '${source_owner}'")
          endif()
        endif()
      endforeach()
    endif()

    set(dirs "")
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(value ${target} ${property})
      if(value)
        list(APPEND dirs ${value})
      endif()
    endforeach()
    foreach(entry IN LISTS dirs)
      string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" path "${entry}")
      cmake_path(NORMAL_PATH path)
      string(REGEX REPLACE "/$" "" path "${path}")
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_source)
      cmake_path(IS_PREFIX dir "${path}" NORMALIZE in_own)
      if(in_source AND NOT in_build AND NOT in_own AND NOT path STREQUAL CMAKE_SOURCE_DIR)
        string(CONCAT error "Layering: target '${target}' has include path '${path}', "
                            "which would let it name another folder's headers unchecked")
        list(APPEND errors "${error}")
      endif()
    endforeach()
  endforeach()

  qb_layer_check_includes(include_errors ${CMAKE_SOURCE_DIR})
  list(APPEND errors ${include_errors})
  if(NOT errors STREQUAL "")
    foreach(error IN LISTS errors)
      message(SEND_ERROR "${error}")
    endforeach()
    message(FATAL_ERROR "Layering: see the errors above and the layer table in cmake/QbLayers.cmake")
  endif()
endfunction()

# qb_add_layers(): adds each layer folder that has a CMakeLists.txt, lowest
# first, so layers can land one at a time; then checks them. The include
# check runs again as a build step, because editing a source does not
# configure again.
macro(qb_add_layers)
  foreach(_qb_layer IN LISTS QB_LAYERS)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${_qb_layer}/CMakeLists.txt)
      add_subdirectory(${_qb_layer})
    endif()
  endforeach()
  _qb_check_layer_targets()

  # CONFIGURE_DEPENDS: a new header configures again, and so is checked.
  qb_layer_source_globs(_qb_patterns ${CMAKE_SOURCE_DIR})
  file(GLOB_RECURSE _qb_layer_sources CONFIGURE_DEPENDS LIST_DIRECTORIES false ${_qb_patterns})
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/qb_layer_check.stamp
    COMMAND ${CMAKE_COMMAND} -DQB_SOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DQB_STAMP=${CMAKE_BINARY_DIR}/qb_layer_check.stamp
            -P ${QB_HELPERS_DIR}/QbCheckIncludes.cmake
    DEPENDS ${_qb_layer_sources} ${QB_HELPERS_DIR}/QbLayers.cmake
            ${QB_HELPERS_DIR}/QbCheckIncludes.cmake
    COMMENT "Checking the include lines against the layer table"
    VERBATIM)
  add_custom_target(qb_layer_check ALL DEPENDS ${CMAKE_BINARY_DIR}/qb_layer_check.stamp)
endmacro()

# qb_add_test(NAME SOURCES ... LIBS ...): one GoogleTest executable,
# discovered by CTest when the tests run (not at build time).
function(qb_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  # A shared helper (tests/CMakeLists.txt, qb_test_helper) is linked, made
  # once, rather than compiled again for this program.
  set(sources "")
  set(helpers "")
  foreach(source IN LISTS A_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE full)
    get_property(helper GLOBAL PROPERTY QB_TEST_HELPER:${full})
    if(helper)
      list(APPEND helpers ${helper})
    else()
      list(APPEND sources ${source})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES helpers)
  set(A_SOURCES ${sources})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} ${helpers} qb_test_support GTest::gtest)
  # GCC 12 warns falsely inside <regex> and <functional> at -O2; clang
  # knows no such warning.
  target_compile_options(${name} PRIVATE -Wall -Wextra
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  # Under clang every source of a test program starts from the precompiled
  # header of gtest and the standard headers most tests use, made once for
  # all of them (qb_test_pch, tests/CMakeLists.txt): parsing those headers
  # took about half of each test file's compile. A header is used only with
  # the position-independence it was made with, and the Qt programs need
  # -fPIC: every test program compiles so. gcc's build (./test.sh --gcc)
  # compiles without it and so keeps each file's includes honest. ccache
  # caches such compiles only when told to be sloppy about the header's
  # macros and time stamps, and clang leaves the time out of it. The header
  # names the folders it was made in: ccache keeps it and the compiles using
  # it apart for each build folder (hash_dir), or another folder would be
  # handed a header pointing into one that may be gone.
  if(TARGET qb_test_pch)
    target_precompile_headers(${name} REUSE_FROM qb_test_pch)
    target_compile_options(${name} PRIVATE -fPIC "SHELL:-Xclang -fno-pch-timestamp")
    # The helpers several test programs compile (MediaTestUtil.cpp,
    # QtTestApp.cpp, ...) compile without it: with the same flags ccache
    # makes each of them once, where a header of each program's own would
    # make them again for every program.
    foreach(source IN LISTS A_SOURCES)
      if(NOT source MATCHES "_test\\.cpp$")
        set_source_files_properties(${source} TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    qb_test_pch_launcher(${name})
  endif()
  # The test main sets QT_QPA_PLATFORM and QB_SOURCE_DIR when unset.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()

# Folders that several people extend at once keep their additions in
# fragments (*.cmake beside the CMakeLists.txt), included in name order.
macro(qb_include_fragments)
  file(GLOB _qb_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _qb_fragments)
  foreach(_qb_fragment IN LISTS _qb_fragments)
    include(${_qb_fragment})
  endforeach()
endmacro()
