# The search's dialogs and result pages, in their own library.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/ui ${CMAKE_CURRENT_BINARY_DIR}/ui)
