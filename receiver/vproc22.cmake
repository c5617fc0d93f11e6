# Video processing in the presenter: the filter graph of mode 0 and the
# fish-eye remap of mode 1.
target_sources(receiver PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RcvProcessing.cpp)
