// The multiplexer and the tables of DVDSimpleWriter on small synthetic
// pictures: errors, limits, pack padding, the title file split and the
// sector layout of the IFO, read back by libdvdread where it can say.
#include "export/DVDSimpleWriter.h"

#include "tests/export/DvdTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <fstream>
#include <sys/stat.h>

namespace
{
// The path ends in a slash, so callers append a file name to it directly.
std::string VideoTs(const TempDir& dir)
{
    return dir.Path() + "/VIDEO_TS/";
}

// Reads four bytes, most significant first. The casts keep the shift by 24 out of signed int,
// where a top byte of 0x80 or more would not fit. The offset is not checked, so the caller must
// know that four bytes are there.
uint32_t Be32(const std::vector<uint8_t>& b, size_t o)
{
    return uint32_t{b[o]} << 24 | uint32_t{b[o + 1]} << 16 | uint32_t{b[o + 2]} << 8 | b[o + 3];
}

// Returns 32 bits so that lengths can be added to offsets and compared without casts.
uint32_t Be16(const std::vector<uint8_t>& b, size_t o)
{
    return uint32_t{b[o]} << 8 | b[o + 1];
}

// Takes a folder that ends in a slash. FileSize gives -1 for a file that does not exist, so an
// empty file still counts as present.
bool AnyDvdFile(const std::string& folder)
{
    for (const char* name : {"VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_0.IFO", "VIDEO_TS.IFO", "VIDEO_TS.BUP"})
        if (FileSize(folder + name) >= 0)
            return true;
    return false;
}

// Unpacks the video payload of every pack of a VOB, checking each pack's
// structure adds up to 2048 bytes; `problem` names the first fault.
std::vector<uint8_t> Demux(const std::vector<uint8_t>& vob, std::string& problem)
{
    std::vector<uint8_t> out;
    // A remainder shorter than 2048 bytes is not looked at, so a caller that cares about it has to
    // check the size itself. An empty VOB gives an empty payload and no problem.
    for (size_t s = 0; s + 2048 <= vob.size(); s += 2048)
    {
        const uint8_t* p = vob.data() + s;
        if (Be32(vob, s) != 0x000001BA)
        {
            problem = "no pack header at " + std::to_string(s);
            return out;
        }
        // An MPEG-2 pack header is 14 bytes plus the stuffing counted in the low three bits of
        // byte 13: 0xF8 puts the first packet at 14, 0xFB at 17.
        size_t o = 14 + (p[13] & 7);
        while (o < 2048)
        {
            // A start code and its length need six bytes. With less room, such as five bytes at
            // offset 2043, the code becomes 0 and the rest is judged as padding, which also keeps
            // Be32 inside the pack.
            const uint32_t code = o + 6 <= 2048 ? Be32(vob, s + o) : 0;
            if ((code >> 8) != 1)
            {
                // bytes 0xFF after the last packet (padding mode 2)
                for (size_t k = o; k < 2048; ++k)
                    if (p[k] != 0xFF)
                        problem = "junk after the packets at " + std::to_string(s + k);
                // Counts the pack as used up, so that the size check after the loop accepts it.
                o = 2048;
                break;
            }
            // The length counts the bytes after the six of start code and length, so the next
            // packet begins at o + 6 + length. The check below comes before the copy, which
            // therefore stays inside the pack.
            const size_t length = Be16(vob, s + o + 4);
            if (o + 6 + length > 2048)
            {
                problem = "packet overruns its pack at " + std::to_string(s + o);
                return out;
            }
            // Only video stream 0xE0 is gathered; other packets are stepped over by their length.
            if ((code & 0xFF) == 0xE0)
            {
                // The packet header is 9 fixed bytes plus the optional ones counted in byte 8.
                // With 13 optional bytes the payload begins 22 bytes into the packet.
                const size_t header = 9 + p[o + 8];
                out.insert(out.end(), p + o + header, p + o + 6 + length);
            }
            o += 6 + length;
        }
        if (o != 2048 && problem.empty())
            problem = "pack of " + std::to_string(o) + " bytes at " + std::to_string(s);
    }
    return out;
}
} // namespace

TEST(DVDSimpleWriterTest, CreateRefusesWhatItCannotWrite)
{
    TempDir dir;
    WriteFileText(dir.File("plain"), "x");
    struct Case
    {
        const char* name;
        std::string folder;
        int width, height, code;
    };
    const Case cases[] = {
        {"PAL 720", dir.Path(), 720, 576, kDvdNoError},
        {"NTSC 704", dir.Path(), 704, 480, kDvdNoError},
        {"width 640", dir.Path(), 640, 576, kDvdIncorrectResolution},
        {"height 540", dir.Path(), 720, 540, kDvdIncorrectResolution},
        {"empty folder name", "", 720, 576, kDvdCreateWriterFailed},
        {"VIDEO_TS is a file", dir.File("plainparent"), 720, 576, kDvdCreateWriterFailed},
        {"missing parent", dir.File("no/such/place"), 720, 576, kDvdCreateWriterFailed},
    };
    ::mkdir(dir.File("plainparent").c_str(), 0777);
    // A plain file takes the name that the writer needs for its folder. The table above holds only
    // path strings, so it is enough that this exists before the loop.
    WriteFileText(dir.File("plainparent/VIDEO_TS"), "x");
    // Several cases share one folder, so each has its own writer and ends it with Abort before the
    // next begins.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DVDSimpleWriter w;
        EXPECT_EQ(w.Create(c.folder, c.width, c.height), c.code);
        // Compares the texts by their characters, which also shows that Error() still holds the
        // code after Create has returned.
        EXPECT_STREQ(DvdWriterErrorText(w.Error()), DvdWriterErrorText(c.code));
        w.Abort();
    }
}

TEST(DVDSimpleWriterTest, CreateClearsAnEarlierDiscFromTheFolder)
{
    TempDir dir;
    ::mkdir(dir.File("VIDEO_TS").c_str(), 0777);
    // One name is in lower case and one is no DVD file, so the clearing has to ignore case and yet
    // be selective.
    for (const char* name : {"VTS_01_1.VOB", "video_ts.ifo", "VIDEO_TS.BUP", "keep.txt"})
        WriteFileText(dir.File(std::string("VIDEO_TS/") + name), "old");
    DVDSimpleWriter w;
    ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
    EXPECT_FALSE(AnyDvdFile(VideoTs(dir)));
    // AnyDvdFile looks for upper case names only, so the lower case one needs its own check. The 3
    // expected below is the length of "old".
    EXPECT_EQ(FileSize(dir.File("VIDEO_TS/video_ts.ifo")), -1);
    EXPECT_EQ(FileSize(dir.File("VIDEO_TS/keep.txt")), 3);
}

// DVD-Video numbers a title's programs 1 to 99: a 100th chapter is
// refused and the disc is not made.
TEST(DVDSimpleWriterTest, TheHundredthChapterFailsAndNothingIsLeft)
{
    TempDir dir;
    DVDSimpleWriter w;
    ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
    // Each chapter gets a picture, since an empty one at the end would be dropped and the limit
    // would not be reached with real chapters.
    for (int i = 1; i <= 99; ++i)
    {
        ASSERT_EQ(w.BeginChapter(), i);
        ASSERT_EQ(FeedSynthetic(w, 1, 100), 0);
    }
    // The failing call itself returns the code; later ones return 0, which here means ignored and
    // not success.
    EXPECT_EQ(w.BeginChapter(), kDvdTooManyChapters);
    // Every later call does nothing.
    EXPECT_EQ(w.BeginChapter(), 0);
    EXPECT_EQ(w.BeginMenuPage(), 0);
    EXPECT_EQ(FeedSynthetic(w, 1, 100), 0);
    // The first failure is kept through the ignored calls and comes back here.
    EXPECT_EQ(w.Finish(), kDvdTooManyChapters);
    EXPECT_FALSE(AnyDvdFile(VideoTs(dir)));
    EXPECT_EQ(w.FailureText(), "DVDSimpleWriter:a DVD-Video title holds at most 99 chapters");
}

// A title has at most the files VTS_01_1.VOB to VTS_01_9.VOB: one that
// needs a tenth is refused, and nothing is left.
TEST(DVDSimpleWriterTest, ATitlePastNineFilesFailsAndNothingIsLeft)
{
    // Synthetic video makes a VOBU of every 12 pictures, so 108 pictures fill nine files and 120
    // need a tenth.
    for (int vobus : {9, 10})
    {
        SCOPED_TRACE(vobus);
        TempDir dir;
        DVDSimpleWriter w;
        w.SetVobFileLimit(1); // each VOBU begins a file
        ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
        ASSERT_EQ(w.BeginChapter(), 1);
        // The result is not asserted because the run with ten VOBUs is meant to fail.
        FeedSynthetic(w, 12 * vobus, 1000);
        if (vobus == 9)
        {
            EXPECT_EQ(w.Finish(), kDvdNoError);
            EXPECT_GT(FileSize(VideoTs(dir) + "VTS_01_9.VOB"), 0);
            continue;
        }
        // Read before Finish, so the tenth file has to be refused while the video is still being
        // fed.
        EXPECT_EQ(w.Error(), kDvdTitleTooLarge);
        EXPECT_EQ(FileSize(VideoTs(dir) + "VTS_01_10.VOB"), -1);
        EXPECT_EQ(w.Finish(), kDvdTitleTooLarge);
        EXPECT_FALSE(AnyDvdFile(VideoTs(dir)));
    }
}

TEST(DVDSimpleWriterTest, AMenuPageHoldsAtMostThirtySixButtons)
{
    TempDir dir;
    DVDSimpleWriter w;
    ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
    ASSERT_EQ(w.BeginMenuPage(), 1);
    ASSERT_EQ(FeedSynthetic(w, 1, 3000), 0);
    for (int i = 0; i < 36; ++i)
        ASSERT_EQ(w.AddButton(1, DvdRect{10, 10 + 14 * i, 200, 22 + 14 * i}, kDvdButtonPlayChapter, 1, false,
                              nullptr),
                  kDvdNoError);
    EXPECT_EQ(w.AddButton(1, DvdRect{10, 10, 200, 20}, kDvdButtonPlayChapter, 1, false, nullptr),
              kDvdTooManyButtons);
    // Page 2 was never begun.
    EXPECT_EQ(w.AddButton(2, DvdRect{10, 10, 200, 20}, kDvdButtonPlayChapter, 1, false, nullptr),
              kDvdBlameBug);
    // A refused button does not stop the writer, unlike a refused chapter: the disc is still
    // finished, with the 36 buttons accepted before.
    ASSERT_EQ(w.BeginChapter(), 1);
    ASSERT_EQ(FeedSynthetic(w, 12, 3000), 0);
    ASSERT_EQ(w.Finish(), kDvdNoError);
    if (HaveDvdRead())
    {
        const SDvdRead r = ReadDvd(dir.Path());
        EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
        ASSERT_EQ(r.menuNav.size(), 1u);
        EXPECT_EQ(r.menuNav[0].buttons, 36);
    }
    else if (RunningInCI())
        ADD_FAILURE() << "libdvdread-dev not installed";
}

TEST(DVDSimpleWriterTest, VideoWithoutChaptersIsOneChapterAtTheFirstVobu)
{
    TempDir dir;
    DVDSimpleWriter w;
    ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
    // No BeginChapter comes first. The 30 pictures make VOBUs of 12, 12 and 6, hence the three
    // expected below.
    ASSERT_EQ(FeedSynthetic(w, 30, 5000), 0);
    ASSERT_EQ(w.Finish(), kDvdNoError);
    QB_REQUIRE(HaveDvdRead(), "libdvdread-dev");
    const SDvdRead r = ReadDvd(dir.Path());
    EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
    EXPECT_EQ(r.chapters, 1);
    ASSERT_EQ(r.titleCells.size(), 1u);
    EXPECT_EQ(r.titleCells[0].firstSector, 0u);
    EXPECT_EQ(r.titleVobus.size(), 3u);

    // Video before the first chapter begun later is a chapter of its own.
    ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
    ASSERT_EQ(FeedSynthetic(w, 12, 5000), 0);
    // The 12 pictures already fed have become chapter 1, so the first chapter begun by hand is
    // number 2. The same writer is used again after Finish; Create starts a new disc.
    EXPECT_EQ(w.BeginChapter(), 2);
    ASSERT_EQ(FeedSynthetic(w, 12, 5000), 0);
    ASSERT_EQ(w.Finish(), kDvdNoError);
    const SDvdRead two = ReadDvd(dir.Path());
    EXPECT_TRUE(two.problems.empty()) << ::testing::PrintToString(two.problems);
    EXPECT_EQ(two.chapters, 2);
}

TEST(DVDSimpleWriterTest, EachChapterStartsItsOwnVobu)
{
    TempDir dir;
    DVDSimpleWriter w;
    ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
    // The grouping by 12 starts again at each chapter: 13 pictures give VOBUs of 12 and 1. Run
    // together, the 43 pictures would need only four VOBUs instead of six.
    const int pictures[] = {5, 13, 24, 1};
    for (int n : pictures)
    {
        ASSERT_GT(w.BeginChapter(), 0);
        ASSERT_EQ(FeedSynthetic(w, n, 4000), 0);
    }
    // An empty chapter at the end is dropped.
    ASSERT_GT(w.BeginChapter(), 0);
    ASSERT_EQ(w.Finish(), kDvdNoError);
    QB_REQUIRE(HaveDvdRead(), "libdvdread-dev");
    const SDvdRead r = ReadDvd(dir.Path());
    EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
    EXPECT_EQ(r.chapters, 4);
    // 1 + 2 + 2 + 1 VOBUs; each cell begins where a VOBU begins.
    ASSERT_EQ(r.titleVobus.size(), 6u);
    ASSERT_EQ(r.titleCells.size(), 4u);
    // Running sums of the VOBU counts: 0, then 1, then 1 + 2, then 3 + 2.
    const size_t firstVobu[] = {0, 1, 3, 5};
    for (size_t c = 0; c < 4; ++c)
        EXPECT_EQ(r.titleCells[c].firstSector, r.titleVobus[firstVobu[c]]) << "cell " << c + 1;
}

TEST(DVDSimpleWriterTest, APictureOverOneMegabyteIsRefused)
{
    TempDir dir;
    DVDSimpleWriter w;
    ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
    ASSERT_GT(w.BeginChapter(), 0);
    // One byte over the limit, fed in pieces of 65536. No single call is too large, so what counts
    // is the picture gathered across calls.
    const auto big = MakePicture(1, DVDSimpleWriter::kMaxPendingPicture + 1, true);
    EXPECT_EQ(Feed(w, big, 65536), kDvdMpegBufferOverflow);
    EXPECT_EQ(w.Finish(), kDvdMpegBufferOverflow);
    EXPECT_FALSE(AnyDvdFile(VideoTs(dir)));
}

namespace
{
// Writes `stream` once for each way of splitting it into calls of the
// given sizes: the VOB carries the stream unchanged, every split gives the
// same VOB, and `check` (when set) looks further at each one.
void ExpectEverySplitGivesTheSameVob(const TempDir& dir, const std::vector<uint8_t>& stream,
                                     std::initializer_list<size_t> chunks,
                                     const std::function<void(const std::vector<uint8_t>&)>& check = {})
{
    std::vector<uint8_t> reference;
    for (size_t chunk : chunks)
    {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        DVDSimpleWriter w;
        // A failed ASSERT leaves only this helper, not the test that called it. The folder is the
        // same in each round, so Create must clear the disc of the round before.
        ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
        ASSERT_GT(w.BeginChapter(), 0);
        ASSERT_EQ(Feed(w, stream, chunk), 0);
        ASSERT_EQ(w.Finish(), kDvdNoError);
        // Only the first title file is read, so the stream has to stay below the default file
        // limit.
        const auto vob = ReadBytes(VideoTs(dir) + "VTS_01_1.VOB");
        std::string problem;
        EXPECT_EQ(Demux(vob, problem), stream);
        EXPECT_EQ(problem, "");
        if (check)
            check(vob);
        // The first size in the list sets the reference. Comparing inside EXPECT_TRUE keeps a
        // mismatch from printing two whole VOBs.
        if (reference.empty())
            reference = vob;
        else
            EXPECT_TRUE(vob == reference);
    }
}
} // namespace

TEST(DVDSimpleWriterTest, StartCodesCutAcrossCallsGiveTheSameVob)
{
    TempDir dir;
    QB_REQUIRE_TOOLS("ffmpeg");
    const auto stream = MakeMpeg2(dir.Path(), 720, 576, "25", 14);
    // Without this, a failed encoding would compare empty streams.
    ASSERT_FALSE(stream.empty());
    // The whole stream in one call is the reference. In calls of one byte, every four-byte start
    // code is spread over four calls.
    ExpectEverySplitGivesTheSameVob(dir, stream, {stream.size(), 1, 2, 3, 5, 4093});
}

// Zero runs, lone 01 bytes and start codes of other kinds inside pictures
// cut nothing; a picture start behind extra zero bytes still cuts. Every
// way of splitting the stream into calls gives the same VOB.
TEST(DVDSimpleWriterTest, OnlyWholeStartCodesCutPictures)
{
    // In order: two zeros without a 01, a 01 after a single zero, an extension code behind a
    // longer zero run, a 01 before zeros, a user data code, and the lowest and highest slice
    // codes. None is a picture start, 00 00 01 00.
    const std::vector<std::vector<uint8_t>> inside = {
        {0x00, 0x00, 0x02},       {0x00, 0x01, 0x01, 0x00, 0x01},      {0x00, 0x00, 0x00, 0x00, 0x01, 0xB5},
        {0x01, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x01, 0xB2, 0x00, 0x00}, {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0xAF},
    };
    constexpr int kPictures = 30;
    std::vector<uint8_t> stream;
    for (int i = 0; i < kPictures; ++i)
    {
        // Sizes grow from 3000 to 5813 bytes, so picture boundaries drift against both the call
        // sizes and the packs. Every twelfth picture is of type 1, the others of type 2.
        auto picture = MakePicture(i % 12 == 0 ? 1 : 2, 3000 + 97 * static_cast<size_t>(i), i % 12 == 0);
        // Patterns at places that fall on every side of a call's edge for
        // the chunk sizes below; the picture ends in zeros that run into
        // the next picture's start code.
        for (size_t k = 0; k < inside.size(); ++k)
            std::copy(inside[k].begin(), inside[k].end(), picture.end() - 2900 + 411 * k + i);
        // The patterns stay clear of these two bytes: the last one, in picture 29, ends 808 bytes
        // before the end. Together with the next start code the zeros make a run of four, which
        // must not hide the 01.
        picture.back() = 0x00;
        picture.end()[-2] = 0x00;
        stream.insert(stream.end(), picture.begin(), picture.end());
    }
    const uint8_t end[] = {0x00, 0x00, 0x01, 0xB7};
    stream.insert(stream.end(), end, end + sizeof end);

    TempDir dir;
    ExpectEverySplitGivesTheSameVob(dir, stream, {stream.size(), 1, 2, 3, 17, 4093},
                                    [](const std::vector<uint8_t>& vob)
                                    {
                                        // Each picture's first pack carries its time stamps.
                                        size_t pictures = 0;
                                        for (size_t s = 0; s + 2048 <= vob.size(); s += 2048)
                                        {
                                            // Looks only at the packet right behind the pack
                                            // header, so a pack that opens with another kind of
                                            // packet counts as no picture.
                                            const size_t o = s + 14 + (vob[s + 13] & 7);
                                            // 0xC1 sets the flags for both time stamps and for the
                                            // header extension. A false cut inside a picture would
                                            // raise the count above 30, a missed start would lower
                                            // it.
                                            pictures += Be32(vob, o) == 0x000001E0 && vob[o + 7] == 0xC1 ? 1 : 0;
                                        }
                                        EXPECT_EQ(pictures, size_t{kPictures});
                                    });
}

TEST(DVDSimpleWriterTest, PacksAreFilledByTheirRoomLeft)
{
    // The first pack of a picture carries 2012 bytes, later ones 2025.
    struct Case
    {
        const char* name;
        size_t size;
    };
    // 2048 less a 14-byte pack header and a 9-byte packet header is 2025; a picture's first packet
    // has 13 more header bytes, which leaves 2012. A padding packet needs six bytes before its
    // content, so gaps of 1 and 6 bytes cannot be filled like the gap of 7 that 2005 leaves.
    const Case cases[] = {
        {"exactly one pack", 2012},
        {"one byte short", 2011},
        {"six short", 2006},
        {"seven short: padding packet", 2005},
        {"exactly two packs", 2012 + 2025},
        {"second five short", 2012 + 2020},
    };
    for (int mode : {0, 1, 2})
    {
        // The mode is static, shared by all writers, so it is set before the writer below is made.
        DVDSimpleWriter::SetShortPaddingMode(mode);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ", padding mode " + std::to_string(mode));
            TempDir dir;
            DVDSimpleWriter w;
            ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
            ASSERT_GT(w.BeginChapter(), 0);
            std::vector<uint8_t> all;
            // The end code is added to the third picture, making it four bytes longer, so it is
            // the first two that have exactly the size under test.
            for (int i = 0; i < 3; ++i)
            {
                const auto p = MakePicture(i == 0 ? 1 : 2, c.size, i == 0);
                all.insert(all.end(), p.begin(), p.end());
            }
            const uint8_t end[] = {0x00, 0x00, 0x01, 0xB7};
            all.insert(all.end(), end, end + 4);
            ASSERT_EQ(Feed(w, all, 7777), 0);
            ASSERT_EQ(w.Finish(), kDvdNoError);
            const auto vob = ReadBytes(VideoTs(dir) + "VTS_01_1.VOB");
            // Demux passes over a short remainder silently, so whole packs are checked here.
            ASSERT_EQ(vob.size() % 2048, 0u);
            std::string problem;
            const auto payload = Demux(vob, problem);
            EXPECT_EQ(problem, "");
            // The last picture carries the end code.
            EXPECT_EQ(payload, all);
        }
    }
    // 7 is none of the three modes above and reads back as 1. This also leaves the shared setting
    // at 1 for the tests that run later.
    DVDSimpleWriter::SetShortPaddingMode(7);
    EXPECT_EQ(DVDSimpleWriter::ShortPaddingMode(), 1);
}

TEST(DVDSimpleWriterTest, TheTitleContinuesInTheNextFileOnlyPastTheLimit)
{
    // The limit is a whole number of packs, 516096 of 2048 bytes.
    EXPECT_EQ(DVDSimpleWriter::kDefaultVobFileLimit, 1056964608);
    EXPECT_EQ(DVDSimpleWriter().VobFileLimit(), 1056964608);
    // A first run without a limit gives the VOBU boundaries.
    TempDir dir;
    // Writes the same title each time, so only the limit can change the files. A limit of 0 leaves
    // the default in place. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    const auto write = [&](int64_t limit)
    {
        DVDSimpleWriter w;
        if (limit)
            w.SetVobFileLimit(limit);
        EXPECT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
        EXPECT_GT(w.BeginChapter(), 0);
        EXPECT_EQ(FeedSynthetic(w, 60, 7000), 0);
        EXPECT_GT(w.BeginChapter(), 0);
        EXPECT_EQ(FeedSynthetic(w, 40, 3000), 0);
        return w.Finish();
    };
    ASSERT_EQ(write(0), kDvdNoError);
    const auto ifo = ReadBytes(VideoTs(dir) + "VTS_01_0.IFO");
    ASSERT_GE(ifo.size(), 2048u);
    // 0xE4 holds the sector of the title's VOBU address map, hence the factor 2048.
    const uint32_t admap = Be32(ifo, 0xE4) * 2048;
    std::vector<int64_t> starts;
    // The map's first word is the offset of its last byte, followed by one start sector of four
    // bytes for each VOBU. Nine VOBUs make 40 bytes and a first word of 39, and (39 + 1 - 4) / 4
    // gives 9 again.
    for (size_t o = admap + 4; o + 4 <= ifo.size() && starts.size() < (Be32(ifo, admap) + 1 - 4) / 4; o += 4)
        starts.push_back(2048 * static_cast<int64_t>(Be32(ifo, o)));
    // 60 pictures make five VOBUs and the 40 of the second chapter make four.
    ASSERT_EQ(starts.size(), 9u);
    const int64_t total = FileSize(VideoTs(dir) + "VTS_01_1.VOB");

    struct Case
    {
        const char* name;
        int64_t limit;
        int64_t firstFile; // bytes of VTS_01_1.VOB
    };
    // The limit is tested only where a VOBU begins, against the bytes already in the file. With a
    // limit of starts[4] the file is not yet past it there, so the fifth VOBU still goes in and
    // the file ends at starts[5]. One byte less and it is past the limit at starts[4], so that
    // VOBU opens the next file.
    const Case cases[] = {
        {"a file holding exactly the limit at a VOBU goes on", starts[4], starts[5]},
        {"one byte more than the limit starts the next file", starts[4] - 1, starts[4]},
        {"limit past the title: one file", total, total},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(write(c.limit), kDvdNoError);
        EXPECT_EQ(FileSize(VideoTs(dir) + "VTS_01_1.VOB"), c.firstFile);
        const int64_t second = FileSize(VideoTs(dir) + "VTS_01_2.VOB");
        if (c.firstFile == total)
            EXPECT_EQ(second, -1);
        else
        {
            const auto next = ReadBytes(VideoTs(dir) + "VTS_01_2.VOB");
            ASSERT_GE(next.size(), 2048u);
            EXPECT_EQ(Be32(next, 0), 0x000001BAu);
            // A system header right behind the 14-byte pack header marks the pack that opens a
            // VOBU, so the cut did not fall inside one.
            EXPECT_EQ(Be32(next, 14), 0x000001BBu);
            // Splitting neither adds nor drops bytes.
            EXPECT_EQ(FileSize(VideoTs(dir) + "VTS_01_1.VOB") + second, total);
        }
        if (HaveDvdRead())
        {
            const SDvdRead r = ReadDvd(dir.Path());
            EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
            EXPECT_EQ(r.titleNav.size(), 9u);
        }
        else if (RunningInCI())
            ADD_FAILURE() << "libdvdread-dev not installed";
    }
}

// The IFO's table pointers follow the size table: each table takes whole
// sectors, in the fixed order.
TEST(DVDSimpleWriterTest, IfoTablesTakeTheSectorsTheirSizesNeed)
{
    struct Case
    {
        const char* name;
        int chapters, pages, commands;
    };
    // The odd counts bring in the padding byte of the sizes below. The program chain table
    // outgrows one sector only in the last two cases, at 3102 and 3924 bytes, and so moves the
    // tables behind it.
    const Case cases[] = {
        {"one chapter", 1, 0, 0},
        {"three chapters, odd", 3, 0, 1},
        {"three pages, odd", 4, 3, 2},
        {"98 chapters with a page", 98, 1, 0},
        {"99 chapters, every one with a command", 99, 2, 99},
    };
    QB_REQUIRE(HaveDvdRead(), "libdvdread-dev");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DVDSimpleWriter w;
        ASSERT_EQ(w.Create(dir.Path(), 720, 576), kDvdNoError);
        for (int p = 1; p <= c.pages; ++p)
        {
            ASSERT_EQ(w.BeginMenuPage(), p);
            ASSERT_EQ(FeedSynthetic(w, 1, 500), 0);
        }
        // One picture for each chapter and page gives each a single VOBU, which is why V equals P
        // and W equals M below.
        for (int i = 1; i <= c.chapters; ++i)
        {
            ASSERT_EQ(w.BeginChapter(), i);
            ASSERT_EQ(FeedSynthetic(w, 1, 500), 0);
        }
        for (int i = 1; i <= c.commands; ++i)
            ASSERT_EQ(w.SetChapterCommand(i, i % 2 ? kDvdChapterJump : kDvdChapterCallRootMenu, 1), 0);
        ASSERT_EQ(w.Finish(), kDvdNoError);
        const auto ifo = ReadBytes(VideoTs(dir) + "VTS_01_0.IFO");
        ASSERT_GE(ifo.size(), 2048u);
        const size_t P = static_cast<size_t>(c.chapters), M = static_cast<size_t>(c.pages);
        const size_t K = static_cast<size_t>(c.commands), V = P, W = M;
        // Rounds up: 0 bytes take no sector, 2048 take one, 2049 take two.
        const auto sectors = [](size_t bytes) { return static_cast<uint32_t>((bytes + 2047) / 2048); };
        // Sector 0 is the IFO's management table, which holds the pointers checked here.
        uint32_t at = 1;
        std::vector<uint32_t> expect; // ptt, pgcit, pgci_ut, tmapt, menu c_adt, menu admap, c_adt, admap
        // With three chapters, one command and no page the sizes are 24, 356, 0, 20, 0, 0, 44 and
        // 16 bytes. The pointers are then 1, 2, 0, 3, 0, 0, 4 and 5, and the IFO has six sectors.
        // The time map's entry count is a whole division: 36 / 25 gives 1.
        const size_t sizes[] = {12 + 4 * P,
                                252 + P + (P & 1) + 8 + 8 * K + 28 * P,
                                M ? 268 + M + (M & 1) + 24 + 28 * M : 0,
                                16 + 4 * (12 * V / 25),
                                M ? 8 + 12 * M : 0,
                                M ? 4 + 4 * W : 0,
                                8 + 12 * P,
                                4 + 4 * V};
        for (size_t s : sizes)
        {
            // A table that is absent has pointer 0 and takes no sector, so the next one moves up.
            expect.push_back(s ? at : 0);
            at += sectors(s);
        }
        // These must stay in the order of the sizes above, as the two lists are matched by index.
        const size_t offsets[] = {0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xDC, 0xE0, 0xE4};
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(Be32(ifo, offsets[i]), expect[i]) << "pointer at " << offsets[i];
        EXPECT_EQ(ifo.size(), 2048u * at);
        // The last sector counted from 0, so one less than the number of sectors.
        EXPECT_EQ(Be32(ifo, 0x1C), at - 1);
        // The menu video begins right after the IFO; without a page the pointer is 0.
        EXPECT_EQ(Be32(ifo, 0xC0), M ? at : 0u);
        EXPECT_EQ(Be16(ifo, 0x154), 1u);
        EXPECT_EQ(ReadBytes(VideoTs(dir) + "VTS_01_0.BUP"), ifo);
        const SDvdRead r = ReadDvd(dir.Path());
        EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(r.titleCells.size(), P);
        EXPECT_EQ(r.menuCells.size(), M);
        EXPECT_EQ(r.titleNav.size(), V);
        EXPECT_EQ(r.vtsChapters, c.chapters);
        // Counts the cells that carry a command, so one lost or given to an extra cell shows up.
        size_t withCommand = 0;
        for (const auto& cell : r.titleCells)
            withCommand += cell.cellCommand ? 1 : 0;
        EXPECT_EQ(withCommand, K);
    }
}
