// The recording reader over ".rec" images written by the image writer from
// streams ffmpeg encodes at test time.
#include "media/CSelvoRecFilter.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
// The size a frame starts with where growing is not the subject. It is no upper limit; the tests
// that want to see the frame grow start with 1000 bytes.
constexpr uint32_t kWorkFrameBytesForTests = 200000;

// Ties together what must agree for one kind of video: how ffmpeg is to encode it, the compression
// code stored in the image, and the codec the reader must derive from that code. Code and codec
// are separate numberings.
struct StreamKind
{
    const char* m_name;
    const char* m_encoder;
    const char* m_format;
    int m_compression;
    int32_t m_codec;
};

const StreamKind kMpeg4{"mpeg4", "mpeg4", "m4v", 6, CodecMpeg4};
const StreamKind kMpeg2{"mpeg2", "mpeg2video", "mpeg2video", 4, CodecMpeg2};
const StreamKind kMpeg1{"mpeg1", "mpeg1video", "mpeg1video", 3, CodecMpeg1};

// One image to write. The three flags are independent of each other: an image can be bound to a
// password by its digest without being encrypted, and scrambling needs no password. Generation 1
// is the format the test names call RFLE, generation 2 is RFL2.
struct ImageCase
{
    const char* m_name;
    StreamKind m_kind;
    int m_generation;
    bool m_scrambled;
    bool m_encrypted;
    bool m_passwordDigest;
};

// Base of the \".rec\" tests. MakeImage keeps the encoded pictures in m_stream and returns the
// path of the image written from them; the tests then compare what the reader delivers with
// m_stream. Tests that need a changed or shortened stream fill a RecImageSpec themselves.
class RecReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    }

    // Encodes and writes an image; the stream is kept in m_stream.
    std::string MakeImage(const ImageCase& c, const std::string& password = "secret", int frames = 60)
    {
        // 12 is the distance between key pictures, which the reader must later report as the group
        // length.
        EXPECT_TRUE(EncodeStream(m_dir.Path(), c.m_kind.m_encoder, c.m_kind.m_format, frames, 12, m_stream));
        RecImageSpec spec;
        spec.m_options.m_generation = c.m_generation;
        // Each record carries 8 KiB of the stream, cut without regard to picture boundaries. A
        // picture can therefore begin in one record and end in another.
        spec.m_options.m_payloadKiB = 8;
        // The letter outside ASCII is deliberate: the name must survive storing and reading back
        // unchanged.
        spec.m_options.m_name = "Gate ä";
        spec.m_options.m_description = "North entrance";
        spec.m_options.m_scrambled = c.m_scrambled;
        spec.m_options.m_encrypted = c.m_encrypted;
        spec.m_options.m_passwordDigest = c.m_passwordDigest;
        // The password is given to the writer for either kind of protection. For a plain or merely
        // scrambled image the argument has no effect.
        if (c.m_encrypted || c.m_passwordDigest)
            spec.m_options.m_password = password;
        spec.m_compression = c.m_kind.m_compression;
        spec.m_bitRate = 1500000;
        spec.m_value = 77;
        const std::string path = m_dir.File(std::string(c.m_name) + ".rec");
        EXPECT_TRUE(WriteRecImage(path, spec, m_stream));
        return path;
    }

    TempDir m_dir;
    EncodedStream m_stream;
};

// Returns nothing, as ASSERT requires. A wrong length leaves just this function, before memcmp
// could read too far, and the calling test continues with its next picture.
void ExpectFrame(const StreamFrame& frame, const ExpectedPicture& expected, int32_t codec)
{
    ASSERT_EQ(frame.m_length, expected.m_bytes.size());
    EXPECT_EQ(0, std::memcmp(frame.m_data, expected.m_bytes.data(), frame.m_length));
    EXPECT_EQ(frame.m_time, expected.m_time);
    EXPECT_EQ(frame.m_frameKind == FrameKey, expected.m_key);
    EXPECT_EQ(frame.m_pictureType, expected.m_key ? PictureI : PictureP);
    EXPECT_EQ(frame.m_codecKind, codec);
    EXPECT_EQ(frame.m_duration, kTestPeriod);
}
} // namespace

class RecReaderImages : public RecReaderTest, public ::testing::WithParamInterface<ImageCase>
{
};

TEST_P(RecReaderImages, EveryPictureReadsBackAsWritten)
{
    const ImageCase c = GetParam();
    const std::string path = MakeImage(c);
    CSelvoRecFilter reader;
    // Set before the load, which already needs it for an encrypted image.
    if (c.m_encrypted || c.m_passwordDigest)
        reader.SetPassword("secret");
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    // The source kinds of \".rec\" images have the same numbers as the generations, so the two can
    // be compared directly.
    EXPECT_EQ(reader.GetSourceKind(), c.m_generation);
    EXPECT_EQ(reader.GetCodecKind(), c.m_kind.m_codec);

    // The container starts at -1, since its expected value is 0. Starting at 0, the check would
    // pass even if the reader never wrote the result.
    int compression = 0, width = 0, height = 0, group = 0, container = -1;
    int64_t bitRate = 0, duration = 0;
    int32_t value = 0;
    reader.GetStreamInfo(&compression, &width, &height, &bitRate, &duration, &group, &container, &value, nullptr);
    EXPECT_EQ(compression, c.m_kind.m_compression);
    EXPECT_EQ(duration, kTestPeriod);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(container, 0);
    EXPECT_EQ(group, 12);
    // The picture size is checked for MPEG-4 and for generation 2. For MPEG-1/2 in a generation 1
    // image the test makes no statement about it.
    if (c.m_kind.m_codec == CodecMpeg4 || c.m_generation == 2)
    {
        EXPECT_EQ(width, c.m_kind.m_codec == CodecMpeg4 ? 176 : 176);
        EXPECT_EQ(height, 144);
    }

    RecordingInfo info = reader.GetRecordingDetails();
    EXPECT_EQ(info.m_name, "Gate ä");
    EXPECT_EQ(info.m_description, "North entrance");
    EXPECT_EQ(info.m_startTime, kTestStart);
    EXPECT_EQ(info.m_recordKiB, 8);

    StreamFrame frame;
    ASSERT_EQ(frame.Alloc(1000), S_OK); // small on purpose: the frame grows
    size_t i = 0;
    HRESULT r;
    while ((r = reader.ReadNextFrame(frame, nullptr)) == S_OK)
    {
        // Must stop the test before m_pictures[i] is touched, should the reader deliver more
        // pictures than were written.
        ASSERT_LT(i, m_stream.m_pictures.size());
        SCOPED_TRACE(i);
        // The last MPEG-1/2 picture ends in front of the sequence end code,
        // which ffprobe counts into its last packet.
        if (i + 1 < m_stream.m_pictures.size() || c.m_kind.m_codec == CodecMpeg4)
            ExpectFrame(frame, m_stream.m_pictures[i], c.m_kind.m_codec);
        ++i;
    }
    EXPECT_EQ(r, S_FALSE);
    // The last MPEG-1/2 picture is left out of the comparison above but not out of the count, so
    // losing it would still be noticed.
    EXPECT_EQ(i, m_stream.m_pictures.size());
    int status = -1;
    bool isProtected = false;
    ASSERT_EQ(reader.GetRecordingInfo(nullptr, nullptr, nullptr, &status, nullptr, &isProtected, nullptr), S_OK);
    EXPECT_EQ(status, RecReadEnd);
    // An image counts as protected when it is encrypted or carries a password digest; either is
    // enough.
    EXPECT_EQ(isProtected, c.m_encrypted || c.m_passwordDigest);
    frame.Free();
}

// A selection, not every combination. Encryption and the password digest appear with generation 2
// only, scrambling with both generations. The names serve as test names and file names and so must
// be unique.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RecReaderImages,
    ::testing::Values(ImageCase{"Mpeg4Rfl2", kMpeg4, 2, false, false, false},
                      ImageCase{"Mpeg4Rfl2Scrambled", kMpeg4, 2, true, false, false},
                      ImageCase{"Mpeg4Rfl2Encrypted", kMpeg4, 2, false, true, false},
                      ImageCase{"Mpeg4Rfl2Both", kMpeg4, 2, true, true, true},
                      ImageCase{"Mpeg4Rfle", kMpeg4, 1, false, false, false},
                      ImageCase{"Mpeg4RfleScrambled", kMpeg4, 1, true, false, false},
                      ImageCase{"Mpeg2Rfl2", kMpeg2, 2, false, false, false},
                      ImageCase{"Mpeg2Rfl2Encrypted", kMpeg2, 2, true, true, false},
                      ImageCase{"Mpeg2Rfle", kMpeg2, 1, false, false, false},
                      ImageCase{"Mpeg1Rfl2", kMpeg1, 2, false, false, false}),
    [](const auto& info) { return std::string(info.param.m_name); });

TEST_F(RecReaderTest, SeekFindsARecordNotLaterThanTheTarget)
{
    const std::string path = MakeImage({"Seek", kMpeg4, 2, true, false, false}, "", 150);
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    int64_t start = 0, end = 0;
    ASSERT_EQ(reader.GetRecordingInfo(&start, &end, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(start, kTestStart);
    struct Row
    {
        const char* m_name;
        int64_t m_target;
        // Marks the targets at or behind the last record. For these the record found is known
        // exactly, and fewer than three pictures may remain to be read.
        bool m_atLastRecord;
    } rows[] = {
        {"start", kTestStart, false},
        {"before start", kTestStart - 10000000, false},
        {"middle", kTestStart + 75 * kTestPeriod, false},
        {"exact picture", kTestStart + 100 * kTestPeriod, false},
        {"between pictures", kTestStart + 60 * kTestPeriod + kTestPeriod / 2, false},
        {"end", end, true},
        {"past the end", end + 100000000, true},
    };
    StreamFrame frame;
    ASSERT_EQ(frame.Alloc(kWorkFrameBytesForTests), S_OK);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        // Starts at -1, which the checks below would reject, so a seek that succeeds without
        // reporting a time is noticed.
        int64_t found = -1;
        ASSERT_EQ(reader.SeekToTime(row.m_target, &found), S_OK);
        // The record found must not lie after the target. The maximum covers a target before the
        // recording: there the start is the earliest possible answer, although it is later than
        // the target.
        EXPECT_LE(found, std::max(row.m_target, kTestStart));
        EXPECT_GE(found, kTestStart);
        if (row.m_atLastRecord)
        {
            EXPECT_EQ(found, end);
        }
        // Reading goes on with whole pictures of the stream, 40 ms apart.
        int64_t previous = 0;
        for (int n = 0; n < 3; ++n)
        {
            // Behind the last record the stream may end before three pictures have come, so
            // S_FALSE is accepted there. For all other targets it is a failure.
            HRESULT r = reader.ReadNextFrame(frame, nullptr);
            if (row.m_atLastRecord && r == S_FALSE)
                break;
            ASSERT_EQ(r, S_OK);
            // Looks the picture up by its bytes and not by its time. This way the time the reader
            // gives it can be checked independently in the lines below.
            const size_t index = static_cast<size_t>(
                std::find_if(m_stream.m_pictures.begin(), m_stream.m_pictures.end(),
                             [&](const ExpectedPicture& p) {
                                 return p.m_bytes.size() == frame.m_length &&
                                        std::memcmp(p.m_bytes.data(), frame.m_data, frame.m_length) == 0;
                             }) -
                m_stream.m_pictures.begin());
            // find_if returns the end if nothing matches, which makes the index equal to the size.
            // That means a torn or altered picture was delivered.
            ASSERT_LT(index, m_stream.m_pictures.size());
            // A picture's time is its own, wherever reading began.
            EXPECT_EQ(frame.m_time, m_stream.m_pictures[index].m_time);
            // `found` is the time of a record, and a record can begin in the middle of a picture.
            // The first whole picture may therefore be later than the record, but never earlier.
            // From then on the steps must be exactly one period.
            if (n == 0)
                EXPECT_GE(frame.m_time, found);
            else
                EXPECT_EQ(frame.m_time, previous + kTestPeriod);
            previous = frame.m_time;
        }
    }
    frame.Free();
}

// Encrypted and scrambled images are read ahead and unpacked on a second
// thread: reading on from any seek gives the pictures of one pass from the
// start, whole and timed alike, and leaves the reader at the same place.
TEST_F(RecReaderTest, ReadingOnFromSeeksEqualsOnePass)
{
    // One encrypted, one scrambled and one plain image. The plain one is the comparison: it has
    // nothing to unpack and must behave the same.
    const ImageCase kinds[] = {
        {"SeekEncryptedMpeg2", kMpeg2, 2, false, true, false},
        {"SeekScrambledMpeg4", kMpeg4, 2, true, false, false},
        {"SeekPlainMpeg4", kMpeg4, 2, false, false, false},
    };
    for (const ImageCase& c : kinds)
    {
        SCOPED_TRACE(c.m_name);
        const std::string path = MakeImage(c, "secret", 150);
        CSelvoRecFilter reader;
        if (c.m_encrypted)
            reader.SetPassword("secret");
        ASSERT_EQ(reader.LoadFromPath(path), S_OK);
        StreamFrame frame;
        ASSERT_EQ(frame.Alloc(kWorkFrameBytesForTests), S_OK);
        // Bytes and time of every picture from one uninterrupted pass. The reader's own output
        // serves as the reference instead of m_stream, because ffprobe counts the sequence end
        // code into the last MPEG-2 packet and the bytes would differ there.
        std::vector<std::pair<std::vector<uint8_t>, int64_t>> pass;
        while (reader.ReadNextFrame(frame, nullptr) == S_OK)
            pass.emplace_back(std::vector<uint8_t>(frame.m_data, frame.m_data + frame.m_length),
                              frame.m_time);
        ASSERT_EQ(pass.size(), m_stream.m_pictures.size());
        // Taken after the pass has ended, and equal to the file length. Reading to the end after a
        // seek must arrive at the same value, or records read ahead were counted wrongly.
        const int64_t endPosition = reader.GetReadPosition();
        EXPECT_EQ(endPosition, reader.GetFileLength());
        // Far into the image, back to the start, the middle, and a seek
        // after only a few pictures were read.
        for (int64_t target : {kTestStart + 140 * kTestPeriod, kTestStart, kTestStart + 70 * kTestPeriod,
                               kTestStart + 20 * kTestPeriod, kTestStart + 90 * kTestPeriod})
        {
            SCOPED_TRACE(target);
            int64_t found = 0;
            ASSERT_EQ(reader.SeekToTime(target, &found), S_OK);
            ASSERT_EQ(reader.ReadNextFrame(frame, nullptr), S_OK);
            // Finding the place by time is unambiguous, since each picture has its own time. The
            // bytes are then compared separately in the loop.
            const auto first = std::find_if(pass.begin(), pass.end(),
                                            [&](const auto& p) { return p.second == frame.m_time; });
            ASSERT_NE(first, pass.end());
            size_t at = static_cast<size_t>(first - pass.begin());
            // After the seek to picture 20 just three pictures are read, so the next seek comes
            // while records beyond them may already have been read ahead. None of those may turn
            // up after the seek to picture 90. All other targets are read to the end.
            const size_t readOn = target == kTestStart + 20 * kTestPeriod ? 3 : pass.size();
            // The first picture has already been read above, so each round compares first and
            // reads afterwards; n counts the pictures compared.
            for (size_t n = 1;; ++n, ++at)
            {
                ASSERT_LT(at, pass.size());
                ASSERT_EQ(std::vector<uint8_t>(frame.m_data, frame.m_data + frame.m_length), pass[at].first)
                    << "picture " << at;
                ASSERT_EQ(frame.m_time, pass[at].second);
                // The order of the two conditions matters: once enough pictures are compared, no
                // further one is read. `at` then still names the picture compared last, which the
                // check behind the loop needs.
                if (n == readOn || reader.ReadNextFrame(frame, nullptr) != S_OK)
                    break;
            }
            if (readOn == pass.size())
            {
                EXPECT_EQ(at + 1, pass.size());
                EXPECT_EQ(reader.GetReadPosition(), endPosition);
            }
        }
        frame.Free();
    }
}

// No start code follows the last picture of an MPEG-4 image: at the end of
// the records it is delivered all the same, once, with its time and type,
// byte-equal to ffprobe's last packet and without the zero fill of the
// record that holds it.
TEST_F(RecReaderTest, TheLastPictureIsDeliveredAtTheEndOfTheRecords)
{
    constexpr size_t kPictures = 30;
    constexpr int kPayloadKiB = 8;
    // Both generations have their own record layout, and the rule about the last picture must hold
    // in each.
    for (int generation : {1, 2})
    {
        SCOPED_TRACE("generation " + std::to_string(generation));
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", static_cast<int>(kPictures), 12, stream));
        ASSERT_EQ(stream.m_pictures.size(), kPictures);
        const size_t payload = size_t(kPayloadKiB) * 1024;
        // The last record has a zero fill behind the last picture.
        ASSERT_NE(stream.m_bytes.size() % payload, 0u);
        // A premise of the test. If the picture itself ended in zeros, they could not be told from
        // the fill behind it, and a byte-exact comparison would prove nothing.
        ASSERT_NE(stream.m_pictures.back().m_bytes.back(), 0);

        RecImageSpec image;
        image.m_options.m_generation = generation;
        image.m_options.m_payloadKiB = kPayloadKiB;
        image.m_compression = kMpeg4.m_compression;
        const std::string path = m_dir.File("last" + std::to_string(generation) + ".rec");
        ASSERT_TRUE(WriteRecImage(path, image, stream));

        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(path), S_OK);
        StreamFrame frame;
        ASSERT_EQ(frame.Alloc(kWorkFrameBytesForTests), S_OK);
        size_t i = 0;
        HRESULT r;
        while ((r = reader.ReadNextFrame(frame, nullptr)) == S_OK)
        {
            ASSERT_LT(i, kPictures);
            SCOPED_TRACE(i);
            // Unlike in the test of all kinds, the last picture is compared here too. The MPEG-4
            // stream has no end code that would make ffprobe's packet longer.
            ExpectFrame(frame, stream.m_pictures[i], CodecMpeg4);
            ++i;
        }
        EXPECT_EQ(r, S_FALSE);
        EXPECT_EQ(i, kPictures);
        EXPECT_EQ(reader.ReadNextFrame(frame, nullptr), S_FALSE); // delivered once only
        int status = -1;
        ASSERT_EQ(reader.GetRecordingInfo(nullptr, nullptr, nullptr, &status, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(status, RecReadEnd);
        frame.Free();
    }
}

// Records that end inside a picture, intact as they are (an image cut at a
// record boundary, trailer and all): the pictures before it are delivered,
// the torn one never is, as nothing tells what it lacks.
TEST_F(RecReaderTest, APictureTornByTheEndOfTheRecordsIsNeverDelivered)
{
    // Small records make it likely that a boundary falls inside a picture, which the search below
    // depends on.
    constexpr int kPayloadKiB = 2;
    const size_t payload = size_t(kPayloadKiB) * 1024;
    struct Row
    {
        const char* m_name;
        StreamKind m_kind;
        int m_generation;
    } rows[] = {
        {"MPEG-4 RFL2", kMpeg4, 2},
        {"MPEG-4 RFLE", kMpeg4, 1},
        {"MPEG-2 RFL2", kMpeg2, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(m_dir.Path(), row.m_kind.m_encoder, row.m_kind.m_format, 40, 12, stream));
        // The records end at the first record boundary inside a picture,
        // past the pictures the reader probes at load.
        size_t cut = 0, whole = 0, tornStart = 0;
        // Walks through the stream, with `at` as the start of picture i. For a picture from 5000
        // to 7000 the next boundary is (5000 / 2048 + 1) * 2048 = 6144, so the records would end
        // there, with 1144 bytes of the picture left.
        for (size_t i = 0, at = 0; i < stream.m_pictures.size() && cut == 0; ++i)
        {
            const size_t end = at + stream.m_pictures[i].m_bytes.size();
            const size_t boundary = (at / payload + 1) * payload;
            // The boundary must lie more than 8 bytes into the picture, so that a recognisable
            // beginning of it remains, and strictly before its end, as the picture would otherwise
            // be complete.
            if (i >= 25 && boundary > at + 8 && boundary < end)
            {
                cut = boundary;
                whole = i;
                tornStart = at;
            }
            at = end;
        }
        // Without a suitable boundary there would be nothing torn to test; the row fails here
        // instead of passing for the wrong reason.
        ASSERT_NE(cut, 0u);
        EncodedStream torn = stream;
        // Bytes and picture list are shortened together: `whole` complete pictures and one that
        // ends at the cut. The image is then written as a regular one, so its records are intact
        // and only the stream inside breaks off.
        torn.m_bytes.resize(cut);
        torn.m_pictures.resize(whole + 1);
        torn.m_pictures.back().m_bytes.resize(cut - tornStart);
        RecImageSpec image;
        image.m_options.m_generation = row.m_generation;
        image.m_options.m_payloadKiB = kPayloadKiB;
        image.m_compression = row.m_kind.m_compression;
        // Named by generation alone, so the first and the third row use the same file, and the
        // later image replaces the earlier one.
        const std::string path = m_dir.File(std::string("torn") + std::to_string(row.m_generation) + ".rec");
        ASSERT_TRUE(WriteRecImage(path, image, torn));

        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(path), S_OK);
        StreamFrame frame;
        ASSERT_EQ(frame.Alloc(kWorkFrameBytesForTests), S_OK);
        size_t i = 0;
        HRESULT r;
        while ((r = reader.ReadNextFrame(frame, nullptr)) == S_OK)
        {
            // The index of the torn picture is `whole`, so reaching it means that an incomplete
            // picture was handed out.
            ASSERT_LT(i, whole) << "the torn picture is delivered";
            SCOPED_TRACE(i);
            ASSERT_EQ(frame.m_length, stream.m_pictures[i].m_bytes.size());
            EXPECT_EQ(0, std::memcmp(frame.m_data, stream.m_pictures[i].m_bytes.data(), frame.m_length));
            ++i;
        }
        EXPECT_EQ(r, S_FALSE);
        EXPECT_EQ(i, whole);
        frame.Free();
    }
}

// A record that fails its checks ends the reading for good: the pictures
// completed by the records in front of it are delivered as written, the
// picture it cut is not, and nothing behind it is read. A seek starts
// reading again.
TEST_F(RecReaderTest, ADamagedRecordEndsTheReadingWithoutTheCutPicture)
{
    // Where the image is damaged: a changed byte at the start of a record, the file cut halfway
    // through a record, or cut exactly in front of it. In the last case the remaining records are
    // all whole.
    enum Damage
    {
        BadMagic,
        CutMidRecord,
        CutAtRecordBoundary,
    };
    struct Row
    {
        const char* m_name;
        int m_generation;
        bool m_encrypted;
        Damage m_damage;
    } rows[] = {
        {"RFL2 bad magic", 2, false, BadMagic},
        {"RFL2 encrypted, bad magic", 2, true, BadMagic},
        {"RFL2 cut mid-record", 2, false, CutMidRecord},
        {"RFL2 encrypted, cut mid-record", 2, true, CutMidRecord},
        {"RFL2 cut at a record boundary (no trailer)", 2, false, CutAtRecordBoundary},
        {"RFLE bad magic", 1, false, BadMagic},
        {"RFLE cut mid-record", 1, false, CutMidRecord},
    };
    constexpr int kPayloadKiB = 8;
    const size_t payload = size_t(kPayloadKiB) * 1024;
    // Encoded once for all rows. The position of the damage and the pictures expected before it
    // are computed from this stream, as the payloads join up to it in either generation.
    ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 60, 12, m_stream));
    std::vector<size_t> ends; // stream offset behind each picture
    size_t at = 0;
    for (const auto& p : m_stream.m_pictures)
        ends.push_back(at += p.m_bytes.size());
    // Rounded up, because the last record may be only partly used: 50000 bytes at 8192 per record
    // give 7 records.
    const size_t records = (m_stream.m_bytes.size() + payload - 1) / payload;
    // With at least six records, the damaged one has records both before and behind it.
    ASSERT_GE(records, 6u);
    // The damaged record: one in the middle whose start cuts a picture
    // well inside it, so the picture cannot have been completed.
    size_t damaged = records / 2;
    // Tells whether the start of a record is at least 8 bytes away from every picture end. For a
    // cut at 32768, a picture ending anywhere from 32761 to 32775 rules the record out, since a
    // start code could then lie across the cut.
    auto cutsInside = [&](size_t record) {
        const size_t cut = record * payload;
        return std::none_of(ends.begin(), ends.end(),
                            [&](size_t e) { return e + 8 > cut && e < cut + 8; });
    };
    // Ends in any case: behind the end of the stream no picture end is near. The assertion that
    // follows catches this and makes sure another record comes after the damaged one.
    while (!cutsInside(damaged))
        ++damaged;
    ASSERT_LT(damaged + 1, records);
    // A picture is complete once the start code of the next is buffered.
    auto completed = [&](size_t available) {
        size_t n = 0;
        // The 4 stands for the length of the start code. With picture ends at 1000, 3000 and 5000,
        // 3003 bytes complete one picture and 3004 complete two. The last picture is never
        // counted, having no start code behind it.
        while (n + 1 < ends.size() && ends[n] + 4 <= available)
            ++n;
        return n;
    };
    // Some pictures must come before the damage, or the test could not show that they are still
    // delivered.
    ASSERT_GT(completed(damaged * payload), 0u);

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        RecImageSpec spec;
        spec.m_options.m_generation = row.m_generation;
        spec.m_options.m_payloadKiB = kPayloadKiB;
        spec.m_options.m_scrambled = true;
        spec.m_options.m_encrypted = row.m_encrypted;
        if (row.m_encrypted)
            spec.m_options.m_password = "secret";
        spec.m_compression = kMpeg4.m_compression;
        const std::string path = m_dir.File("damaged.rec");
        ASSERT_TRUE(WriteRecImage(path, spec, m_stream));
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        // A record is its head followed by the payload; the head has 36 bytes in generation 2 and
        // 32 in generation 1. The records begin behind the 541 bytes of the file head.
        const size_t recordSize = payload + (row.m_generation == 2 ? 36 : 32);
        const size_t recordAt = 541 + damaged * recordSize;
        ASSERT_LT(recordAt + recordSize, bytes.size());
        switch (row.m_damage)
        {
        // A single changed bit in the second byte of the record is enough to make it fail its
        // checks, while the payload stays as it was.
        case BadMagic: bytes[recordAt + 1] ^= 0x20; break;
        case CutMidRecord: bytes.resize(recordAt + recordSize / 2); break;
        case CutAtRecordBoundary: bytes.resize(recordAt); break;
        }
        WriteFileBytes(path, bytes);
        // A file cut inside a record still gives the pictures its part of
        // the record completes: its whole cipher blocks and scrambled words.
        size_t available = damaged * payload;
        if (row.m_damage == CutMidRecord)
        {
            // The part of the payload left after the cut, rounded down to 16 bytes if encrypted
            // and to 4 otherwise. In generation 2 half a record is 8228 / 2 = 4114 bytes, less the
            // head 4078. That leaves 4064 usable bytes when encrypted and 4076 when only
            // scrambled.
            size_t part = recordSize / 2 - (recordSize - payload);
            part &= row.m_encrypted ? ~size_t(15) : ~size_t(3);
            available += part;
        }
        const size_t expected = completed(available);
        if (row.m_damage == CutMidRecord)
        {
            // Makes sure that this row differs from the cut at a record boundary: the half record
            // must contribute at least one picture of its own.
            ASSERT_GT(expected, completed(damaged * payload)) << "the cut record completes no picture";
        }

        CSelvoRecFilter reader;
        if (row.m_encrypted)
            reader.SetPassword("secret");
        // Loading succeeds in every row, even without a trailer. The damage has its effect only
        // when reading arrives there.
        ASSERT_EQ(reader.LoadFromPath(path), S_OK);
        StreamFrame frame;
        ASSERT_EQ(frame.Alloc(kWorkFrameBytesForTests), S_OK);
        size_t i = 0;
        HRESULT r;
        while ((r = reader.ReadNextFrame(frame, nullptr)) == S_OK)
        {
            ASSERT_LT(i, expected);
            SCOPED_TRACE(i);
            ExpectFrame(frame, m_stream.m_pictures[i], CodecMpeg4);
            ++i;
        }
        EXPECT_EQ(r, S_FALSE);
        EXPECT_EQ(i, expected);
        // The end must be lasting. A reader that tried again behind the damaged record would
        // deliver something here.
        for (int again = 0; again < 3; ++again)
            EXPECT_EQ(reader.ReadNextFrame(frame, nullptr), S_FALSE);
        int status = -1;
        ASSERT_EQ(reader.GetRecordingInfo(nullptr, nullptr, nullptr, &status, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(status, RecReadEnd);

        int64_t found = 0;
        // The seek has to clear the ended state and whatever was left over from the cut picture.
        // Otherwise the first picture would not come back complete with its own time.
        ASSERT_EQ(reader.SeekToTime(kTestStart, &found), S_OK);
        EXPECT_EQ(found, kTestStart);
        ASSERT_EQ(reader.ReadNextFrame(frame, nullptr), S_OK);
        ExpectFrame(frame, m_stream.m_pictures[0], CodecMpeg4);
        frame.Free();
    }
}

// Record times come from the file: a first and a last record whose times
// lie far apart, or at the ends of the 64-bit range, load, read and seek
// without arithmetic overflow (the first row is an input fuzzing found).
TEST_F(RecReaderTest, HostileRecordTimesLoadReadAndSeek)
{
    // The times are written over those of finished images, so everything but the times is regular.
    // In two rows the last record is earlier than the first.
    struct Row
    {
        const char* m_name;
        int m_generation;
        int64_t m_first;
        int64_t m_last;
    } rows[] = {
        {"RFLE, last far after first", 1, -1890351581432802170, 8818116309555378416},
        {"RFL2, last far before first", 2, 8818116309555378416, -1890351581432802170},
        {"RFL2, first at the top of the range", 2, INT64_MAX - 10, INT64_MIN},
    };
    ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 40, 12, m_stream));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        RecImageSpec spec;
        spec.m_options.m_generation = row.m_generation;
        spec.m_options.m_payloadKiB = 8;
        spec.m_compression = kMpeg4.m_compression;
        const std::string path = m_dir.File("times.rec");
        ASSERT_TRUE(WriteRecImage(path, spec, m_stream));
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        const size_t recordSize = 8 * 1024 + (row.m_generation == 2 ? 36 : 32);
        // The integer division drops what follows the last record, as it is shorter than a record.
        const size_t records = (bytes.size() - 541) / recordSize;
        // The time of a record stands at offset 20 of its head in both generations. Only the first
        // and the last record are changed; those between keep their regular times.
        RecPutI64(bytes.data() + 541 + 20, row.m_first);
        RecPutI64(bytes.data() + 541 + (records - 1) * recordSize + 20, row.m_last);
        WriteFileBytes(path, bytes);

        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(path), S_OK);
        int64_t start = 0, end = 0;
        ASSERT_EQ(reader.GetRecordingInfo(&start, &end, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
        // Both times are reported exactly as stored, even if the end is before the start. The
        // reader must not sort or limit them.
        EXPECT_EQ(start, row.m_first);
        EXPECT_EQ(end, row.m_last);
        StreamFrame frame;
        ASSERT_EQ(frame.Alloc(kWorkFrameBytesForTests), S_OK);
        size_t delivered = 0;
        while (reader.ReadNextFrame(frame, nullptr) == S_OK)
            ++delivered;
        // Delivery must not depend on the record times: all pictures come, however odd those are.
        EXPECT_EQ(delivered, m_stream.m_pictures.size());
        // The middle is formed from two halves, because end - start would itself overflow here.
        // For the last row this gives 4611686018427387898 - 4611686018427387904 = -6.
        for (int64_t target : {start, end, start / 2 + end / 2, INT64_MIN, INT64_MAX})
        {
            int64_t found = 0;
            // A seek to such a time may fail. If it succeeds, the next read must give a picture or
            // the regular end and no error.
            if (reader.SeekToTime(target, &found) == S_OK)
            {
                const HRESULT r = reader.ReadNextFrame(frame, nullptr);
                EXPECT_TRUE(r == S_OK || r == S_FALSE) << r;
            }
        }
        // Called only for the arithmetic inside; which position comes out is not checked.
        reader.TimeToFilePosition(INT64_MAX);
        reader.TimeToFilePosition(INT64_MIN);
        frame.Free();
    }
}

TEST_F(RecReaderTest, StopTimeEndsAfterTheLastFrameBeforeIt)
{
    const std::string path = MakeImage({"Stop", kMpeg4, 2, false, false, false});
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    reader.SetStopTime(kTestStart + 10 * kTestPeriod);
    StreamFrame frame;
    ASSERT_EQ(frame.Alloc(kWorkFrameBytesForTests), S_OK);
    int delivered = 0;
    while (reader.ReadNextFrame(frame, nullptr) == S_OK)
    {
        // A picture is delivered if it has ended by the stop time. Picture 9 ends at exactly ten
        // periods and still comes, picture 10 only begins there and does not. That makes ten,
        // where the Matroska test expects eleven.
        EXPECT_LE(frame.m_time + frame.m_duration, kTestStart + 10 * kTestPeriod);
        ++delivered;
    }
    EXPECT_EQ(delivered, 10);
    EXPECT_EQ(reader.ReadNextFrame(frame, nullptr), S_FALSE);
    frame.Free();
}

TEST_F(RecReaderTest, PasswordsOfAnEncryptedImage)
{
    // Encrypted but without a password digest, so the reader has to recognise a wrong password
    // without one.
    const std::string path = MakeImage({"Encrypted", kMpeg4, 2, true, true, false});
    struct Row
    {
        const char* m_name;
        // nullptr leaves SetPassword out altogether, as opposed to setting an empty password.
        const char* m_password;
        HRESULT m_load;
    } rows[] = {
        {"correct", "secret", S_OK},
        {"wrong", "Secret", E_ACCESSDENIED},
        {"empty", "", E_ACCESSDENIED},
        {"none", nullptr, E_ACCESSDENIED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CSelvoRecFilter reader;
        if (row.m_password)
            reader.SetPassword(row.m_password);
        EXPECT_EQ(reader.LoadFromPath(path), row.m_load);
    }
}

TEST_F(RecReaderTest, VerificationAgainstTheTrailer)
{
    // The first image has no protection. The second is bound to the password by its digest but not
    // encrypted, which is why it can be loaded below without SetPassword.
    const std::string plain = MakeImage({"Plain", kMpeg4, 2, false, false, false});
    const std::string bound = MakeImage({"Bound", kMpeg4, 2, true, false, true});
    const std::vector<uint8_t> bytes = ReadFileBytes(plain);
    // Changes a copy of the intact image and writes it under its own name, so that each variant
    // differs from the original in one respect only.
    auto variant = [&](const char* name, auto change) {
        std::vector<uint8_t> b = bytes;
        change(b);
        const std::string path = m_dir.File(name);
        WriteFileBytes(path, b);
        return path;
    };
    // Behind the 541 bytes of the file head and the 36 of the first record head, this is byte 100
    // of the first payload. Offset 300 in the next line lies inside the file head, and the 36
    // bytes cut off after that are the trailer.
    const std::string payloadFlipped = variant("payload.rec", [](auto& b) { b[541 + 36 + 100] ^= 0x01; });
    const std::string headerFlipped = variant("header.rec", [](auto& b) { b[300] ^= 0x01; });
    const std::string trailerCut = variant("cut.rec", [](auto& b) { b.resize(b.size() - 36); });
    struct Row
    {
        const char* m_name;
        const std::string* m_path;
        // Passed to VerifyFile and not to SetPassword: verification takes its own password.
        const wchar_t* m_password;
        int m_result;
    } rows[] = {
        {"intact", &plain, nullptr, RecVerifyIntact},
        {"one payload byte flipped", &payloadFlipped, nullptr, RecVerifyChanged},
        {"one description byte flipped", &headerFlipped, nullptr, RecVerifyChanged},
        {"trailer cut off", &trailerCut, nullptr, RecVerifyNoTrailer},
        {"password-bound without password", &bound, L"", RecVerifyNeedsPassword},
        {"password-bound with password", &bound, L"secret", RecVerifyIntact},
        {"password-bound with another password", &bound, L"other", RecVerifyChanged},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(*row.m_path), S_OK);
        bool can = false;
        reader.CanVerify(&can);
        // Holds in all rows, also for the image without a trailer. That the trailer is missing is
        // a result of the verification, not a reason to refuse it.
        EXPECT_TRUE(can);
        int result = -1;
        // S_OK says only that the verification ran to its end. Whether the file is intact is told
        // by `result`.
        ASSERT_EQ(reader.VerifyFile(row.m_password, &result), S_OK);
        EXPECT_EQ(result, row.m_result);
        if (row.m_result == RecVerifyIntact)
        {
            int64_t done = 0, total = 0;
            reader.GetVerifyProgress(&done, &total);
            EXPECT_EQ(total, static_cast<int64_t>(ReadFileBytes(*row.m_path).size()));
            // The trailer is not part of what is verified, so the progress ends 36 bytes before
            // the file does. With a password its characters count as well: \"secret\" adds 6, and
            // the progress ends at total - 36 + 6.
            EXPECT_EQ(done + 36 - (row.m_password ? 6 : 0), total);
        }
    }
}

TEST_F(RecReaderTest, ImagesThatAreRefused)
{
    EncodeStream(m_dir.Path(), "mpeg4", "m4v", 30, 12, m_stream);
    struct Row
    {
        const char* m_name;
        // Only this code differs between the rows; the payload is MPEG-4 each time. The reader
        // must refuse by the stored code. Codes 2 and 10 are valid in a Matroska recording but not
        // in a \".rec\" image.
        int m_compression;
        HRESULT m_load;
    } rows[] = {
        {"Motion JPEG", 2, E_INVALIDARG},
        {"H.264", 10, E_INVALIDARG},
        {"unknown code", 7, E_INVALIDARG},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        RecImageSpec spec;
        spec.m_options.m_payloadKiB = 8;
        spec.m_compression = row.m_compression;
        const std::string path = m_dir.File("refused.rec");
        ASSERT_TRUE(WriteRecImage(path, spec, m_stream));
        CSelvoRecFilter reader;
        EXPECT_EQ(reader.LoadFromPath(path), row.m_load);
    }
    const std::string shortFile = m_dir.File("short.rec");
    // One byte less than the file head of 541 bytes, the largest file that can't hold a complete
    // head.
    WriteFileBytes(shortFile, std::vector<uint8_t>(540, 'R'));
    CSelvoRecFilter reader;
    EXPECT_EQ(reader.LoadFromPath(shortFile), E_INVALIDARG);
    // With nothing loaded a seek must fail in an orderly way, also when the caller doesn't ask for
    // the time found.
    EXPECT_EQ(reader.SeekToTime(kTestStart, nullptr), E_FAIL);
}

TEST_F(RecReaderTest, TransportStreamPayloadsGiveTheElementaryStream)
{
    const std::string ts = m_dir.File("stream.ts");
    // Without B pictures the pictures are stored in the order they are shown, so the output can be
    // compared as one run of bytes.
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 60 -c:v mpeg2video -g 12 -bf 0 -f mpegts '" +
                          ts + "'"));
    const std::string es = m_dir.File("stream.m2v");
    // Copies the video out of the transport stream without encoding it again. The result is byte
    // for byte what the reader has to recover from the packets.
    ASSERT_TRUE(RunFfmpeg("-i '" + ts + "' -c copy -f mpeg2video '" + es + "'"));
    std::vector<uint8_t> esBytes = ReadFileBytes(es);
    RecImageSpec spec;
    spec.m_options.m_payloadKiB = 8;
    spec.m_compression = 4;
    spec.m_container = kRecContainerTransportStream;
    const std::string path = m_dir.File("ts.rec");
    // Takes the transport stream as raw bytes instead of a list of pictures, so the records cut
    // through its packets wherever a payload is full.
    ASSERT_TRUE(WriteRecPayload(path, spec, ReadFileBytes(ts), kTestStart));
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadFromPath(path), S_OK);
    int container = 0;
    reader.GetStreamInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &container, nullptr, nullptr);
    EXPECT_EQ(container, 4);
    StreamFrame frame;
    ASSERT_EQ(frame.Alloc(kWorkFrameBytesForTests), S_OK);
    std::vector<uint8_t> joined;
    int pictures = 0;
    while (reader.ReadNextFrame(frame, nullptr) == S_OK)
    {
        joined.insert(joined.end(), frame.m_data, frame.m_data + frame.m_length);
        ++pictures;
    }
    frame.Free();
    EXPECT_EQ(pictures, 60);
    // The pictures joined together may be shorter than ffmpeg's file, for instance by a sequence
    // end code, but not longer. The comparison below also needs this, since it reads as many bytes
    // from esBytes as joined has.
    ASSERT_LE(joined.size(), esBytes.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), esBytes.begin()));
}

TEST_F(RecReaderTest, APictureTooLargeForTheFrameIsSkippedWithAnError)
{
    // Noise without start codes appended to one picture: one that the
    // frame can grow to take, and one larger than the stream buffer.
    EncodeStream(m_dir.Path(), "mpeg4", "m4v", 40, 12, m_stream);
    struct Row
    {
        const char* m_name;
        // Bytes added to one picture. 700000 must still fit once the frame has grown, 1200000 must
        // not.
        size_t m_noise;
        int m_delivered;
        int m_errors;
    } rows[] = {
        {"the frame grows", 700000, 40, 0},
        {"larger than the stream buffer", 1200000, 39, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        // A copy, so that the noise of the first row is not still there in the second.
        EncodedStream big = m_stream;
        auto& victim = big.m_pictures[20].m_bytes;
        // The top bit is set in every byte, so the noise contains no start code and the reader
        // must take it as part of the picture.
        for (size_t i = 0; i < row.m_noise; ++i)
            victim.push_back(static_cast<uint8_t>(0x80 | (i * 7)));
        // The stream's bytes are a separate copy of the pictures and have to be put together again
        // after one of them has grown. Otherwise the two would contradict each other.
        big.m_bytes.clear();
        for (auto& p : big.m_pictures)
            big.m_bytes.insert(big.m_bytes.end(), p.m_bytes.begin(), p.m_bytes.end());
        RecImageSpec spec;
        spec.m_options.m_payloadKiB = 8;
        spec.m_compression = 6;
        const std::string path = m_dir.File("big.rec");
        ASSERT_TRUE(WriteRecImage(path, spec, big));
        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(path), S_OK);
        StreamFrame frame;
        ASSERT_EQ(frame.Alloc(1000), S_OK);
        int delivered = 0, errors = 0;
        HRESULT r;
        // Goes on after an error, as the test wants to see reading resume behind the picture that
        // is too large. Only S_FALSE ends it.
        while ((r = reader.ReadNextFrame(frame, nullptr)) != S_FALSE)
        {
            if (r == S_OK)
                ++delivered;
            else
            {
                EXPECT_EQ(r, E_OUTOFMEMORY);
                ++errors;
            }
            // Stops a reader that reports the same picture over and over without moving on. At
            // most 40 results are expected.
            ASSERT_LT(delivered + errors, 100);
        }
        // Deliveries and errors add up to 40 in both rows: the large picture costs one error and
        // takes none of its neighbours with it.
        EXPECT_EQ(delivered, row.m_delivered);
        EXPECT_EQ(errors, row.m_errors);
        frame.Free();
    }
}

TEST_F(RecReaderTest, MeasuredFramePeriodsBelowFortyMillisecondsAreKept)
{
    struct Row
    {
        const char* m_name;
        const char* m_rate;
        // In units of 100 ns: 25 per second is 40 ms or 400000, 50 per second is 20 ms or 200000.
        // For 15 per second, 66.67 ms, the expected value is 660000, which is 66 ms.
        int64_t m_duration;
        // 25 and 50 pictures per second are frame rates MPEG-2 provides for, 15 is not.
        bool m_mpeg2Valid;
    } rows[] = {
        {"25 per second", "25", 400000, true},
        {"50 per second", "50", 200000, true},
        {"15 per second", "15", 660000, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        // The rate is given to ffmpeg alone. The image description below sets no period, so this
        // test passes only if the reader finds it out from the recording.
        ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 60, 12, m_stream, std::string("-r ") + row.m_rate));
        RecImageSpec spec;
        spec.m_options.m_payloadKiB = 8;
        spec.m_compression = 6;
        const std::string path = m_dir.File("rate.rec");
        ASSERT_TRUE(WriteRecImage(path, spec, m_stream));
        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(path), S_OK);
        int64_t duration = 0;
        reader.GetStreamInfo(nullptr, nullptr, nullptr, nullptr, &duration, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(duration, row.m_duration);
        EXPECT_EQ(reader.IsMpeg2FramePeriodValid(), row.m_mpeg2Valid);
    }
}
