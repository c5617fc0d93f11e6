# Live sources: the stream announcement listener and its session
# descriptions, and the RTCP connection of a received stream.
target_sources(media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SdpSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMcastSock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSAPReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecorderStream.cpp)
target_sources(media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HrClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RtcpReportState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRtcpParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRtcpSchedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRtcpConnection.cpp)
