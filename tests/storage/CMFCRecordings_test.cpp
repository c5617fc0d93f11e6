// Tests of the registry of open loops: opening recordings by
// "loop directory\name" (with and without a time window) through the
// recording reader, plain files, failures, the purge of idle loops while a
// view is open, and independent registries.
#include "storage/CMFCRecordings.h"

#include "base/LCTime.h"
#include "media/CSelvoRecFilter.h"
#include "storage/CMFCRECLoopFile.h"
#include "storage/CMetaFileSystem2.h"
#include "tests/storage/ViewsTestUtil.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
// Builds loop folders on disk and opens them through CMFCRecordings, which starts a loop on first
// use, counts its uses and hands out views or plain files. LoopDir prepares a folder but starts
// nothing, since starting is the registry's part. An open view holds one use of its loop, as does
// an OpenLoop call until its ReleaseLoop; a loop without uses stays registered until a purge finds
// it idle for long enough. Other tests put a registry inside the recording reader, or check how a
// name is split into folder and recording.
constexpr uint8_t kCompressionMpeg4 = 6;

class LoopDir
{
public:
    LoopDir() : m_spec(LoopFixture::Standard())
    {
        if (m_spec.video.empty())
            return;
        m_ok = LoopFixture::Build(m_dir.Path(), m_spec).empty() &&
               SetStreamCodes(m_dir.Path(), m_spec, kCompressionMpeg4, 10);
    }
    bool Ok() const { return m_ok; }
    const std::string& Dir() const { return m_dir.Path(); }
    LoopFixtureSpec& Spec() { return m_spec; }
    // The backslash is part of the registry's naming, not a path separator of the disk, and
    // SplitLoopRecordingName looks for it. The index is not checked.
    std::string Name(size_t r) const { return m_dir.Path() + "\\" + m_spec.recordings[r].name; }

private:
    TempDir m_dir;
    LoopFixtureSpec m_spec;
    bool m_ok = false;
};

#define REQUIRE_LOOP(loop) QB_REQUIRE((loop).Ok(), "the fixture loop, whose video ffmpeg makes")

// The reader's own registry, so that the reader owns what it opened.
std::unique_ptr<CSelvoRecFilter> ReaderOver(const std::string& name)
{
    auto reader = std::make_unique<CSelvoRecFilter>();
    // The opener has to be in place before LoadFromPath, because the name contains a backslash
    // form that is no path on disk. If loading fails, the reader and its registry are destroyed
    // together.
    reader->SetRecordingOpener(std::make_unique<CMFCRecordings>());
    if (reader->LoadFromPath(name) != S_OK)
        return nullptr;
    return reader;
}

struct WindowCase
{
    const char* label;
    uint32_t fromSector; // window start as a sector of the recording; UINT32_MAX: none
    uint32_t toSector;   // window end; UINT32_MAX: none
};

TEST(CMFCRecordings, EveryRecordingReadsThroughTheReaderWithAndWithoutTimes)
{
    LoopDir loop;
    REQUIRE_LOOP(loop);
    // Bounds are sectors counted from the recording's start and become times below: with one
    // second per sector, 10 and 30 would give a window from 10 s to 30 s into the recording.
    const WindowCase cases[] = {
        {"whole recording", UINT32_MAX, UINT32_MAX},
        {"start and end", 10, 30},
        {"start only", 20, UINT32_MAX},
        {"end only", UINT32_MAX, 25},
    };
    for (size_t r = 0; r < loop.Spec().recordings.size(); ++r)
        for (const WindowCase& c : cases)
        {
            const FixtureRecording& rec = loop.Spec().recordings[r];
            SCOPED_TRACE(rec.name + ": " + c.label);
            std::optional<int64_t> start, end;
            // Whole seconds: the registry passes seconds to the views.
            if (c.fromSector != UINT32_MAX)
                start = rec.startTime + c.fromSector * loop.Spec().timePerSector;
            if (c.toSector != UINT32_MAX)
                end = rec.startTime + c.toSector * loop.Spec().timePerSector;

            // Declared before the file, so the view is destroyed first and can still give its use
            // of the loop back.
            CMFCRecordings registry;
            std::unique_ptr<CSimpleFile> file = registry.OpenRecording(loop.Name(r), start, end);
            ASSERT_NE(file, nullptr);
            // The stream code 6 set by LoopDir leads to this kind of view; a loop with the
            // Matroska code gets the simple EBML view instead.
            auto* view = dynamic_cast<CMFCRECLoopFile*>(file.get());
            ASSERT_NE(view, nullptr) << "an elementary stream opens as a .rec image";
            EXPECT_EQ(file->GetFilePath(), loop.Name(r));
            const ByteVector image = ReadAll(*file);
            ASSERT_EQ(static_cast<int64_t>(image.size()), file->GetLength());
            const int64_t first = RecGetI64(image.data() + kRecHdrStartTime);
            const int64_t last = RecGetI64(image.data() + kRecHdrEndTime);
            // The start may come out up to one second early, 10000000 units of 100 ns, because the
            // fraction of a second is dropped on the way to the view. Without a start the header
            // must hold the recording's own.
            if (start)
                EXPECT_GE(first, *start - 10000000);
            else
                EXPECT_EQ(first, rec.startTime);
            // The end gets one sector's time of slack, so that the record reaching across the
            // bound may be included.
            if (end)
                EXPECT_LE(last, *end + loop.Spec().timePerSector);
            else
                EXPECT_EQ(last, rec.endTime);

            CSelvoRecFilter reader;
            auto copy = std::make_unique<CMFCRecordings>();
            reader.SetRecordingOpener(std::move(copy));
            ASSERT_EQ(reader.LoadFromPath(loop.Name(r)), S_OK);
            // The reader was given a bare name without times and reads the whole recording, so its
            // pictures are compared once per recording, in the case without a window.
            if (start || end)
                continue;
            const std::vector<ReadPicture> pictures = ReadPictures(reader);
            ASSERT_GT(pictures.size(), 10u);
            EXPECT_TRUE(PicturesInOrder(pictures, rec.payload));
            EXPECT_GE(pictures.front().time, rec.startTime);
            // Pictures of the last record are timed on from its sector's time.
            EXPECT_LE(pictures.back().time, rec.endTime + 10000000);
        }
}

// Times are passed on as whole seconds; a window that starts and ends
// within the same second still opens, holding that second.
TEST(CMFCRecordings, AWindowInsideOneSecondOpens)
{
    LoopDir loop;
    REQUIRE_LOOP(loop);
    const FixtureRecording& rec = loop.Spec().recordings[1];
    // The first full second after the recording's start. The window then runs from 0.1 s to 0.4 s
    // inside it, and both bounds fall to the same whole second. A view refuses equal bounds, so
    // opening works only if the registry passes on a later end.
    const int64_t second = (rec.startTime / 10000000 + 1) * 10000000;
    const int64_t start = second + 1000000;
    const int64_t end = start + 3000000;
    ASSERT_LT(end, rec.endTime);
    CMFCRecordings registry;
    std::unique_ptr<CSimpleFile> file = registry.OpenRecording(loop.Name(1), start, end);
    ASSERT_NE(file, nullptr);
    const ByteVector image = ReadAll(*file);
    // The end time is an 8-byte field, so the image must reach past it before it is read.
    ASSERT_GE(image.size(), static_cast<size_t>(kRecHdrEndTime + 8));
    EXPECT_LE(RecGetI64(image.data() + kRecHdrStartTime), start);
    EXPECT_GE(RecGetI64(image.data() + kRecHdrEndTime), end - loop.Spec().timePerSector);
}

TEST(CMFCRecordings, ReaderInstalledByFactoryReadsTheWindow)
{
    LoopDir loop;
    REQUIRE_LOOP(loop);
    SetRecordingOpenerFactory([] { return std::make_unique<CMFCRecordings>(); });
    std::unique_ptr<CSelvoRecFilter> reader = ReaderOver(loop.Name(1));
    // Taken back before the first assertion: a failed ASSERT leaves the test at once, and the
    // factory would stay set for the tests that follow.
    SetRecordingOpenerFactory(nullptr);
    ASSERT_NE(reader, nullptr);
    const std::vector<ReadPicture> pictures = ReadPictures(*reader);
    ASSERT_FALSE(pictures.empty());
    EXPECT_TRUE(PicturesInOrder(pictures, loop.Spec().recordings[1].payload));
}

TEST(CMFCRecordings, PlainFilesAndFailures)
{
    LoopDir loop;
    REQUIRE_LOOP(loop);
    TempDir clips;
    const ByteVector content = {1, 2, 3, 4, 5};
    PutFile(clips.File("a.mkv"), content);
    CMFCRecordings registry;
    // The second path names an existing file, but its folder holds no loop and the backslash does
    // not separate folders on this disk, so nothing opens. The last one reaches a real loop and
    // fails at the recording's name.
    struct Case
    {
        const char* label;
        std::string path;
        bool opens;
    } cases[] = {
        {"plain file", clips.File("a.mkv"), true},
        {"plain file named with a backslash", clips.Path() + "\\a.mkv", false},
        {"missing file", clips.File("none.mkv"), false},
        {"unknown name inside a loop", loop.Dir() + "\\no such recording", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::unique_ptr<CSimpleFile> file = registry.OpenRecording(c.path, std::nullopt, std::nullopt);
        ASSERT_EQ(file != nullptr, c.opens);
        if (file)
        {
            // A plain file must not be wrapped in a loop view; its bytes come through as they are.
            EXPECT_EQ(dynamic_cast<CMFCLoopFileBase*>(file.get()), nullptr);
            EXPECT_EQ(ReadAll(*file), content);
        }
    }
    // The failed name inside the loop gave its use back.
    EXPECT_EQ(registry.GetUseCount(loop.Dir()), 0);
}

TEST(CMFCRecordings, SameFolderSharesOneLoop)
{
    LoopDir loop;
    REQUIRE_LOOP(loop);
    CMFCRecordings registry;
    SPtr<CMetaFileSystem2> a = registry.OpenLoop(loop.Dir());
    // A trailing slash must lead to the same entry; otherwise one folder would be run by two file
    // systems.
    SPtr<CMetaFileSystem2> b = registry.OpenLoop(loop.Dir() + "/");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(registry.GetUseCount(loop.Dir()), 2);
    // ReleaseLoop returns the uses that remain, or -1 for a file system the registry does not
    // know. The count is kept apart from the smart pointers: a and b still hold the object when it
    // reaches 0.
    EXPECT_EQ(registry.ReleaseLoop(a.Get()), 1);
    EXPECT_EQ(registry.ReleaseLoop(b.Get()), 0);
    CMetaFileSystem2 stranger;
    EXPECT_EQ(registry.ReleaseLoop(&stranger), -1);
    // Releasing the last use does not close the loop, which stays registered for the next open.
    EXPECT_EQ(registry.GetLoopCount(), 1u);
}

TEST(CMFCRecordings, PurgeKeepsLoopsUnderOpenViews)
{
    LoopDir loop;
    REQUIRE_LOOP(loop);
    uint32_t now = 0xFFFFFF00u; // the tick wraps during the test
    CMFCRecordings registry;
    // The lambda refers to the local variable, so the test moves time by changing it. The variable
    // is declared before the registry and outlives it.
    registry.SetTickSource([&now] { return now; });
    registry.SetIdleTimeMs(1000);

    std::unique_ptr<CSimpleFile> view = registry.OpenRecording(loop.Name(0), std::nullopt, std::nullopt);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(registry.GetUseCount(loop.Dir()), 1);
    // 0xFFFFFF00 + 100000 wraps to 99744. Elapsed time must be taken as an unsigned difference,
    // which still gives 100000. That is a hundred times the idle limit, yet the open view keeps
    // the loop.
    now += 100000;
    registry.PurgeIdleLoops();
    ASSERT_EQ(registry.GetLoopCount(), 1u);
    view->Seek(0, CSimpleFile::begin);
    EXPECT_EQ(ReadAll(*view).size(), static_cast<size_t>(view->GetLength()));

    // Idle time counts from this release, not from the opening: otherwise the first step below
    // would already remove the loop.
    view.reset();
    EXPECT_EQ(registry.GetUseCount(loop.Dir()), 0);
    struct Step
    {
        const char* label;
        uint32_t advance;
        size_t loopsAfter;
    } steps[] = {{"at the idle time", 1000, 1}, {"one tick later", 1, 0}};
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.label);
        now += s.advance;
        registry.PurgeIdleLoops();
        EXPECT_EQ(registry.GetLoopCount(), s.loopsAfter);
    }
}

TEST(CMFCRecordings, TwoRegistriesOpenTheSameLoopIndependently)
{
    LoopDir loop;
    REQUIRE_LOOP(loop);
    // Held by pointer so that it can be destroyed in the middle of the test, while the second
    // registry lives on.
    auto first = std::make_unique<CMFCRecordings>();
    CMFCRecordings second;
    std::unique_ptr<CSimpleFile> a = first->OpenRecording(loop.Name(2), std::nullopt, std::nullopt);
    std::unique_ptr<CSimpleFile> b = second.OpenRecording(loop.Name(2), std::nullopt, std::nullopt);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Takes a second use in each registry just to compare the file systems; both uses are given
    // back by ReleaseLoop.
    SPtr<CMetaFileSystem2> fa = first->OpenLoop(loop.Dir());
    SPtr<CMetaFileSystem2> fb = second.OpenLoop(loop.Dir());
    EXPECT_NE(fa.Get(), fb.Get());
    first->ReleaseLoop(fa.Get());
    const ByteVector fromA = ReadAll(*a);
    // The view goes before its registry, which is destroyed next. What it read was kept, as the
    // yardstick for the surviving view.
    a.reset();
    first.reset(); // stops its loop; the other registry's stays
    EXPECT_EQ(ReadAll(*b), fromA);
    second.ReleaseLoop(fb.Get());
}
} // namespace

// "loop directory\recording" splits at its last backslash only when what
// comes before it is a loop directory.
TEST(CMFCRecordings, SplitsLoopRecordingNames)
{
    TempDir dir;
    const std::string loop = dir.File("loop");
    std::filesystem::create_directory(loop);
    // The presence of loop.dat marks a folder as a loop, and one byte is enough here. The
    // temporary stream closes at the end of the statement, so the file is complete before the
    // first split.
    std::ofstream(loop + "/loop.dat").put('x');
    std::filesystem::create_directory(dir.File("plain"));
    // For "loop\a\b" the last backslash leaves "loop\a", which is no loop folder, and no earlier
    // backslash is tried. An empty recording name still splits, so callers have to deal with it.
    const struct
    {
        const char* name;
        std::string input;
        bool split;
        std::string folder, recording;
    } rows[] = {
        {"recording in a loop", loop + "\\Hall (1)", true, loop, "Hall (1)"},
        {"last backslash splits", loop + "\\a\\b", false, "", ""},
        {"tag name with hashes", loop + "\\7_TAG#1#2#5", true, loop, "7_TAG#1#2#5"},
        {"empty recording name", loop + "\\", true, loop, ""},
        {"folder without loop.dat", dir.File("plain") + "\\a", false, "", ""},
        {"disk path", dir.File("plain/a.rec"), false, "", ""},
        {"leading backslash", "\\a", false, "", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Preset so that a refused split can be seen to leave both outputs untouched.
        std::string folder = "unchanged", recording = "unchanged";
        EXPECT_EQ(CMFCRecordings::SplitLoopRecordingName(row.input, &folder, &recording), row.split);
        EXPECT_EQ(folder, row.split ? row.folder : "unchanged");
        EXPECT_EQ(recording, row.split ? row.recording : "unchanged");
    }
}
