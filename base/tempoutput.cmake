# Partial files of outputs written in one go, renamed into place.
target_sources(base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CTemporaryOutput.cpp)
