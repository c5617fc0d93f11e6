# File views over recordings inside a loop (the simple EBML image and the
# ".rec" RFL2 image) and the registry of open loops.
target_sources(storage PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CMFCLoopFileBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMFCSimpleEBMLLoopFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMFCRECLoopFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CMFCRecordings.cpp)
