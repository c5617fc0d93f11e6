# Live sources of the live editions: announced streams into the settings.
target_sources(app PRIVATE SapSourceImport.cpp)
qb_target_link(app DEPENDS db media)
