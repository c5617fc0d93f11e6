// Picture databases read through the stand-in client library
// (support/FakeKDWrapper.cpp): the pictures delivered against ffmpeg's own
// decode of the same pictures, seeking by time, steps, the overlay block of
// each picture, and what the reader answers when the library fails.
#include "base/LCTime.h"
#include "base/MD5Routines.h"
#include "media/CKDWrapperMgr.h"
#include "media/CSelvoRecFilter.h"
#include "media/CUserDataParser.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/support/FakePictureDb.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <sstream>

namespace
{
const int64_t kFirstTime = UnixTimeToFileTime(MakeUnixTime(2011, 3, 5, 8, 4, 9));
constexpr int64_t kLocalOffset = 3600LL * 10000000; // PicTime runs an hour ahead of PicGMT

std::string Hex(const uint8_t* bytes, size_t count)
{
    MD5Context context;
    MD5Init(context);
    MD5Update(context, bytes, count);
    uint8_t digest[kMD5DigestSize];
    MD5Final(digest, context);
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest)
    {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

struct DbOptions
{
    std::string channel = "Gate";
    std::string failEntry;
    uint32_t failAfter = 0;
};

void WriteDatabase(const std::string& path, const std::vector<FakePicture>& pictures,
                   const DbOptions& options)
{
    WriteFileBytes(path,
                   FakePictureDbBytes(pictures, 17, options.channel, options.failEntry, options.failAfter));
}

// `count` pictures of 2x2 pixels whose bytes all hold the picture's index,
// `gapMs` apart.
std::vector<FakePicture> TinyPictures(int count, int gapMs)
{
    std::vector<FakePicture> out;
    for (int i = 0; i < count; ++i)
    {
        FakePicture p;
        p.gmt = kFirstTime + int64_t(i) * gapMs * 10000;
        p.local = p.gmt + kLocalOffset;
        p.id = 1000 + i;
        const std::vector<uint8_t> rgb(12, uint8_t(i));
        p.data = FakeRgbData(2, 2, rgb.data());
        out.push_back(std::move(p));
    }
    return out;
}

struct Collector : OverlayTextListener
{
    void OnOverlayText(const uint8_t* text, size_t length) override
    {
        m_texts.emplace_back(reinterpret_cast<const char*>(text), length);
    }
    std::vector<std::string> m_texts;
};

class PictureDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Held open so that its counters outlive each reader's own load.
        m_library = ::dlopen(QB_FAKE_KD_FULL, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        m_openInits = reinterpret_cast<int32_t (*)()>(::dlsym(m_library, "FakeKD_OpenInits"));
        m_liveHandles = reinterpret_cast<int32_t (*)()>(::dlsym(m_library, "FakeKD_LiveHandles"));
        ASSERT_TRUE(m_openInits && m_liveHandles);
        SetKDLibraryPath(QB_FAKE_KD_FULL);
    }
    void TearDown() override
    {
        SetKDLibraryPath("");
        if (m_library)
            ::dlclose(m_library);
    }
    // Every connection, data set and decompression the readers began has
    // been ended.
    void ExpectAllReleased()
    {
        EXPECT_EQ(m_openInits(), 0);
        EXPECT_EQ(m_liveHandles(), 0);
    }
    // The index byte of the picture a fill delivers; -1 when it delivers none.
    int NextIndex(CSelvoRecFilter& reader, int step = 1, HRESULT* result = nullptr)
    {
        uint8_t rgb[12] = {};
        RecPictureSample sample;
        sample.m_data = rgb;
        sample.m_capacity = sizeof rgb;
        const HRESULT r = reader.FillBufferFromPicture(sample, step);
        if (result)
            *result = r;
        return r == S_OK && sample.m_length == sizeof rgb ? rgb[0] : -1;
    }

    TempDir m_dir;
    void* m_library = nullptr;
    int32_t (*m_openInits)() = nullptr;
    int32_t (*m_liveHandles)() = nullptr;
};
} // namespace

// Pictures made by ffmpeg come out as ffmpeg decodes them, each with its
// overlay block, in stream times of their gaps; then the end.
TEST_F(PictureDb, DeliversEveryPictureAsFfmpegDecodesIt)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    const int kCount = 7, kWidth = 64, kHeight = 48;
    const std::string raw = m_dir.File("pictures.rgb");
    const std::string source = "-f lavfi -i testsrc=size=64x48:rate=5 -frames:v 7 -pix_fmt rgb24";
    ASSERT_TRUE(RunFfmpeg(source + " -f rawvideo " + raw));
    int status = 0;
    const std::string md5 =
        RunCommand("ffmpeg -nostdin -hide_banner -v error " + source + " -f framemd5 - 2>&1", &status);
    ASSERT_EQ(status, 0) << md5;
    std::vector<std::string> expected;
    std::istringstream lines(md5);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            expected.push_back(line.substr(line.rfind(',') + 2));
    ASSERT_EQ(expected.size(), size_t(kCount));

    const std::vector<uint8_t> rgb = ReadFileBytes(raw);
    const size_t pictureBytes = size_t(kWidth) * kHeight * 3;
    ASSERT_EQ(rgb.size(), pictureBytes * kCount);
    std::vector<FakePicture> pictures;
    const int gapsMs[kCount] = {0, 200, 200, 400, 200, 1500, 200};
    int64_t time = kFirstTime;
    for (int i = 0; i < kCount; ++i)
    {
        FakePicture p;
        time += int64_t(gapsMs[i]) * 10000;
        p.gmt = time;
        p.local = time + kLocalOffset;
        p.id = i;
        p.data = FakeRgbData(kWidth, kHeight, rgb.data() + pictureBytes * i);
        pictures.push_back(std::move(p));
    }
    const std::string db = m_dir.File("cam.mhd");
    WriteDatabase(db, pictures, {});

    {
        CSelvoRecFilter reader;
        Collector overlay;
        int cookie = -1;
        reader.AddOverlayListener(&overlay, &cookie);
        ASSERT_EQ(reader.LoadFromPath(db), S_OK);
        EXPECT_EQ(reader.GetSourceKind(), SourcePictureDatabase);
        EXPECT_EQ(reader.GetCodecKind(), CodecNone);
        int64_t start = 0, end = 0;
        std::wstring description;
        ASSERT_EQ(reader.GetRecordingInfo(&start, &end, nullptr, nullptr, &description, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(start, pictures.front().gmt);
        EXPECT_EQ(end, pictures.back().gmt);
        EXPECT_EQ(description, L"Gate");
        int width = 0, height = 0;
        reader.GetStreamInfo(nullptr, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
        StreamFrame frame;
        frame.Alloc(1000);
        EXPECT_EQ(reader.ReadNextFrame(frame, nullptr), S_FALSE) << "no compressed frames";
        frame.Free();

        std::vector<uint8_t> buffer(pictureBytes);
        int64_t streamTime = 0;
        for (int i = 0; i < kCount; ++i)
        {
            SCOPED_TRACE(i);
            RecPictureSample sample;
            sample.m_data = buffer.data();
            sample.m_capacity = buffer.size();
            ASSERT_EQ(reader.FillBufferFromPicture(sample, 1), S_OK);
            ASSERT_EQ(sample.m_length, pictureBytes);
            EXPECT_EQ(Hex(buffer.data(), buffer.size()), expected[i]);
            EXPECT_EQ(sample.m_start, streamTime);
            EXPECT_GT(sample.m_end, sample.m_start);
            streamTime = sample.m_end + 1;
            EXPECT_EQ(sample.m_mediaStart, i);
            EXPECT_TRUE(sample.m_syncPoint);
            int64_t position = 0;
            reader.GetRecordingInfo(nullptr, nullptr, &position, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(position, pictures[i].gmt);
            const CivilTime local = FileTimeToCivil(pictures[i].local);
            ASSERT_EQ(overlay.m_texts.size(), size_t(i + 1));
            EXPECT_EQ(overlay.m_texts[i], FormatPictureOverlay(local, "Gate"));
            // The period is the gap to the picture before, at most a second.
            if (i >= 2)
            {
                int64_t duration = 0;
                reader.GetStreamInfo(nullptr, nullptr, nullptr, nullptr, &duration, nullptr, nullptr, nullptr,
                                     nullptr);
                EXPECT_EQ(duration, std::min(gapsMs[i], 1000) * 10000LL);
                EXPECT_EQ(sample.m_end - sample.m_start + 1, duration);
            }
        }
        EXPECT_EQ(overlay.m_texts[0],
                  "#CAM_OV\nOC;0;0;0;0\nUT;0;\nUT;0;\nDT;0;2011.03.05\nTM;0;09:04:09\nNM;0;Gate");
        RecPictureSample sample;
        sample.m_data = buffer.data();
        sample.m_capacity = buffer.size();
        EXPECT_EQ(reader.FillBufferFromPicture(sample, 1), S_FALSE);
        EXPECT_EQ(reader.FillBufferFromPicture(sample, 1), S_FALSE) << "the end stays the end";
        int status2 = -1;
        reader.GetRecordingInfo(nullptr, nullptr, nullptr, &status2, nullptr, nullptr, nullptr);
        EXPECT_EQ(status2, RecReadEnd);
        reader.RemoveOverlayListener(cookie);
    }
    ExpectAllReleased();
}

// Seeks over more pictures than the seek's stride: the next fill gives the
// first picture at or after the target (the last one past the end).
TEST_F(PictureDb, SeekFindsThePictureOfATime)
{
    const int kCount = 250, kGapMs = 100;
    const std::string db = m_dir.File("many.mhd");
    WriteDatabase(db, TinyPictures(kCount, kGapMs), {});
    const auto at = [](double index) { return kFirstTime + int64_t(index * kGapMs * 10000); };
    struct Row
    {
        const char* name;
        int64_t target;
        int delivered;
    } rows[] = {
        {"before_the_first", kFirstTime - 10000000, 0},
        {"the_first", at(0), 0},
        {"between_first_and_second", at(0.5), 1},
        {"exact_middle", at(150), 150},
        {"between", at(150.5), 151},
        {"behind_one_stride", at(101), 101},
        {"two_strides", at(200), 200},
        {"the_last", at(kCount - 1), kCount - 1},
        {"after_the_last", at(kCount + 10), kCount - 1},
    };
    {
        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(db), S_OK);
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name);
            int64_t found = 0;
            ASSERT_EQ(reader.SeekToTime(row.target, &found), S_OK);
            EXPECT_LE(found, std::max(row.target, kFirstTime));
            EXPECT_EQ(NextIndex(reader), row.delivered);
        }
        // Steps of one and two forward and one back from a seek.
        ASSERT_EQ(reader.SeekPicture(at(10), nullptr), S_OK);
        EXPECT_EQ(NextIndex(reader), 10);
        EXPECT_EQ(NextIndex(reader, 2), 12);
        EXPECT_EQ(NextIndex(reader, -1), 11);
        EXPECT_EQ(NextIndex(reader, -1), 10);
        ASSERT_EQ(reader.SeekPicture(at(0), nullptr), S_OK);
        HRESULT r = S_OK;
        EXPECT_EQ(NextIndex(reader, -1, &r), -1);
        EXPECT_EQ(r, S_FALSE) << "nothing lies before the first picture";
    }
    ExpectAllReleased();
}

// A single picture is delivered once, then the end.
TEST_F(PictureDb, SinglePicture)
{
    const std::string db = m_dir.File("one.mhd");
    WriteDatabase(db, TinyPictures(1, 0), {});
    {
        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(db), S_OK);
        int64_t start = 0, end = 1;
        reader.GetRecordingInfo(&start, &end, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(start, end);
        EXPECT_EQ(NextIndex(reader), 0);
        HRESULT r = S_OK;
        EXPECT_EQ(NextIndex(reader, 1, &r), -1);
        EXPECT_EQ(r, S_FALSE);
    }
    ExpectAllReleased();
}

// What the reader answers when the library or a picture fails: at load
// (the reader stays empty of pictures and gives E_INVALIDARG) or at a
// given fill (that fill fails; the next goes on behind it unless the
// library keeps failing).
TEST_F(PictureDb, FailuresOfTheLibraryAndOfPictures)
{
    enum Damage
    {
        None,
        Corrupt,   // PicData shorter than its size says
        Declined,  // an algorithm the library does not decode
        OtherSize, // 4x4 among 2x2 pictures
    };
    struct Row
    {
        const char* name;
        int pictures;
        DbOptions options;
        Damage damage;
        HRESULT load;
        // The index each fill delivers, -1 for a failed fill, -2 for the end.
        std::vector<int> fills;
    } rows[] = {
        {"empty_database", 0, {}, None, E_INVALIDARG, {}},
        {"connect_fails", 3, {"Gate", "KDDB_ConnectFile", 0}, None, E_INVALIDARG, {}},
        {"query_fails", 3, {"Gate", "KDDS_Query", 0}, None, E_INVALIDARG, {}},
        {"data_set_fails", 3, {"Gate", "KDDS_CreateDataSet", 0}, None, E_INVALIDARG, {}},
        {"last_row_fails", 3, {"Gate", "KDDS_FetchLast", 0}, None, E_INVALIDARG, {}},
        {"time_fails", 3, {"Gate", "KDDS_GetValue_time", 0}, None, E_INVALIDARG, {}},
        // The channel query is the second query: the first picture then
        // fails, and so does every later one while the text is missing.
        {"channel_query_fails", 3, {"Gate", "KDDS_Query", 1}, None, S_OK, {-1, -1, -1}},
        {"no_channel_row", 3, {"", "", 0}, None, S_OK, {0, 1, 2, -2}},
        // Open reads two pictures' data: the first twice, then one read per fill.
        {"blob_fails_later", 4, {"Gate", "KDDS_GetValue_blob", 3}, None, S_OK, {0, 1, -1, -1}},
        {"next_fetch_fails", 3, {"Gate", "KDDS_FetchNext", 0}, None, S_OK, {0, -1}},
        {"corrupt_picture", 4, {}, Corrupt, S_OK, {0, 1, -1, 3, -2}},
        {"declined_picture", 4, {}, Declined, S_OK, {0, 1, 3, -2}},
        {"picture_of_another_size", 4, {}, OtherSize, S_OK, {0, 1, -1, 3, -2}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::vector<FakePicture> pictures = TinyPictures(row.pictures, 40);
        if (row.damage != None)
        {
            FakePicture& p = pictures[2];
            if (row.damage == Corrupt)
                p.data.resize(p.data.size() - 5);
            else if (row.damage == Declined)
                p.algorithm = kFakeAlgUnknown;
            else
            {
                const std::vector<uint8_t> rgb(48, 2);
                p.data = FakeRgbData(4, 4, rgb.data());
            }
        }
        const std::string db = m_dir.File(std::string(row.name) + ".mhd");
        WriteDatabase(db, pictures, row.options);
        {
            CSelvoRecFilter reader;
            ASSERT_EQ(reader.LoadFromPath(db), row.load);
            EXPECT_EQ(reader.GetSourceKind(), SourcePictureDatabase);
            for (size_t i = 0; i < row.fills.size(); ++i)
            {
                SCOPED_TRACE(i);
                HRESULT r = S_OK;
                const int index = NextIndex(reader, 1, &r);
                if (row.fills[i] >= 0)
                    EXPECT_EQ(index, row.fills[i]);
                else
                    EXPECT_EQ(r, row.fills[i] == -2 ? S_FALSE : E_FAIL);
            }
        }
        ExpectAllReleased();
    }
}

// Operations of the picture path on another kind, or on nothing, fail.
TEST_F(PictureDb, PicturePathOnlyForPictureDatabases)
{
    CSelvoRecFilter reader;
    RecPictureSample sample;
    EXPECT_EQ(reader.FillBufferFromPicture(sample, 1), E_FAIL);
    EXPECT_EQ(reader.FetchPicture(1), E_FAIL);
    EXPECT_EQ(reader.SeekPicture(0, nullptr), E_FAIL);
}
