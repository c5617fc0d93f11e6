# The application shell's first layer: translation, branding, version
# information, the about box and the splash.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

if(NOT DEFINED QB_VERSION_TWEAK)
  set(QB_VERSION_TWEAK 0)
endif()
# Link-time stamp of the version information: the configure time.
string(TIMESTAMP QB_BUILD_EPOCH "%s" UTC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/VersionResource.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/VersionResource.cpp @ONLY)

target_sources(app PRIVATE
  CTranslator.cpp LanguagePack.cpp CVersionInfo.cpp ShellBitmaps.cpp CBrandManager.cpp
  CAboutDialog.cpp CSplashWnd.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/VersionResource.cpp)
target_link_libraries(app PUBLIC Qt6::Widgets ${CMAKE_DL_LIBS})
