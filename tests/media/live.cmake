# Live sources: session descriptions, the announcement listener and the
# RTCP connection.
qb_add_test(media_live_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SdpSession_test.cpp ${CMAKE_CURRENT_LIST_DIR}/CSAPReader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RtcpWire.cpp ${CMAKE_CURRENT_LIST_DIR}/CRtcpConnection_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CRtcpSchedule_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecorderStream_test.cpp ${CMAKE_CURRENT_LIST_DIR}/MediaTestUtil.cpp
  LIBS media)

# The picture-database client binder and the picture path, against
# stand-in libraries built from one source: a complete one that serves
# databases of pictures and four that are refused.
set(qb_fake_kd_variants full=1 v6=2 noversion=3 nolast=4 noquery=5)
set(qb_fake_kd_defs "")
foreach(variant IN LISTS qb_fake_kd_variants)
  string(REPLACE "=" ";" parts ${variant})
  list(GET parts 0 vname)
  list(GET parts 1 vnum)
  add_library(qb_fake_kd_${vname} MODULE ${CMAKE_CURRENT_LIST_DIR}/support/FakeKDWrapper.cpp)
  target_include_directories(qb_fake_kd_${vname} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(qb_fake_kd_${vname} PRIVATE FAKE_VARIANT=${vnum})
  string(TOUPPER ${vname} VNAME)
  list(APPEND qb_fake_kd_defs QB_FAKE_KD_${VNAME}="$<TARGET_FILE:qb_fake_kd_${vname}>")
endforeach()
qb_add_test(media_picturedb_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CKDWrapperMgr_test.cpp ${CMAKE_CURRENT_LIST_DIR}/PictureDb_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MediaTestUtil.cpp
  LIBS media)
target_compile_definitions(media_picturedb_tests PRIVATE ${qb_fake_kd_defs})
foreach(variant IN LISTS qb_fake_kd_variants)
  string(REPLACE "=" ";" parts ${variant})
  list(GET parts 0 vname)
  add_dependencies(media_picturedb_tests qb_fake_kd_${vname})
endforeach()
