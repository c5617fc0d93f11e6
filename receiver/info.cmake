# Passwords, recording information, snapshots as bitmaps, recording sets
# and fragment export.
target_sources(receiver PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RcvPasswordStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvSnapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvRecordingInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvExtract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RcvRecordingSet.cpp)
