// The D3DES string cipher. No test vectors are published for the 24-byte
// block, so the expected cipher texts come from an outside DES: the
// openssl command's DES in ECB mode (one 8-byte part at a time), with the
// word interleaving between the passes done here. The published D3DES
// validation set checks that outside DES first.
#include "base/CLCStringCipher.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// The expected cipher text is built by a second route and compared with what the cipher functions
// return. A phrase is turned into a key by OracleKey, the text is padded with zeros, and each
// 24-byte block goes through three openssl passes with its words rearranged in between. The tests
// that need openssl first ask HaveOpensslDes. Round trips, output sizes and key handling are
// checked without it.
std::string ToHex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b)
    {
        s.push_back(digits[x >> 4]);
        s.push_back(digits[x & 15]);
    }
    return s;
}

Bytes FromHex(const std::string& hex)
{
    Bytes b;
    // Reads two digits per byte, and an odd digit at the end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

bool HaveOpensslDes()
{
    // A static local, so the probe commands run once per process and later calls reuse the answer.
    static const bool ok = []
    {
        if (!HaveTool("openssl") || !HaveTool("od"))
            return false;
        int status = -1;
        // DES belongs to OpenSSL's legacy provider, so having the tool is not enough. The status
        // is that of openssl, the last command in the pipe.
        RunCommand("printf '\\001\\043\\105\\147\\211\\253\\315\\347' | openssl enc -des-ecb -nopad -K "
                   "0123456789abcdef -provider legacy -provider default >/dev/null 2>&1",
                   &status);
        return status == 0;
    }();
    return ok;
}

// DES in ECB mode over whole 8-byte parts, by the openssl command.
Bytes OpensslDes(const uint8_t key[8], const Bytes& data, bool encrypt)
{
    std::string printfArg;
    char octal[8];
    for (uint8_t b : data)
    {
        // Always three octal digits, so a following byte cannot be read as part of the escape. It
        // also lets zero bytes pass through the command string, for example as \000.
        std::snprintf(octal, sizeof octal, "\\%03o", b);
        printfArg += octal;
    }
    // Without padding the output is as long as the input, so data must be whole 8-byte parts. The
    // -v makes od print repeated rows in full instead of shortening them to "*".
    const std::string cmd = "printf '" + printfArg + "' | openssl enc -des-ecb -nopad " +
                            (encrypt ? "-e" : "-d") + " -K " + ToHex(Bytes(key, key + 8)) +
                            " -provider legacy -provider default | od -An -v -tx1";
    int status = -1;
    std::string out = RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == ' ' || c == '\n'; }),
              out.end());
    return FromHex(out);
}

// Seen as six 4-byte words, 0 1 2 3 4 5 becomes 0 2 1 4 3 5. Each 8-byte part then holds words
// from two different parts, so the next pass mixes across the block.
void Interleave(Bytes& block)
{
    std::swap_ranges(block.begin() + 4, block.begin() + 8, block.begin() + 8);
    std::swap_ranges(block.begin() + 12, block.begin() + 16, block.begin() + 16);
}

// One 24-byte block enciphered under a 24-byte key: E(k1), D(k2), E(k3)
// on each part, the words interleaved between the passes.
Bytes OracleBlock(const uint8_t key[24], Bytes block)
{
    block = OpensslDes(key, block, true);
    Interleave(block);
    block = OpensslDes(key + 8, block, false);
    Interleave(block);
    return OpensslDes(key + 16, block, true);
}

// Starts from the default key, folds in up to 24 characters by XOR and enciphers the result under
// the default key, then repeats for the rest. The 35-character phrase in the table takes two
// rounds, 24 and then 11.
Bytes OracleKey(const std::string& phrase)
{
    Bytes key(kD3desDefaultKey, kD3desDefaultKey + kD3desKeySize);
    size_t at = 0;
    // The test comes at the end so that an empty phrase still gets one enciphering round.
    do
    {
        for (size_t i = 0; i < 24 && at < phrase.size(); ++i, ++at)
            key[i] ^= static_cast<uint8_t>(phrase[at] & 0x7f);
        key = OracleBlock(kD3desDefaultKey, key);
    } while (at < phrase.size());
    return key;
}

std::string OracleEncryptToHex(const std::string& text, const std::string& phrase)
{
    const Bytes key = OracleKey(phrase);
    Bytes padded(text.begin(), text.end());
    // Rounds up to whole blocks: 23 and 24 bytes stay at 24, 25 become 48, and empty text stays
    // empty.
    padded.resize((padded.size() + 23) / 24 * 24, 0);
    Bytes out;
    for (size_t at = 0; at < padded.size(); at += 24)
    {
        Bytes block = OracleBlock(key.data(), Bytes(padded.begin() + at, padded.begin() + at + 24));
        out.insert(out.end(), block.begin(), block.end());
    }
    return ToHex(out);
}

TEST(D3desOracleTest, OutsideDesMatchesThePublishedSingleLengthSet)
{
    QB_REQUIRE(HaveOpensslDes(), "openssl with its legacy provider, and od");
    const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(ToHex(OpensslDes(key, FromHex("0123456789abcde7"), true)), "c95744256a5ed31d");
}

struct CipherCase
{
    const char* name;
    std::string text;
    std::string phrase;
};

class EncryptStringToHexTest : public ::testing::TestWithParam<CipherCase>
{
};

TEST_P(EncryptStringToHexTest, MatchesTheOutsideDesConstruction)
{
    const CipherCase& c = GetParam();
    // The old content must be replaced, not added to. The empty text shows this best, since its
    // result has to be empty.
    std::string hex = "stale";
    ASSERT_TRUE(EncryptStringToHex(c.text.c_str(), &hex, c.phrase.c_str()));
    // Every started 24-byte block gives 48 hex digits, so 25 bytes of text give 96.
    EXPECT_EQ(hex.size(), (c.text.size() + 23) / 24 * 48);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);

    // No salt and no chaining: the same input gives the same text.
    std::string again;
    EncryptStringToHex(c.text.c_str(), &again, c.phrase.c_str());
    EXPECT_EQ(again, hex);

    QB_REQUIRE(HaveOpensslDes(), "openssl with its legacy provider, and od");
    EXPECT_EQ(hex, OracleEncryptToHex(c.text, c.phrase));
}

INSTANTIATE_TEST_SUITE_P(Texts, EncryptStringToHexTest,
                         ::testing::Values(CipherCase{"empty_text", "", "phrase"},
                                           CipherCase{"bytes_23", "abcdefghijklmnopqrstuvw", "phrase"},
                                           CipherCase{"bytes_24", "abcdefghijklmnopqrstuvwx", "phrase"},
                                           CipherCase{"bytes_25", "abcdefghijklmnopqrstuvwxy", "phrase"},
                                           CipherCase{"empty_phrase", "grid value", ""},
                                           // Over 24 characters the phrase is folded in twice; the
                                           // high bit of each byte is dropped.
                                           CipherCase{"long_phrase", "grid value",
                                                      "a pass phrase longer than one block"},
                                           CipherCase{"high_bit_phrase", "grid value", "p\xc3\xa4ss"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(D3desProcessTest, DecryptionUndoesEncryption)
{
    const size_t sizes[] = {1, 23, 24, 25, 100};
    for (size_t size : sizes)
    {
        SCOPED_TRACE(size);
        Bytes plain(size);
        for (size_t i = 0; i < size; ++i)
            plain[i] = static_cast<uint8_t>(i * 37 + 5);
        Bytes cipher, back;
        D3desProcess(plain.data(), plain.size(), &cipher, "key phrase", true);
        ASSERT_EQ(cipher.size(), (size + 23) / 24 * 24);
        D3desProcess(cipher.data(), cipher.size(), &back, "key phrase", false);
        // The cipher does not store the length, so decryption returns the zero padding too: 1 byte
        // comes back as 24. A caller has to know the real size.
        plain.resize(cipher.size(), 0);
        EXPECT_EQ(back, plain);
    }
}

TEST(D3desMakeKeyTest, PhraseIsNotChangedAndNullIsEmpty)
{
    char phrase[] = "keep me";
    uint8_t key1[kD3desKeySize], key2[kD3desKeySize];
    D3desMakeKey(phrase, key1);
    EXPECT_STREQ(phrase, "keep me");
    D3desMakeKey(nullptr, key1);
    D3desMakeKey("", key2);
    EXPECT_EQ(0, std::memcmp(key1, key2, kD3desKeySize));
    // Even an empty phrase goes through the enciphering round, so its key differs from the default
    // key it starts from.
    EXPECT_NE(0, std::memcmp(key1, kD3desDefaultKey, kD3desKeySize));
}
} // namespace
