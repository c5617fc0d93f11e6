# The recording-information and tag pages of the player-control bar.
if(TARGET playback AND TARGET controls AND TARGET audit)
  target_sources(app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/RecordingPages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CRecInfoDlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CTagViewDlg.cpp)
  qb_target_link(app DEPENDS playback controls audit media)
  set_property(TARGET app PROPERTY AUTOMOC ON)
endif()
