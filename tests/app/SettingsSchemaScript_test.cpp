// The compiled-in schema script and its version stamp.
#include "app/SettingsSchemaScript.h"

#include "base/CLCMD5.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Without QB_SOURCE_DIR the path is relative to the current directory, so the tests then have to
// run from the source root.
std::string ScriptSourcePath()
{
    const char* root = std::getenv("QB_SOURCE_DIR");
    return std::string(root ? root : ".") + "/app/resources/settings_schema.sql";
}

TEST(SettingsSchemaScriptTest, CompiledInBytesAreTheScript)
{
    std::string_view script = LoadScriptResource(IDR_SETTINGS_SCRIPT);
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script, ReadFileText(ScriptSourcePath()));
    EXPECT_EQ(script.find('%'), std::string_view::npos);
    // An id with no script gives an empty view.
    EXPECT_TRUE(LoadScriptResource(4006).empty());
}

TEST(SettingsSchemaScriptTest, StampIsTheDigestOfTheScript)
{
    std::string_view script = LoadScriptResource(IDR_SETTINGS_SCRIPT);
    EXPECT_EQ(CLCMD5::DigestHex(script.data(), script.size()), kSettingsScriptVersion);
    QB_REQUIRE_TOOLS("md5sum");
    // md5sum prints 32 hex digits and then the file name, so only the digits are compared. This
    // checks the stamp against the source file, independently of the project's own digest code.
    std::string sum = RunCommand("md5sum '" + ScriptSourcePath() + "'");
    EXPECT_EQ(sum.substr(0, 32), kSettingsScriptVersion);
}
} // namespace
