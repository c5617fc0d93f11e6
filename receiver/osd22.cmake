# The on-screen text: overlay text blocks found in the pictures and the text
# a display's settings make of them for the frame sink.
target_sources(receiver PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RcvOsd.cpp)
