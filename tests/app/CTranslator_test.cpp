// Parsing of translation texts and the lookup of texts.
#include "app/CTranslator.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// Checks how a translation text becomes a table and how texts are then looked up in it. ParseText
// is tested alone with a table that starts empty, covering code pages, separators and incomplete
// entries. The other tests load bytes through LoadFromResource and then ask Translate or
// TranslateUtf8, so loading has to succeed before a lookup means anything.
struct ParseCase
{
    const char* name;
    std::string text;
    // True makes the long line with the equals signs the separator; a plain "<#" is then ordinary
    // text.
    bool longSeparator;
    CTranslator::Table expected;
};

class ParseTextTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseTextTest, StoresCompletePairs)
{
    const ParseCase& c = GetParam();
    CTranslator::Table table;
    // Parsing succeeds in every row, even for an unknown code page or an empty text; those show up
    // as an empty table.
    EXPECT_TRUE(CTranslator::ParseText(c.text, table, c.longSeparator));
    EXPECT_EQ(table, c.expected);
}

// An entry is stored when its separator arrives and both a source and a translation line were
// seen. In LongSeparator, Open and Auf are stored at the long line, while Save and Sichern are
// dropped because "<#" does not end an entry there. Literals are split after \x96 because the f of
// "ffnen" would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTextTest,
    ::testing::Values(
        ParseCase{"TwoPairsLastSeparatorWithoutLineFeed",
                  "codepage=UTF8\nOpen\n\xc3\x96" "ffnen\n<#\nSave\nSichern\n<#",
                  false,
                  {{L"Open", L"\u00d6ffnen"}, {L"Save", L"Sichern"}}},
        ParseCase{"LaterTranslationWins", "codepage=UTF8\nOpen\nA\n<#\nOpen\nB\n<#\n", false, {{L"Open", L"B"}}},
        ParseCase{"SourceThenSeparatorStoresNothing", "codepage=UTF8\nOpen\n<#\n", false, {}},
        ParseCase{"LinesAfterTranslationIgnored", "codepage=UTF8\nOpen\nAuf\nextra\nmore\n<#\n", false,
                  {{L"Open", L"Auf"}}},
        ParseCase{"TrailingEntryWithoutSeparatorDropped", "codepage=UTF8\nOpen\nAuf\n<#\nSave\nSichern\n", false,
                  {{L"Open", L"Auf"}}},
        ParseCase{"CarriageReturnsDropped", "codepage=UTF8\r\nOpen\r\nAuf\r\n<#\r\n", false, {{L"Open", L"Auf"}}},
        ParseCase{"EmptyLinesSkipped", "codepage=UTF8\nOpen\n\n\nAuf\n\n<#\n", false, {{L"Open", L"Auf"}}},
        // Without a code-page line the text is code page 1258 and its first
        // line is a source line.
        ParseCase{"NoCodePageLineIs1258", "Open\nM\xe1y\n<#\n", false, {{L"Open", L"M\u00e1y"}}},
        ParseCase{"CodePageZeroIsAnsi", "codepage=0\nOpen\n\xe9t\xe9\n<#\n", false, {{L"Open", L"\u00e9t\u00e9"}}},
        ParseCase{"CodePageWithoutDigitsIsAnsi", "codepage=\nOpen\n\x80\n<#\n", false, {{L"Open", L"\u20ac"}}},
        ParseCase{"UnknownCodePageGivesEmptyTable", "codepage=99999\nOpen\nAuf\n<#\n", false, {}},
        ParseCase{"LongSeparator", "codepage=UTF8\nOpen\nAuf\n#>===================<#\nSave\nSichern\n<#\n", true,
                  {{L"Open", L"Auf"}}},
        ParseCase{"ShortSeparatorIsTextUnderLongFlag", "codepage=UTF8\nOpen\nAuf\n<#\n#>===================<#\n",
                  true, {{L"Open", L"Auf"}}},
        ParseCase{"EmptyText", "", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CTranslatorTest, CodePage1251TextFromIconv)
{
    QB_REQUIRE_TOOLS("iconv");
    TempDir dir;
    WriteFileText(dir.File("utf8.txt"), "codepage=1251\nOpen\n\xd0\x9e\xd1\x82\xd0\xba\xd1\x80\xd1\x8b\xd1\x82\xd1\x8c\n<#\n");
    int status = -1;
    // The file is written as UTF-8 although its first line says 1251. That line is plain ASCII and
    // survives the conversion unchanged, so it is true of the bytes iconv returns, and the
    // expected letters do not depend on the translator's own conversion.
    std::string cp1251 = RunCommand("iconv -f UTF-8 -t CP1251 " + dir.File("utf8.txt"), &status);
    ASSERT_EQ(status, 0);
    CTranslator translator;
    ASSERT_TRUE(translator.LoadFromResource(cp1251.data(), cp1251.size()));
    EXPECT_EQ(translator.Translate(L"Open"), L"\u041e\u0442\u043a\u0440\u044b\u0442\u044c");
}

TEST(CTranslatorTest, LoadFromResourceWithoutData)
{
    // Unlike ParseText with an empty text, loading reports failure when the size is 0, whether or
    // not the pointer is null.
    CTranslator translator;
    EXPECT_FALSE(translator.LoadFromResource(nullptr, 0));
    EXPECT_FALSE(translator.LoadFromResource("x", 0));
}

struct TranslateCase
{
    const char* name;
    std::wstring text;
    std::wstring expected;
};

class TranslateTest : public ::testing::TestWithParam<TranslateCase>
{
};

TEST_P(TranslateTest, TrimsAndLooksUp)
{
    CTranslator translator;
    const std::string table = "codepage=UTF8\nOpen\nAuf\n<#\nSave as\nSpeichern unter\n<#\n";
    ASSERT_TRUE(translator.LoadFromResource(table.data(), table.size()));
    EXPECT_EQ(translator.Translate(GetParam().text), GetParam().expected);
}

// Blanks are removed at the ends but kept inside: "  Save as\t\r\n" is looked up as "Save as". A
// text that is not found comes back in its trimmed form, not as it was passed.
INSTANTIATE_TEST_SUITE_P(Texts, TranslateTest,
                         ::testing::Values(TranslateCase{"Known", L"Open", L"Auf"},
                                           TranslateCase{"BlanksAround", L"  Save as\t\r\n", L"Speichern unter"},
                                           TranslateCase{"UnknownComesBackTrimmed", L"  Close  ", L"Close"},
                                           TranslateCase{"CaseMatters", L"open", L"open"},
                                           TranslateCase{"OnlyBlanks", L" \t ", L""},
                                           TranslateCase{"Empty", L"", L""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CTranslatorTest, TranslateUtf8)
{
    CTranslator translator;
    const std::string table = "codepage=UTF8\nOpen\n\xc3\x96" "ffnen\n<#\n";
    ASSERT_TRUE(translator.LoadFromResource(table.data(), table.size()));
    // The UTF-8 variant trims too, and returns U+00D6 as the two bytes C3 96.
    EXPECT_EQ(translator.TranslateUtf8(" Open "), "\xc3\x96" "ffnen");
}
} // namespace
