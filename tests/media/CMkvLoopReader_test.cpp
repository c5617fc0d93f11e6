// The loop reader over loop streams held in memory: marker search with its
// back-off, resynchronisation over damage, the frame size limit, frame
// analysis by track, and dropping the cluster when others move the stream.
#include "media/CMkvLoopReader.h"

#include "media/EbmlElements.h"
#include "media/MkvTrackNumbers.h"
#include "tests/media/MatroskaTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// A complete element: ID 55 55, size 88 for eight bytes, then the eight bytes, 11 in all. In the
// recordings used here one stands before each cluster and one behind the last.
const Bytes kSync = {0x55, 0x55, 0x88, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
const Bytes kClusterId = {0x1F, 0x43, 0xB6, 0x75};

// 100 small pictures, 40 ms apart: four clusters of 25.
Bytes TestRecording(TempDir& dir)
{
    // Each picture carries its index in the third byte. Picture i has the time i * 40 ms, so a
    // cluster of 25 covers one second, and the third cluster starts at 50 * 40 = 2000 ms.
    std::vector<Bytes> pictures(100, Bytes{0xFF, 0xD8, 0, 1, 2, 3, 0xFF, 0xD9});
    for (size_t i = 0; i < pictures.size(); ++i)
        pictures[i][2] = static_cast<uint8_t>(i);
    const std::string path = dir.File("loop.mkv");
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_EQ(WriteTestRecording(path, pictures), 0);
    return ReadFileBytes(path);
}

// The times (ms) of every frame the reader gives, and its last result.
std::vector<int64_t> ReadAll(const Bytes& data, HRESULT* last = nullptr)
{
    // The stream is declared before the reader and so outlives it, as the reader holds a pointer
    // to it.
    CMemoryLoopStream stream(data);
    CMkvLoopReader reader;
    reader.Attach(nullptr, &stream);
    StreamFrame frame;
    std::vector<int64_t> times;
    HRESULT r;
    // Any result but S_OK ends the loop, and that result is what the caller gets through last. One
    // frame serves for all reads and is freed once behind the loop.
    while ((r = reader.ReadFrame(frame, kMkvFrameLimit)) == S_OK)
        times.push_back(frame.m_time / 10000);
    frame.Free();
    if (last)
        *last = r;
    return times;
}

// The times ReadAll should give when count frames from firstFrame on are lost. For (50, 25) they
// run from 0 to 1960 and go on from 3000 to 3960; a count of 0 leaves the full hundred.
std::vector<int64_t> TimesWithout(int firstFrame, int count)
{
    std::vector<int64_t> times;
    for (int i = 0; i < 100; ++i)
        if (i < firstFrame || i >= firstFrame + count)
            times.push_back(i * 40);
    return times;
}

// Filler that cannot contain a marker by chance: neighbouring bytes differ by 7 modulo 256, while
// a marker begins with two equal bytes.
Bytes Junk(size_t n)
{
    Bytes junk(n);
    for (size_t i = 0; i < n; ++i)
        junk[i] = static_cast<uint8_t>(i * 7 + 1);
    return junk;
}
} // namespace

TEST(CMkvLoopReader, FindsTheMarkerForward)
{
    struct Row
    {
        const char* name;
        size_t markerAt; // where the SyncElem starts
    };
    // The second marker covers the bytes 1020 to 1030 and so lies across offset 1024. A search
    // that forgets the end of one read before the next would miss it.
    const Row rows[] = {{"first window", 100}, {"split across two reads", 1020}, {"second window", 1500}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Bytes data = Junk(4000);
        std::copy(kSync.begin(), kSync.end(), data.begin() + static_cast<long>(row.markerAt));
        CMemoryLoopStream stream(data);
        CMkvLoopReader reader;
        reader.Attach(nullptr, &stream);
        ASSERT_EQ(reader.Resync(true, false), S_OK);
        // The stream is left at the first byte of the marker and not behind it, so the caller can
        // still read the marker as an element.
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(row.markerAt));
    }
}

TEST(CMkvLoopReader, BacksOffFromTheEndOfTheWrittenData)
{
    // Two markers 3000 and 2500 bytes before the end: the back-off of
    // 1000 and 2000 bytes finds nothing, that of 4000 stops at the first.
    Bytes data = Junk(20000);
    const size_t end = data.size();
    // With 20000 bytes the markers are at 17000 and 17500. Backing off starts the search at 19000,
    // then 18000, then 16000, and going forward from there the marker at 17000 comes first.
    std::copy(kSync.begin(), kSync.end(), data.begin() + static_cast<long>(end - 3000));
    std::copy(kSync.begin(), kSync.end(), data.begin() + static_cast<long>(end - 2500));
    CMemoryLoopStream stream(data);
    CMkvLoopReader reader;
    reader.Attach(nullptr, &stream);
    ASSERT_EQ(stream.Seek(0, 2), 0);
    // Without the back-off a search that starts at the end has nothing in front of it and fails.
    EXPECT_EQ(reader.Resync(true, false), E_FAIL);
    // A search may move the stream even when it fails, so each one starts from a fresh seek to the
    // end.
    ASSERT_EQ(stream.Seek(0, 2), 0);
    ASSERT_EQ(reader.Resync(true, true), S_OK);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(end - 3000));
    // Backward from the end finds the last one.
    ASSERT_EQ(stream.Seek(0, 2), 0);
    ASSERT_EQ(reader.Resync(false, false), S_OK);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(end - 2500));
}

TEST(CMkvLoopReader, RefusesOtherContent)
{
    Bytes data = Junk(3000);
    // The second argument is the kind of content the stream reports. Kind 1 has to be refused as
    // such with E_INVALIDARG; a marker search in this junk would have ended in E_FAIL.
    CMemoryLoopStream stream(data, 1);
    CMkvLoopReader reader;
    reader.Attach(nullptr, &stream);
    StreamFrame frame;
    EXPECT_EQ(reader.ReadFrame(frame, kMkvFrameLimit), E_INVALIDARG);
    CMkvLoopReader unattached;
    EXPECT_EQ(unattached.ReadFrame(frame, kMkvFrameLimit), E_FAIL);
}

TEST(CMkvLoopReader, ReadsEveryBlockOfASoundStream)
{
    TempDir dir;
    HRESULT last = S_OK;
    EXPECT_EQ(ReadAll(TestRecording(dir), &last), TimesWithout(0, 0));
    // Running out of markers ends in E_FAIL. The reader has no separate result for a sound stream
    // that is simply at its end.
    EXPECT_EQ(last, E_FAIL);
}

// A recording written, damaged and read back: the reader resynchronises on
// the next marker and loses only the frames the damage reaches.
TEST(CMkvLoopReader, DamageLosesOnlyTheClustersItReaches)
{
    TempDir dir;
    const Bytes file = TestRecording(dir);
    // The third cluster (frames 50 to 74) starts behind the third marker.
    size_t cluster = 0;
    // The first search starts at offset 0, the later ones one byte behind the last hit, or they
    // would find the same marker again. After three rounds the position is that of the third
    // marker.
    for (int i = 0; i < 3; ++i)
        cluster = FindBytes(file, kSync, cluster + (i ? 1 : 0));
    cluster += kSync.size();
    ASSERT_EQ(FindBytes(file, kClusterId, cluster), cluster);
    const size_t sizeField = cluster + kClusterId.size();
    // The top bits 01 mark a size of two bytes. The rows below change the second one, the low
    // eight bits of the size, and rely on this layout.
    ASSERT_EQ(file[sizeField] & 0xC0, 0x40); // a two-byte size
    const size_t nextSync = FindBytes(file, kSync, cluster);
    const size_t firstClusterMarkerEnd = FindBytes(file, kSync) + kSync.size();

    // The offsets are passed in because the damage functions are plain function pointers, and a
    // lambda converts to one only when it captures nothing.
    struct Places
    {
        size_t cluster, sizeField, nextSync, firstClusterMarkerEnd;
    };
    struct Row
    {
        const char* name;
        void (*damage)(Bytes&, const Places&);
        // First lost picture and number of lost pictures, handed to TimesWithout as they are.
        int lostFrom;
        int lostCount;
        bool endsInFailure; // the last read gives E_FAIL (else not checked)
    };
    const Row rows[] = {
        {"header zeroed",
         [](Bytes& b, const Places& at) { std::fill_n(b.begin() + static_cast<long>(at.cluster), 40, 0); }, 50, 25,
         false},
        {"size too large", [](Bytes& b, const Places& at) { b[at.sizeField + 1] = 0xFE; }, 50, 25, false},
        {"size too small", [](Bytes& b, const Places& at) { b[at.sizeField + 1] = 0x10; }, 50, 25, false},
        // A cluster needs a marker on both sides: the next one goes too.
        {"marker after it lost", [](Bytes& b, const Places& at) { b[at.nextSync] ^= 0xFF; }, 50, 50, false},
        {"middle overwritten",
         [](Bytes& b, const Places& at) {
             // Overwrites from the cluster's ID to halfway to the next marker. The second half is
             // still good data, but without the header its pictures are lost as well.
             std::fill(b.begin() + static_cast<long>(at.cluster),
                       b.begin() + static_cast<long>((at.cluster + at.nextSync) / 2), 0xA5);
         },
         50, 25, false},
        {"last marker cut off, with it the last cluster",
         [](Bytes& b, const Places&) { b.resize(b.size() - kSync.size()); }, 75, 25, true},
        // A void element and a marker behind the first cluster's marker.
        {"other elements between markers",
         [](Bytes& b, const Places& at) {
             // EC is the ID of a Void element and 85 its size, five bytes; with the marker behind
             // it 18 bytes are inserted. The reader must step over both and lose nothing.
             Bytes extra = {0xEC, 0x85, 1, 2, 3, 4, 5};
             extra.insert(extra.end(), kSync.begin(), kSync.end());
             b.insert(b.begin() + static_cast<long>(at.firstClusterMarkerEnd), extra.begin(), extra.end());
         },
         0, 0, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so damage does not add up and the offsets stay valid.
        Bytes damaged = file;
        row.damage(damaged, Places{cluster, sizeField, nextSync, firstClusterMarkerEnd});
        HRESULT last = S_OK;
        EXPECT_EQ(ReadAll(damaged, &last), TimesWithout(row.lostFrom, row.lostCount));
        if (row.endsInFailure)
            EXPECT_EQ(last, E_FAIL);
    }
}

TEST(CMkvLoopReader, FrameSizeLimit)
{
    TempDir dir;
    // The first two bytes become the JPEG start marker below, the rest is filler. The picture is
    // large enough that the reader will not enlarge a small frame for it.
    std::vector<Bytes> pictures = {Bytes(2000001, 0x11)};
    pictures[0][0] = 0xFF;
    pictures[0][1] = 0xD8;
    const std::string path = dir.File("big.mkv");
    ASSERT_EQ(WriteTestRecording(path, pictures), 0);
    const Bytes file = ReadFileBytes(path);

    struct Row
    {
        const char* name;
        uint32_t capacity;
        HRESULT result;
    };
    // The limit holds for enlarging a frame, not for the picture: the same picture with the same
    // limit is read when the caller's frame already has exactly 2000001 bytes.
    const Row rows[] = {{"small frame", 1000, E_OUTOFMEMORY}, {"frame large enough", 2000001, S_OK}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CMemoryLoopStream stream(file);
        CMkvLoopReader reader;
        reader.Attach(nullptr, &stream);
        StreamFrame frame;
        ASSERT_EQ(frame.Alloc(row.capacity), S_OK);
        // A recognisable length that must survive the refused read; a frame is either filled or
        // left as it was.
        frame.m_length = 7;
        // In both rows the buffer must stay the caller's own, so the reader may neither replace
        // nor release it on failure.
        uint8_t* before = frame.m_data;
        EXPECT_EQ(reader.ReadFrame(frame, kMkvFrameLimit), row.result);
        EXPECT_EQ(frame.m_data, before);
        EXPECT_EQ(frame.m_length, row.result == S_OK ? 2000001u : 7u);
        frame.Free();
    }
}

TEST(CMkvLoopReader, FramesByTrack)
{
    struct Row
    {
        const char* name;
        // The low byte names the codec and the byte above it the stream, so 0x0105 is codec 5 of
        // stream 1.
        uint32_t track;
        Bytes data;
        int32_t codecKind;
        int32_t frameKind;
        int32_t pictureType;
    };
    // The kinds follow from the data. In H.264 the low five bits of the byte behind the start code
    // give the unit type: 0x67 is 7, a parameter set, 0x65 is 5, a key picture, and 0x41 is 1,
    // another picture. In the MPEG-2 row the picture type is the three bits behind the ten bits of
    // the picture's number: 00 50 gives number 1 and type 2, a P picture.
    const Row rows[] = {
        {"H.264 key frame of stream 1", 0x0105, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88}, CodecH264, FrameKey,
         PictureI},
        {"H.264 other frame", 0x0005, {0, 0, 0, 1, 0x41, 0x9A, 0x11}, CodecH264, FrameOther, PictureP},
        {"Motion JPEG", 0x0004, {0xFF, 0xD8, 0xFF, 0xD9}, CodecMjpeg, FrameKey, PictureI},
        {"MPEG-2 picture", 0x0002, {0, 0, 1, 0, 0x00, 0x50, 0, 0}, CodecMpeg2, FrameOther, PictureP},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        CMkvRecordingWriter writer;
        SMkvRecordingHeader header;
        header.m_startTime = TestStartTime();
        SMkvTrack track;
        track.m_trackNumber = row.track;
        track.m_width = 16;
        track.m_height = 16;
        ASSERT_EQ(writer.Open(dir.File("t.mkv"), header, {track}), 0);
        StreamFrame in;
        // The frame only borrows the row's bytes, so it must not be freed; the cast is needed
        // because m_data is not const.
        in.m_data = const_cast<uint8_t*>(row.data.data());
        in.m_length = static_cast<uint32_t>(row.data.size());
        in.m_trackNumber = row.track;
        // The writer takes absolute times. The reader gives them back relative to the start of the
        // recording, so 1230000, or 123 ms, is what returns below.
        in.m_time = header.m_startTime + 1230000;
        ASSERT_EQ(writer.WriteFrame(in), 0);
        // The file is read back only after Close, since a cluster needs its closing marker before
        // the reader accepts it.
        ASSERT_EQ(writer.Close(), 0);

        CMemoryLoopStream stream(ReadFileBytes(dir.File("t.mkv")));
        CMkvLoopReader reader;
        reader.Attach(nullptr, &stream);
        StreamFrame frame;
        ASSERT_EQ(reader.ReadFrame(frame, kMkvFrameLimit), S_OK);
        EXPECT_EQ(frame.m_trackNumber, row.track);
        EXPECT_EQ(frame.m_codecKind, row.codecKind);
        EXPECT_EQ(frame.m_frameKind, row.frameKind);
        EXPECT_EQ(frame.m_pictureType, row.pictureType);
        EXPECT_EQ(frame.m_time, 1230000);
        EXPECT_EQ(Bytes(frame.m_data, frame.m_data + frame.m_length), row.data);
        frame.Free();
    }
}

TEST(MkvTrackNumbers, Table)
{
    struct Row
    {
        uint32_t track;
        int32_t codecKind;
        bool video;
    };
    // The stream byte does not change the answer: 0x0105 and 0x010A are judged by 05 and 0A. Being
    // video and having a known codec are separate questions: 0x0007 counts as video although its
    // codec is CodecNone.
    const Row rows[] = {{0x0105, CodecH264, true},  {0x010A, CodecAudio1, false}, {0x0001, CodecMpeg4, true},
                        {0x0003, CodecMpeg1, true}, {0x000B, CodecAudio2, false}, {0x0064, CodecCustomData, false},
                        {0x0007, CodecNone, true},  {0x0020, CodecNone, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.track);
        EXPECT_EQ(MkvTrackCodecKind(row.track), row.codecKind);
        EXPECT_EQ(IsMkvVideoTrackType(row.track), row.video);
    }
    // Codec plus stream times 256: Motion JPEG with 4 on stream 2 gives 0x0204. An audio codec
    // yields 0, so callers must treat 0 as no track.
    EXPECT_EQ(MakeMkvTrackNumber(CodecH264, 1), 0x0105u);
    EXPECT_EQ(MakeMkvTrackNumber(CodecMpeg1, 0), 0x0003u);
    EXPECT_EQ(MakeMkvTrackNumber(CodecMjpeg, 2), 0x0204u);
    EXPECT_EQ(MakeMkvTrackNumber(CodecAudio1, 0), 0u);
}

TEST(CMkvLoopReader, OthersMovingTheStreamDropTheCluster)
{
    TempDir dir;
    CMemoryLoopStream stream(TestRecording(dir));
    CMkvLoopReader reader;
    reader.Attach(nullptr, &stream);
    StreamFrame frame;
    ASSERT_EQ(reader.ReadFrame(frame, kMkvFrameLimit), S_OK);
    ASSERT_EQ(reader.ReadFrame(frame, kMkvFrameLimit), S_OK);
    // The second frame, at 40 ms, comes from the cluster the reader already holds.
    EXPECT_EQ(frame.m_time, 400000);
    // Another party reads from the start: the reader starts again from the
    // next marker at the new position.
    ASSERT_EQ(stream.Seek(0, 0), 0);
    ASSERT_EQ(reader.ReadFrame(frame, kMkvFrameLimit), S_OK);
    // If the reader kept its cluster, the third frame at 800000 would come here in place of the
    // first.
    EXPECT_EQ(frame.m_time, 0);
    frame.Free();
}

namespace
{
// Found by fuzzing the loop reader: a control byte (bit 7: not Matroska
// content, bit 6: the loop store's frame limit, low bits: the frame's first
// capacity in thousands of bytes) followed by the stream.
const uint8_t kBlockWhoseLacingOverrunsIt[] = {
    0x00, 0x99, 0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF,
    0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x11, 0x22, 0xA0, 0x8F, 0xA1, 0x8D, 0x41,
    0x02, 0x00, 0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22, 0xA0, 0x13, 0xFF, 0xFF,
    0xE0, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x11, 0x22, 0xA0, 0x8F, 0xA1, 0x8D, 0x41, 0x02,
    0x00, 0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22, 0xA0, 0x8F, 0xA1, 0x8D, 0x41,
    0x02, 0x00, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22, 0x55, 0x55, 0x88, 0x20,
    0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0xB6, 0x75, 0xB1, 0xE7, 0x81, 0x78, 0xA0,
    0x9B, 0xA1, 0x99, 0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13,
    0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x11, 0x22, 0xA0, 0x8F, 0xA1, 0x8D,
    0x41, 0x02, 0x00, 0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22, 0x55, 0x55, 0x88,
    0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0xB6, 0x75, 0xA0, 0xE7, 0x81, 0xC8,
    0xA0, 0x9B, 0xA1, 0x99, 0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90,
    0x13, 0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x8F, 0xA1, 0x8D, 0x41, 0x02,
    0x00, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22, 0x55, 0x55, 0x88, 0x20, 0x30,
    0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0xB6, 0x75, 0xB1, 0xE7, 0x81, 0x78, 0xA0, 0x9B,
    0xA1, 0x99, 0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF,
    0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x11, 0x22, 0xA0, 0x8F, 0xA1, 0x8D, 0x41,
    0x02, 0x00, 0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22, 0x55, 0x55, 0x88, 0x20,
    0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0xB6, 0x75, 0xA0, 0xE7, 0x81, 0xC8, 0xA0,
    0x9B, 0xA1, 0x99, 0x41, 0x02, 0x00, 0x00, 0x55, 0x88, 0x20, 0x35, 0x40, 0x50, 0x60, 0x70, 0x13,
    0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x11, 0x22, 0x55, 0x55, 0x88, 0x20,
    0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90,
};

// As above, the control byte comes first and the stream behind it.
const uint8_t kClusterTimeBeyondAnyDate[] = {
    0x00, 0x55, 0x55, 0x88, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0xB6, 0x75,
    0xB1, 0xE7, 0x88, 0x78, 0xA0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x00, 0x00, 0x12, 0x00,
    0x08, 0x00, 0x00, 0x10, 0x11, 0x22, 0x62, 0x6D, 0x6C, 0x44, 0x75, 0x6D, 0x6D, 0x79, 0x45, 0x10,
    0x11, 0x22, 0x55, 0x55, 0x88, 0x20, 0x30, 0x6D, 0x6C, 0x44, 0x75, 0x6D, 0x6D, 0x79, 0x45, 0x10,
    0x11, 0x22, 0x55, 0x55, 0x88, 0x20, 0x30,
};
const uint8_t kSingleEbmlLacedFrameShort[] = {
    0x00, 0x1A, 0x45, 0xDF, 0x41, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22, 0x55, 0x55, 0x88, 0x20, 0x30,
    0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0xB6, 0x75, 0xB1, 0xE7, 0x81, 0x78, 0xA0, 0x9B,
    0xA1, 0x99, 0x41, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF,
    0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x11, 0x22, 0xA0, 0x8F, 0xA1, 0x8D, 0x41,
    0x02, 0x00, 0x28, 0x8E, 0x00, 0x40, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22, 0x55, 0x55, 0x88, 0x20,
    0x31, 0x40, 0x50, 0x60, 0x70, 0x80, 0x28, 0x00, 0x00, 0x90, 0x60, 0x70, 0x80, 0xB0, 0x00, 0x00,
    0x08, 0x11, 0x22, 0xA0, 0x8F, 0xA1, 0x8D, 0xF6, 0x41, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22, 0x55,
    0x55, 0x88, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0x6D, 0x75, 0xB1, 0xE7,
    0x40, 0x78, 0xA0, 0x9B, 0xA1, 0x99, 0x41, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xB3, 0x0B,
    0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x11, 0x22, 0xA0,
    0x8F, 0xA1, 0x8D, 0x41, 0x02, 0x00, 0x28, 0x8E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x11, 0x22,
    0x55, 0x55, 0x88, 0x20, 0x31, 0x40, 0x50, 0x60, 0x70, 0x80, 0x28, 0x00, 0x00, 0x90, 0x60, 0x70,
    0x80, 0xB0,
};
} // namespace

// Damaged streams are read to their end without a fault the sanitizers see
// (libmatroska loses the frames of a block whose lacing overruns it when it
// throws, so such a block is passed over; a cluster time too large for the
// time arithmetic marks a damaged cluster).
TEST(MkvLoopReaderDamage, FuzzedStreamsNeitherFaultNorLeak)
{
    // The size travels beside the pointer because the length of an array is lost once it is passed
    // as a pointer.
    struct Row
    {
        const char* m_name;
        const uint8_t* m_bytes;
        size_t m_size;
    } rows[] = {
        {"a laced block whose frame sizes overrun it", kBlockWhoseLacingOverrunsIt,
         sizeof kBlockWhoseLacingOverrunsIt},
        {"a cluster time code whose time in 100 ns overflows", kClusterTimeBeyondAnyDate,
         sizeof kClusterTimeBeyondAnyDate},
        {"an EBML-laced block of one frame whose size does not fill it", kSingleEbmlLacedFrameShort,
         sizeof kSingleEbmlLacedFrameShort},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        // A control byte of 0x00 means Matroska content, a limit of 4096 bytes and a frame of one
        // byte, so nearly any picture forces the frame to grow. 0x43 would mean the large limit
        // and 1 + 3 * 1000 = 3001 bytes.
        const uint8_t control = row.m_bytes[0];
        CMemoryLoopStream stream(Bytes(row.m_bytes + 1, row.m_bytes + row.m_size),
                                 control & 0x80 ? 3 : kLoopStreamMatroska);
        const uint32_t limit = control & 0x40 ? kMkvFrameLimit : 4096;
        StreamFrame frame;
        ASSERT_EQ(frame.Alloc(1 + (control & 0x0F) * 1000), S_OK);
        {
            // The inner block ends the reader's life before the frame is freed and the stream
            // goes, so a leak or a late access in its destructor shows up under the sanitizers.
            CMkvLoopReader reader;
            reader.Attach(nullptr, &stream);
            // The bound keeps a reader that makes no progress from hanging the test.
            for (int i = 0; i < 64; ++i)
            {
                const HRESULT r = reader.ReadFrame(frame, limit);
                // Checked after failed reads as well: a length beyond the capacity would send the
                // next user of the frame past its buffer.
                EXPECT_LE(frame.m_length, frame.m_capacity);
                // E_OUTOFMEMORY concerns one frame over the limit, and the reader can be asked for
                // the next; other errors end the stream.
                if (r < 0 && r != E_OUTOFMEMORY)
                    break;
            }
            // Detaching is done explicitly, so that giving up a half-read cluster is exercised as
            // well as the destructor.
            reader.Attach(nullptr, nullptr);
        }
        frame.Free();
    }
}
