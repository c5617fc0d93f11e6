# The time-cursor dialog, the jog speed steps and synchronous playback.
target_sources(playback PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/JogSpeed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CGotoDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSyncPlayMgr.cpp)
