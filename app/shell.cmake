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
qb_target_link(app EXTERNAL Qt6::Widgets ${CMAKE_DL_LIBS})

# The settings database, its schema script and records: on the database layer.
if(TARGET db)
  find_package(SQLite3 REQUIRED)
  set(qb_schema_source ${CMAKE_CURRENT_BINARY_DIR}/generated/SettingsSchemaData.cpp)
  add_custom_command(
    OUTPUT ${qb_schema_source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/resources/settings_schema.sql
            -DOUTPUT=${qb_schema_source} -DSYMBOL=kSettingsSchemaScript
            -P ${CMAKE_CURRENT_SOURCE_DIR}/resources/EmbedFile.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/settings_schema.sql
            ${CMAKE_CURRENT_SOURCE_DIR}/resources/EmbedFile.cmake
    COMMENT "Embedding the settings schema script"
    VERBATIM)
  target_sources(app PRIVATE
    CShellNotifier.cpp SettingsSchemaScript.cpp SettingsRecords.cpp CSettingsDatabase.cpp ${qb_schema_source})
  qb_target_link(app DEPENDS db EXTERNAL SQLite::SQLite3)
endif()
