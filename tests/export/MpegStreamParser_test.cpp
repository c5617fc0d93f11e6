// The MPEG-4 element copier: what it passes on, where the signature blocks
// go and what they carry.
#include "export/MpegStreamParser.h"

#include "export/ExportErrors.h"
#include "export/ExportStampConstants.h"
#include "media/DataSrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Serves a byte vector in reads of at most m_chunk bytes, so a test can choose where reads split
// the elements. At the end Read returns 0.
class MemorySource : public DataSrc
{
public:
    MemorySource(Bytes bytes, size_t chunk) : m_bytes(std::move(bytes)), m_chunk(chunk) {}
    int Read(void* destination, int count) override
    {
        size_t n = std::min({static_cast<size_t>(count), m_chunk, m_bytes.size() - m_pos});
        // At the end of the data, or for an empty vector whose data() may be null, nothing is
        // copied.
        if (n > 0)
            std::memcpy(destination, m_bytes.data() + m_pos, n);
        m_pos += n;
        return static_cast<int>(n);
    }

private:
    Bytes m_bytes;
    size_t m_chunk;
    size_t m_pos = 0;
};

// Keeps each Write call as a separate entry, so the tests check where the parser splits the stream
// as well as the bytes.
class CollectSink : public AviStreamSink
{
public:
    int Write(const void* data, int length) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_elements.emplace_back(p, p + length);
        return 0;
    }
    std::vector<Bytes> m_elements;
};

// Builds a start code 00 00 01, the code byte and a payload. With fills of 1 to 15 the payload
// bytes lie between 3 and 216, so they can neither wrap to 0 nor form another start code.
Bytes Element(uint8_t code, size_t payload, uint8_t fill)
{
    Bytes e = {0, 0, 1, code};
    for (size_t i = 0; i < payload; ++i)
        e.push_back(static_cast<uint8_t>(fill + i % 200 + 2)); // never 00 00 01
    return e;
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string DigestHex(ExportDigest& d)
{
    uint8_t out[16];
    d.Final(out);
    // 32 hex digits and the terminating zero that snprintf writes.
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    return hex;
}

// Ten pieces of 32 characters.
const std::string kStamp320(320, 'S');
} // namespace

TEST(MpegStreamParser, CopiesFromFirstVolAndSignsLaterVols)
{
    // Includes a whole B6 start code, to show that everything before the first VOL is dropped,
    // valid elements too.
    const Bytes junk = {1, 2, 3, 0, 0, 1, 0xB6, 9, 9};
    const Bytes vol1 = Element(0x20, 20, 1), ud = Element(0xB2, 5, 3), vop1 = Element(0xB6, 100, 5),
                vop2 = Element(0xB6, 40000, 7), vol2 = Element(0x21, 18, 9), vop3 = Element(0xB6, 50, 11),
                vol3 = Element(0x20, 18, 13), vop4 = Element(0xB6, 10, 15);
    const Bytes input = Join({junk, vol1, ud, vop1, vop2, vol2, vop3, vol3, vop4});

    // The digest chain the blocks must carry, built independently.
    ExportDigest chain(ExportStamp::kDigestInit);
    chain.Update(vop1.data(), vop1.size());
    chain.Rekey(ExportStamp::kRekeyMask);
    chain.Update(vop2.data(), vop2.size());
    chain.Rekey(ExportStamp::kRekeyMask);
    const std::string firstDigest = DigestHex(chain);
    chain.Update("", 0); // the 11th piece of a 320-character text is empty
    chain.Update(vop3.data(), vop3.size());
    chain.Rekey(ExportStamp::kRekeyMask);
    const std::string secondDigest = DigestHex(chain);

    struct Case
    {
        const char* name;
        size_t chunk;
    };
    // The bulk size takes the input in one read, single bytes split every start code, and 4097
    // puts the splits at uneven places inside the large VOP.
    for (const Case& c : {Case{"bulk reads", 1 << 20}, Case{"one byte per read", 1}, Case{"odd reads", 4097}})
    {
        SCOPED_TRACE(c.name);
        MemorySource source(input, c.chunk);
        CollectSink sink;
        MpegStreamParser parser(kStamp320);
        ASSERT_EQ(parser.Process(&source, &sink, 0), 0);
        ASSERT_EQ(sink.m_elements.size(), 8u);
        EXPECT_EQ(sink.m_elements[0], vol1);
        EXPECT_EQ(sink.m_elements[1], ud);
        EXPECT_EQ(sink.m_elements[2], vop1);
        EXPECT_EQ(sink.m_elements[3], vop2); // bigger than the first element buffer
        EXPECT_EQ(sink.m_elements[5], vop3);
        EXPECT_EQ(sink.m_elements[7], vop4);

        const Bytes& signedVol = sink.m_elements[4];
        // The block adds 42 bytes to the VOL: 8 for the user data start code and four 0x17 bytes,
        // 32 hex digits, 1 piece number and 1 closing zero. Its text piece is empty here.
        ASSERT_EQ(signedVol.size(), vol2.size() + 42u);
        EXPECT_TRUE(std::equal(vol2.begin(), vol2.end(), signedVol.begin()));
        const uint8_t* block = signedVol.data() + vol2.size();
        EXPECT_EQ(Bytes(block, block + 8), (Bytes{0, 0, 1, 0xB2, 0x17, 0x17, 0x17, 0x17}));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 8), 32), firstDigest);
        // Piece numbers count down from 11. Number 11 would start at character 320, the end of the
        // text, so it is empty.
        EXPECT_EQ(block[40], 11);
        EXPECT_EQ(block[41], 0);

        const Bytes& signedVol3 = sink.m_elements[6];
        ASSERT_EQ(signedVol3.size(), vol3.size() + 42u + 32u);
        const uint8_t* block3 = signedVol3.data() + vol3.size();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block3 + 8), 32), secondDigest);
        // Piece 10 starts at (10 - 1) * 32 = 288 and fills 32 characters, which moves the closing
        // zero to 8 + 32 + 1 + 32 = 73.
        EXPECT_EQ(block3[40], 10);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block3 + 41), 32), kStamp320.substr(288, 32));
        EXPECT_EQ(block3[73], 0);
    }
}

TEST(MpegStreamParser, EdgeInputs)
{
    // None of these inputs is an error: Process returns 0 each time. Without a VOL nothing is
    // written, a cut element is passed on as short as it is, and stray bytes at the end stay with
    // the last element.
    const Bytes vol = Element(0x20, 20, 1), vop = Element(0xB6, 30, 2);
    struct Case
    {
        const char* name;
        Bytes input;
        size_t elements;
        Bytes last;
    };
    Bytes cut = vop;
    cut.resize(vop.size() - 5);
    Bytes tail = Join({vol, vop, Bytes{0, 0}}); // two stray bytes at the end
    const Case cases[] = {
        {"no VOL at all", Join({vop, vop}), 0, {}},
        {"empty input", {}, 0, {}},
        {"cut final element", Join({vol, vop, cut}), 3, cut},
        {"bytes after the last start code", tail, 2, Join({vop, Bytes{0, 0}})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reads of 7 bytes do not line up with the 24-byte and 34-byte elements, so elements are
        // pieced together from several reads.
        MemorySource source(c.input, 7);
        CollectSink sink;
        MpegStreamParser parser(kStamp320);
        EXPECT_EQ(parser.Process(&source, &sink, 0), 0);
        ASSERT_EQ(sink.m_elements.size(), c.elements);
        // back() on an empty vector is undefined, so rows without output skip the check.
        if (c.elements > 0)
        {
            EXPECT_EQ(sink.m_elements.back(), c.last);
        }
    }
}

TEST(MpegStreamParser, CancelAndMissingArguments)
{
    class Cancelling : public MpegStreamParser
    {
    public:
        using MpegStreamParser::MpegStreamParser;
        // Returning false cancels the copy, and Process then returns kExportCanceled.
        bool OnProgress(uint64_t, uint64_t done) override
        {
            m_reports++;
            return done < 100;
        }
        int m_reports = 0;
    };
    Bytes input;
    // Every element is 4 + 60 = 64 bytes long. A total of 64 lets the copy go on and 128 stops it,
    // which gives the two reports expected below.
    for (int i = 0; i < 20; ++i)
        input = Join({input, Element(i == 0 ? 0x20 : 0xB6, 60, 1)});
    MemorySource source(input, 1000);
    CollectSink sink;
    Cancelling parser("stamp");
    EXPECT_EQ(parser.Process(&source, &sink, 1000), kExportCanceled);
    EXPECT_EQ(parser.m_reports, 2);
    // A null source or sink is answered with an error code before any copying.
    EXPECT_EQ(parser.Process(nullptr, &sink, 0), kExportWrongArgument);
    EXPECT_EQ(parser.Process(&source, nullptr, 0), kExportWrongArgument);
    EXPECT_EQ(ExportErrorText(kExportCanceled), "canceled by user");
    EXPECT_EQ(ExportErrorText(12345), "unknown error");
}
