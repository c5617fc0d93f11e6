# Tests of the export to an analog output, against stand-in device
# libraries built from one source: every entry point, and three that lack
# one each.
set(qb_fake_orvane_variants full=1 nospeedex=2 noinit=3 noputframe=4)
set(qb_fake_orvane_defs "")
foreach(variant IN LISTS qb_fake_orvane_variants)
  string(REPLACE "=" ";" parts ${variant})
  list(GET parts 0 vname)
  list(GET parts 1 vnum)
  add_library(qb_fake_orvane_${vname} MODULE ${CMAKE_CURRENT_LIST_DIR}/support/FakeOrvaneLib.cpp)
  target_include_directories(qb_fake_orvane_${vname} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(qb_fake_orvane_${vname} PRIVATE FAKE_VARIANT=${vnum})
  string(TOUPPER ${vname} VNAME)
  list(APPEND qb_fake_orvane_defs QB_FAKE_ORVANE_${VNAME}="$<TARGET_FILE:qb_fake_orvane_${vname}>")
endforeach()

qb_add_test(export_analog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/COrvane2kLibWrapper_test.cpp ${CMAKE_CURRENT_LIST_DIR}/AnalogOutJob_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/media/MediaTestUtil.cpp ${CMAKE_SOURCE_DIR}/tests/media/RecTestUtil.cpp
  LIBS export media storage ${CMAKE_DL_LIBS})
target_compile_definitions(export_analog_tests PRIVATE ${qb_fake_orvane_defs})
foreach(variant IN LISTS qb_fake_orvane_variants)
  string(REPLACE "=" ";" parts ${variant})
  list(GET parts 0 vname)
  add_dependencies(export_analog_tests qb_fake_orvane_${vname})
endforeach()
