// The ".rec" image writer against outside tools: md5sum recomputes the
// RFL2 trailer digest, openssl decrypts an encrypted payload, and the
// scramble table is the loop store's own.
#include "media/CRecImageWriter.h"

#include "base/CLCMD5.h"
#include "storage/ScrambleBuffer.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Two lower-case digits a byte, high half first, to compare directly with md5sum's output.
std::string Hex(const uint8_t* bytes, size_t count)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return out;
}

// Steps by 31 modulo 256: seed 9 gives 9, 40, 71. An odd step runs through all 256 values before
// repeating.
std::vector<uint8_t> Payload(size_t size, uint8_t seed)
{
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i)
        p[i] = static_cast<uint8_t>(seed + i * 31);
    return p;
}
} // namespace

TEST(RecPayloadCipher, ScrambleTableIsTheLoopStoresTable)
{
    for (size_t k = 0; k < kRecScrambleTableBytes; ++k)
        ASSERT_EQ(RecScrambleTableByte(k), ScrambleTableByte(k)) << k;
    // 1027 is no multiple of 4, so the bytes left over after whole words are compared too.
    std::vector<uint8_t> a = Payload(1027, 3), b = a;
    RecScramble(0xDEADBEEF, a.data(), a.size());
    ScrambleBuffer(0xDEADBEEF, b.data(), b.size());
    EXPECT_EQ(a, b);
}

TEST(CRecImageWriter, TrailerDigestAndCipherMatchTheTools)
{
    QB_REQUIRE_TOOLS("md5sum", "openssl");
    TempDir dir;
    struct Row
    {
        const char* m_name;
        bool m_encrypted;
        bool m_passwordDigest;
    } rows[] = {{"plain", false, false}, {"encrypted", true, false}, {"password-bound", true, true}};
    // The password goes in only with encryption. The third row also binds it into the digest, so
    // the two options are told apart.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CRecImageWriter::Options options;
        options.m_payloadKiB = 1;
        options.m_name = "Gate";
        options.m_startTime = 1000;
        options.m_encrypted = row.m_encrypted;
        options.m_passwordDigest = row.m_passwordDigest;
        options.m_password = row.m_encrypted ? "pw" : "";
        const std::string path = dir.File(std::string(row.m_name) + ".rec");
        CRecImageWriter writer;
        ASSERT_EQ(writer.Open(path, options), S_OK);
        const std::vector<uint8_t> payload = Payload(1024, 9);
        for (int i = 0; i < 3; ++i)
        {
            RecRecordHeader h;
            h.m_time = 1000 + i * 500;
            h.m_compression = 6;
            // The last record carries just 100 bytes yet fills a whole 1024-byte slot, as the file
            // size below shows.
            ASSERT_EQ(writer.WriteRecord(h, payload.data(), i == 2 ? 100 : payload.size()), S_OK);
        }
        ASSERT_EQ(writer.Close(), S_OK);

        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        // 541 bytes of file header, three records of a 36-byte header and a 1024-byte slot, and a
        // 36-byte trailer: 3757 in all.
        ASSERT_EQ(bytes.size(), 541u + 3 * (1024 + 36) + 36);
        RecImageHeader header;
        ASSERT_TRUE(header.Parse(bytes.data()));
        EXPECT_EQ(header.m_recordCount, 3);
        // The time of the last record: 1000 + 2 * 500.
        EXPECT_EQ(header.m_endTime, 2000);
        // The digest covers what stands before the trailer. The trailer begins with its 4-byte
        // magic, and the digest follows at offset 4.
        const size_t body = bytes.size() - 36;
        EXPECT_EQ(RecGetU32(bytes.data() + body), kRecTrailerMagic);
        // When bound to the password, the digest runs over the password's bytes first and then the
        // file, so the shell feeds both to one md5sum.
        const std::string prefix = row.m_passwordDigest ? "printf '%s' pw; " : "";
        const std::string md5 = RunCommand("(" + prefix + "head -c " + std::to_string(body) + " '" + path +
                                           "') | md5sum | cut -c1-32");
        EXPECT_EQ(md5.substr(0, 32), Hex(bytes.data() + body + 4, 16));
        if (row.m_encrypted)
        {
            // The AES-128 key is the MD5 of the password, written as the 32 hex digits openssl
            // expects.
            const std::string key = RunCommand("printf '%s' pw | md5sum | cut -c1-32").substr(0, 32);
            // tail counts from 1, so 541 + 36 + 1 is the first payload byte of the first record.
            // Its 1024 bytes are 64 whole cipher blocks, hence no padding to strip.
            const std::string plain = RunCommand("tail -c +" + std::to_string(541 + 36 + 1) + " '" + path +
                                                 "' | head -c 1024 | openssl enc -d -aes-128-cbc -nopad -K " + key +
                                                 " -iv 00000000000000000000000000000000 | md5sum | cut -c1-32");
            EXPECT_EQ(plain.substr(0, 32), CLCMD5::DigestHex(payload.data(), payload.size()));
        }
    }
}

TEST(CRecImageWriter, RefusesWhatTheFormatCannotHold)
{
    TempDir dir;
    struct Row
    {
        const char* m_name;
        int m_generation;
        int32_t m_kiB;
        bool m_encrypted;
        const char* m_password;
    } rows[] = {
        {"no payload", 2, 0, false, ""},
        {"encrypted first generation", 1, 8, true, "pw"},
        {"encrypted without password", 2, 8, true, ""},
        {"unknown generation", 3, 8, false, ""},
    };
    // The rows are refused by Open itself, before any record is written.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CRecImageWriter::Options options;
        options.m_generation = row.m_generation;
        options.m_payloadKiB = row.m_kiB;
        options.m_encrypted = row.m_encrypted;
        options.m_password = row.m_password;
        CRecImageWriter writer;
        EXPECT_EQ(writer.Open(dir.File("x.rec"), options), E_INVALIDARG);
    }
    CRecImageWriter writer;
    CRecImageWriter::Options options;
    options.m_payloadKiB = 1;
    ASSERT_EQ(writer.Open(dir.File("y.rec"), options), S_OK);
    // One byte more than the 1 KiB slot. The writer must refuse it, since a record cannot spread
    // beyond its slot.
    std::vector<uint8_t> tooLong(1025);
    EXPECT_EQ(writer.WriteRecord(RecRecordHeader(), tooLong.data(), tooLong.size()), E_INVALIDARG);
}
