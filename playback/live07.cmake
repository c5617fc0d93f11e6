# Live sources: the login a connection record carries.
target_sources(playback PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ConnectCredentials.cpp)
