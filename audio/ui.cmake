# The audio settings dialog (target audio_ui).
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/ui ${CMAKE_CURRENT_BINARY_DIR}/ui)
