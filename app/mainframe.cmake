# The main window: start-up, command line, command table, client area and
# the main frame over the display frame and the receiver proxy.
if(TARGET playback AND TARGET controls AND TARGET db)
  target_sources(app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CAppCmdLineInfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainFrameCommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CInnerFrame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PaintThemes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CCustomPaintMgr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CLogoButton.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CMainFrame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainFrameExport.cpp)
  qb_target_link(app DEPENDS playback controls)
  set_property(TARGET app PROPERTY AUTOMOC ON)
endif()
