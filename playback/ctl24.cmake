# The time-cursor dialog and the jog speed steps of the playback page.
target_sources(playback PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/JogSpeed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CGotoDlg.cpp)
