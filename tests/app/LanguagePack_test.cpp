// Finding, checking and loading language packs.
#include "app/LanguagePack.h"

#include "app/CTranslator.h"
#include "base/StringUtils.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Four numbers of 16 bits each, the first in the highest bits: 1, 2, 3, 4 become 0001 0002 0003
// 0004 in hexadecimal.
constexpr uint64_t kVersion_1_2_3_4 = 0x0001000200030004ull;

// One row: the packs on disk before the load, and the result and translation expected after it.
struct PackCase
{
    const char* name;
    const char* language;
    // Pack written into the first folder, and into the second; null for none.
    const char* firstPack;
    const char* secondPack;
    int expected;
    // Stays L"Open" in the rows whose load fails, because a text without an entry is translated to
    // itself.
    std::wstring translationOfOpen; // of L"Open" afterwards
};

class LoadLanguagePackTest : public ::testing::TestWithParam<PackCase>
{
};

// Checks the result code and the table together: a refused pack must not leave entries behind,
// even if it contains a translation of "Open".
TEST_P(LoadLanguagePackTest, ResultAndTable)
{
    const PackCase& c = GetParam();
    TempDir first;
    TempDir second;
    // The language goes into the name unchanged, so "../German" would give QBRes_../German.txt;
    // that row expects "not found".
    const std::string file = std::string("QBRes_") + c.language + ".txt";
    // Null writes no file, while an empty text writes an empty one. The two lead to different
    // results, LanguagePackNotFound and LanguagePackNoVersion.
    if (c.firstPack)
        WriteFileText(first.File(file), c.firstPack);
    if (c.secondPack)
        WriteFileText(second.File(file), c.secondPack);
    CTranslator translator;
    // The folders are given in search order, each with its trailing slash. When both hold a pack,
    // the first one wins, as the ProgramFolderFirst row shows.
    EXPECT_EQ(LoadLanguagePack(c.language, kVersion_1_2_3_4, {first.Path() + "/", second.Path() + "/"}, translator),
              c.expected);
    EXPECT_EQ(translator.Translate(L"Open"), c.translationOfOpen);
}

// The two bytes are the UTF-8 form of U+00D6. The literal is split after them because a hex escape
// takes in all hex digits that follow, and the "ff" of "ffnen" would become part of it.
constexpr const char* kGermanPack = "version=1,2,3,4\ncodepage=UTF8\nOpen\n\xc3\x96" "ffnen\n<#\n";

// The version must match in full: 1,2,3,5 and 2,2,3,4 are both refused, which covers the lowest
// and the highest field. A line that is cut short or has text after it counts as no version, not
// as a wrong one. A pack with nothing but a matching version line loads and leaves the texts as
// they are.
INSTANTIATE_TEST_SUITE_P(
    Packs, LoadLanguagePackTest,
    ::testing::Values(
        PackCase{"Loaded", "German", kGermanPack, nullptr, LanguagePackOk, L"\u00d6ffnen"},
        PackCase{"BlanksInVersionLine", "German", "version=1, 2, 3, 4\r\nOpen\nAuf\n<#\n", nullptr, LanguagePackOk,
                 L"Auf"},
        PackCase{"FoundInShareFolder", "German", nullptr, kGermanPack, LanguagePackOk, L"\u00d6ffnen"},
        PackCase{"ProgramFolderFirst", "German", "version=1,2,3,4\nOpen\nAuf\n<#\n", kGermanPack, LanguagePackOk,
                 L"Auf"},
        PackCase{"VersionOnly", "German", "version=1,2,3,4", nullptr, LanguagePackOk, L"Open"},
        PackCase{"Missing", "German", nullptr, nullptr, LanguagePackNotFound, L"Open"},
        PackCase{"PathInLanguage", "../German", nullptr, nullptr, LanguagePackNotFound, L"Open"},
        PackCase{"NoVersionLine", "German", "codepage=UTF8\nOpen\nAuf\n<#\n", nullptr, LanguagePackNoVersion, L"Open"},
        PackCase{"ShortVersion", "German", "version=1,2\nOpen\nAuf\n<#\n", nullptr, LanguagePackNoVersion, L"Open"},
        PackCase{"GarbageAfterVersion", "German", "version=1,2,3,4x\nOpen\nAuf\n<#\n", nullptr, LanguagePackNoVersion,
                 L"Open"},
        PackCase{"EmptyFile", "German", "", nullptr, LanguagePackNoVersion, L"Open"},
        PackCase{"LastNumberDiffers", "German", "version=1,2,3,5\nOpen\nAuf\n<#\n", nullptr, LanguagePackWrongVersion,
                 L"Open"},
        PackCase{"FirstNumberDiffers", "German", "version=2,2,3,4\nOpen\nAuf\n<#\n", nullptr,
                 LanguagePackWrongVersion, L"Open"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LanguagePackTest, UnreadablePack)
{
    TempDir dir;
    // A directory with the pack's name is found but cannot be read as a file. Unlike cleared mode
    // bits, this also holds when the tests run as root.
    ASSERT_EQ(mkdir(dir.File("QBRes_German.txt").c_str(), 0755), 0);
    CTranslator translator;
    EXPECT_EQ(LoadLanguagePack("German", kVersion_1_2_3_4, {dir.Path() + "/"}, translator), LanguagePackUnreadable);
}

// Such folders would make the result depend on the directory the program was started from.
TEST(LanguagePackTest, RelativeFoldersAreNotSearched)
{
    CTranslator translator;
    EXPECT_EQ(LoadLanguagePack("German", kVersion_1_2_3_4, {"./", "", "tests/"}, translator), LanguagePackNotFound);
}

// These are the texts per result code. The startup box words the same failure differently, as
// StartupStepShowsMessageAndStaysEnglish checks, so a change to one does not cover the other.
TEST(LanguagePackTest, MessagesAreExact)
{
    const struct
    {
        int result;
        const char* text;
    } cases[] = {
        {LanguagePackOk, ""},
        {LanguagePackNotFound, "Cannot find requested language dll! Change language in options dialog."},
        {LanguagePackNoVersion, "Cannot load version of requested language dll! Change language in options dialog."},
        {LanguagePackWrongVersion,
         "Requested language dll has different version! Change language in options dialog."},
        {LanguagePackUnreadable, "Requested language dll cannot be loaded! Change language in options dialog."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        // Success must give an empty string and not null: EXPECT_STREQ treats the two as
        // different.
        EXPECT_STREQ(LanguagePackResultText(c.result), c.text);
    }
}

// Case is ignored but the whole name must match, so "ENGLISH" is the default and "English2" is
// not.
TEST(LanguagePackTest, DefaultLanguage)
{
    const struct
    {
        const char* language;
        bool isDefault;
    } cases[] = {{"English", true}, {"english", true}, {"ENGLISH", true}, {"", true}, {"German", false},
                 {"English2", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(IsDefaultLanguage(c.language), c.isDefault);
    }
}

TEST(LanguagePackTest, StartupStepShowsMessageAndStaysEnglish)
{
    TempDir dir;
    // Points the program folder at an empty temporary folder, so no pack is found there.
    SetModuleFolderOverride(dir.Path());
    // The instance is shared by the whole process; entries left by an earlier test would break the
    // last check.
    CTranslator::Instance().Clear();
    QString caption;
    QString text;
    bool onTop = false;
    // Queued before the call because LoadLanguageLibrary blocks while its box is open. The timer
    // then fires inside the box's own event loop, notes what the user would see, and closes the
    // box; without accept() the call would not return.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        {
            caption = box->windowTitle();
            text = box->text();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            box->accept();
        }
    });
    EXPECT_EQ(LoadLanguageLibrary("Klingon"), LanguagePackNotFound);
    // The override is shared state too, so it is reset before later tests could look into this
    // test's folder.
    SetModuleFolderOverride("");
    EXPECT_EQ(caption, "ERROR");
    // This edition names its packs and its dialog as the user sees them.
    EXPECT_EQ(text, "Cannot find requested language pack! Change language in the Settings dialog.");
    EXPECT_TRUE(onTop);
    // An empty table means that texts come back untranslated, which is how the program stays
    // English.
    EXPECT_TRUE(CTranslator::Instance().GetTable().empty());
}
TEST(LanguagePackTest, VersionLine)
{
    struct Row
    {
        const char* name;
        const char* line;
        bool ok;
        uint64_t version;
    };
    // The key is matched with its case, and one carriage return at the end is accepted. The
    // largest row fills all 64 bits, since 65535 is the top value of a 16-bit field.
    const Row rows[] = {
        {"plain", "version=1,2,3,4", true, 0x0001000200030004ull},
        {"carriage return", "version=1,2,3,4\r", true, 0x0001000200030004ull},
        {"largest", "version=65535,65535,65535,65535", true, 0xffffffffffffffffull},
        {"three numbers", "version=1,2,3", false, 0},
        {"text after", "version=1,2,3,4x", false, 0},
        {"other key", "Version=1,2,3,4", false, 0},
        {"key only", "version=", false, 0},
        {"empty", "", false, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        uint64_t version = 0;
        EXPECT_EQ(ParseLanguagePackVersion(row.line, version), row.ok);
        // After a refused line the value of version is not part of the contract tested here, so it
        // is left unchecked.
        if (row.ok)
            EXPECT_EQ(version, row.version);
    }
}
} // namespace
