// The DVD export engine end to end: recordings made by ffmpeg and our
// writers become a DVD-Video folder, an ISO image and a disc image written
// through libburn's stdio: drive, read back by lsdvd, libdvdread, ffprobe,
// isoinfo and udfinfo.
#include "export/DVDExport.h"
#include "export/DiscBurner.h"
#include "export/DVDSimpleWriter.h"
#include "media/StreamFrame.h"
#include "tests/export/DvdTestUtil.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <csignal>
#include <sys/resource.h>

namespace
{
// The menus are drawn with Qt's painter and fonts: one QGuiApplication on
// the offscreen platform for the whole program.
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The last argument 0 keeps a platform that is already set in the environment, so another
        // one can be chosen from outside.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    // The application is ended here, while Qt can still shut down in order, and not during the
    // destruction of static objects.
    void TearDown() override { m_app.reset(); }

private:
    // QGuiApplication keeps references to argc and argv instead of copying them, so they are
    // members that live as long as the application. They are declared before m_app and are
    // therefore destroyed after it.
    int m_argc = 1;
    char m_name[16] = "dvd_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};
// Runs during static initialisation, so the environment is registered before the tests start.
// gtest owns the object and deletes it; the pointer only gives the call a place to stand.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Records the progress and wakes the test when the export has finished.
class Listener : public DvdExportListener
{
public:
    void OnBurnStart() override
    {
        std::scoped_lock lock(m_lock);
        ++m_burnStarts;
    }
    // Phase 1 carries the recording's index and the overall fraction, and phase 3 is the end of
    // the export. The calls may come from another thread than the test's, so the fields change
    // under the lock.
    void OnProgress(int phase, int index, double overall, double) override
    {
        std::scoped_lock lock(m_lock);
        m_phases.push_back(phase);
        if (phase == 1)
            m_lastIndex = index;
        if (phase == 1)
        {
            // The tolerance forgives rounding in the sum of the shares, not a real step back.
            EXPECT_GE(overall, m_overall - 1e-9) << "the overall fraction never goes back";
            m_overall = overall;
        }
        if (phase == 3)
        {
            m_finished = true;
            m_done.notify_all();
        }
    }
    // Generous bound: only a hung export reaches it.
    bool WaitFinished()
    {
        std::unique_lock lock(m_lock);
        return m_done.wait_for(lock, std::chrono::minutes(10), [&] { return m_finished; });
    }

    // Guards the fields below while the export runs. The tests read them without it once
    // Stop(true) has returned.
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::vector<int> m_phases;
    // Stays at -1 when no phase 1 report came, which the refused inputs rely on to show that
    // nothing was transcoded.
    int m_lastIndex = -1;
    int m_burnStarts = 0;
    double m_overall = 0;
};

// The listener is set before Start so that no report is lost, even from an export that fails at
// once. The error text is read last, after Stop(true); an empty text means success.
std::string RunExport(DVDExport& engine, const DvdExportSettings& settings, Listener& listener)
{
    EXPECT_TRUE(engine.Prepare(settings));
    engine.SetListener(&listener);
    EXPECT_TRUE(engine.Start());
    EXPECT_TRUE(listener.WaitFinished()) << "the export did not finish";
    engine.Stop(true);
    return engine.GetErrorText();
}

// Takes a DVD folder as well as an image file, since lsdvd reads both. The error output is joined
// in so that a failure shows lsdvd's own words.
std::string Lsdvd(const std::string& target)
{
    int status = -1;
    const std::string text = RunCommand("lsdvd -x '" + target + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    return text;
}

// Searches for the pattern anywhere in the text; a caller that wants it at the beginning adds the
// ^ itself.
bool Has(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex(pattern));
}

class DvdExportTest : public ::testing::Test
{
protected:
    void SetUp() override { QB_REQUIRE_TOOLS("ffmpeg", "ffprobe"); }

    // The name serves as the file's name and as the name stored in the recording, so two
    // recordings in one test need different names. The compression value must fit the encoder: the
    // tests pass 6 with mpeg4 and 3 with mpeg1video.
    std::string MakeRec(const char* name, const char* encoder, const char* format, int compression,
                        const std::string& extra = "", int frames = 50)
    {
        EncodedStream stream;
        EXPECT_TRUE(EncodeStream(m_dir.Path(), encoder, format, frames, 12, stream, extra));
        RecImageSpec spec;
        spec.m_options.m_generation = 2;
        spec.m_options.m_payloadKiB = 8;
        spec.m_options.m_name = name;
        spec.m_compression = compression;
        const std::string path = m_dir.File(std::string(name) + ".rec");
        EXPECT_TRUE(WriteRecImage(path, spec, stream));
        return path;
    }

    // The codec constant must agree with the encoder and the format, because it is handed to the
    // Matroska writer apart from the stream. The defaults agree on H.264.
    std::string MakeMkv(const char* name, const char* encoder = "libx264", const char* format = "h264",
                        int32_t codec = CodecH264, const std::string& extra = "", int frames = 50)
    {
        EncodedStream stream;
        EXPECT_TRUE(EncodeStream(m_dir.Path(), encoder, format, frames, 12, stream, extra));
        const std::string path = m_dir.File(std::string(name) + ".mkv");
        EXPECT_TRUE(WriteMkvRecording(path, stream, codec));
        return path;
    }

    // Gives an export that only makes the folder; menu, intro and burning are switched on by the
    // tests that need them. Descriptions count from 1, so files[0] becomes "Camera 1".
    DvdExportSettings Settings(const std::vector<std::string>& files, const std::string& folder)
    {
        DvdExportSettings s;
        s.m_folder = folder;
        s.m_createFiles = 1;
        s.m_menuFrames = 1;
        for (size_t i = 0; i < files.size(); ++i)
        {
            DvdExportFileEntry e;
            e.m_path = files[i];
            e.m_description = "Camera " + std::to_string(i + 1);
            s.m_files.push_back(e);
        }
        return s;
    }

    TempDir m_dir;
};

TEST_F(DvdExportTest, ThreeRecordingsMakeADiscWithAMenu)
{
    QB_REQUIRE_TOOLS("lsdvd");
    // Three codings in two containers, so the pictures of one title come from different decoders.
    const std::vector<std::string> files = {MakeRec("gate", "mpeg4", "m4v", 6), MakeMkv("yard"),
                                            MakeRec("hall", "mpeg1video", "mpeg1video", 3)};
    const std::string out = m_dir.File("disc");
    DvdExportSettings settings = Settings(files, out);
    settings.m_createMenu = 1;
    DVDExport engine;
    Listener listener;
    ASSERT_EQ(RunExport(engine, settings, listener), "");
    // Indexes count from 0, so 2 is the third recording.
    EXPECT_EQ(listener.m_lastIndex, 2);
    EXPECT_EQ(listener.m_phases.back(), 3);
    // 176 x 144 inputs snap to 704 x 576: PAL.
    EXPECT_EQ(engine.TargetWidth(), 704);
    EXPECT_EQ(engine.TargetHeight(), 576);

    const std::string listing = Lsdvd(out);
    SCOPED_TRACE(listing);
    EXPECT_TRUE(Has(listing, "Title: 01, Length: [0-9:.]+ Chapters: 03"));
    EXPECT_TRUE(Has(listing, "Format: PAL, Aspect ratio: 4/3, Width: 704, Height: 576"));
    // The deeper look at the structures is an extra: without the reader the test still stands on
    // lsdvd and ffprobe.
    if (HaveDvdRead())
    {
        const SDvdRead r = ReadDvd(out);
        EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
        EXPECT_EQ(r.titles, 1);
        EXPECT_EQ(r.chapters, 3);
        ASSERT_EQ(r.buttonRects.size(), 1u) << "one menu page";
        EXPECT_EQ(r.buttonRects[0].size(), 3u) << "a button per chapter";
    }
    const std::string vob = out + "/VIDEO_TS/VTS_01_1.VOB";
    const auto streams = Probe(vob, "stream", "-select_streams v:0");
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].at("codec_name"), "mpeg2video");
    EXPECT_EQ(streams[0].at("width"), "704");
    EXPECT_EQ(streams[0].at("height"), "576");
    EXPECT_EQ(streams[0].at("r_frame_rate"), "25/1");
    const auto frames = Probe(vob, "frame", "-select_streams v:0");
    // Whole recordings: every picture of each, 50 a recording.
    EXPECT_EQ(frames.size(), 150u);
    // Without B-pictures the order in which pictures are stored is also the order in which they
    // are shown.
    for (const auto& f : frames)
        EXPECT_NE(f.at("pict_type"), "B");

    // The menu's first picture against our own rendering of it.
    const std::string menuPng = m_dir.File("menu.png"), ourPng = m_dir.File("ours.png");
    // The file with number 0 holds the menu of the title set; the recordings start in number 1.
    ASSERT_TRUE(RunFfmpeg("-i '" + out + "/VIDEO_TS/VTS_01_0.VOB' -frames:v 1 '" + menuPng + "'"));
    ASSERT_TRUE(engine.RenderMenuPicture(1, 0, false).save(QString::fromStdString(ourPng)));
    // ffmpeg writes the psnr summary to its error output, hence the 2>&1.
    const std::string psnr = RunCommand("ffmpeg -nostdin -hide_banner -i '" + menuPng + "' -i '" + ourPng +
                                        "' -lavfi psnr -f null - 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(psnr, m, std::regex("average:([0-9.]+|inf)"))) << psnr;
    // Identical pictures give "inf", which is counted as 99. The bound of 30 dB allows for what
    // MPEG-2 coding loses but not for a different picture.
    EXPECT_GE(m[1] == "inf" ? 99.0 : std::stod(m[1]), 30.0);
}

// Pictures that differ only in their brightness, rising with each one, go
// through B-pictures (stored out of display order) and the transcode: the
// DVD must show them in display order, one each.
TEST_F(DvdExportTest, BPicturesComeOutInDisplayOrder)
{
    constexpr int kFrames = 24;
    // Brightness runs from 40 to 40 + 23 * 7 = 201 over the 24 pictures, so no value is clipped
    // and each picture has its own.
    const std::string rising = "-bf 2 -vf format=yuv420p,geq=lum='40+N*7':cb=128:cr=128";
    // Matroska blocks carry one time each, in decode order.
    struct Case
    {
        const char* name;
        const char* encoder;
        const char* format;
        int32_t codec;
        const char* extra;
    };
    // The extra text is appended to the options above and so begins with a space. For x264,
    // b-adapt=0 places B-pictures by a fixed pattern; left to choose, the encoder might use none
    // for such plain pictures.
    const Case cases[] = {{"mpeg4", "mpeg4", "m4v", CodecMpeg4, ""},
                          {"mpeg2", "mpeg2video", "mpeg2video", CodecMpeg2, ""},
                          {"h264", "libx264", "h264", CodecH264, " -x264-params open-gop=0:b-adapt=0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string rec = MakeMkv(c.name, c.encoder, c.format, c.codec, rising + c.extra, kFrames);
        // Looks at the raw stream that lies beside the recording, to make sure that the case
        // really tests reordering.
        const auto source = Probe(rec.substr(0, rec.rfind('/')) + "/stream." + c.format, "frame");
        ASSERT_TRUE(std::any_of(source.begin(), source.end(), [](const auto& f) { return f.at("pict_type") == "B"; }))
            << "the source has B-pictures";
        const std::string out = m_dir.File(std::string("disc-") + c.name);
        DVDExport engine;
        Listener listener;
        ASSERT_EQ(RunExport(engine, Settings({rec}, out), listener), "");
        // Each output picture's mean brightness, one byte each.
        int status = -1;
        // Each picture is scaled to a single grey pixel, so the output's length is the number of
        // pictures. The error output is not joined in, as its text would mix with the bytes.
        const std::string means =
            RunCommand("ffmpeg -nostdin -v error -i '" + out + "/VIDEO_TS/VTS_01_1.VOB' -map 0:v:0 "
                       "-vf scale=1:1,format=gray -f rawvideo -", &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(means.size(), static_cast<size_t>(kFrames)) << "every picture of the recording";
        std::string trace;
        for (unsigned char m : means)
            trace += std::to_string(m) + " ";
        SCOPED_TRACE(trace);
        // Neighbours differ by 7 levels, so a rise of more than 4 leaves room for coding loss,
        // while a repeated or swapped picture fails. The casts matter above 127: where char is
        // signed, 201 would be read as -55.
        for (size_t i = 1; i < means.size(); ++i)
            EXPECT_GT(static_cast<unsigned char>(means[i]), static_cast<unsigned char>(means[i - 1]) + 4)
                << "picture " << i;
    }
}

// The picture numbers of a file whose pictures carry a counter in their
// brightness: the left half shows the number modulo 25, the right half the
// number divided by 25, 7 levels a step from 40.
const char* const kCounterPictures =
    "-vf format=yuv420p,geq=lum='if(lt(X\\,W/2)\\,40+mod(N\\,25)*7\\,40+trunc(N/25)*7)':cb=128:cr=128";

// Averages each quarter of the picture to one pixel and uses the upper two. Picture 128 has 128
// mod 25 = 3 on the left, level 61, and 128 / 25 = 5 on the right, level 75; read back, 3 + 25 * 5
// = 128. The input options go before -i, for a raw stream whose format must be named. A failed
// ffmpeg gives an empty list, so callers check for that.
std::vector<int> PictureNumbers(const std::string& path, const std::string& input = "")
{
    int status = -1;
    const std::string halves = RunCommand("ffmpeg -nostdin -v error " + input + " -i '" + path +
                                              "' -map 0:v:0 -vf scale=2:2:flags=area,format=yuv420p -f rawvideo -",
                                          &status);
    std::vector<int> numbers;
    if (status != 0)
        return numbers;
    // Rounding to the nearest step absorbs a coding error of up to 3 levels either way.
    const auto step = [](unsigned char v) { return static_cast<int>(std::lround((v - 40) / 7.0)); };
    // Each picture: four bytes of luma, a byte of each chroma.
    for (size_t i = 0; i + 6 <= halves.size(); i += 6)
        numbers.push_back(step(static_cast<unsigned char>(halves[i])) +
                          25 * step(static_cast<unsigned char>(halves[i + 1])));
    return numbers;
}

// A chapter's pictures go from the key picture at or before its start
// through the picture at its end, in order, one each; a whole recording
// gives every picture. ".rec" images whose records cut groups.
TEST_F(DvdExportTest, ChaptersStartOnAKeyPictureAndEndAtTheEnd)
{
    constexpr int kFrames = 150;
    struct Case
    {
        const char* name;
        int group;
        const char* extra;
    };
    const Case cases[] = {{"b-pictures", 12, " -bf 2"}, {"group-30", 30, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", kFrames, c.group, stream,
                                 std::string(kCounterPictures) + c.extra));
        const std::string es = m_dir.File(std::string(c.name) + ".m4v");
        WriteFileBytes(es, stream.m_bytes);
        // Confirms that the source itself decodes to all 150 pictures, so that a later gap can be
        // blamed on the export.
        ASSERT_EQ(PictureNumbers(es, "-f m4v").size(), static_cast<size_t>(kFrames));
        RecImageSpec spec;
        spec.m_options.m_generation = 2;
        // Smaller than the 8 of the other recordings, so the groups are cut over more records.
        spec.m_options.m_payloadKiB = 2;
        spec.m_compression = 6;
        const std::string rec = m_dir.File(std::string(c.name) + ".rec");
        ASSERT_TRUE(WriteRecImage(rec, spec, stream));
        // The source's key pictures in display order (they keep their order).
        const auto frames = Probe(es, "frame", "-f m4v");
        // ffprobe lists frames in display order, so the index found here is the number that the
        // picture shows.
        std::vector<int> keys;
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i].at("key_frame") == "1")
                keys.push_back(static_cast<int>(i));
        struct Range
        {
            int from, to; // picture indexes; -1 the whole recording
        };
        // Neither end of the second range is a multiple of 12 or 30. With key pictures at 0, 30,
        // 60 and 90, a start at 75 has to fall back to 60.
        for (const Range r : {Range{-1, -1}, Range{75, 128}})
        {
            SCOPED_TRACE(r.from);
            DvdExportSettings settings = Settings({rec}, m_dir.File(std::string(c.name) + std::to_string(r.from)));
            // Picture indexes become times by counting periods from kTestStart; the whole
            // recording is asked for with an end of -1.
            if (r.from >= 0)
            {
                settings.m_files[0].m_start = kTestStart + r.from * kTestPeriod;
                settings.m_files[0].m_end = kTestStart + r.to * kTestPeriod;
            }
            else
                settings.m_files[0].m_end = -1;
            DVDExport engine;
            Listener listener;
            ASSERT_EQ(RunExport(engine, settings, listener), "");
            const std::string vob = settings.m_folder + "/VIDEO_TS/VTS_01_1.VOB";
            // At this log level ffmpeg prints nothing but errors, so an empty output means that
            // the disc's video decodes without complaint.
            EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + vob + "' -map 0:v:0 -f null - 2>&1"), "");
            const std::vector<int> numbers = PictureNumbers(vob);
            ASSERT_FALSE(numbers.empty());
            std::string trace;
            for (int n : numbers)
                trace += std::to_string(n) + " ";
            SCOPED_TRACE(trace);
            // A step of exactly 1 rules out dropped, repeated and swapped pictures in a single
            // check.
            for (size_t i = 1; i < numbers.size(); ++i)
                EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "picture " << i;
            if (r.from < 0)
            {
                EXPECT_EQ(numbers.front(), 0);
                EXPECT_EQ(numbers.size(), static_cast<size_t>(kFrames)) << "every picture";
                continue;
            }
            // Counts the key pictures up to the start in decode order. As they keep their order
            // when shown, the n-th one here is keys[n - 1]: with keys at 0, 30 and 60 up to
            // picture 75 the count is 3, and keys[2] is 60.
            int keysBefore = 0;
            for (int i = 0; i <= r.from; ++i)
                keysBefore += stream.m_pictures[static_cast<size_t>(i)].m_key ? 1 : 0;
            ASSERT_GT(keysBefore, 0);
            EXPECT_EQ(numbers.front(), keys[static_cast<size_t>(keysBefore - 1)]) << "the key picture at or before A";
            // The last picture shown of those up to the end (decode order)
            // and the B-pictures right behind them, which show before it.
            std::vector<int> displayOf(frames.size(), -1);
            std::vector<bool> isB(frames.size(), false);
            // Maps each picture's place in decode order to its place on screen. Pictures stored as
            // I P B B are shown as I B B P, so displayOf becomes 0, 3, 1, 2.
            for (size_t i = 0; i < frames.size(); ++i)
            {
                const size_t coded = std::stoul(frames[i].at("coded_picture_number"));
                ASSERT_LT(coded, frames.size());
                displayOf[coded] = static_cast<int>(i);
                isB[coded] = frames[i].at("pict_type") == "B";
            }
            // For the stored order I P B B and an end at the P, place 1, this moves on to place 3.
            // The largest of 0, 3, 1, 2 is then 3: the P itself is the last one shown.
            size_t end = static_cast<size_t>(r.to);
            while (end + 1 < isB.size() && isB[end + 1])
                ++end;
            const int last = *std::max_element(displayOf.begin(), displayOf.begin() + static_cast<long>(end) + 1);
            EXPECT_EQ(numbers.back(), last) << "the picture shown at the end";
            // Without B-pictures both orders are the same, so the last picture is exactly the one
            // asked for.
            if (std::string(c.extra).empty())
                EXPECT_EQ(numbers.back(), r.to);
        }
    }
}

// The share of a chapter done follows its pictures: reported at every
// picture here, it rises from near 0 to near 1 in small steps.
TEST_F(DvdExportTest, ProgressFollowsTheChapter)
{
    const std::string rec = MakeRec("gate", "mpeg4", "m4v", 6, "", 100);
    DvdExportSettings settings = Settings({rec}, m_dir.File("progress"));
    DVDExport engine;
    // An interval of 0 switches off the thinning of reports; with 100 pictures each one should
    // then add about 0.01.
    engine.SetProgressInterval(std::chrono::milliseconds(0));
    class Items : public Listener
    {
    public:
        void OnProgress(int phase, int index, double overall, double item) override
        {
            if (phase == 1)
            {
                // The lock must be given up before the base class is called, since that takes the
                // same mutex, which is not recursive. Hence the block that ends before the call.
                std::scoped_lock lock(m_lock);
                m_items.push_back(item);
            }
            Listener::OnProgress(phase, index, overall, item);
        }
        std::vector<double> m_items;
    } listener;
    ASSERT_EQ(RunExport(engine, settings, listener), "");
    const std::vector<double>& items = listener.m_items;
    // Asserted first because items[1] and items.back() are read below.
    ASSERT_GE(items.size(), 90u);
    EXPECT_LT(items[1], 0.05);
    EXPECT_GT(items.back(), 0.95);
    for (size_t i = 1; i < items.size(); ++i)
    {
        EXPECT_GE(items[i], items[i - 1]) << i;
        // 0.05 is five pictures of the 100, so the share may not stand still and then jump.
        EXPECT_LE(items[i] - items[i - 1], 0.05) << i;
    }
}

// A cancel while the transcoding is held for the operator's question
// ends the export, and leaves nothing: not the folder it made, and no file
// outside it (the process's current folder included).
TEST_F(DvdExportTest, CancelWhilePausedLeavesNothingBehind)
{
    const std::string rec = MakeRec("gate", "mpeg4", "m4v", 6, "", 100);
    const std::string work = m_dir.File("work");
    // An empty folder that becomes the current one during the export, so a file written under a
    // relative name is noticed.
    ASSERT_TRUE(std::filesystem::create_directory(work));
    const std::string target = m_dir.File("cancelled/disc");
    DvdExportSettings settings = Settings({rec}, target);
    settings.m_createMenu = 1;
    DVDExport engine;
    engine.SetProgressInterval(std::chrono::milliseconds(0));
    // Holds the export from inside a report, so the pause falls in the middle of a chapter instead
    // of at a moment left to chance.
    class Pauser : public Listener
    {
    public:
        explicit Pauser(DVDExport& engine) : m_engine(engine) {}
        void OnProgress(int phase, int index, double overall, double item) override
        {
            // At 0.2 about 20 of the 100 pictures are done. The flag limits this to one pause, as
            // the reports after it would meet the same condition.
            if (phase == 1 && item > 0.2 && !m_pausedOnce)
            {
                m_pausedOnce = true;
                // Called from within the export's own report, so Pause has to return and not wait
                // for the export to stand still: the lines after it wake the test.
                m_engine.Pause(true);
                // The wake shares the condition variable with the finish; the predicates of the
                // two waits tell them apart. The lock ends with this block because the base class
                // takes it again.
                std::scoped_lock lock(m_lock);
                m_paused = true;
                m_done.notify_all();
            }
            Listener::OnProgress(phase, index, overall, item);
        }
        bool WaitPaused()
        {
            std::unique_lock lock(m_lock);
            return m_done.wait_for(lock, std::chrono::minutes(10), [&] { return m_paused; });
        }
        DVDExport& m_engine;
        bool m_pausedOnce = false; // the worker's
        bool m_paused = false;     // guarded by m_lock
    } listener(engine);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(work);
    ASSERT_TRUE(engine.Prepare(settings));
    engine.SetListener(&listener);
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(listener.WaitPaused());
    // Stops without lifting the pause first. The finish must still be reported, so the wait below
    // also shows that a held export wakes up for a cancel.
    engine.Stop(false);
    EXPECT_TRUE(listener.WaitFinished()) << "a paused export ends when stopped";
    engine.Stop(true);
    // The current folder belongs to the whole process, so it is put back before the checks and
    // before the temporary folder is removed.
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(work)) << "nothing written into the current folder";
    EXPECT_FALSE(std::filesystem::exists(target)) << "the folder the export made is gone";
}

TEST_F(DvdExportTest, AviIntroChapterLeadsToTheMenu)
{
    QB_REQUIRE_TOOLS("lsdvd");
    // The intro is an AVI of MPEG-4 pictures at 10 per second: its pictures
    // are read from the file's bytes and brought to 25 per second.
    const std::string intro = m_dir.File("intro.avi");
    ASSERT_TRUE(RunFfmpeg(
        "-f lavfi -i testsrc=size=352x288:rate=10 -frames:v 20 -c:v mpeg4 -vtag DX50 -bf 0 '" + intro + "'"));
    const std::string out = m_dir.File("intro");
    DvdExportSettings settings = Settings({MakeRec("gate", "mpeg4", "m4v", 6)}, out);
    settings.m_createMenu = 1;
    settings.m_createIntro = 1;
    settings.m_introFile = intro;
    DVDExport engine;
    Listener listener;
    ASSERT_EQ(RunExport(engine, settings, listener), "");
    // The intro takes chapter 0 in front of the single recording, which makes two.
    ASSERT_EQ(engine.Chapters().size(), 2u);
    EXPECT_EQ(engine.Chapters()[0].m_description, "Copyright");
    const std::string listing = Lsdvd(out);
    EXPECT_TRUE(Has(listing, "Title: 01, Length: [0-9:.]+ Chapters: 02")) << listing;
    if (HaveDvdRead())
    {
        const SDvdRead r = ReadDvd(out);
        EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
        ASSERT_EQ(r.titleCells.size(), 2u);
        EXPECT_EQ(r.titleCells[0].cellCommand, 1) << "the intro leads to the menu";
        const std::vector<uint8_t> toMenu = {0x30, 0x06, 0x00, 0x01, 0x01, 0x83, 0x00, 0x00};
        EXPECT_NE(std::vector<uint8_t>(r.firstPlay, r.firstPlay + 8), toMenu)
            << "the disc starts with the intro";
    }
    // Two seconds at 10 per second become about 50 pictures at 25.
    const std::string vob = out + "/VIDEO_TS/VTS_01_1.VOB";
    const auto frames = Probe(vob, "frame", "-select_streams v:0");
    // The intro and the recording each give about 50 pictures; the bounds of 46 and 40 leave some
    // slack for the change of rate and the joins.
    EXPECT_GE(frames.size(), 46u + 40u);
}

TEST_F(DvdExportTest, IsoImageOfTheFolder)
{
    QB_REQUIRE_TOOLS("genisoimage", "isoinfo", "lsdvd");
    const std::string out = m_dir.File("iso");
    DvdExportSettings settings = Settings({MakeRec("gate", "mpeg4", "m4v", 6)}, out);
    settings.m_burn = 1;
    settings.m_burnLabel = "GATE_2012";
    DVDExport engine;
    std::vector<std::string> burners;
    ASSERT_TRUE(engine.ListBurners(burners));
    ASSERT_EQ(burners.back(), "ISO image file");
    // The image file is the last entry of the list, behind whatever drives the machine has, so its
    // index is found by counting from the end.
    settings.m_burnerIndex = static_cast<int>(burners.size()) - 1;
    Listener listener;
    ASSERT_EQ(RunExport(engine, settings, listener), "");
    EXPECT_EQ(listener.m_burnStarts, 1);
    // The image's path is derived from the export folder, so the test asks the burner for it and
    // does not build the name itself.
    const std::string iso = DiscBurner::IsoPathFor(out);
    ASSERT_TRUE(std::filesystem::exists(iso));
    const std::string info = RunCommand("isoinfo -d -i '" + iso + "' 2>&1");
    EXPECT_TRUE(Has(info, "Volume id: GATE_2012")) << info;
    // The UDF label is checked where udfinfo is installed; the ISO 9660 label above is checked in
    // any case.
    if (HaveOracle("udfinfo"))
    {
        const std::string udf = RunCommand("udfinfo '" + iso + "' 2>&1");
        EXPECT_TRUE(Has(udf, "label=GATE_2012")) << udf;
    }
    EXPECT_TRUE(Has(Lsdvd(iso), "Title: 01, Length: [0-9:.]+ Chapters: 01"));
}

TEST_F(DvdExportTest, BurnsToALibburnStdioDrive)
{
    QB_REQUIRE_TOOLS("genisoimage", "lsdvd");
    const std::string image = m_dir.File("disc.img");
    // The extra drives are static state shared by the whole program, so they are cleared again
    // below.
    DiscBurner::SetExtraDrives({"stdio:" + image});
    const std::string out = m_dir.File("burn");
    DvdExportSettings settings = Settings({MakeRec("gate", "mpeg4", "m4v", 6)}, out);
    settings.m_burn = 1;
    settings.m_burnLabel = "BURNT";
    DVDExport engine;
    std::vector<std::string> burners;
    ASSERT_TRUE(engine.ListBurners(burners));
    // Looked up by name, because the drives of the machine decide its place in the list.
    const auto at = std::find(burners.begin(), burners.end(), "stdio:" + image);
    ASSERT_NE(at, burners.end());
    settings.m_burnerIndex = static_cast<int>(at - burners.begin());
    int64_t freeBytes = 0;
    EXPECT_TRUE(engine.CheckBurner(settings.m_burnerIndex, freeBytes)) << engine.GetErrorText();
    EXPECT_GT(freeBytes, 0);
    Listener listener;
    const std::string error = RunExport(engine, settings, listener);
    // Cleared before the assertion: a fatal failure returns at once and would leave the drive in
    // the list for later tests.
    DiscBurner::SetExtraDrives({});
    ASSERT_EQ(error, "");
    EXPECT_TRUE(Has(Lsdvd(image), "Title: 01, Length: [0-9:.]+ Chapters: 01"));
}

// The image is made in a private folder beside the export folder: a link
// planted at the name the shared temporary folder once held is not
// followed, nothing is left behind, and a disc file that cannot be read
// fails the image instead of falling out of it.
TEST_F(DvdExportTest, ImagesAreMadePrivatelyAndWhole)
{
    QB_REQUIRE_TOOLS("genisoimage");
    const std::string folder = m_dir.File("disc");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    {
        // The writer has its own block, so its files are finished and closed before an image is
        // made from them.
        DVDSimpleWriter w;
        ASSERT_EQ(w.Create(folder, 720, 576), kDvdNoError);
        ASSERT_GT(w.BeginChapter(), 0);
        ASSERT_EQ(FeedSynthetic(w, 24, 3000), 0);
        ASSERT_EQ(w.Finish(), kDvdNoError);
    }
    const std::string shared = m_dir.File("tmp");
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    const std::string victim = m_dir.File("victim");
    WriteFileText(victim, "evidence");
    // The link carries this process's id and leads to a file with known content. Anything written
    // through it would replace "evidence", which is read back after each burn.
    std::filesystem::create_symlink(victim, shared + "/qb-dvd-" + std::to_string(getpid()) + ".iso");
    const char* oldTmp = getenv("TMPDIR");
    // The text is copied before setenv, which may invalidate the pointer; the pointer itself is
    // later only tested for null.
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", shared.c_str(), 1);
    const std::string image = m_dir.File("drive.img");
    DiscBurner::SetExtraDrives({"stdio:" + image});
    // Sorted because a directory iterator promises no order, and two listings are compared as a
    // whole.
    const auto listing = [&]
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    struct Case
    {
        const char* name;
        bool brokenFile;
        bool ok;
    };
    // The whole disc goes first. The second case adds a link that leads nowhere: the folder lists
    // it, but opening it fails, even for root, whom permission bits would not stop.
    for (const Case c : {Case{"whole", false, true}, Case{"a disc file cannot be read", true, false}})
    {
        SCOPED_TRACE(c.name);
        const std::string broken = folder + "/VIDEO_TS/VTS_01_2.VOB";
        if (c.brokenFile)
            std::filesystem::create_symlink(m_dir.File("nowhere"), broken);
        // Starts each case without the previous image; a name that does not exist is no error for
        // remove.
        std::filesystem::remove(image);
        const auto before = listing();
        DiscBurner burner;
        ASSERT_EQ(burner.Init(nullptr), 1);
        std::string name;
        int drive = -1;
        // Runs until GetDriveName refuses the index, so the number of drives need not be known.
        for (int i = 0; burner.GetDriveName(i, name); ++i)
            if (name == "stdio:" + image)
                drive = i;
        ASSERT_GE(drive, 0);
        ASSERT_TRUE(burner.SelectDrive(drive));
        BurnJob job;
        job.m_sources = {folder};
        job.m_volumeName = "PRIVATE";
        EXPECT_EQ(burner.Burn(job), c.ok) << burner.GetErrorText();
        auto after = listing();
        // The image itself is the one file that may appear or change, so it is taken out of both
        // listings before they are compared.
        after.erase(std::remove(after.begin(), after.end(), "drive.img"), after.end());
        auto expected = before;
        expected.erase(std::remove(expected.begin(), expected.end(), "drive.img"), expected.end());
        EXPECT_EQ(after, expected) << "nothing left beside the folder";
        EXPECT_EQ(ReadFileText(victim), "evidence");
        // The single entry is the planted link itself.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 1)
            << "nothing written to the shared temporary folder";
        if (c.brokenFile)
            std::filesystem::remove(broken);
    }
    DiscBurner::SetExtraDrives({});
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(DvdExportTest, FailedBurnFailsTheExport)
{
    // A drive that cannot be grabbed: the burn's result decides, whatever
    // text came with it.
    DiscBurner::SetExtraDrives({"stdio:/nonexistent-folder/disc.img"});
    const std::string out = m_dir.File("fail");
    DvdExportSettings settings = Settings({MakeRec("gate", "mpeg4", "m4v", 6)}, out);
    settings.m_burn = 1;
    DVDExport engine;
    std::vector<std::string> burners;
    ASSERT_TRUE(engine.ListBurners(burners));
    // The last entry is the ISO image file, so the one before it is the extra drive set above.
    settings.m_burnerIndex = static_cast<int>(burners.size()) - 2;
    Listener listener;
    // The folder itself can be made here, so the error has to come from the burn alone.
    const std::string error = RunExport(engine, settings, listener);
    DiscBurner::SetExtraDrives({});
    EXPECT_TRUE(Has(error, "^Burning failed: ")) << error;
}

// Whatever is wrong with the input, the export has to end through the listener with a message, and
// without a folder or a transcoded picture.
TEST_F(DvdExportTest, RefusedInputsEndTheExportWithAMessage)
{
    // An AVI whose stream header says 0 pictures per second.
    const std::string avi = m_dir.File("zero.avi");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 10 -c:v mpeg4 -vtag DX50 '" +
                          avi + "'"));
    std::vector<uint8_t> bytes = ReadFileBytes(avi);
    uint32_t rate = 0, scale = 0;
    ASSERT_TRUE(ReadAviVideoRate(bytes.data(), bytes.size(), rate, scale));
    // Confirms that the rate was 25 and could be read before it is overwritten, so the refusal
    // below comes from the zero.
    ASSERT_EQ(rate, 25u);
    // Finds the video stream's header: "strh", four bytes of size, then the header, which begins
    // with "vids". The rate lies 24 bytes into the header, so it covers i + 32 to i + 35, which
    // the bound of i + 40 keeps inside the file.
    for (size_t i = 0; i + 40 < bytes.size(); ++i)
    {
        if (std::memcmp(&bytes[i], "strh", 4) == 0 && std::memcmp(&bytes[i + 8], "vids", 4) == 0)
        {
            std::memset(&bytes[i + 8 + 24], 0, 4);
            break;
        }
    }
    WriteFileBytes(avi, bytes);
    const std::string good = MakeRec("gate", "mpeg4", "m4v", 6);

    struct Case
    {
        const char* name;
        std::vector<std::string> files;
        std::string message;
        bool prepared = true;
        int64_t bitRate = 0;  // the settings' when 0
        bool wholeText = true; // else the message begins the text
    };
    // The missing recording is the third, with good ones before it, so the files must be checked
    // before the first is transcoded. For the size, 100 Gbit/s over 2 seconds are 25 GB, against
    // at most 1 GB for each of nine title files.
    const Case cases[] = {
        {"EmptyList", {}, "There are no recordings to export.", false},
        {"AviRateZero", {avi}, "Unsupported video coding in avi file :" + avi},
        {"ThirdOfFiveMissing",
         {good, good, m_dir.File("missing.rec"), good, good},
         "Cannot open file :" + m_dir.File("missing.rec")},
        // DVD-Video allows 99 chapters (programs) to a title.
        {"HundredRecordings",
         std::vector<std::string>(100, good),
         "A DVD-Video disc holds at most 99 chapters: export at most 99 recordings at once.",
         false},
        // Two seconds at 100 Gbit/s: far more than nine title files hold.
        {"TooLargeForADisc",
         {good},
         "The recordings do not fit on one DVD-Video disc (",
         true,
         100000000000,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = m_dir.File(std::string("out_") + c.name);
        DvdExportSettings settings = Settings(c.files, out);
        if (c.bitRate)
            settings.m_bitRate = c.bitRate;
        DVDExport engine;
        Listener listener;
        // Prepare answers false for the empty list and for 100 recordings, yet Start still
        // succeeds and the finish is reported. A caller therefore gets the message by the same
        // path as for the other failures.
        const bool prepared = engine.Prepare(settings);
        EXPECT_EQ(prepared, c.prepared);
        engine.SetListener(&listener);
        ASSERT_TRUE(engine.Start());
        ASSERT_TRUE(listener.WaitFinished());
        engine.Stop(true);
        if (c.wholeText)
            EXPECT_EQ(engine.GetErrorText(), c.message);
        else
            EXPECT_EQ(engine.GetErrorText().substr(0, c.message.size()), c.message);
        EXPECT_EQ(listener.m_lastIndex, -1) << "nothing was transcoded";
        EXPECT_FALSE(std::filesystem::exists(out)) << "no folder is made";
    }
}

// A disc that cannot be written says why after the message: here the
// process may write no file beyond 200 kB, as on a full disk.
TEST_F(DvdExportTest, WriteFailureTellsItsReason)
{
    // Made before the limit is set, because the limit also holds for the programs this process
    // starts.
    const std::string rec = MakeRec("gate", "mpeg4", "m4v", 6);
    const std::string out = m_dir.File("full");
    DVDExport engine;
    Listener listener;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process. Once it is ignored, the write returns with EFBIG
    // and the export can report it.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered; the hard one stays, so the old value can be put back without
    // privileges.
    small.rlim_cur = 200000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string text = RunExport(engine, Settings({rec}, out), listener);
    // Limit and handler are restored before the first check, as a fatal failure would otherwise
    // leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    // The message of the step that failed, then the reason.
    const std::string reason = std::string("\r\nDVDSimpleWriter:failed to create VOB: ") + std::strerror(EFBIG);
    // Keeps the subtraction below from wrapping round when the text is shorter than the expected
    // reason.
    ASSERT_GT(text.size(), reason.size());
    EXPECT_EQ(text.substr(text.size() - reason.size()), reason) << text;
    // The reason starts with "\r\n", so its line feed lies one character in. Finding the first
    // line feed there means that the text before it is a single line.
    EXPECT_EQ(text.find('\n'), text.size() - reason.size() + 1) << "one message before the reason";
    EXPECT_FALSE(std::filesystem::exists(out)) << "the folder the export made is gone";
}

TEST(DvdExportLayoutTest, SnapDvdResolution)
{
    struct Case
    {
        int w, h, W, H;
    };
    // In this table heights of 144, 288, 576 and 600 go to 576, and 480, 720 and 1080 go to 480.
    // Widths of 176, 352 and 704 give 704, the others 720.
    const Case cases[] = {{720, 576, 720, 576},   {352, 288, 704, 576},  {704, 480, 704, 480},
                          {640, 480, 720, 480},   {1280, 720, 720, 480}, {176, 144, 704, 576},
                          {1920, 1080, 720, 480}, {800, 600, 720, 576}};
    for (const Case& c : cases)
    {
        int w = c.w, h = c.h;
        // Works in place on both values, so copies are passed and the case keeps its input for the
        // messages.
        SnapDvdResolution(w, h);
        EXPECT_EQ(w, c.W) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.H) << c.w << "x" << c.h;
    }
}

TEST(DvdExportLayoutTest, LongMenusGetPagesWithArrows)
{
    DVDExport engine;
    DvdExportSettings settings;
    // The folder and the files do not exist: Prepare accepts the list without opening anything,
    // and the layout needs just the descriptions.
    settings.m_folder = "/unused";
    for (int i = 0; i < 20; ++i)
        settings.m_files.push_back(
            DvdExportFileEntry{"/x" + std::to_string(i), "", "Item " + std::to_string(i)});
    ASSERT_TRUE(engine.Prepare(settings));
    const std::vector<DvdMenuLayout> pages = engine.LayoutMenu(720, 576);
    ASSERT_GT(pages.size(), 1u);
    size_t items = 0;
    for (size_t p = 0; p < pages.size(); ++p)
    {
        SCOPED_TRACE(p);
        // The first page has no way back and the last no way on. With three pages the pairs of
        // previous and next are no/yes, yes/yes and yes/no.
        EXPECT_EQ(pages[p].previous, p > 0);
        EXPECT_EQ(pages[p].next, p + 1 < pages.size());
        items += pages[p].items.size();
        // Each item has to end at least 40 lines above the lower edge of the area, on every page
        // and not only on those with an arrow.
        for (const auto& r : pages[p].items)
            EXPECT_LE(r.bottom + 40, pages[p].area.bottom) << "items leave room for the arrows";
    }
    // The sum over the pages shows that no item was lost at a page break or placed twice.
    EXPECT_EQ(items, 20u);
    // Three short items fit one page without arrows.
    settings.m_files.resize(3);
    // Preparing the same engine again must replace the 20 items, or the layout would still need
    // several pages.
    ASSERT_TRUE(engine.Prepare(settings));
    const std::vector<DvdMenuLayout> one = engine.LayoutMenu(720, 576);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].previous || one[0].next);
}
} // namespace
