// The recording reader over Matroska recordings written by the Matroska
// recording writer and over simple EBML images, from streams ffmpeg
// encodes at test time.
#include "media/CSelvoRecFilter.h"

#include "media/MkvTrackNumbers.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// One row of the parameterised suite. The tests fill it by position, so the order of the fields is
// part of its use. Encoder, format and codec steer how the recording is made, while m_compression
// is just an expected value: Make never reads it, so it matters only where a test queries the
// stream info.
struct MkvCase
{
    const char* m_name;
    const char* m_encoder;
    const char* m_format;
    int32_t m_codec;
    int m_compression;
    bool m_encrypted;
};

// Shared base of the Matroska tests. Make encodes a stream and writes it as a recording, and
// ReadAll reads a recording back and compares it with the same m_stream. A test that builds its
// own stream has to assign m_stream before it calls ReadAll. gtest constructs a new fixture for
// each test, so neither directory nor stream carries over.
class MkvReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "openssl");
    }
    // Has a side effect the callers depend on: it fills m_stream, which they use afterwards as the
    // reference or write out again in another form. It returns a value, so it can't use the ASSERT
    // macros. A failed encoding or write is recorded, yet the path is still returned and the test
    // runs on.
    std::string Make(const MkvCase& c, int frames = 75)
    {
        // The 12 is the distance between key pictures. SeekLandsOnTheGroupOfEveryTarget relies on
        // it, as it expects a sync point at picture 36.
        EXPECT_TRUE(EncodeStream(m_dir.Path(), c.m_encoder, c.m_format, frames, 12, m_stream));
        const std::string path = m_dir.File(std::string(c.m_name) + ".mkv");
        // Only a case marked as encrypted hands the writer the password. The tests pass the same
        // word to SetPassword, so the two must be changed together.
        EXPECT_TRUE(WriteMkvRecording(path, m_stream, c.m_codec, c.m_encrypted ? "secret" : ""));
        return path;
    }
    // Reads every frame; the number read.
    size_t ReadAll(CSelvoRecFilter& reader, size_t from = 0)
    {
        // `from` is the index in m_stream of the picture that must come first, which lets a test
        // check what follows a seek. With 150 pictures and from = 149, exactly one frame has to
        // come, and the result is 1.
        StreamFrame frame;
        // Starts with 100 bytes so that the reader has to enlarge the frame for any picture larger
        // than that.
        EXPECT_EQ(frame.Alloc(100), S_OK);
        size_t i = from;
        HRESULT r;
        // Any result but S_OK leaves the loop, an error as well as the regular end. The check for
        // S_FALSE behind the loop tells the two apart.
        while ((r = reader.ReadNextFrame(frame, nullptr)) == S_OK)
        {
            SCOPED_TRACE(i);
            // Has to come before the access to m_pictures[i]. Without it, a reader that delivers
            // too many frames would make the test read beyond the vector.
            if (i >= m_stream.m_pictures.size())
            {
                ADD_FAILURE() << "more frames than written";
                break;
            }
            const ExpectedPicture& p = m_stream.m_pictures[i];
            EXPECT_EQ(frame.m_length, p.m_bytes.size());
            // The bytes are compared only when the lengths agree, since memcmp over the longer
            // length would run past the shorter buffer. The mismatch itself has already been
            // recorded by the line before.
            if (frame.m_length == p.m_bytes.size())
            {
                EXPECT_EQ(0, std::memcmp(frame.m_data, p.m_bytes.data(), frame.m_length));
            }
            EXPECT_EQ(frame.m_time, p.m_time);
            // Compares two truth values, so a key picture reported as an ordinary one fails just
            // like the reverse.
            EXPECT_EQ(frame.m_frameKind == FrameKey, p.m_key);
            // A picture that is not a key picture must be reported as predicted. Any third picture
            // type fails here.
            EXPECT_EQ(frame.m_pictureType, p.m_key ? PictureI : PictureP);
            ++i;
        }
        EXPECT_EQ(r, S_FALSE);
        // The loop is left by its condition or by break, never by a return, so this call is
        // reached after failed comparisons too.
        frame.Free();
        return i - from;
    }
    TempDir m_dir;
    // Written by Make or by the test itself and read by ReadAll. A second call of Make replaces
    // it, after which it no longer describes the recording made first.
    EncodedStream m_stream;
};

// MPEG-2 pictures of `bytes` bytes whose filler holds no start code: a key
// picture behind a sequence header, then predicted pictures.
EncodedStream LargeMpeg2Stream(int pictures, size_t bytes)
{
    // Needs `bytes` to be at least 18: the key picture has 12 bytes of sequence header and 6 of
    // picture header copied over the start of its filler. Only m_pictures is filled here, which is
    // what ReadAll compares.
    EncodedStream stream;
    for (int i = 0; i < pictures; ++i)
    {
        ExpectedPicture p;
        p.m_bytes.resize(bytes);
        // Setting the top bit keeps every filler byte at 0x80 or above, so the zeros and the one
        // of a start code can't occur. Adding the picture number shifts the pattern: byte 0 is
        // 0x80 in picture 0 and 0x80 | 13 = 0x8D in picture 1. Pictures delivered in the wrong
        // order therefore fail the comparison.
        for (size_t b = 0; b < bytes; ++b)
            p.m_bytes[b] = static_cast<uint8_t>(0x80 | ((b + static_cast<size_t>(i)) * 13));
        const uint8_t sequence[] = {0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
        const uint8_t intra[] = {0, 0, 1, 0x00, 0x00, 0x08};     // coding type 1
        const uint8_t predicted[] = {0, 0, 1, 0x00, 0x00, 0x10}; // coding type 2
        p.m_key = i == 0;
        // The headers overwrite filler and are not put in front of it, so each picture keeps
        // exactly the requested size.
        uint8_t* at = p.m_bytes.data();
        if (p.m_key)
        {
            std::memcpy(at, sequence, sizeof sequence);
            std::memcpy(at + sizeof sequence, intra, sizeof intra);
        }
        else
            std::memcpy(at, predicted, sizeof predicted);
        p.m_time = kTestStart + i * kTestPeriod;
        stream.m_pictures.push_back(std::move(p));
    }
    return stream;
}
} // namespace

// Joins the fixture with gtest's parameter interface, so that parameterised tests can use Make and
// ReadAll while the plain MkvReaderTest tests run once and without a parameter.
class MkvReaderKinds : public MkvReaderTest, public ::testing::WithParamInterface<MkvCase>
{
};

TEST_P(MkvReaderKinds, EveryFrameReadsBackAsWritten)
{
    const MkvCase c = GetParam();
    const std::string path = Make(c);
    CSelvoRecFilter reader;
    // The password has to be set before the load, because it is the load that refuses an encrypted
    // recording with E_ACCESSDENIED.
    if (c.m_encrypted)
        reader.SetPassword("secret");
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    EXPECT_EQ(reader.GetSourceKind(), SourceMatroska);
    EXPECT_EQ(reader.GetCodecKind(), c.m_codec);
    int compression = 0, width = 0, height = 0;
    int64_t duration = 0;
    int32_t value = 0;
    // The results are returned by position, and nullptr stands for one that is not wanted. Left
    // out here are the bit rate, the group length, the container and the last one.
    reader.GetStreamInfo(&compression, &width, &height, nullptr, &duration, nullptr, nullptr, &value, nullptr);
    EXPECT_EQ(compression, c.m_compression);
    EXPECT_EQ(width, 176);
    EXPECT_EQ(height, 144);
    // One picture period of 40 ms, which is 400000 in the 100 ns units of all times here.
    EXPECT_EQ(duration, kTestPeriod);
    EXPECT_EQ(value, 77);
    // The name, the camera and the value 77 are not passed in by this test. They have to match
    // what WriteMkvRecording stores of its own accord, so a change there must be repeated here.
    RecordingInfo info = reader.GetRecordingDetails();
    EXPECT_EQ(info.m_name, "Gate");
    EXPECT_EQ(info.m_cameraName, "Cam 1");
    EXPECT_EQ(info.m_startTime, kTestStart);
    EXPECT_EQ(info.m_encrypted, c.m_encrypted);
    // Comes after the queries on purpose: as ReadAll expects picture 0 first, it also shows that
    // asking for stream info and details does not move the reading position.
    EXPECT_EQ(ReadAll(reader), m_stream.m_pictures.size());
    if (c.m_codec == CodecMjpeg)
    {
        std::wstring text;
        ASSERT_EQ(reader.GetOverlayText(&text), S_OK);
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        // What follows the last semicolon is left open.
        EXPECT_EQ(text.rfind(L"#CAM_OV\nOC;0;0;0;0\nUT;0;\nUT;0;\nDT;0;", 0), 0u);
    }
}

// The names must be unique and consist of letters, digits and underscores, as gtest builds test
// names from them. Make also uses them as file names.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MkvReaderKinds,
    ::testing::Values(MkvCase{"Mpeg4", "mpeg4", "m4v", CodecMpeg4, 6, false},
                      MkvCase{"Mpeg2", "mpeg2video", "mpeg2video", CodecMpeg2, 4, false},
                      MkvCase{"H264", "libx264", "h264", CodecH264, 10, false},
                      MkvCase{"Mjpeg", "mjpeg", "mjpeg", CodecMjpeg, 2, false},
                      MkvCase{"Mpeg4Encrypted", "mpeg4", "m4v", CodecMpeg4, 6, true},
                      MkvCase{"H264Encrypted", "libx264", "h264", CodecH264, 10, true}),
    [](const auto& info) { return std::string(info.param.m_name); });

TEST_F(MkvReaderTest, PasswordsOfAnEncryptedRecording)
{
    const MkvCase c{"Encrypted", "mpeg4", "m4v", CodecMpeg4, 6, true};
    // Has to run first: it fills m_stream, from which the two variants below are written, so that
    // all three recordings hold the same pictures.
    const std::string path = Make(c, 30);
    const std::string shortDigest = m_dir.File("short.mkv");
    // The last argument is the number of digest bytes stored. With 31 the digest is there but
    // incomplete and must refuse even the right password; with 0 there is none, and the reader has
    // to recognise a wrong password by other means.
    ASSERT_TRUE(WriteMkvRecording(shortDigest, m_stream, CodecMpeg4, "secret", 31));
    const std::string noDigest = m_dir.File("nodigest.mkv");
    ASSERT_TRUE(WriteMkvRecording(noDigest, m_stream, CodecMpeg4, "secret", 0));
    struct Row
    {
        const char* m_name;
        const std::string* m_path;
        // nullptr means that SetPassword is not called at all, which is a different case from
        // calling it with an empty text. Both must be refused.
        const char* m_password;
        HRESULT m_load;
    } rows[] = {
        {"correct", &path, "secret", S_OK},
        {"wrong", &path, "Secret", E_ACCESSDENIED},
        {"empty", &path, "", E_ACCESSDENIED},
        {"none", &path, nullptr, E_ACCESSDENIED},
        {"31-byte digest refuses the right one", &shortDigest, "secret", E_ACCESSDENIED},
        {"no digest, right", &noDigest, "secret", S_OK},
        {"no digest, wrong: the length field tells", &noDigest, "wrong", E_ACCESSDENIED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        // A new reader for each row, so that a password accepted in one row can't help the next.
        CSelvoRecFilter reader;
        if (row.m_password)
            reader.SetPassword(row.m_password);
        EXPECT_EQ(reader.LoadFromPath(*row.m_path), row.m_load);
    }
}

TEST_F(MkvReaderTest, SeekLandsOnASyncPointAndReadsOnFromThere)
{
    const MkvCase c{"Seek", "mpeg4", "m4v", CodecMpeg4, 6, false};
    // 150 pictures last six seconds, long enough for several clusters, as a new one starts after a
    // second or more.
    const std::string path = Make(c, 150);
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    const int64_t last = m_stream.m_pictures.back().m_time;
    struct Row
    {
        const char* m_name;
        int64_t m_target;
    } rows[] = {
        {"start", kTestStart},
        {"before start", kTestStart - 10000000},
        {"middle", kTestStart + 75 * kTestPeriod},
        {"exact picture", kTestStart + 100 * kTestPeriod},
        {"between pictures", kTestStart + 60 * kTestPeriod + kTestPeriod / 2},
        {"end", last},
    };
    // One reader serves all rows. Since ReadAll runs to the end each time, every seek after the
    // first also shows that a reader which has reached the end starts again.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        int64_t found = 0;
        ASSERT_EQ(reader.SeekToTime(row.m_target, &found), S_OK);
        // Every seek lands on a cluster's first frame, and reading goes on
        // from exactly that frame.
        ASSERT_EQ((found - kTestStart) % kTestPeriod, 0);
        // The division is exact because the remainder has just been asserted to be zero. A landing
        // on picture 72 gives index 72, and ReadAll must then return 150 - 72 = 78.
        const size_t index = static_cast<size_t>((found - kTestStart) / kTestPeriod);
        EXPECT_TRUE(m_stream.m_pictures[index].m_key);
        // A target before the recording is moved up to its first picture and is not an error.
        if (row.m_target <= kTestStart)
        {
            EXPECT_EQ(found, kTestStart);
        }
        EXPECT_EQ(ReadAll(reader, index), m_stream.m_pictures.size() - index);
    }
}

// Wherever the target, a seek never lands after it: it lands on the last
// sync point before it. The writer starts a cluster at the first key
// picture a second or more after the last cluster: at 0 and at 1.44 s.
TEST_F(MkvReaderTest, SeekLandsOnTheGroupOfEveryTarget)
{
    const MkvCase c{"Groups", "mpeg4", "m4v", CodecMpeg4, 12, false};
    const std::string path = Make(c, 40);
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    // Key pictures lie at 0, 12, 24 and 36, that is at 0, 0.48, 0.96 and 1.44 s. The first one at
    // least a second after the start is 36, so target 35 must still give picture 0, although key
    // picture 24 is nearer.
    for (int i = 0; i < 40; ++i)
    {
        SCOPED_TRACE(i);
        int64_t found = 0;
        ASSERT_EQ(reader.SeekToTime(kTestStart + i * kTestPeriod, &found), S_OK);
        EXPECT_EQ(found, kTestStart + (i >= 36 ? 36 : 0) * kTestPeriod);
    }
}

// A target later than the last picture, of a Matroska recording and of a
// simple EBML image whose header end time lies beyond its last picture,
// finds the last picture, reports it as the position, and reading goes on
// with exactly that picture and then ends.
TEST_F(MkvReaderTest, SeekPastTheEndLandsOnTheLastPicture)
{
    const std::string mkv = Make({"PastEnd", "mpeg4", "m4v", CodecMpeg4, 6, false}, 150);
    RawRecordingInfo raw;
    raw.m_name = L"Loop recording";
    raw.m_startTime = kTestStart;
    // Eight seconds after the start, while picture 149 lies at 149 * 40 ms = 5.96 s. A seek that
    // trusted the header's end time would miss the last picture by about two seconds.
    raw.m_endTime = kTestStart + 80000000; // beyond the last picture
    raw.m_width = 176;
    raw.m_height = 144;
    raw.m_framePeriodMs = 40;
    raw.m_codecKind = CodecMpeg4;
    const std::string simple = m_dir.File("pastend.ebml");
    ASSERT_TRUE(WriteSimpleEbmlImage(simple, mkv, raw));
    // Holds for both files, as the simple image is made from the Matroska recording and keeps its
    // pictures and times.
    const int64_t last = m_stream.m_pictures.back().m_time;
    struct Row
    {
        const char* m_name;
        const std::string* m_path;
        // In units of 100 ns: adding 1 is the smallest possible step past the last picture, and
        // 36000000000 is one hour.
        int64_t m_target;
    } rows[] = {
        {"matroska, one tick after the last picture", &mkv, last + 1},
        {"matroska, a picture period later", &mkv, last + kTestPeriod},
        {"matroska, ten seconds after the header's end", &mkv, kTestStart + 150000000},
        {"matroska, an hour later", &mkv, last + 36000000000},
        {"simple image, one tick after the last picture", &simple, last + 1},
        {"simple image, at the header's end", &simple, raw.m_endTime},
        {"simple image, an hour later", &simple, last + 36000000000},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(*row.m_path), S_OK);
        int64_t found = 0;
        ASSERT_EQ(reader.SeekToTime(row.m_target, &found), S_OK);
        EXPECT_EQ(found, last);
        // The position is asked for before anything is read, so it must come from the seek itself.
        int64_t position = 0;
        ASSERT_EQ(reader.GetRecordingInfo(nullptr, nullptr, &position, nullptr, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(position, last);
        EXPECT_EQ(ReadAll(reader, m_stream.m_pictures.size() - 1), 1u);
    }
}

TEST_F(MkvReaderTest, StopTimeDeliversTheFrameAtTheStopTime)
{
    const std::string path = Make({"Stop", "mpeg4", "m4v", CodecMpeg4, 6, false}, 30);
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    // The stop time is exactly the time of picture 10. That picture still counts, so pictures 0 to
    // 10 come, eleven in all. The reader of \".rec\" images is expected to stop one picture
    // earlier in the same situation.
    reader.SetStopTime(kTestStart + 10 * kTestPeriod);
    EXPECT_EQ(ReadAll(reader), 11u);
}

TEST_F(MkvReaderTest, SmallestFrameIntervalOfATrack)
{
    const std::string path = Make({"Interval", "mpeg4", "m4v", CodecMpeg4, 6, false}, 60);
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    // The range of ten seconds covers all 60 pictures, which are 40 ms apart. The second call asks
    // for a track of a codec the recording doesn't hold, and 0 is the answer for that.
    EXPECT_EQ(reader.GetMinFrameInterval(MakeMkvTrackNumber(CodecMpeg4, 0), kTestStart, kTestStart + 100000000), 400000);
    EXPECT_EQ(reader.GetMinFrameInterval(MakeMkvTrackNumber(CodecMpeg2, 0), kTestStart, kTestStart + 100000000), 0);
    // Reading is where it was.
    EXPECT_EQ(ReadAll(reader), m_stream.m_pictures.size());
}

TEST_F(MkvReaderTest, SimpleEbmlImageWhoseFirstClusterTimeIsZeroOpens)
{
    const std::string mkv = Make({"Simple", "mpeg4", "m4v", CodecMpeg4, 6, false}, 40);
    RawRecordingInfo raw;
    raw.m_name = L"Loop recording";
    raw.m_description = L"Yard";
    raw.m_startTime = kTestStart;
    // The two seconds are longer than the 40 pictures, which last 1.6 s. The bit rate below shows
    // which of the two the reader uses.
    raw.m_endTime = kTestStart + 20000000; // dates keep whole seconds
    raw.m_cameraId = 5;
    raw.m_cameraName = L"Cam 5";
    raw.m_recorderName = L"Recorder";
    raw.m_width = 176;
    raw.m_height = 144;
    raw.m_framePeriodMs = 40;
    raw.m_codecKind = CodecMpeg4;
    const std::string path = m_dir.File("simple.ebml");
    ASSERT_TRUE(WriteSimpleEbmlImage(path, mkv, raw));
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    EXPECT_EQ(reader.GetSourceKind(), SourceSimpleEbml);
    RecordingInfo info = reader.GetRecordingDetails();
    EXPECT_EQ(info.m_name, "Loop recording");
    EXPECT_EQ(info.m_recorderName, "Recorder");
    EXPECT_EQ(info.m_timeOffset, 0);
    int compression = 0;
    int64_t bitRate = 0;
    reader.GetStreamInfo(&compression, nullptr, nullptr, &bitRate, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(compression, 6);
    // The bit rate comes from the file length and the header's times: bytes * 8 bits * 10000000
    // units per second, divided by the 20000000 units between start and end. A file of 100000
    // bytes gives 400000 bits per second.
    EXPECT_EQ(bitRate, reader.GetFileLength() * 80000000 / 20000000);
    EXPECT_EQ(ReadAll(reader), m_stream.m_pictures.size());
}

// The segment of a long recording is larger than any cluster or header an
// element search looks for; it must open and read through all the same.
TEST_F(MkvReaderTest, RecordingLargerThanFiftyMegabytesReadsThrough)
{
    // Each picture stays 16 bytes under the reader's block limit, so 27 of them are enough to pass
    // 50 million bytes. Assigning m_stream makes them the reference for ReadAll.
    m_stream = LargeMpeg2Stream(27, CSelvoRecFilter::kMatroskaBlockLimit - 16);
    const std::string path = m_dir.File("large.mkv");
    ASSERT_TRUE(WriteMkvRecording(path, m_stream, CodecMpeg2));
    // ffprobe reads every picture: the file is sound.
    const std::string packets = RunCommand("ffprobe -v error -select_streams v:0 -count_packets "
                                           "-show_entries stream=nb_read_packets -of default=nw=1:nk=1 '" +
                                           path + "'");
    EXPECT_EQ(packets, "27\n");
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    EXPECT_EQ(reader.GetSourceKind(), SourceMatroska);
    // Guards the purpose of the test: if the block limit were lowered, the file would shrink, and
    // this line would fail instead of the test quietly covering a small recording.
    EXPECT_GT(reader.GetFileLength(), 50000000);
    EXPECT_EQ(ReadAll(reader), m_stream.m_pictures.size());
}

namespace
{
// Inputs found by fuzzing the reader: a control byte (bit 0: a password is
// set) followed by the file.
const uint8_t kResyncOnAMarkerWithoutItsHead[] = {
    0x30, 0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42, 0xF2,
    0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88, 0x6D, 0x61, 0x74, 0x72, 0x6F, 0x73, 0x6B,
    0x61, 0x42, 0x87, 0x81, 0x02, 0x42, 0x85, 0x81, 0x02, 0x2E, 0x87, 0x51, 0xAA, 0x2E, 0x69, 0x1E,
    0x84, 0x47, 0x61, 0x74, 0x65, 0x00, 0x00, 0x7F, 0xFE, 0x04, 0xD1, 0x90, 0x0C, 0x88, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x54, 0x38, 0x88, 0x00, 0x00, 0x00, 0x00, 0x77, 0x35,
    0x94, 0x00, 0x2E, 0x14, 0x55, 0x81, 0x4D, 0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0x15, 0x49, 0xA9, 0x66, 0x87, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x16,
    0x54, 0xAE, 0x6B, 0xA5, 0xAE, 0xA3, 0xD7, 0x82, 0x01, 0x02, 0x83, 0x81, 0xB9, 0x1E, 0x37, 0x0E,
    0xFC, 0x7F, 0x00, 0x00, 0x6C, 0x86, 0x87, 0x56, 0x5F, 0x4D, 0x50, 0x45, 0x47, 0x32, 0xE0, 0x89,
    0xB0, 0x81, 0xB0, 0xBA, 0x81, 0x90, 0x9A, 0x81, 0x00, 0x55, 0x55, 0x88, 0x20, 0x30, 0x40, 0x50,
    0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0xB6, 0x75, 0x20, 0x30, 0xA1, 0x99, 0x41, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x11, 0x22, 0xA0, 0x8F, 0xA1, 0x8D, 0x41, 0x02, 0x00, 0x55, 0x88, 0x20, 0x30, 0x40,
    0x50, 0x60, 0x70, 0x80, 0x90, 0x50, 0x00, 0x00, 0x00, 0x00, 0x10, 0x11, 0x30, 0x40, 0x70, 0x80,
    0x90,
};
const uint8_t kClusterTimeOfADamagedCluster[] = {
    0x30, 0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42, 0xF2,
    0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88, 0x6D, 0xFF, 0xFF, 0xFF, 0xCC, 0x73, 0x6B,
    0x61, 0x42, 0x87, 0x81, 0x02, 0x42, 0x85, 0x81, 0x02, 0x2E, 0x87, 0x51, 0xAA, 0xCF, 0x96, 0xE1,
    0x77, 0xB8, 0x9E, 0x8B, 0x9A, 0x2E, 0x33, 0x1F, 0x81, 0x4E, 0x2E, 0xEE, 0x62, 0x88, 0x00, 0x00,
    0x81, 0x00, 0x40, 0x05, 0x00, 0x00, 0x2E, 0x54, 0x38, 0x88, 0x00, 0x00, 0x00, 0x00, 0x77, 0x35,
    0x94, 0x00, 0x2E, 0x14, 0x55, 0x81, 0x4D, 0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0x15, 0x49, 0xA9, 0x66, 0x87, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x16,
    0x54, 0xAE, 0x6B, 0xA5, 0xAE, 0xA3, 0xD7, 0x82, 0x01, 0x02, 0x83, 0x81, 0x01, 0x23, 0xE3, 0x83,
    0x84, 0x02, 0x62, 0x5A, 0x00, 0x86, 0x87, 0x56, 0x5F, 0x4D, 0x50, 0x45, 0x47, 0x32, 0xE0, 0x89,
    0x3B, 0x81, 0xB0, 0xBA, 0x81, 0x9A, 0x90, 0x81, 0x00, 0x55, 0x55, 0x88, 0xDB, 0xCF, 0xBF, 0xAF,
    0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0xB6, 0x75, 0xC2, 0xE7, 0xA1, 0x00, 0xA0, 0x9B, 0x5F, 0x66,
    0xBE, 0xF8, 0x00, 0x00, 0x42, 0x00, 0x00, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x13, 0xFF, 0xFF, 0x11,
    0x22, 0xA0, 0x8F, 0xA1, 0x8D, 0x41, 0xDF, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90,
};

const uint8_t kChildHandedUpAndFreed[] = {
    0x30, 0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42, 0xF2,
    0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88, 0x6D, 0x61, 0x74, 0x72, 0x6F, 0x73, 0x6B,
    0x61, 0x42, 0x87, 0x81, 0x02, 0x42, 0x85, 0x81, 0x02, 0x2E, 0x87, 0x51, 0xAA, 0x2E, 0x69, 0x1E,
    0x84, 0x47, 0x61, 0x74, 0x65, 0x2E, 0x79, 0x1F, 0x81, 0x4E, 0x2E, 0xEE, 0x62, 0x88, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x54, 0x38, 0x88, 0x00, 0x00, 0x00, 0x00, 0x77, 0x35,
    0x94, 0x00, 0x2E, 0x14, 0x55, 0x81, 0x4D, 0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0x15, 0x49, 0xA9, 0x66, 0x87, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x16,
    0x54, 0xAE, 0x6B, 0xA5, 0xAE, 0xA3, 0xD7, 0x82, 0x01, 0x02, 0x83, 0x81, 0x01, 0x23, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x56, 0x5F, 0x4D, 0x50, 0x45, 0x47, 0x32, 0xE0, 0x89,
    0xB0, 0x81, 0xB0, 0x00, 0x81, 0x90, 0x9A, 0x81, 0x00, 0x55, 0x55, 0x88, 0x20, 0x30, 0x40, 0x50,
    0x60, 0x70, 0x80, 0x90, 0x1F, 0x43, 0xB6, 0x75, 0xC2, 0xA0, 0x8F, 0xA1, 0x8E, 0xE7, 0x81, 0x78,
    0xA0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x28, 0x00, 0x00, 0x00,
};
const uint8_t kTextThatIsNotUtf8[] = {
    0x30, 0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42, 0xF2,
    0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88, 0x6D, 0x61, 0x74, 0x72, 0x6F, 0x73, 0x6B,
    0x61, 0x42, 0x87, 0x81, 0x02, 0x42, 0x85, 0x81, 0x02, 0x2E, 0x87, 0x51, 0xAA, 0x2E, 0x69, 0x1E,
    0x84, 0x30, 0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42,
    0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x18, 0x01, 0x47, 0x61, 0x74, 0x65, 0x2E, 0x79,
    0x1F, 0x81, 0x4E, 0x2E, 0xEE, 0x62, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E,
    0x54, 0x38,
};
const uint8_t kTextCutShortByTheFile[] = {
    0x30, 0x1A, 0x45, 0x2E, 0x87, 0x52, 0x42, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xFF, 0x00, 0x00, 0x2E, 0x69, 0x1E, 0xE0, 0x18, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x11,
    0x22, 0x55, 0x55, 0x88, 0x20, 0x30, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x80,
    0x90,
};

} // namespace

// Damaged recordings load or fail, read, seek and read on without a fault
// the sanitizers see and without going round in circles.
TEST(MkvReaderDamage, FuzzedRecordingsNeitherFaultNorHang)
{
    // m_size counts the control byte too, so the file written is one byte shorter. It is stored
    // next to the pointer because sizeof gives the length only while the array itself is named.
    struct Row
    {
        const char* m_name;
        const uint8_t* m_bytes;
        size_t m_size;
    } rows[] = {
        {"a marker without its element head makes reading resynchronise on it forever",
         kResyncOnAMarkerWithoutItsHead, sizeof kResyncOnAMarkerWithoutItsHead},
        {"a cluster libebml reads only in part, asked for its time code", kClusterTimeOfADamagedCluster,
         sizeof kClusterTimeOfADamagedCluster},
        {"an element of an outer level inside a cluster, handed up by libebml and freed", kChildHandedUpAndFreed,
         sizeof kChildHandedUpAndFreed},
        {"a recording name that is not UTF-8", kTextThatIsNotUtf8, sizeof kTextThatIsNotUtf8},
        {"a header text longer than the file", kTextCutShortByTheFile, sizeof kTextCutShortByTheFile},
    };
    TempDir dir;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        const std::string path = dir.File("damaged.mkv");
        WriteFileBytes(path, std::vector<uint8_t>(row.m_bytes + 1, row.m_bytes + row.m_size));
        CSelvoRecFilter reader;
        // The control byte belongs to the input and must not reach the file. All five inputs begin
        // with 0x30: bit 0 is clear, so no password is set.
        if (row.m_bytes[0] & 1)
            reader.SetPassword("secret");
        // A negative HRESULT is a failure. Refusing a damaged file is as good a result as opening
        // it, so the row just ends here.
        if (reader.LoadFromPath(path) < 0)
            continue;
        StreamFrame frame;
        // The upper half of the control byte chooses the size the frame starts with: 0x30 gives 3,
        // hence 1 + 3 * 1000 = 3001 bytes.
        ASSERT_EQ(frame.Alloc(1 + (row.m_bytes[0] >> 4) * 1000), S_OK);
        // Errors do not end the loop, only S_FALSE does, as reading on after an error is part of
        // what is tried. The limit of 64 calls keeps the test finite when a damaged file never
        // reports its end.
        for (int i = 0; i < 64 && reader.ReadNextFrame(frame, nullptr) != S_FALSE; ++i)
        {
            EXPECT_LE(frame.m_length, frame.m_capacity);
        }
        int64_t start = 0, end = 0, found = 0;
        reader.GetRecordingInfo(&start, &end, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Seeks to the middle and then past the end, with a read after each. The results are
        // ignored on purpose: with damaged input any of them is acceptable, as long as the calls
        // return.
        reader.SeekToTime(start + (end - start) / 2, &found);
        reader.ReadNextFrame(frame, nullptr);
        reader.SeekToTime(end + 1, &found);
        reader.ReadNextFrame(frame, nullptr);
        frame.Free();
    }
}
