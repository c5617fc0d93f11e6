// The stored forms of protected grid cells, checked against openssl: the
// variant-1 pass phrase is the MD5 of the key constant, new variant-2
// values are PBKDF2-HMAC-SHA-256 as openssl's kdf computes it, and bare
// MD5 values stored earlier still compare.
#include "db/ProtectedCells.h"

#include "base/CLCStringCipher.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// openssl's MD5 hex of a text (no newline).
std::string OpensslMd5(const std::string& text)
{
    // The format '%s' keeps printf from adding a newline or reading percent signs in the text. The
    // text stands in single quotes for the shell, so it must not contain one itself. With -r the
    // digest comes first, up to a space.
    std::string out = Trimmed(RunCommand("printf '%s' '" + text + "' | openssl md5 -r"));
    return out.substr(0, out.find(' '));
}

TEST(ProtectedCellsTest, VariantOneIsTheStringCipherUnderTheConstantsDigest)
{
    QB_REQUIRE_TOOLS("openssl");
    // The constant is shared by the whole process and another test changes it, so this makes sure
    // the default is in force before the pass phrase is derived from it.
    ASSERT_EQ(CellCipherConstant(), DefaultCellCipherConstant());
    // The pass phrase is the digest as 32 hex characters, not as its 16 raw bytes.
    const std::string phrase = OpensslMd5(DefaultCellCipherConstant());
    ASSERT_EQ(phrase.size(), 32u);
    struct Case
    {
        const char* name;
        const char* text;
        // Output grows in blocks of 24 bytes, 48 hex digits. A text of exactly 24 bytes still
        // takes one block, one of 25 takes two, and an empty text stays empty.
        size_t hexLength;
    } cases[] = {
        {"short", "secret", 48},
        {"a whole block", "abcdefghijklmnopqrstuvwx", 48},
        {"two blocks", "abcdefghijklmnopqrstuvwxy", 96},
        {"UTF-8", "p\xC3\xA4ss", 48},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string expected;
        EncryptStringToHex(c.text, &expected, phrase.c_str());
        const std::string stored = ProtectCellText(c.text);
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(stored.size(), c.hexLength);
        std::string back;
        // The way back must also drop what filled up the block, so "secret" returns with 6
        // characters and not 24.
        ASSERT_TRUE(RevealCellText(stored, &back));
        EXPECT_EQ(back, c.text);
    }
}

TEST(ProtectedCellsTest, TheKeyConstantIsASettingWithTheBuiltInDefault)
{
    // The same text under the same constant gives the same stored value, which is what lets this
    // one be compared again at the end.
    const std::string before = ProtectCellText("camera-pass");
    EXPECT_FALSE(SetCellCipherConstant("toolong"));
    // The explicit length of 4 keeps the zero byte inside the string; built from the literal
    // alone, it would end after "a".
    EXPECT_FALSE(SetCellCipherConstant(std::string("a\0cd", 4)));
    // A refused constant leaves the current one in force.
    EXPECT_EQ(CellCipherConstant(), DefaultCellCipherConstant());
    ASSERT_TRUE(SetCellCipherConstant("site"));
    const std::string site = ProtectCellText("camera-pass");
    EXPECT_NE(site, before);
    std::string back;
    ASSERT_TRUE(RevealCellText(site, &back));
    EXPECT_EQ(back, "camera-pass");
    // The default is put back because the other tests share the setting.
    ASSERT_TRUE(SetCellCipherConstant(DefaultCellCipherConstant()));
    EXPECT_EQ(ProtectCellText("camera-pass"), before);
}

TEST(ProtectedCellsTest, RevealRefusesWhatNoCipherMade)
{
    // The values fail for an odd length, for characters that are not hex digits, or, with 47
    // digits, for being one short of a block. An empty value is not among them, as it stands for
    // an empty text.
    const char* refused[] = {"abc", "zz", "0123456789abcdef0123456789abcdef0123456789abcde",
                             "not hex at all!!"};
    for (const char* stored : refused)
    {
        SCOPED_TRACE(stored);
        std::string text;
        EXPECT_FALSE(RevealCellText(stored, &text));
    }
}

TEST(ProtectedCellsTest, VariantTwoIsSaltedPbkdf2AndOldMd5StillCompares)
{
    QB_REQUIRE_TOOLS("openssl");
    const std::string first = HashCellPassword("operator1");
    const std::string second = HashCellPassword("operator1");
    // A 16-byte salt and a 32-byte digest in hex, with the iteration count stored beside them, so
    // a value can be checked without knowing the count in advance.
    const std::regex form("pbkdf2-sha256\\$310000\\$([0-9a-f]{32})\\$([0-9a-f]{64})");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(first, parts, form)) << first;
    EXPECT_NE(first, second) << "each value has its own salt";
    // openssl derives the same digest from the same salt and count.
    const std::string derived = Trimmed(
        RunCommand("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:operator1 -kdfopt hexsalt:" +
                   parts[1].str() + " -kdfopt iter:310000 PBKDF2 | tr -d ':' | tr 'A-F' 'a-f'"));
    // openssl prints the digest in capitals with colons, which the pipeline turns into the stored
    // spelling. The salt is passed as hex, so it enters the derivation as 16 bytes and not as 32
    // characters.
    EXPECT_EQ(derived, parts[2].str());

    const std::string oldMd5 = OpensslMd5("operator1");
    // An empty stored value matches nothing, not even an empty password. The two bad counts come
    // with a valid salt and digest, so only the count can refuse them. The one-byte digest is
    // refused by its length, as such a short one would match one password in 256 by chance.
    struct Case
    {
        const char* name;
        std::string stored;
        const char* password;
        bool matches;
    } cases[] = {
        {"new form", first, "operator1", true},
        {"new form, other password", first, "operator2", false},
        {"old MD5", oldMd5, "operator1", true},
        {"old MD5 in capitals",
         [&]
         {
             std::string s = oldMd5;
             for (char& ch : s)
                 ch = static_cast<char>(std::toupper(ch));
             return s;
         }(),
         "operator1", true},
        {"old MD5, other password", oldMd5, "operator2", false},
        {"empty stored value", "", "", false},
        {"count out of range", "pbkdf2-sha256$0$" + parts[1].str() + "$" + parts[2].str(), "operator1",
         false},
        {"count too large", "pbkdf2-sha256$99999999$" + parts[1].str() + "$" + parts[2].str(), "operator1",
         false},
        {"short digest", "pbkdf2-sha256$1$00$00", "operator1", false},
        {"unknown form", "sha1$abc", "operator1", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CellPasswordMatches(c.stored, c.password), c.matches);
    }
}
} // namespace
