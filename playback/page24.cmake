# The player-control bar's page interface, the tool-tip dialog base and the
# playback control page.
target_sources(playback PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CPlayerCtrlBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDialogWithTooltips.cpp)
target_sources(playback PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PlaybackPageLogic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPlayerCtrlDlg.cpp)
