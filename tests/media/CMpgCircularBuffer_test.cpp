// Frame assembly and transport-packet resynchronisation, checked against
// ffprobe on streams ffmpeg encodes at test time.
#include "media/CMpgCircularBuffer.h"

#include "media/CTimeIncrementMPX.h"
#include "media/Mpeg12Header.h"
#include "media/RecUserData.h"
#include "media/StartCodes.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
using Bytes = std::vector<uint8_t>;

// A copy of what GetFrame left in the frame, needed because the frame is reused for the next
// picture. The defaulted comparison covers bytes, types and offsets, so two runs are equal only if
// all of them agree.
struct Picture
{
    Bytes m_bytes;
    int m_type;
    int m_kind;
    uint32_t m_pictureOffset;
    uint32_t m_layerOffset;
    bool operator==(const Picture&) const = default;
};

// Appends the stream in pieces of `chunk` bytes and collects every picture,
// growing the frame whenever a picture does not fit.
std::vector<Picture> Assemble(const Bytes& stream, size_t chunk, int codec, bool insertUserData = false,
                              CMpgCircularBuffer* ringOut = nullptr)
{
    // A caller that wants to question the ring afterwards passes its own; otherwise the local ring
    // is used and every call starts empty.
    CMpgCircularBuffer local(1 << 16, 1 << 16, 64 << 20);
    CMpgCircularBuffer& ring = ringOut ? *ringOut : local;
    StreamFrame frame;
    // Sixteen bytes are too few for an encoded picture, so the growth path below is used in
    // ordinary runs too.
    EXPECT_EQ(S_OK, frame.Alloc(16));
    frame.m_codecKind = codec;
    std::vector<Picture> out;
    size_t pos = 0;
    while (true)
    {
        // The ring is emptied of complete pictures before more bytes are appended. End of data is
        // not asked for, so a last picture with no start code behind it stays in the ring and is
        // not returned.
        HRESULT r = ring.GetFrame(frame, insertUserData, codec, false);
        if (r == S_OK)
        {
            out.push_back({Bytes(frame.m_data, frame.m_data + frame.m_length), frame.m_pictureType,
                           frame.m_frameKind, frame.m_pictureOffset, frame.m_layerOffset});
            continue;
        }
        // A picture that does not fit stays in the ring, so after growing the frame the same call
        // is simply made again and nothing has to be written twice.
        if (r == E_OUTOFMEMORY)
        {
            EXPECT_EQ(S_OK, frame.GrowForPicture());
            continue;
        }
        // E_FAIL is the only other result allowed here and means that more bytes are needed. Once
        // the stream is used up, it ends the loop.
        EXPECT_EQ(E_FAIL, r);
        if (pos >= stream.size())
            break;
        // The last piece may be shorter: 10000 bytes in pieces of 4096 go in as 4096, 4096 and
        // 1808. Write must accept each piece whole, or pos would no longer match the ring.
        size_t n = std::min(chunk, stream.size() - pos);
        EXPECT_EQ(static_cast<int>(n), ring.Write(stream.data() + pos, static_cast<int>(n)));
        pos += n;
    }
    frame.Free();
    return out;
}

// The bounds test comes first, so an offset too near the end gives false and no byte behind the
// vector is read.
bool StartsWith(const Bytes& b, size_t at, std::initializer_list<uint8_t> prefix)
{
    return at + prefix.size() <= b.size() && std::equal(prefix.begin(), prefix.end(), b.begin() + at);
}

struct CodecCase
{
    const char* m_name;
    const char* m_ffmpegArgs;
    const char* m_extension;
    int m_codec;
};

class FrameAssemblyVsFfprobe : public ::testing::TestWithParam<CodecCase>
{
};

// Compares the ring's pictures one by one with ffprobe's view of the same file, then cuts the
// stream again with other append sizes. The stream must be closed by a start code, because
// Assemble never asks for the end of data.
TEST_P(FrameAssemblyVsFfprobe, PicturesMatchFfprobe)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const CodecCase& c = GetParam();
    TempDir dir;
    std::string path = dir.File(std::string("clip.") + c.m_extension);
    ASSERT_TRUE(RunFfmpeg(std::string("-f lavfi -i testsrc=size=352x288:rate=25 -t 2 ") + c.m_ffmpegArgs +
                          " '" + path + "'"));
    Bytes stream = ReadFileBytes(path);
    // A start code behind the last picture ends it.
    const Bytes terminator = c.m_codec == CodecMpeg4 ? Bytes{0, 0, 1, 0xB0} : Bytes{0, 0, 1, 0xB3};
    stream.insert(stream.end(), terminator.begin(), terminator.end());

    // This ring is the test's own, so that GetSequenceInfo can be asked after all pictures are
    // out.
    CMpgCircularBuffer ring(1 << 16, 1 << 16, 64 << 20);
    auto pictures = Assemble(stream, 4096, c.m_codec, false, &ring);
    // The ring returns pictures in stream order. With B pictures that differs from display order,
    // so ffprobe's frames are needed in decode order for index i to mean the same picture on both
    // sides.
    auto probed = ProbeFramesInDecodeOrder(path);
    ASSERT_EQ(probed.size(), pictures.size());

    // Stays -1 until an MPEG-4 key frame supplies its layer header; the check for more than 1
    // further down fails if none did.
    int resolution = -1;
    bool hasB = false;
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        SCOPED_TRACE("picture " + std::to_string(i));
        const Picture& p = pictures[i];
        EXPECT_EQ(probed[i].at("pict_type"), PictureTypeLetter(p.m_type));
        EXPECT_EQ(probed[i].at("key_frame") == "1", p.m_kind == FrameKey);
        if (c.m_codec == CodecMpeg4)
        {
            hasB = hasB || p.m_type == PictureB;
            EXPECT_TRUE(StartsWith(p.m_bytes, p.m_pictureOffset, {0, 0, 1, 0xB6}));
            if (p.m_kind == FrameKey)
            {
                // This frame only borrows the picture's bytes, so it is neither allocated nor
                // freed. The const_cast is there because m_data is a pointer to writable bytes.
                StreamFrame f;
                f.m_data = const_cast<uint8_t*>(p.m_bytes.data());
                f.m_length = static_cast<uint32_t>(p.m_bytes.size());
                f.m_codecKind = CodecMpeg4;
                // ParseVol is given the place of the layer header inside the picture, so this
                // offset must be set before the call.
                f.m_layerOffset = p.m_layerOffset;
                Mpeg4VolInfo vol;
                ASSERT_EQ(S_OK, f.ParseVol(vol));
                EXPECT_EQ(probed[i].at("width"), std::to_string(vol.m_width));
                EXPECT_EQ(probed[i].at("height"), std::to_string(vol.m_height));
                resolution = vol.m_timeIncrementResolution;
            }
        }
        else if (p.m_kind == FrameKey)
        {
            // An MPEG-1 or MPEG-2 key frame has to start with its sequence header, while
            // m_pictureOffset points further in, at the picture start code.
            EXPECT_TRUE(StartsWith(p.m_bytes, 0, {0, 0, 1, 0xB3}));
            EXPECT_TRUE(StartsWith(p.m_bytes, p.m_pictureOffset, {0, 0, 1, 0x00}));
            int w = 0, h = 0, period = 0;
            ASSERT_EQ(S_OK, ParseMpeg12SequenceHeader(p.m_bytes.data(), p.m_bytes.size(), &w, &h, &period));
            EXPECT_EQ(probed[i].at("width"), std::to_string(w));
            EXPECT_EQ(probed[i].at("height"), std::to_string(h));
            // The period is in milliseconds: 1000 / 25 = 40.
            EXPECT_EQ(40, period);
        }
    }
    int w = 0, h = 0, period = 0;
    // The ring keeps sequence information only for MPEG-1 and MPEG-2; after an MPEG-4 stream the
    // call must return false.
    EXPECT_EQ(c.m_codec != CodecMpeg4, ring.GetSequenceInfo(&w, &h, &period));

    if (c.m_codec == CodecMpeg4)
    {
        // The planes' time increments give the stream's rate.
        auto streams = Probe(path, "stream");
        ASSERT_FALSE(streams.empty());
        ASSERT_GT(resolution, 1);
        CTimeIncrementMPX rate(resolution);
        for (const Picture& p : pictures)
        {
            StreamFrame f;
            f.m_data = const_cast<uint8_t*>(p.m_bytes.data());
            f.m_length = static_cast<uint32_t>(p.m_bytes.size());
            f.m_codecKind = CodecMpeg4;
            f.m_pictureOffset = p.m_pictureOffset;
            Mpeg4VopInfo vop;
            // The time increment has just enough bits for the values 0 to resolution - 1. With a
            // resolution of 25 the largest value is 24, which takes 5 bits. A wrong width would
            // misread the increment.
            ASSERT_EQ(S_OK, f.GetVopTimeIncrement(BitLength(static_cast<uint32_t>(resolution - 1)), vop));
            EXPECT_EQ(p.m_type, vop.m_pictureType);
            rate.AddTimeStamp(vop.m_timeIncrement);
        }
        // Increments come in decode order: only a stream without B planes
        // gives its rate.
        if (!hasB)
        {
            ASSERT_TRUE(rate.IsDone());
            // ffprobe writes the rate as a fraction, such as "25/1", hence the added denominator.
            EXPECT_EQ(streams[0].at("r_frame_rate"), std::to_string(rate.GetFramesPerSecond()) + "/1");
        }
    }

    // Tiny and huge appends cut the same pictures.
    for (size_t chunk : {size_t(1), size_t(7), stream.size()})
    {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        // With one byte per append every start code arrives in pieces, and with the whole stream
        // in one append the ring has to take it all at once. Each run uses a fresh ring, so
        // nothing carries over from the run before.
        EXPECT_TRUE(pictures == Assemble(stream, chunk, c.m_codec));
    }
}

// The two MPEG-4 cases differ only in -bf: without B planes the frame rate is checked too, with
// them that check is skipped.
INSTANTIATE_TEST_SUITE_P(
    Codecs, FrameAssemblyVsFfprobe,
    ::testing::Values(CodecCase{"mpeg1video", "-c:v mpeg1video -g 12 -bf 2 -f mpeg1video", "m1v", CodecMpeg1},
                      CodecCase{"mpeg2video", "-c:v mpeg2video -g 12 -bf 2 -f mpeg2video", "m2v", CodecMpeg2},
                      CodecCase{"mpeg4_ip", "-c:v mpeg4 -g 12 -bf 0 -f m4v", "m4v", CodecMpeg4},
                      CodecCase{"mpeg4_ipb", "-c:v mpeg4 -g 12 -bf 2 -f m4v", "m4v", CodecMpeg4}),
    [](const auto& info) { return std::string(info.param.m_name); });

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kSeq = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18}; // 352x288, 25 Hz
const Bytes kGop = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00};
const Bytes kPicI = {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8}; // I
const Bytes kPicP = {0, 0, 1, 0x00, 0x00, 0x50, 0xFF, 0xF8}; // P, temporal reference 1
const Bytes kSlice = {0, 0, 1, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55};

// The P picture at the end of each stream serves as the start code that closes the key frame.
// Bytes before the sequence header are dropped, and inserted user data is a bare start code
// between the sequence header and the group header.
TEST(CMpgCircularBuffer, Mpeg2KeyFrameHoldsSequenceGroupPictureAndSlices)
{
    struct Case
    {
        const char* m_name;
        Bytes m_stream;
        bool m_insert;
        Bytes m_expected;
        uint32_t m_pictureOffset;
    };
    const Bytes garbage = {0x12, 0x34, 0x00, 0x00, 0x01, 0xB5, 0x77}; // tail of an earlier picture
    // The sequence header has 12 bytes and the group header 8, so the picture starts at 20. The
    // inserted four-byte user data code moves it to 24.
    const Case cases[] = {
        {"whole", Concat({kSeq, kGop, kPicI, kSlice, kPicP}), false, Concat({kSeq, kGop, kPicI, kSlice}),
         static_cast<uint32_t>(kSeq.size() + kGop.size())},
        {"begins mid-picture", Concat({garbage, kSeq, kGop, kPicI, kSlice, kPicP}), false,
         Concat({kSeq, kGop, kPicI, kSlice}), static_cast<uint32_t>(kSeq.size() + kGop.size())},
        {"user data inserted", Concat({kSeq, kGop, kPicI, kSlice, kPicP}), true,
         Concat({kSeq, {0, 0, 1, 0xB2}, kGop, kPicI, kSlice}),
         static_cast<uint32_t>(kSeq.size() + 4 + kGop.size())},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        CMpgCircularBuffer ring(4096, 0, 4096);
        ASSERT_EQ(static_cast<int>(c.m_stream.size()),
                  ring.Write(c.m_stream.data(), static_cast<int>(c.m_stream.size())));
        StreamFrame frame;
        ASSERT_EQ(S_OK, frame.Alloc(1024));
        ASSERT_EQ(S_OK, ring.GetFrame(frame, c.m_insert, CodecMpeg2, false));
        EXPECT_EQ(c.m_expected, Bytes(frame.m_data, frame.m_data + frame.m_length));
        EXPECT_EQ(FrameKey, frame.m_frameKind);
        EXPECT_EQ(PictureI, frame.m_pictureType);
        EXPECT_EQ(c.m_pictureOffset, frame.m_pictureOffset);
        int w, h, period;
        EXPECT_TRUE(ring.GetSequenceInfo(&w, &h, &period));
        EXPECT_EQ(352, w);
        EXPECT_EQ(288, h);
        EXPECT_EQ(40, period);
        // The closing P picture must not be used up with the key frame: its 8 bytes are still in
        // the ring.
        EXPECT_EQ(static_cast<int>(kPicP.size()), ring.GetCount());
        frame.Free();
    }
}

TEST(CMpgCircularBuffer, PictureSplitAcrossAppendsIsDeliveredWhole)
{
    const Bytes stream = Concat({kPicP, kSlice, kSlice, kPicP});
    // 8 + 2 * 9 = 26 bytes, so the splits run from 1 to 25. At none of them has the next picture's
    // start code arrived, so the first call always has to wait.
    const size_t firstPicture = kPicP.size() + 2 * kSlice.size();
    for (size_t split = 1; split < firstPicture; ++split)
    {
        SCOPED_TRACE("split at " + std::to_string(split));
        CMpgCircularBuffer ring(64, 64, 4096);
        StreamFrame frame;
        ASSERT_EQ(S_OK, frame.Alloc(256));
        ring.Write(stream.data(), static_cast<int>(split));
        EXPECT_EQ(E_FAIL, ring.GetFrame(frame, false, CodecMpeg2, false));
        EXPECT_EQ(static_cast<int>(split), ring.GetCount()); // nothing consumed
        // The rest goes in behind the bytes already held, so the second call must find the picture
        // whole, even when a start code was cut in two.
        ring.Write(stream.data() + split, static_cast<int>(stream.size() - split));
        ASSERT_EQ(S_OK, ring.GetFrame(frame, false, CodecMpeg2, false));
        EXPECT_EQ(Bytes(stream.begin(), stream.begin() + static_cast<long>(firstPicture)),
                  Bytes(frame.m_data, frame.m_data + frame.m_length));
        EXPECT_EQ(FrameOther, frame.m_frameKind);
        EXPECT_EQ(PictureP, frame.m_pictureType);
        frame.Free();
    }
}

// A frame that is too small must cost nothing: the ring keeps every byte, and the same picture
// comes out once the frame has grown.
TEST(CMpgCircularBuffer, PictureLargerThanFrameIsReportedAndKept)
{
    const Bytes stream = Concat({kPicP, kSlice, kSlice, kPicP});
    const uint32_t pictureSize = static_cast<uint32_t>(kPicP.size() + 2 * kSlice.size());
    for (int codec : {CodecMpeg2, CodecMpeg4})
    {
        SCOPED_TRACE("codec " + std::to_string(codec));
        Bytes s = stream;
        if (codec == CodecMpeg4)
        {
            // The payload has no zero byte, so it cannot look like a start code. The plane is then
            // 5 + 18 = 23 bytes long, closed by the second plane's header.
            const Bytes payload(18, 0x5A);
            s = Concat({{0, 0, 1, 0xB6, 0x50}, payload, {0, 0, 1, 0xB6, 0x50}});
        }
        uint32_t size = codec == CodecMpeg4 ? 5u + 18u : pictureSize;
        CMpgCircularBuffer ring(256, 0, 256);
        ring.Write(s.data(), static_cast<int>(s.size()));
        StreamFrame frame;
        // One byte short of the picture: 25 bytes for the MPEG-2 stream and 22 for the MPEG-4 one.
        ASSERT_EQ(S_OK, frame.Alloc(size - 1));
        EXPECT_EQ(E_OUTOFMEMORY, ring.GetFrame(frame, false, codec, false));
        EXPECT_EQ(static_cast<int>(s.size()), ring.GetCount());
        // Growing to exactly the picture's size must be enough; GetFrame may not ask for spare
        // room.
        ASSERT_EQ(S_OK, frame.Regrow(size));
        ASSERT_EQ(S_OK, ring.GetFrame(frame, false, codec, false));
        EXPECT_EQ(size, frame.m_length);
        EXPECT_EQ(Bytes(s.begin(), s.begin() + size), Bytes(frame.m_data, frame.m_data + frame.m_length));
        frame.Free();
    }
}

TEST(CMpgCircularBuffer, FrameGrowthStopsBelowTheLimit)
{
    StreamFrame frame;
    ASSERT_EQ(S_OK, frame.Alloc(200000));
    std::vector<uint32_t> sizes;
    // Each step doubles the capacity. From 1600000 the next would be 3200000, which is refused,
    // and that refusal ends the loop.
    while (frame.GrowForPicture() == S_OK)
        sizes.push_back(frame.m_capacity);
    EXPECT_EQ((std::vector<uint32_t>{400000, 800000, 1600000}), sizes);
    frame.Free();
}

TEST(CMpgCircularBuffer, Mpeg4LayerAndPlanesGiveKeyThenOtherFrame)
{
    const Bytes vo = {0, 0, 1, 0x00};
    const Bytes vol = {0, 0, 1, 0x20, 0x08, 0xC8, 0x0D, 0x88};
    const Bytes gop = {0, 0, 1, 0xB3, 0x00, 0x10, 0x07};
    const Bytes vopI = {0, 0, 1, 0xB6, 0x10, 0x60, 0x51, 0x82};
    const Bytes vopP = {0, 0, 1, 0xB6, 0x50, 0x60, 0x51, 0x82};
    const Bytes stream = Concat({vo, vol, gop, vopI, vopP, vopP});
    struct Case
    {
        const char* m_name;
        bool m_insert;
        Bytes m_first;
    };
    // The user data code belongs behind the layer header and in front of the group header, so it
    // moves the first plane from offset 19 to 23 while the layer stays at 4.
    const Case cases[] = {
        {"plain", false, Concat({vo, vol, gop, vopI})},
        {"user data inserted", true, Concat({vo, vol, {0, 0, 1, 0xB2}, gop, vopI})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        CMpgCircularBuffer ring(256, 0, 256);
        ring.Write(stream.data(), static_cast<int>(stream.size()));
        StreamFrame frame;
        ASSERT_EQ(S_OK, frame.Alloc(256));
        ASSERT_EQ(S_OK, ring.GetFrame(frame, c.m_insert, CodecMpeg4, false));
        Bytes first(frame.m_data, frame.m_data + frame.m_length);
        EXPECT_EQ(c.m_first, first);
        EXPECT_EQ(FrameKey, frame.m_frameKind);
        EXPECT_EQ(PictureI, frame.m_pictureType);
        EXPECT_EQ(vo.size(), frame.m_layerOffset);
        // Checked by content and not by number, since the offset differs between the two cases.
        EXPECT_TRUE(StartsWith(first, frame.m_pictureOffset, {0, 0, 1, 0xB6}));
        ASSERT_EQ(S_OK, ring.GetFrame(frame, c.m_insert, CodecMpeg4, false));
        // The P plane comes out unchanged in both cases, so user data is inserted only into key
        // frames. The third plane's start code is what closes this one.
        EXPECT_EQ(vopP, Bytes(frame.m_data, frame.m_data + frame.m_length));
        EXPECT_EQ(FrameOther, frame.m_frameKind);
        EXPECT_EQ(PictureP, frame.m_pictureType);
        EXPECT_EQ(0u, frame.m_pictureOffset);
        EXPECT_EQ(E_FAIL, ring.GetFrame(frame, c.m_insert, CodecMpeg4, false)); // last plane is open
        frame.Free();
    }
}

// At the end of the data the picture left in the ring has no start code
// behind it: asked with endOfData it runs to the last byte, once.
TEST(CMpgCircularBuffer, EndOfDataDeliversTheLastPictureOnce)
{
    const Bytes vo = {0, 0, 1, 0x00};
    const Bytes vol = {0, 0, 1, 0x20, 0x08, 0xC8, 0x0D, 0x88};
    const Bytes vopI = {0, 0, 1, 0xB6, 0x10, 0x60, 0x51, 0x82};
    const Bytes vopP = {0, 0, 1, 0xB6, 0x50, 0x60, 0x51, 0x82, 0x7F};
    {
        SCOPED_TRACE("mpeg4");
        // The P plane's start code closes the key frame, so the first call needs no end of data.
        // Nothing follows the P plane itself.
        const Bytes stream = Concat({vo, vol, vopI, vopP});
        CMpgCircularBuffer ring(256, 0, 256);
        ring.Write(stream.data(), static_cast<int>(stream.size()));
        StreamFrame frame;
        ASSERT_EQ(S_OK, frame.Alloc(256));
        ASSERT_EQ(S_OK, ring.GetFrame(frame, false, CodecMpeg4, false));
        EXPECT_EQ(Concat({vo, vol, vopI}), Bytes(frame.m_data, frame.m_data + frame.m_length));
        EXPECT_EQ(E_FAIL, ring.GetFrame(frame, false, CodecMpeg4, false)); // more may come
        // The last argument says that no more bytes will come, so the open plane is closed at the
        // last byte held. The same call without it failed just before and must have left the plane
        // in place.
        ASSERT_EQ(S_OK, ring.GetFrame(frame, false, CodecMpeg4, false, true));
        EXPECT_EQ(vopP, Bytes(frame.m_data, frame.m_data + frame.m_length));
        EXPECT_EQ(FrameOther, frame.m_frameKind);
        EXPECT_EQ(PictureP, frame.m_pictureType);
        EXPECT_EQ(0, ring.GetCount());
        // With the ring empty, asking again gives no second copy of the picture.
        EXPECT_EQ(E_FAIL, ring.GetFrame(frame, false, CodecMpeg4, false, true));
        frame.Free();
    }
    {
        SCOPED_TRACE("mpeg4 key frame at the end, and headers alone");
        const Bytes stream = Concat({vo, vol, vopI});
        CMpgCircularBuffer ring(256, 0, 256);
        StreamFrame frame;
        ASSERT_EQ(S_OK, frame.Alloc(8)); // grows
        ring.Write(vol.data(), static_cast<int>(vol.size()));
        // Even at the end of data a layer header without a plane is no picture. Its 8 bytes stay
        // in the ring, so a plane written later could still follow them.
        EXPECT_EQ(E_FAIL, ring.GetFrame(frame, false, CodecMpeg4, false, true)); // no picture in it
        EXPECT_EQ(static_cast<int>(vol.size()), ring.GetCount());
        // Without the reset, the 8 bytes left over would stand in front of the stream and be part
        // of the expected key frame.
        ring.Reset();
        ring.Write(stream.data(), static_cast<int>(stream.size()));
        // The stream is 4 + 8 + 8 = 20 bytes and the frame holds 8, so the first try must report
        // the lack of room and keep the picture for the retries.
        HRESULT r = ring.GetFrame(frame, false, CodecMpeg4, false, true);
        EXPECT_EQ(E_OUTOFMEMORY, r);
        while (r == E_OUTOFMEMORY && frame.GrowForPicture() == S_OK)
            r = ring.GetFrame(frame, false, CodecMpeg4, false, true);
        EXPECT_EQ(S_OK, r);
        EXPECT_EQ(stream, Bytes(frame.m_data, frame.m_data + frame.m_length));
        EXPECT_EQ(FrameKey, frame.m_frameKind);
        EXPECT_EQ(PictureI, frame.m_pictureType);
        EXPECT_EQ(vo.size(), frame.m_layerOffset);
        // The plane starts behind the 4 bytes of the first header and the 8 of the layer, at
        // offset 12.
        EXPECT_EQ(vo.size() + vol.size(), frame.m_pictureOffset);
        frame.Free();
    }
    {
        SCOPED_TRACE("mpeg2");
        const Bytes pictureI = {0, 0, 1, 0x00, 0x00, 0x08, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x12, 0x34};
        const Bytes pictureP = {0, 0, 1, 0x00, 0x00, 0x50, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x56};
        const Bytes endCode = {0, 0, 1, 0xB7};
        CMpgCircularBuffer ring(256, 0, 256);
        StreamFrame frame;
        ASSERT_EQ(S_OK, frame.Alloc(256));
        const Bytes stream = Concat({pictureI, pictureP});
        ring.Write(stream.data(), static_cast<int>(stream.size()));
        ASSERT_EQ(S_OK, ring.GetFrame(frame, false, CodecMpeg2, false));
        EXPECT_EQ(pictureI, Bytes(frame.m_data, frame.m_data + frame.m_length));
        EXPECT_EQ(E_FAIL, ring.GetFrame(frame, false, CodecMpeg2, false)); // the scan is resumed
        // The failed call before this one had already searched the open picture. Ending the data
        // must still return it from its first byte, not from where that search stopped.
        ASSERT_EQ(S_OK, ring.GetFrame(frame, false, CodecMpeg2, false, true));
        EXPECT_EQ(pictureP, Bytes(frame.m_data, frame.m_data + frame.m_length));
        EXPECT_EQ(FrameOther, frame.m_frameKind);
        EXPECT_EQ(PictureP, frame.m_pictureType);
        EXPECT_EQ(E_FAIL, ring.GetFrame(frame, false, CodecMpeg2, false, true));
        // A sequence end code left behind the last picture is no picture.
        ring.Write(endCode.data(), static_cast<int>(endCode.size()));
        EXPECT_EQ(E_FAIL, ring.GetFrame(frame, false, CodecMpeg2, false, true));
        frame.Free();
    }
}

TEST(CMpgCircularBuffer, OtherCodecsAndEmptyFrames)
{
    CMpgCircularBuffer ring(64, 0, 64);
    StreamFrame frame;
    // This frame has no buffer yet. The ring is empty as well, but the missing buffer is reported
    // first, as E_OUTOFMEMORY and not E_FAIL.
    EXPECT_EQ(E_OUTOFMEMORY, ring.GetFrame(frame, false, CodecMpeg2, false));
    ASSERT_EQ(S_OK, frame.Alloc(16));
    // With a buffer in place, the codec alone decides: these two are refused with E_NOTIMPL,
    // whatever the ring holds.
    EXPECT_EQ(E_NOTIMPL, ring.GetFrame(frame, false, CodecH264, false));
    EXPECT_EQ(E_NOTIMPL, ring.GetFrame(frame, false, CodecMjpeg, false));
    frame.Free();
}

// Puts a numbered block before each key frame's group header, cuts the stream into pictures and
// checks that each key frame still carries its own number. A block that stayed with the picture
// before it would break the count.
TEST(CMpgCircularBuffer, RecAndOverlayUserDataStayWithTheirKeyFrame)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    std::string path = dir.File("clip.m4v");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg4 -g 10 -bf 0 -f m4v '" +
                          path + "'"));
    Bytes original = ReadFileBytes(path);
    // In front of every group-of-planes header (one per key frame): a "#REC"
    // block carrying the key frame's number and a "#CAM_OV" block.
    Bytes stream;
    uint32_t keyNumber = 0;
    // Marks the first byte of the original not yet copied. Each round copies up to the header
    // found, adds the two blocks and leaves the header itself for the next round.
    size_t from = 0;
    for (size_t p = FindStartCodeOf(original.data(), original.size(), 0xB3); p != kNoStartCode;
         p = FindStartCodeOf(original.data(), original.size(), 0xB3, p + 4))
    {
        stream.insert(stream.end(), original.begin() + static_cast<long>(from),
                      original.begin() + static_cast<long>(p));
        uint32_t v = 0x5EC00000u + keyNumber++;
        // The number's four bytes stand out of order with filler between them. For 0x5EC00001 the
        // bytes after "#REC" are AA 00 BB 5E 01 CC C0 DD, so a reader that takes them in plain
        // order gets another value.
        Bytes rec = {0,
                     0,
                     1,
                     0xB2,
                     '#',
                     'R',
                     'E',
                     'C',
                     0xAA,
                     uint8_t(v >> 8),
                     0xBB,
                     uint8_t(v >> 24),
                     uint8_t(v),
                     0xCC,
                     uint8_t(v >> 16),
                     0xDD};
        const char overlay[] = "#CAM_OV Camera 1";
        stream.insert(stream.end(), rec.begin(), rec.end());
        stream.insert(stream.end(), {0, 0, 1, 0xB2});
        // The - 1 leaves out the string's terminating zero, which is not part of the block.
        stream.insert(stream.end(), overlay, overlay + sizeof overlay - 1);
        from = p;
    }
    // With a single key frame, a number kept by the wrong picture could not be noticed.
    ASSERT_GT(keyNumber, 1u);
    stream.insert(stream.end(), original.begin() + static_cast<long>(from), original.end());
    // Closes the last picture, which Assemble would otherwise leave in the ring.
    stream.insert(stream.end(), {0, 0, 1, 0xB0});

    // Pieces of 1000 bytes ignore where blocks begin, so a header or user data block may arrive in
    // two parts.
    auto pictures = Assemble(stream, 1000, CodecMpeg4);
    uint32_t seen = 0;
    for (const Picture& p : pictures)
    {
        if (p.m_kind != FrameKey)
            continue;
        SCOPED_TRACE("key frame " + std::to_string(seen));
        // The encoder's own user data comes first; look at each block.
        const uint8_t* userData = nullptr;
        size_t count = 0;
        RecUserDataHolder holder{0, CodecMpeg4};
        const uint8_t* at = p.m_bytes.data();
        const uint8_t* end = at + p.m_bytes.size();
        bool found = false;
        // The search goes on from the block just found, whose start code lies behind it, so each
        // round reaches the next one. Testing found first keeps userData and count on the matching
        // block when the loop ends.
        while (!found && FindMpeg4UserData(at, static_cast<size_t>(end - at), &userData, &count) == S_OK)
        {
            found = IsRecUserData(holder, userData, count);
            at = userData;
        }
        ASSERT_TRUE(found);
        // userData points behind the start code. The value is read from the whole block, so the
        // pointer goes back 4 bytes and the length grows by the same 4.
        ASSERT_TRUE(ReadRecUserDataValue(holder, userData - 4, count + 4));
        EXPECT_EQ(0x5EC00000u + seen, holder.m_value);
        std::string text(p.m_bytes.begin(), p.m_bytes.end());
        size_t ov = text.find("#CAM_OV Camera 1");
        ASSERT_NE(std::string::npos, ov);
        // The overlay text also begins with "#" but must not be taken for a "#REC" block.
        EXPECT_FALSE(IsRecUserData(holder, p.m_bytes.data() + ov, p.m_bytes.size() - ov));
        ++seen;
    }
    // Together with the number checked in each round, this shows that no key frame was lost,
    // doubled or given another's block.
    EXPECT_EQ(keyNumber, seen);
}

TEST(CMpgCircularBuffer, TransportStreamResynchronises)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    std::string path = dir.File("clip.ts");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg2video -f mpegts '" + path + "'"));
    Bytes ts = ReadFileBytes(path);
    ASSERT_EQ(0u, ts.size() % 188);
    const size_t packets = ts.size() / 188;
    // The cases below change the stream at packets 10 and 20, so there must be plenty of packets
    // behind those places for the ring to find its step again.
    ASSERT_GT(packets, 40u);
    auto packet = [&](size_t i)
    { return Bytes(ts.begin() + static_cast<long>(i * 188), ts.begin() + static_cast<long>(i * 188 + 188)); };

    struct Case
    {
        const char* m_name;
        Bytes m_stream;
        std::vector<size_t> m_expected; // original packet numbers
    };
    std::vector<size_t> all(packets - 1); // the last one never has a byte behind it
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    // Cutting 5 bytes leaves packet 0 incomplete, so packet 1 is the first that can be returned.
    Bytes offBy5(ts.begin() + 5, ts.end());
    std::vector<size_t> from1(all.begin() + 1, all.end());
    Bytes garbage = ts;
    // The 50 extra bytes go in exactly at the start of packet 10 and none is the sync byte 0x47.
    // Every original packet is still whole, so all of them are expected.
    garbage.insert(garbage.begin() + 10 * 188, 50, 0xFF);
    Bytes corrupted = ts;
    // A packet's first byte is its sync byte. Clearing it makes packet 20 unrecognisable, and only
    // that one may be missing; packet 21 must come out again.
    corrupted[20 * 188] = 0x00;
    std::vector<size_t> without20 = all;
    without20.erase(without20.begin() + 20);
    const Case cases[] = {
        {"begins 5 bytes into a packet", offBy5, from1},
        {"garbage between packets", garbage, all},
        {"sync byte lost", corrupted, without20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        CMpgCircularBuffer ring(1 << 20, 0, 1 << 20);
        ASSERT_EQ(static_cast<int>(c.m_stream.size()),
                  ring.Write(c.m_stream.data(), static_cast<int>(c.m_stream.size())));
        std::vector<size_t> got;
        uint8_t out[188];
        bool adaptation = false;
        size_t next = 0;
        while (ring.ReadTsPacket(out, &adaptation) == S_OK)
        {
            Bytes b(out, out + 188);
            // Finds the packet's number in the original by comparing all 188 bytes. The search
            // only moves forward, so a packet returned late is never matched to its earlier place.
            while (next < packets && packet(next) != b)
                ++next;
            ASSERT_LT(next, packets) << "packet not in the original";
            // Bit 0x20 of the fourth header byte tells that an adaptation field is present: 0x30
            // must give true and 0x10 false.
            EXPECT_EQ((b[3] & 0x20) != 0, adaptation);
            // The step past the match makes the next packet look for a later number, so skipped
            // packets show up as gaps in the list.
            got.push_back(next++);
        }
        EXPECT_EQ(c.m_expected, got);
    }
}
} // namespace
