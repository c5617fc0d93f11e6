// The EBML kinds' search for sync markers and their seek by time: the scan
// finds what a byte-by-byte search finds wherever its windows fall, and a
// reader that has learnt the file's sync points by earlier seeks and reads
// lands where a fresh reader lands and reads on exactly as one straight
// pass does.
#include "media/CEbmlClusterSource.h"
#include "media/CSelvoRecFilter.h"

#include "base/CSimpleFile.h"
#include "media/CFileAsyncReader.h"
#include "media/EbmlElements.h"
#include "media/RawRecordingInfo.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>

namespace
{
// The common part alone over a file, for its scan.
class ScanSource : public CEbmlClusterSource
{
public:
    explicit ScanSource(RecSourceState& state) : CEbmlClusterSource(state) {}
    HRESULT Open() override { return S_OK; }
    using CEbmlClusterSource::SyncScan;
};

// Positions of the sync markers of a file, by a plain search.
std::vector<int64_t> Markers(const std::vector<uint8_t>& bytes)
{
    std::vector<int64_t> found;
    for (size_t o = 0; o + sizeof kSyncMarker <= bytes.size(); ++o)
        if (std::memcmp(bytes.data() + o, kSyncMarker, sizeof kSyncMarker) == 0)
            found.push_back(static_cast<int64_t>(o));
    return found;
}

// Where the scan must leave the reader: the sync point of the first
// marker at or after `from` (forward), or of the last one ending at or
// before it (backward); -1 for none.
int64_t FirstMarkerFrom(const std::vector<int64_t>& markers, int64_t from)
{
    auto it = std::lower_bound(markers.begin(), markers.end(), from);
    return it == markers.end() ? -1 : std::max<int64_t>(0, *it - 3);
}

int64_t LastMarkerBefore(const std::vector<int64_t>& markers, int64_t before)
{
    auto it = std::upper_bound(markers.begin(), markers.end(), before - static_cast<int64_t>(sizeof kSyncMarker));
    return it == markers.begin() ? -1 : std::max<int64_t>(0, *std::prev(it) - 3);
}

struct ScanFile
{
    const char* m_name;
    size_t m_size;
    std::vector<size_t> m_markers; // where markers are put
};

std::vector<uint8_t> MakeScanFile(const ScanFile& f)
{
    std::vector<uint8_t> bytes(f.m_size);
    // Filler rich in the marker's first bytes, so that near misses abound.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i % 61 == 0 ? 0x20 : i % 61 == 1 ? 0x30 : i % 61 == 2 ? 0x40 : 0x41);
    // Element heads first: markers back to back keep their bytes.
    for (size_t at : f.m_markers)
        if (at >= 3)
        {
            bytes[at - 3] = 0x55;
            bytes[at - 2] = 0x55;
            bytes[at - 1] = 0x88;
        }
    for (size_t at : f.m_markers)
        std::memcpy(bytes.data() + at, kSyncMarker, sizeof kSyncMarker);
    return bytes;
}
} // namespace

TEST(EbmlSyncScan, FindsWhatAPlainSearchFinds)
{
    constexpr size_t kWindow = 65536;
    const ScanFile files[] = {
        {"no marker", 200000, {}},
        {"a file shorter than a marker", 5, {}},
        {"a sync element at the file's start", 5000, {3}},
        {"a marker at byte 1, its element cut off", 5000, {1}},
        {"a marker across the first window's end", 3 * kWindow, {kWindow - 4}},
        {"a marker ending at the first window's end", 3 * kWindow, {kWindow - 8}},
        {"a marker starting at the second window", 3 * kWindow, {kWindow, 2 * kWindow - 8}},
        {"a marker across a small window's end", 5000, {1020, 4000}},
        {"markers back to back", 9000, {100, 108, 116, 127}},
        {"a marker ending the file", 70000, {70000 - 8}},
        {"markers windows apart", 400000, {3, 150000, 300005, 400000 - 11}},
    };
    TempDir dir;
    for (const ScanFile& f : files)
    {
        SCOPED_TRACE(f.m_name);
        const std::vector<uint8_t> bytes = MakeScanFile(f);
        const std::vector<int64_t> markers = Markers(bytes);
        ASSERT_EQ(markers.size(), f.m_markers.size());
        const std::string path = dir.File("scan.bin");
        WriteFileBytes(path, bytes);
        const int64_t size = static_cast<int64_t>(bytes.size());
        std::vector<int64_t> starts = {0, 1, 2, 3, 4, size / 2, size - 8, size - 1, size};
        for (size_t at : f.m_markers)
            for (int64_t d = -12; d <= 12; ++d)
                starts.push_back(static_cast<int64_t>(at) + d);
        for (int64_t w : {int64_t(kWindow), 2 * int64_t(kWindow)})
            for (int64_t d = -9; d <= 9; ++d)
                starts.push_back(w + d);
        starts.erase(std::remove_if(starts.begin(), starts.end(), [&](int64_t s) { return s < 0 || s > size; }),
                     starts.end());

        RecSourceState state;
        auto file = std::make_unique<CSimpleFile>();
        ASSERT_TRUE(file->Open(path, CSimpleFile::modeRead));
        state.m_reader = std::make_unique<CFileAsyncReader>(std::move(file), false, 0);
        ScanSource source(state);
        // Twice over every start, so that the second round also answers
        // from what the first learnt.
        for (int round = 0; round < 2; ++round)
        {
            for (int64_t start : starts)
            {
                SCOPED_TRACE(testing::Message() << "round " << round << ", from " << start);
                const int64_t forward = FirstMarkerFrom(markers, start);
                const int64_t fallback = LastMarkerBefore(markers, size);
                const int64_t backward = LastMarkerBefore(markers, start);
                struct Mode
                {
                    const char* m_name;
                    bool m_forward;
                    bool m_forwardOnly;
                    int64_t m_expected;
                } modes[] = {
                    {"forward only", true, true, forward},
                    {"forward, else backward from the end", true, false, forward >= 0 ? forward : fallback},
                    {"backward", false, false, backward},
                };
                for (const Mode& m : modes)
                {
                    SCOPED_TRACE(m.m_name);
                    state.m_reader->Seek(start, 0);
                    const HRESULT r = source.SyncScan(m.m_forward, m.m_forwardOnly);
                    if (m.m_expected < 0)
                    {
                        EXPECT_EQ(r, S_FALSE);
                    }
                    else
                    {
                        EXPECT_EQ(r, S_OK);
                        EXPECT_EQ(state.m_reader->GetPosition(), m.m_expected);
                    }
                }
            }
        }
    }
}

namespace
{
// What a read delivers, with a digest of the bytes.
struct ReadFrame
{
    int64_t m_time = 0;
    uint32_t m_track = 0;
    uint32_t m_length = 0;
    uint64_t m_digest = 0;
    int m_kind = 0;
    bool operator==(const ReadFrame&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ReadFrame& f)
{
    return out << "{time " << f.m_time << ", track " << f.m_track << ", " << f.m_length << " bytes}";
}

std::vector<ReadFrame> ReadOn(CSelvoRecFilter& reader, size_t limit)
{
    std::vector<ReadFrame> frames;
    StreamFrame frame;
    EXPECT_EQ(frame.Alloc(100), S_OK);
    while (frames.size() < limit && reader.ReadNextFrame(frame, nullptr) == S_OK)
    {
        ReadFrame f;
        f.m_time = frame.m_time;
        f.m_track = frame.m_trackNumber;
        f.m_length = frame.m_length;
        f.m_kind = frame.m_frameKind;
        uint64_t h = 1469598103934665603ull;
        for (uint32_t i = 0; i < frame.m_length; ++i)
            h = (h ^ frame.m_data[i]) * 1099511628211ull;
        f.m_digest = h;
        frames.push_back(f);
    }
    frame.Free();
    return frames;
}

// The recordings the read tests go through, of `pictures` test pictures:
// MPEG-4 in Matroska (m_mkv; its bytes and sync markers), H.264 with
// B-pictures in Matroska with blocks at presentation times, the MPEG-4 one
// with a cluster in the middle wiped from its sync element to the next,
// and the MPEG-4 one as a simple EBML image.
struct ReadRecordings
{
    EncodedStream m_mpeg4;
    std::string m_mkv;
    std::vector<uint8_t> m_bytes;
    std::vector<int64_t> m_markers;
    std::string m_mkvB;
    std::string m_wiped;
    std::string m_simple;
};

void MakeReadRecordings(const TempDir& dir, int pictures, ReadRecordings* out)
{
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", pictures, 12, out->m_mpeg4));
    out->m_mkv = dir.File("mpeg4.mkv");
    ASSERT_TRUE(WriteMkvRecording(out->m_mkv, out->m_mpeg4, CodecMpeg4));
    out->m_bytes = ReadFileBytes(out->m_mkv);
    out->m_markers = Markers(out->m_bytes);
    ASSERT_GE(out->m_markers.size(), 4u);

    EncodedStream bPictures;
    ASSERT_TRUE(EncodeStream(dir.Path(), "libx264", "h264", pictures, 12, bPictures,
                             "-bf 2 -x264-params open-gop=0:b-adapt=0"));
    ASSERT_TRUE(StampPresentationTimes(dir.File("stream.h264"), "h264", bPictures));
    out->m_mkvB = dir.File("h264-b.mkv");
    ASSERT_TRUE(WriteMkvRecording(out->m_mkvB, bPictures, CodecH264));

    std::vector<uint8_t> wipedBytes = out->m_bytes;
    const size_t middle = out->m_markers.size() / 2;
    std::fill(wipedBytes.begin() + static_cast<ptrdiff_t>(out->m_markers[middle] - 3),
              wipedBytes.begin() + static_cast<ptrdiff_t>(out->m_markers[middle + 1] - 3), 0);
    out->m_wiped = dir.File("wiped.mkv");
    WriteFileBytes(out->m_wiped, wipedBytes);

    RawRecordingInfo raw;
    raw.m_name = L"Loop recording";
    raw.m_startTime = kTestStart;
    raw.m_endTime = kTestStart + pictures * kTestPeriod;
    raw.m_width = 176;
    raw.m_height = 144;
    raw.m_framePeriodMs = 40;
    raw.m_codecKind = CodecMpeg4;
    out->m_simple = dir.File("simple.ebml");
    ASSERT_TRUE(WriteSimpleEbmlImage(out->m_simple, out->m_mkv, raw));
}
} // namespace

// Seeks of a reader that knows the file's sync points from earlier seeks
// and reads land where a fresh reader's seek lands, and reading on gives
// a run of one straight pass: the same blocks at the same times.
TEST(EbmlSeek, LearntSyncPointsLandWhereAFreshSearchLands)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    constexpr int kPictures = 150;
    ReadRecordings recordings;
    ASSERT_NO_FATAL_FAILURE(MakeReadRecordings(dir, kPictures, &recordings));
    const std::vector<uint8_t>& bytes = recordings.m_bytes;
    const std::vector<int64_t>& markers = recordings.m_markers;
    ASSERT_GE(markers.size(), 6u);
    const std::string truncated = dir.File("truncated.mkv");
    WriteFileBytes(truncated,
                   std::vector<uint8_t>(bytes.begin(),
                                        bytes.begin() + (markers[markers.size() - 2] + markers.back()) / 2));

    struct Row
    {
        const char* m_name;
        const std::string* m_path;
    } rows[] = {
        {"MPEG-4", &recordings.m_mkv},
        {"H.264 with B-pictures, blocks at presentation times", &recordings.m_mkvB},
        {"truncated in its last cluster", &truncated},
        {"a cluster wiped", &recordings.m_wiped},
        {"simple EBML image", &recordings.m_simple},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CSelvoRecFilter straight;
        ASSERT_EQ(straight.LoadFromPath(*row.m_path), S_OK);
        const std::vector<ReadFrame> pass = ReadOn(straight, 100000);
        ASSERT_GE(pass.size(), 40u);

        std::vector<int64_t> targets = {kTestStart - 10000000, kTestStart + (kPictures + 25) * kTestPeriod};
        for (int i = 0; i < kPictures; i += 3)
        {
            targets.push_back(kTestStart + i * kTestPeriod);
            targets.push_back(kTestStart + i * kTestPeriod + kTestPeriod / 2);
        }
        std::shuffle(targets.begin(), targets.end(), std::mt19937(31));

        CSelvoRecFilter learnt;
        ASSERT_EQ(learnt.LoadFromPath(*row.m_path), S_OK);
        for (int64_t target : targets)
        {
            SCOPED_TRACE(testing::Message() << "target " << target - kTestStart);
            CSelvoRecFilter fresh;
            ASSERT_EQ(fresh.LoadFromPath(*row.m_path), S_OK);
            int64_t freshFound = 0, learntFound = 0;
            const HRESULT freshResult = fresh.SeekToTime(target, &freshFound);
            ASSERT_EQ(learnt.SeekToTime(target, &learntFound), freshResult);
            if (freshResult != S_OK)
                continue;
            EXPECT_EQ(learntFound, freshFound);
            // Reading on notes the clusters passed for the next seeks.
            const std::vector<ReadFrame> freshRun = ReadOn(fresh, 40);
            const std::vector<ReadFrame> learntRun = ReadOn(learnt, 40);
            EXPECT_EQ(learntRun, freshRun);
            ASSERT_FALSE(freshRun.empty());
            EXPECT_EQ(freshRun.front().m_time, freshFound);
            // A run of the straight pass.
            auto at = std::find(pass.begin(), pass.end(), freshRun.front());
            ASSERT_NE(at, pass.end());
            const size_t from = static_cast<size_t>(at - pass.begin());
            EXPECT_TRUE(std::equal(freshRun.begin(), freshRun.end(), pass.begin() + static_cast<ptrdiff_t>(from),
                                   pass.begin() + static_cast<ptrdiff_t>(std::min(pass.size(), from + freshRun.size()))));
        }
    }
}

namespace
{
uint64_t Digest(const uint8_t* data, uint32_t length)
{
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < length; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// A picture of a shared read, held as the exporter holds it.
struct HeldPicture
{
    ReadFrame m_read;
    const uint8_t* m_data = nullptr;
    RecLentBytes m_lent;
};
} // namespace

// Shared reads (the exporters' reads, which may lend the cluster's bytes
// instead of copying them) deliver what copying reads deliver, and bytes
// held across later reads stay as they were while the reader goes on
// through further clusters: every picture held to the end, so that the
// reader never finds a buffer free to reuse; none held, as the export
// reads; and the latest few held while the reader reuses the buffers let
// go, as the export writes.
TEST(EbmlSharedRead, LentPicturesEqualCopiesAndStayWhileHeld)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    constexpr int kPictures = 100;
    ReadRecordings recordings;
    ASSERT_NO_FATAL_FAILURE(MakeReadRecordings(dir, kPictures, &recordings));
    const std::string encrypted = dir.File("encrypted.mkv");
    ASSERT_TRUE(WriteMkvRecording(encrypted, recordings.m_mpeg4, CodecMpeg4, "gate"));

    struct Row
    {
        const char* m_name;
        const std::string* m_path;
        const char* m_password;
        bool m_lends; // the reader lends its bytes rather than copying them
    } rows[] = {
        {"MPEG-4", &recordings.m_mkv, "", true},
        {"H.264 with B-pictures", &recordings.m_mkvB, "", true},
        {"a cluster wiped", &recordings.m_wiped, "", true},
        {"simple EBML image", &recordings.m_simple, "", true},
        {"encrypted: decrypted copies", &encrypted, "gate", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CSelvoRecFilter copying;
        copying.SetPassword(row.m_password);
        ASSERT_EQ(copying.LoadFromPath(*row.m_path), S_OK);
        const std::vector<ReadFrame> copies = ReadOn(copying, 100000);
        ASSERT_GE(copies.size(), 40u);

        struct Holding
        {
            const char* m_name;
            size_t m_pictures; // the latest pictures held
        } holdings[] = {
            {"every picture held to the end", SIZE_MAX},
            {"each picture let go at the next read", 0},
            {"the latest 30 pictures held, as a writer holds them", 30},
        };
        for (const Holding& holding : holdings)
        {
            SCOPED_TRACE(holding.m_name);
            CSelvoRecFilter sharing;
            sharing.SetPassword(row.m_password);
            ASSERT_EQ(sharing.LoadFromPath(*row.m_path), S_OK);
            StreamFrame buffer;
            ASSERT_EQ(buffer.Alloc(100), S_OK);
            std::deque<HeldPicture> held;
            std::vector<ReadFrame> shared;
            StreamFrame picture;
            RecLentBytes lent;
            while (sharing.ReadNextFrameShared(buffer, picture, lent, nullptr) == S_OK)
            {
                HeldPicture h;
                h.m_read.m_time = picture.m_time;
                h.m_read.m_track = picture.m_trackNumber;
                h.m_read.m_length = picture.m_length;
                h.m_read.m_kind = picture.m_frameKind;
                h.m_read.m_digest = Digest(picture.m_data, picture.m_length);
                h.m_data = picture.m_data;
                EXPECT_EQ(lent != nullptr, row.m_lends);
                EXPECT_EQ(picture.m_data == buffer.m_data, !row.m_lends);
                shared.push_back(h.m_read);
                if (holding.m_pictures > 0 && lent)
                {
                    h.m_lent = lent;
                    held.push_back(h);
                }
                if (held.size() > holding.m_pictures)
                {
                    const HeldPicture& oldest = held.front();
                    ASSERT_EQ(Digest(oldest.m_data, oldest.m_read.m_length), oldest.m_read.m_digest) << oldest.m_read;
                    held.pop_front();
                }
                lent.reset();
            }
            EXPECT_EQ(shared, copies);
            for (const HeldPicture& h : held)
                ASSERT_EQ(Digest(h.m_data, h.m_read.m_length), h.m_read.m_digest) << h.m_read;
            buffer.Free();
        }
    }
}
