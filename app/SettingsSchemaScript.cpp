// Access to the compiled-in scripts.
#include "app/SettingsSchemaScript.h"

#include <cstddef>

extern const unsigned char kSettingsSchemaScript[];
extern const size_t kSettingsSchemaScriptSize;

std::string_view LoadScriptResource(int number)
{
    if (number != IDR_SETTINGS_SCRIPT)
        return {};
    // The explicit size sets the length of the view, so no terminating zero is needed; the view
    // refers to the array itself without copying it.
    return std::string_view(reinterpret_cast<const char*>(kSettingsSchemaScript), kSettingsSchemaScriptSize);
}
