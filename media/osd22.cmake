# On-screen text: its placement and sizes (shared with the player window),
# the font server over FreeType with DejaVu fonts, and the creators that burn
# text into exported pictures and the device's bitmap.
find_package(Freetype REQUIRED)
target_sources(media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/OsdLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CXFontServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COsdCreator.cpp)
qb_target_link(media PRIVATE_EXTERNAL Freetype::Freetype)
