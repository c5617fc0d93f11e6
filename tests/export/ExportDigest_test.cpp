// The export digest's MD5 core against md5sum, and its stamp text.
#include "export/ExportDigest.h"
#include "export/ExportStampText.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>
#include <string>

namespace
{
// Expects 16 bytes and writes the high half of each first, in lower case as md5sum prints them.
std::string Hex(const uint8_t* d)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i)
        s += std::string{digits[d[i] >> 4], digits[d[i] & 15]};
    return s;
}

// Repeatable test data: the bytes begin 7, 138, 13. As 131 is odd, 256 bytes in a row take each
// value once, zero included.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}
} // namespace

// Compares digests with md5sum for lengths around the 64-byte block. Padding takes one marker byte
// and eight length bytes, so 55 bytes still fit one block (55 + 1 + 8 = 64) and 56 need a second.
// Split sizes such as 7, 3 and 4099 make pieces straddle block borders.
TEST(ExportDigest, StandardInitialWordsGiveMd5sumsDigest)
{
    QB_REQUIRE_TOOLS("md5sum");
    struct Case
    {
        const char* name;
        std::string data;
        size_t split; // Update in pieces of this size
    };
    const Case cases[] = {
        {"empty", "", 1},         {"abc", "abc", 1},           {"55 bytes", Pattern(55), 64},
        {"56 bytes", Pattern(56), 64}, {"63 bytes", Pattern(63), 7}, {"64 bytes", Pattern(64), 64},
        {"65 bytes", Pattern(65), 3},  {"100000 bytes", Pattern(100000), 4099},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The unnamed stream closes at the end of the statement, so the data is on disk before
        // md5sum reads it.
        std::ofstream(dir.File("in"), std::ios::binary) << c.data;
        std::string expected = RunCommand("md5sum " + dir.File("in")).substr(0, 32);
        ExportDigest digest;
        // The empty case makes no Update call at all, so Final has to work on a fresh digest.
        for (size_t at = 0; at < c.data.size(); at += c.split)
            digest.Update(c.data.data() + at, std::min(c.split, c.data.size() - at));
        uint8_t out[16];
        digest.Final(out);
        EXPECT_EQ(Hex(out), expected);
        // Finalising leaves the digest's words behind, the first cleared.
        EXPECT_EQ(digest.State()[0], 0u);
        // Bytes 4 to 7 are the second state word, lowest byte first.
        EXPECT_EQ(digest.State()[1], uint32_t(out[4]) | uint32_t(out[5]) << 8 | uint32_t(out[6]) << 16 |
                                         uint32_t(out[7]) << 24);
    }
}

TEST(ExportDigest, RekeyFlipsStateAndRestartsCount)
{
    ExportDigest digest;
    digest.Update("xyz", 3);
    uint32_t before[4];
    std::copy(digest.State(), digest.State() + 4, before);
    digest.Rekey(0xFFFF0000u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(digest.State()[i], before[i] ^ 0xFFFF0000u);
    // Three bytes went in before, so a count that survived the rekeying would show here.
    EXPECT_EQ(digest.BitCount(), 0u);
}

TEST(ExportStampText, LinesAndMachineBytes)
{
    std::tm t{};
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_mon = 11; // December
    t.tm_mday = 3;
    // std::tm counts years from 1900 and months from 0, so 126 and 11 have to print as 26 and 12.
    t.tm_year = 2026 - 1900;
    StampMachineInfo machine;
    for (int i = 0; i < 16; ++i)
    {
        // Rising values expose swapped bytes and lost leading zeros, and the 0xF0 row tells the
        // two fields apart.
        machine.m_memory[i] = static_cast<uint8_t>(i);
        machine.m_processor[i] = static_cast<uint8_t>(0xF0 + i);
    }
    // The date is month/day/year, and the last line ends without a newline.
    const std::string expected = "STAMPED by Varnoke SEALKIT on 07:05:09 12/03/26\n"
                                 "----- SIGNATURE CREATED OUTSIDE RECORDING SYSTEM ----\n"
                                 "-------  CANNOT BE USED AS PROOF OF ANYTHING --------\n"
                                 "+++++++ Padding data to make signature longer +++++++\n"
                                 "---------- 000102030405060708090a0b0c0d0e0f ---------\n"
                                 "---------- f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff ---------";
    EXPECT_EQ(BuildStampText(t, machine), expected);
}

TEST(ExportStampText, CurrentMachineStartsWithPageSize)
{
    StampMachineInfo m = CurrentMachineInfo();
    // The page size is stored lowest byte first: 4096 is 00 10 00 00.
    uint32_t page = uint32_t(m.m_memory[0]) | uint32_t(m.m_memory[1]) << 8 | uint32_t(m.m_memory[2]) << 16 |
                    uint32_t(m.m_memory[3]) << 24;
    EXPECT_EQ(page, static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_NE(BuildStampText().find("CANNOT BE USED AS PROOF OF ANYTHING"), std::string::npos);
}
