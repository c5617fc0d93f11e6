// The schema script of the settings database, compiled into the program,
// and the version stamp that names its bytes.
#pragma once

#include <string_view>

// Number of the settings schema script among the program's scripts.
constexpr int IDR_SETTINGS_SCRIPT = 4007;
// Subject and version under which T_VERSIONS records that the script ran.
// The version is the MD5 digest (lower-case hex) of the script's bytes: an
// edit of the script needs the stamp of the edited bytes, or it never
// reaches existing databases.
constexpr const char* kSettingsScriptSubject = "settings_dbscript";
constexpr const char* kSettingsScriptVersion = "5fe45b5ebf7cd2386e4d3ac32551396f";

// The script of that number, empty for an unknown number.
std::string_view LoadScriptResource(int number);
