# Readers of an open loop: the open-file interface with the loop, recording
# and data-set readers, opening and deleting recordings, the listing, and
# the client byte stream.
target_sources(storage PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/COpenFileBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COpenFileLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COpenFileRec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COpenFileDataSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMetaFileSystem2Open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMetaFileSystem2Listing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CLoopFile2.cpp)
