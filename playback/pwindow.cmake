# The display frame and its player windows: layouts, the frame sink that
# shows the receiver's pictures, zoom and pan, the status copy.
target_sources(playback PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DisplayLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayerZoom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlaybackTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CPlayerWnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveSources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayerLiveSources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDisplayFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CProxyDisplayEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingSetDatabase.cpp)
