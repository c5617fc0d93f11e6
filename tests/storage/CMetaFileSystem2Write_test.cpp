// The sector write path: where sectors go, what a full buffer or a stop
// does to them, the ring wrapping over kept recordings, a crash while
// writing, and the Matroska writer's sector sink over a loop.
#include "base/CLCMD5.h"
#include "base/StringUtils.h"
#include "media/CLoopIOCallback.h"
#include "media/CSelvoRecFilter.h"
#include "storage/CLoopSectorSink.h"
#include "storage/CLoopFile2.h"
#include "storage/CMFCRecordings.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/LoopCutRequest.h"
#include "storage/CStoreFile.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/FaultVfs.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/storage/support/RunningLoop.h"
#include "tests/storage/ViewsTestUtil.h"
#include "tests/storage/support/WriteLoop.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr uint8_t kCompressionMpeg4 = 6;

// A file system whose worker never writes: it only waits to be stopped.
class CStalledFileSystem : public CMetaFileSystem2
{
public:
    int ProcessingLoop() override
    {
        const CEvent* events[] = {&m_worker.StopEvent(), &m_workerStop};
        CEvent::WaitAny(events, 2, -1);
        return 1;
    }
};

TEST(WriteSector, FirstSectorsOfAnEmptyLoop)
{
    WriteLoop loop(64);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    CMetaFileSystem2& fs = loop.Fs();
    const struct
    {
        const char* name;
        uint32_t oldest;
        uint32_t newest;
    } rows[] = {{"first write lands on sector 1", 1, 1}, {"second follows", 1, 2}, {"third follows", 1, 3}};
    uint32_t k = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto bytes = SectorPayload(k, loop.SectorSize());
        ASSERT_EQ(fs.WriteSector(bytes.data(), loop.TimeOf(k)), 0);
        ++k;
        uint32_t oldest = 0, newest = 0;
        fs.GetLoopCursor(oldest, newest);
        EXPECT_EQ(oldest, row.oldest);
        EXPECT_EQ(newest, row.newest);
        CSectorData data;
        CSectorRef ref;
        ASSERT_EQ(fs.GetSectorRecords(newest, &data, &ref), 0);
        EXPECT_TRUE(ref.IsInUse());
        EXPECT_EQ(uint16_t{ref.m_refCount}, 0);
        EXPECT_EQ(uint64_t{data.m_time}, loop.TimeOf(k - 1));
    }
}

TEST(WriteSector, RefusedAtOnceOnALoopOpenedReadOnly)
{
    WriteLoop loop(64, /*writable=*/false);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    const auto bytes = SectorPayload(0, loop.SectorSize());
    EXPECT_EQ(loop.Fs().WriteSector(bytes.data(), loop.TimeOf(0)), kStorageReadOnly);
    uint32_t oldest = 9, newest = 9;
    loop.Fs().GetLoopCursor(oldest, newest);
    EXPECT_EQ(oldest, 0u);
    EXPECT_EQ(newest, 0u);
    EXPECT_EQ(loop.Fs().GetState(), CMetaFileSystem2::kRunning);
}

TEST(WriteSector, NotRunningAnswersMinus15)
{
    CMetaFileSystem2 fs;
    std::vector<uint8_t> bytes(4096, 1);
    EXPECT_EQ(fs.WriteSector(bytes.data(), 1), kStorageNotRunning);
}

TEST(WriteSector, EverySectorButTheNewestKeptGivesMinus12)
{
    // One recording holds the whole ring, its last sector being the newest.
    WriteLoop loop(64, true,
                   [](LoopFixtureSpec& spec)
                   {
                       spec.firstSector = 1;
                       FixtureRecording r;
                       r.name = "Kept";
                       r.sectorCount = spec.sectorCount;
                       spec.recordings.push_back(r);
                   });
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    const auto bytes = SectorPayload(0, loop.SectorSize());
    EXPECT_EQ(loop.Fs().WriteSector(bytes.data(), loop.TimeOf(1000)), kStorageNoFreeSector);
}

TEST(WriteSector, TimeoutOfAFullBufferChangesNothingAndStopWritesWhatIsBuffered)
{
    SPtr<CMetaFileSystem2> stalled(new CStalledFileSystem());
    WriteLoop loop(64, true, nullptr, stalled);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    CMetaFileSystem2& fs = loop.Fs();
    ASSERT_EQ(fs.GetWriteBufferCapacity(), 3);
    fs.SetFlushWaitMs(1);
    for (uint32_t k = 0; k < 3; ++k)
    {
        const auto bytes = SectorPayload(k, loop.SectorSize());
        ASSERT_EQ(fs.WriteSector(bytes.data(), loop.TimeOf(k)), 0);
    }
    const auto fourth = SectorPayload(3, loop.SectorSize());
    EXPECT_EQ(fs.WriteSector(fourth.data(), loop.TimeOf(3)), kStorageNothingEvictable);
    EXPECT_TRUE(TestLog().Contains("Disk writing timeout"));
    uint32_t oldest = 0, newest = 0;
    fs.GetLoopCursor(oldest, newest);
    EXPECT_EQ(newest, 3u);
    CSectorRef ref;
    ASSERT_EQ(fs.GetSectorRecords(4, nullptr, &ref), 0);
    EXPECT_FALSE(ref.IsInUse()) << "no record may describe data that is not buffered";

    fs.Stop();
    for (uint32_t k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(DdSlice(loop.Dir() + "/loop.dat", loop.SectorSize(), k + 1, 1),
                  SectorPayload(k, loop.SectorSize()));
    }
    // The stopped loop opens again with the three sectors in it.
    CMetaFileSystem2 reopened;
    ASSERT_EQ(StartLoop(reopened, loop.Dir(), false), 0);
    reopened.GetLoopCursor(oldest, newest);
    EXPECT_EQ(oldest, 1u);
    EXPECT_EQ(newest, 3u);
    ASSERT_EQ(reopened.GetSectorRecords(3, nullptr, &ref), 0);
    EXPECT_TRUE(ref.IsInUse());
    reopened.Stop();
}

TEST(WriteSector, WrapsOverUnlockedRecordingWhenReclaiming)
{
    struct Row
    {
        const char* name;
        bool reclaim;
        bool locked;
        bool firstSurvives;
    };
    const Row rows[] = {
        {"reclaim deletes an unlocked recording", true, false, false},
        {"reclaim passes a locked recording over", true, true, true},
        {"without reclaim kept sectors are passed over", false, false, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        WriteLoop loop(32);
        ASSERT_TRUE(loop.Ok()) << loop.Error();
        CMetaFileSystem2& fs = loop.Fs();
        fs.SetReclaimOption(row.reclaim);
        for (uint32_t k = 0; k < 10; ++k)
            ASSERT_EQ(fs.WriteSector(SectorPayload(k, loop.SectorSize()).data(), loop.TimeOf(k)), 0);
        LoopCutRequest cut;
        cut.startTime = loop.TimeOf(0);
        cut.endTime = loop.TimeOf(9);
        cut.name = "First";
        cut.locked = row.locked;
        cut.force = 1;
        ASSERT_EQ(fs.CutLoop(cut), 0);
        // Twice round the ring.
        for (uint32_t k = 10; k < 70; ++k)
            ASSERT_EQ(fs.WriteSector(SectorPayload(k, loop.SectorSize()).data(), loop.TimeOf(k)), 0) << k;
        uint32_t id = 0;
        EXPECT_EQ(fs.GetFileIdByName("First", id) == 0, row.firstSurvives);
        uint32_t oldest = 0, newest = 0;
        fs.GetLoopCursor(oldest, newest);
        EXPECT_EQ((newest + 1) % 32, oldest) << "the ring is full";
        if (row.firstSurvives)
        {
            // The recording's sectors still hold its data.
            for (uint32_t s = 1; s <= 10; ++s)
            {
                CSectorRef ref;
                ASSERT_EQ(fs.GetSectorRecords(s, nullptr, &ref), 0);
                EXPECT_EQ(uint16_t{ref.m_refCount}, 1);
                EXPECT_FALSE(ref.IsInUse());
            }
        }
        fs.Stop();
        if (row.firstSurvives)
            for (uint32_t s = 1; s <= 10; ++s)
                EXPECT_EQ(DdSlice(loop.Dir() + "/loop.dat", loop.SectorSize(), s, 1),
                          SectorPayload(s - 1, loop.SectorSize()));
        const std::string rows_ =
            RunCommand("sqlite3 '" + loop.Dir() + "/fsdata.sdb' \"SELECT FILE_NAME FROM T_FILES;\"");
        EXPECT_EQ(rows_.find("First") != std::string::npos, row.firstSurvives) << rows_;
    }
}

// The recorded bytes of a clip cut into sectors by the Matroska writer's
// adapter, read back from the loop opened read-only, frame for frame.
TEST(LoopSectorSink, EncodedVideoReadsBackFrameForFrame)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_FALSE(LoopFixture::EncodedVideo().empty());
    WriteLoop loop(256);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    CMetaFileSystem2& fs = loop.Fs();
    std::vector<uint8_t> clip = LoopFixture::EncodedVideo();
    // Whole sectors: the writer keeps a partly filled one back.
    clip.resize((clip.size() + loop.SectorSize() - 1) / loop.SectorSize() * loop.SectorSize(), 0);
    ASSERT_LT(clip.size() / loop.SectorSize(), 250u);

    {
        // What a recorder's stream id says of MPEG-4 at 10 pictures per
        // second; the recording reader takes its decoder from it.
        CSectorData stream;
        stream.m_streamId[4] = kCompressionMpeg4;
        stream.m_streamId[6] = 10;
        fs.SetCurrentStream(stream);
        CLoopSectorSink sink(loop.FsPtr());
        CLoopSectorWriter writer(&sink);
        // In uneven pieces, as a muxer hands them over.
        for (size_t at = 0; at < clip.size();)
        {
            const size_t piece = std::min<size_t>(1777, clip.size() - at);
            ASSERT_EQ(writer.Write(clip.data() + at, piece), static_cast<int64_t>(piece));
            at += piece;
        }
        EXPECT_EQ(writer.Pending(), 0u);
        // The loop's readers stop before the newest sector, the one a
        // recorder may still be filling: one more closes the clip.
        const std::vector<uint8_t> closing(loop.SectorSize(), 0);
        ASSERT_EQ(writer.Write(closing.data(), closing.size()), static_cast<int64_t>(closing.size()));
    }
    fs.Stop();

    CMetaFileSystem2 reader;
    ASSERT_EQ(StartLoop(reader, loop.Dir(), false), 0);
    std::vector<uint8_t> back;
    {
        CLoopFile2 stream;
        // The whole loop: the clip is all it holds.
        ASSERT_EQ(stream.Open(reader, loop.Spec().loopName, 0, 0, 0, 0), 0);
        std::vector<uint8_t> chunk(10000);
        for (;;)
        {
            uint32_t got = 0;
            ASSERT_GE(stream.Read(chunk.data(), static_cast<uint32_t>(chunk.size()), got, 0), 0);
            back.insert(back.end(), chunk.begin(), chunk.begin() + got);
            if (got < chunk.size())
                break;
        }
        stream.Close();
    }
    reader.Stop();
    ASSERT_EQ(back.size(), clip.size());
    EXPECT_TRUE(back == clip);

    TempDir out;
    WriteFileText(out.File("a.m4v"), std::string(clip.begin(), clip.end()));
    WriteFileText(out.File("b.m4v"), std::string(back.begin(), back.end()));
    const std::string probe = "ffprobe -v error -f m4v -show_entries packet=size,flags -show_data_hash MD5 "
                              "-of csv=p=0 -show_packets '";
    const std::string original = RunCommand(probe + out.File("a.m4v") + "'");
    const std::string readBack = RunCommand(probe + out.File("b.m4v") + "'");
    EXPECT_FALSE(original.empty());
    EXPECT_EQ(readBack, original);

    // Through the registry of open loops, which opens the loop read-only,
    // and the recording reader: every picture equals ffprobe's packet of
    // the clip, in order.
    std::vector<ReadPicture> pictures;
    {
        CSelvoRecFilter recording;
        recording.SetRecordingOpener(std::make_unique<CMFCRecordings>());
        ASSERT_EQ(recording.LoadFromPath(loop.Dir() + "\\" + loop.Spec().loopName), S_OK);
        pictures = ReadPictures(recording);
    }
    std::vector<std::string> delivered;
    for (const ReadPicture& picture : pictures)
        delivered.push_back(
            StringFormat("%zu,MD5:%s", picture.bytes.size(),
                         CLCMD5::DigestHex(picture.bytes.data(), picture.bytes.size()).c_str()));
    // ffprobe's last packet runs on to the end of the file: over the clip
    // without the zeros that fill its last sector, which are no part of the
    // last picture the reader delivers at the end of the loop's data.
    std::vector<uint8_t> unfilled = clip;
    while (!unfilled.empty() && unfilled.back() == 0)
        unfilled.pop_back();
    WriteFileText(out.File("c.m4v"), std::string(unfilled.begin(), unfilled.end()));
    std::vector<std::string> packets;
    std::istringstream lines(RunCommand("ffprobe -v error -f m4v -show_entries packet=size,data_hash "
                                        "-show_data_hash MD5 -of csv=p=0 '" +
                                        out.File("c.m4v") + "'"));
    for (std::string line; std::getline(lines, line);)
        packets.push_back(line);
    ASSERT_EQ(packets.size(), 30u) << "3 s at 10 pictures per second";
    EXPECT_EQ(delivered, packets);
}

// The control files the write path leaves equal the builder's for the
// same recording: its sectors written in order and then cut out.
TEST(WriteSector, ControlFilesEqualTheFixtureBuilders)
{
    const uint32_t kSectors = 40;
    WriteLoop written(128);
    ASSERT_TRUE(written.Ok()) << written.Error();
    LoopFixtureSpec expected = written.Spec();
    FixtureRecording r;
    r.name = "Clip";
    r.sectorCount = kSectors;
    expected.firstSector = 1;
    expected.recordings.push_back(r);
    expected.writeBreaks = false;
    expected.video = written.Spec().video;
    TempDir builderDir;
    ASSERT_EQ(LoopFixture::Build(builderDir.Path(), expected), "");

    CMetaFileSystem2& fs = written.Fs();
    CSectorData stream;
    for (int b = 0; b < 16; ++b)
        stream.m_streamId[b] = static_cast<uint8_t>(b < 4 ? (1 >> (8 * b)) : 0x51 + b);
    fs.SetCurrentStream(stream);
    const auto& payload = expected.recordings[0].payload;
    for (uint32_t k = 0; k < kSectors; ++k)
        ASSERT_EQ(fs.WriteSector(payload.data() + static_cast<size_t>(k) * written.SectorSize(),
                                 static_cast<uint64_t>(expected.firstTime + k * expected.timePerSector)),
                  0);
    LoopCutRequest cut;
    cut.startTime = static_cast<uint64_t>(expected.recordings[0].startTime);
    cut.endTime = static_cast<uint64_t>(expected.recordings[0].endTime);
    cut.name = "Clip";
    cut.force = 1;
    ASSERT_EQ(fs.CutLoop(cut), 0);
    fs.Stop();

    for (const char* file : {"loop.dat", "secdat.bin", "secref.bin", "loopcursor.par", "fs.par"})
    {
        SCOPED_TRACE(file);
        EXPECT_EQ(RunCommand(std::string("md5sum < '") + written.Dir() + "/" + file + "'"),
                  RunCommand(std::string("md5sum < '") + builderDir.Path() + "/" + file + "'"));
    }
    for (const char* sql :
         {"SELECT FILE_ID,FILE_NAME,FILE_DESC,FILE_LEN_SECT,START_TIME,END_TIME,CREATION_TIME,"
          "EXPIRATION_PERIOD,INDEX_TYPE,LOCKED FROM T_FILES WHERE FILE_NAME='Clip';",
          "SELECT * FROM T_CHAIN ORDER BY REC_ID,BLOCK_NO;"})
    {
        SCOPED_TRACE(sql);
        const std::string a = RunCommand("sqlite3 '" + written.Dir() + "/fsdata.sdb' \"" + sql + "\"");
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, RunCommand("sqlite3 '" + builderDir.Path() + "/fsdata.sdb' \"" + sql + "\""));
    }
}

// A writer killed in the middle leaves a loop that opens read-only and
// passes the consistency check, missing at most what was not flushed.
TEST(WriteSector, CrashWhileWritingLeavesAConsistentLoop)
{
    const struct
    {
        const char* name;
        uint32_t killAfter;
    } rows[] = {{"killed after one buffer", 4}, {"killed after the ring wrapped", 45}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        WriteLoop loop(32, true, nullptr, nullptr, /*start=*/false);
        ASSERT_TRUE(loop.Ok()) << loop.Error();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(ready[0]);
            SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
            fs->SetWriteBufferMiB(0); // three sectors: a flush every third write
            fs->SetWorkerIntervalSeconds(3600);
            if (StartLoop(*fs, loop.Dir(), true) != 0)
                _exit(2);
            for (uint32_t k = 0; k < row.killAfter; ++k)
                if (fs->WriteSector(SectorPayload(k, loop.SectorSize()).data(), loop.TimeOf(k)) != 0)
                    _exit(3);
            const char done = 'x';
            if (write(ready[1], &done, 1) != 1)
                _exit(4);
            for (;;)
                pause();
        }
        close(ready[1]);
        char got = 0;
        const bool signalled = read(ready[0], &got, 1) == 1;
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(signalled) << "the writer failed: " << WEXITSTATUS(status);

        CMetaFileSystem2 fs;
        ASSERT_EQ(StartLoop(fs, loop.Dir(), false), 0);
        EXPECT_EQ(fs.WasClosedCleanly(), 0);
        std::vector<std::string> report;
        EXPECT_EQ(fs.CheckFileSystem(report, false, false, false, nullptr), 0)
            << ::testing::PrintToString(report);
        uint32_t oldest = 0, newest = 0;
        fs.GetLoopCursor(oldest, newest);
        // Each sector the records describe as loop data holds its bytes.
        uint32_t described = 0;
        for (uint32_t s = 0; s < 32; ++s)
        {
            CSectorData data;
            CSectorRef ref;
            ASSERT_EQ(fs.GetSectorRecords(s, &data, &ref), 0);
            if (!ref.IsInUse())
                continue;
            ++described;
            const uint32_t k = static_cast<uint32_t>((data.m_time - loop.TimeOf(0)) / WriteLoop::kTimeStep);
            EXPECT_EQ(DdSlice(loop.Dir() + "/loop.dat", loop.SectorSize(), s, 1),
                      SectorPayload(k, loop.SectorSize()))
                << "sector " << s;
        }
        const uint32_t written = std::min<uint32_t>(row.killAfter, 31);
        EXPECT_GE(described + 3, written) << "more than the unflushed sectors are missing";
        fs.Stop();
    }
}
} // namespace

// The loop cursor only ever covers data the disk holds: when the sector
// store cannot be synchronised, it does not move on to the sectors just
// written.
TEST(WriteSectorFaults, TheCursorNeverReachesSectorsWhoseDataFailedToSync)
{
    const WriteLoop loop(12, true, nullptr, nullptr, /*start=*/false);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    uint32_t oldestBefore = 0, newestBefore = 0;
    {
        SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
        fs->SetWriteBufferMiB(0); // three sectors: a flush every third write
        fs->SetWorkerIntervalSeconds(3600);
        ASSERT_EQ(StartLoop(*fs, loop.Dir(), true), 0);
        fs->GetLoopCursor(oldestBefore, newestBefore);
        CStoreFaults::Arm(CStoreFaults::kSync, 1, /*persistent=*/true);
        for (uint32_t k = 0; k < 3; ++k)
            fs->WriteSector(SectorPayload(k, loop.SectorSize()).data(), loop.TimeOf(k));
        fs->Stop(); // writes what is buffered, then the cursor as it stands
        EXPECT_GT(CStoreFaults::Failed(), 0u);
        CStoreFaults::Disarm();
    }
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, loop.Dir(), false), 0);
    uint32_t oldest = 0, newest = 0;
    fs.GetLoopCursor(oldest, newest);
    EXPECT_EQ(oldest, oldestBefore);
    EXPECT_EQ(newest, newestBefore);
    fs.Stop();
}

// Passes that follow each other within a worker interval share a durable
// point: the first pass syncs the store, the record caches and the cursor;
// the next ones sync nothing until the interval passes, the batch fills or
// the loop stops, and the stopped loop's cursor covers every sector. The
// interval is longer than the machine has been up: the first pass is durable
// however long ago the steady clock started.
TEST(WriteSector, PassesWithinAnIntervalShareOneDurablePoint)
{
    const WriteLoop loop(12, true, nullptr, nullptr, /*start=*/false);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    uint64_t firstPass = 0, laterPasses = 0, stop = 0;
    {
        SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
        fs->SetWriteBufferMiB(0); // three sectors: the fourth write flushes
        fs->SetWorkerIntervalSeconds(1000000);
        // A writer waits for the worker's pass and its syncs, which a busy
        // disk may take seconds over: no time-out is judged here.
        fs->SetFlushWaitMs(120000);
        ASSERT_EQ(StartLoop(*fs, loop.Dir(), true), 0);
        CStoreFaults::Arm(CStoreFaults::kSync, 0); // counts only
        uint32_t k = 0;
        for (; k < 4; ++k) // the first pass runs while the fourth waits
            ASSERT_EQ(fs->WriteSector(SectorPayload(k, loop.SectorSize()).data(), loop.TimeOf(k)), 0);
        firstPass = CStoreFaults::Counted();
        for (; k < 10; ++k) // two more passes
            ASSERT_EQ(fs->WriteSector(SectorPayload(k, loop.SectorSize()).data(), loop.TimeOf(k)), 0);
        laterPasses = CStoreFaults::Counted() - firstPass;
        fs->Stop();
        stop = CStoreFaults::Counted() - firstPass - laterPasses;
        CStoreFaults::Disarm();
    }
    EXPECT_GE(firstPass, 2u); // the store and at least the cursor
    EXPECT_EQ(laterPasses, 0u);
    EXPECT_GE(stop, 2u);
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, loop.Dir(), false), 0);
    uint32_t oldest = 0, newest = 0;
    fs.GetLoopCursor(oldest, newest);
    EXPECT_EQ(oldest, 1u); // the first write lands on sector 1
    EXPECT_EQ(newest, 10u);
    fs.Stop();
}

// Failure paths by counting: the Nth read, write or sync of any file of the
// loop (sector store, control files, catalogue) fails, for N = 1, 2, ...
// until a run passes without one. Whatever the run made of the loop, it
// must open again and, once the repair its open mark asks for is done, its
// consistency check must find nothing wrong.
TEST(WriteSectorFaults, EveryFailingFileOperationLeavesALoopThatOpensAndChecksClean)
{
    FaultVfs vfs;
    constexpr uint32_t kSectors = 12;
    constexpr uint32_t kWritten = 18; // wraps the ring
    // The loop is built once; every run starts from a fresh copy of its files.
    const WriteLoop prepared(kSectors, true, nullptr, nullptr, /*start=*/false);
    ASSERT_TRUE(prepared.Ok()) << prepared.Error();
    for (uint64_t n = 1;; ++n)
    {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        TempDir dir;
        std::error_code copyError;
        std::filesystem::copy(prepared.Dir(), dir.Path(), std::filesystem::copy_options::recursive, copyError);
        ASSERT_FALSE(copyError) << copyError.message();
        CStoreFaults::Arm(CStoreFaults::kAll, n);
        {
            SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
            fs->SetWriteBufferMiB(0);
            fs->SetWorkerIntervalSeconds(3600);
            if (StartLoop(*fs, dir.Path(), true) == 0)
            {
                for (uint32_t k = 0; k < kWritten; ++k)
                {
                    const auto bytes = SectorPayload(k, prepared.SectorSize());
                    if (fs->WriteSector(bytes.data(), prepared.TimeOf(k)) != 0)
                        break;
                }
            }
            fs->Stop();
        }
        const bool failed = CStoreFaults::Failed() > 0;
        CStoreFaults::Disarm();

        // A loop left marked as not closed cleanly is checked and repaired
        // by its next open, as the registry does; one that claims a clean
        // close must be consistent as it is.
        SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
        ASSERT_EQ(StartLoop(*fs, dir.Path(), true), 0);
        std::vector<std::string> report;
        const int clean = fs->WasClosedCleanly();
        if (clean == 0)
            fs->CheckFileSystem(report, false, true, false, nullptr);
        std::string lines;
        EXPECT_EQ(fs->CheckFileSystem(report, false, false, true, nullptr), 0)
            << "closed cleanly " << clean << "\n"
            << (lines = std::accumulate(report.begin(), report.end(), std::string(),
                                        [](std::string all, const std::string& l) { return all + l + "\n"; }));
        uint32_t oldest = 0, newest = 0;
        fs->GetLoopCursor(oldest, newest);
        if (!failed)
        {
            EXPECT_EQ(newest, kWritten % kSectors);
            break;
        }
        fs->Stop();
    }
}
