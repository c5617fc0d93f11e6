# Decoded pictures handed to the display's motion callback.
target_sources(receiver PRIVATE RcvMotionHandOff.cpp)
