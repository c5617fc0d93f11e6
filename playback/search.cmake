# The search of Matroska recordings by camera and time, and saved searches.
target_sources(playback PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CSearchMKV.cpp ${CMAKE_CURRENT_LIST_DIR}/WildcardFind.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/SavedSearches.cpp)
