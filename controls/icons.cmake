# The program's own icons: SVG files compiled into the controls library as
# the Qt resource folder ":/icons", drawn by ProgramIcon at any size.
find_package(Qt6 REQUIRED COMPONENTS Svg)
file(GLOB qb_icon_files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/icons/*.svg)
qt_add_resources(controls qb_program_icons PREFIX "/" FILES ${qb_icon_files})
target_sources(controls PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ProgramIcons.cpp)
qb_target_link(controls EXTERNAL Qt6::Svg)
