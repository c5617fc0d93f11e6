# The application shell's first layer: translation, branding, version
# information, the about box and the splash.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

if(NOT DEFINED QB_VERSION_TWEAK)
  set(QB_VERSION_TWEAK 0)
endif()
# Build stamp of the version information: SOURCE_DATE_EPOCH when set, else
# the time of the commit the sources come from, else the first configure of
# this build folder. Never the time of each configure: the generated file
# would change every time and relink the program at every start of run.sh.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(qb_stamp "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(qb_stamp "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE qb_stamp OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE qb_git_result ERROR_QUIET)
    if(NOT qb_git_result EQUAL 0)
      set(qb_stamp "")
    endif()
  endif()
  if(NOT qb_stamp MATCHES "^[0-9]+$")
    if(NOT DEFINED CACHE{QB_FIRST_CONFIGURE_EPOCH})
      string(TIMESTAMP qb_now "%s" UTC)
      set(QB_FIRST_CONFIGURE_EPOCH "${qb_now}" CACHE INTERNAL "build stamp without git")
    endif()
    set(qb_stamp "${QB_FIRST_CONFIGURE_EPOCH}")
  endif()
endif()
set(QB_BUILD_EPOCH "${qb_stamp}")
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
