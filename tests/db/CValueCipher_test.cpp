// Protected values, checked against openssl: the key is the SHA-256 of the
// key constant, every value is AES-256-CBC with PKCS padding from the
// fixed initialisation vector, and openssl decrypts what we wrote.
#include "db/CValueCipher.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Checks the value encoder against the openssl tool, working from the same key constant. SetUp
// derives m_key and m_iv as hex, and the two openssl helpers pass them on the command line, with
// the data going through files in the temporary directory. Results are compared as upper-case hex,
// the form the encoder writes after its aes256: prefix. The key constant is a setting of the whole
// process, so a test that changes it has to put the default back.
std::string Hex(const unsigned char* bytes, size_t n)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i)
    {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// Command output ends in a line feed, which would break the next command line built from it and
// any exact comparison.
std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

class CipherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("openssl", "od");
        WriteFileText(m_dir.File("constant"), DefaultValueCipherKeyConstant());
        // With -r the digest comes first on the line, so cut can keep the hex digits alone.
        m_key = Trimmed(RunCommand("openssl dgst -sha256 -r '" + m_dir.File("constant") + "' | cut -d' ' -f1"));
        m_iv = Hex(kValueCipherInitVector, 16);
    }
    // openssl's encryption of the bytes, as upper-case hex.
    std::string OpensslEncrypt(const std::string& bytes)
    {
        WriteFileText(m_dir.File("plain"), bytes);
        // od separates the bytes with blanks and line breaks and prints lower-case digits; the two
        // tr steps bring this to the encoder's form.
        return Trimmed(RunCommand("openssl enc -aes-256-cbc -K " + m_key + " -iv " + m_iv + " -in '" +
                                  m_dir.File("plain") + "' | od -An -v -tx1 | tr -d ' \\n' | tr a-f A-F"));
    }
    std::string OpensslDecrypt(const std::string& hex)
    {
        WriteFileText(m_dir.File("cipher.hex"), hex);
        // Not trimmed, because the decrypted text is compared byte for byte; openssl has already
        // removed the padding.
        return RunCommand("xxd -r -p '" + m_dir.File("cipher.hex") + "' | openssl enc -d -aes-256-cbc -K " + m_key +
                          " -iv " + m_iv);
    }
    TempDir m_dir;
    std::string m_key, m_iv;
};
} // namespace

TEST_F(CipherTest, EncodingsRoundTripThroughOpenssl)
{
    struct Case
    {
        const char* name;
        const char* text;
        int format;
        const char* prefix;
        size_t hexDigits;
    };
    // Padding fills up to the next multiple of 16 bytes and adds a whole block when the length
    // already fits. "plain:" with ten bytes makes 16, which grows to 32 bytes or 64 digits; "md5:"
    // with 32 makes 36, which grows to 48 bytes or 96 digits.
    const Case cases[] = {
        {"empty plain", "", kValueFormatPlain, "plain:", 32},
        {"plain of ten bytes: sixteen with the prefix", "0123456789", kValueFormatPlain, "plain:", 64},
        {"md5 text", "5f4dcc3b5aa765d61d8327deb882cf99", kValueFormatMd5, "md5:", 96},
        {"utf-8 password: sixteen bytes with the prefix", "pässwörd", kValueFormatPlain, "plain:", 64},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The encoder returns an array that the caller must free, hence the array form of
        // unique_ptr.
        std::unique_ptr<char[]> encoded(ValueEncoder(c.text, c.format, kValueEncoderAes256));
        ASSERT_NE(encoded, nullptr);
        std::string value = encoded.get();
        ASSERT_EQ(value.rfind("aes256:", 0), 0u);
        std::string hex = value.substr(7);
        EXPECT_EQ(hex.size(), c.hexDigits);
        EXPECT_EQ(hex, OpensslEncrypt(std::string(c.prefix) + c.text));
        EXPECT_EQ(OpensslDecrypt(hex), std::string(c.prefix) + c.text);
        // Equal inputs give equal outputs.
        std::unique_ptr<char[]> again(ValueEncoder(c.text, c.format, kValueEncoderAes256));
        EXPECT_STREQ(again.get(), encoded.get());
    }
}

TEST_F(CipherTest, EncoderRefusals)
{
    struct Case
    {
        const char* name;
        const char* text;
        int format;
        int encoder;
    };
    for (Case c : {Case{"null text", nullptr, 1, 1}, Case{"unknown format", "x", 3, 1},
                   Case{"unknown encoder", "x", 1, 2}, Case{"format 0", "x", 0, 1}})
    {
        SCOPED_TRACE(c.name);
        // Refusal is a null pointer, so callers have to test the result before reading it.
        EXPECT_EQ(ValueEncoder(c.text, c.format, c.encoder), nullptr);
    }
}

TEST_F(CipherTest, KeyConstantIsASettingWithTheBuiltInDefault)
{
    const std::string before = EncryptAes256("plain:x");
    EXPECT_FALSE(SetValueCipherKeyConstant("too short"));
    // A refused constant leaves the old key in force, which shows as unchanged output for the same
    // input.
    EXPECT_EQ(EncryptAes256("plain:x"), before);
    const std::string site(32, 'k');
    ASSERT_TRUE(SetValueCipherKeyConstant(site));
    const std::string rekeyed = EncryptAes256("plain:x");
    EXPECT_NE(rekeyed, before);
    WriteFileText(m_dir.File("site"), site);
    std::string siteKey = Trimmed(RunCommand("openssl dgst -sha256 -r '" + m_dir.File("site") + "' | cut -d' ' -f1"));
    WriteFileText(m_dir.File("hex"), rekeyed.substr(7));
    EXPECT_EQ(RunCommand("xxd -r -p '" + m_dir.File("hex") + "' | openssl enc -d -aes-256-cbc -K " + siteKey +
                         " -iv " + m_iv),
              "plain:x");
    // Puts the default back for later tests, whose SetUp derives the openssl key from it. The
    // checks since the change are EXPECTs, which do not leave the test, so a failed one does not
    // skip this.
    ASSERT_TRUE(SetValueCipherKeyConstant(DefaultValueCipherKeyConstant()));
    EXPECT_EQ(EncryptAes256("plain:x"), before);
}

TEST(ValueCipherHelpers, HexAndDigest)
{
    // The length is given because the literal starts with a zero byte; a string built from the
    // pointer alone would be empty.
    EXPECT_EQ(HexEncode(std::string("\x00\x7f\xff\x10", 4)), "007FFF10");
    EXPECT_EQ(HexEncode(Sha256("abc")), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}
