// Whole discs from ffmpeg's MPEG-2 video, read back by the outside readers:
// lsdvd lists titles, chapters, lengths and the palette; libdvdread reads
// every table and navigation pack; ffprobe reads every packet of every VOB;
// ffmpeg decodes the same pictures that went in; dvdunauthor takes the disc
// apart and dvdauthor builds it again.
#include "export/DVDSimpleWriter.h"

#include "tests/export/DvdTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <map>
#include <regex>
#include <sstream>

namespace
{
// One packet as ffprobe prints it. The codec is filled in by stream index after all output is
// read; it stays empty when no stream line named that index, so such a packet counts as neither
// video nor subpicture.
struct SPacket
{
    int stream = -1;
    std::string codec;
    // Ticks of 90 kHz; -1 stands for ffprobe's N/A.
    int64_t pts = -1, dts = -1;
};

// `ffprobe -show_packets` of a file; `errors` gets what ffprobe complained of.
std::vector<SPacket> Packets(const std::string& path, std::string& errors)
{
    TempDir tmp;
    int status = -1;
    // The complaints go to a file of their own so that they cannot mix with the packet lines
    // parsed below.
    const std::string text =
        RunCommand("ffprobe -v error -show_entries packet=stream_index,pts,dts:stream=index,codec_name"
                   " -of compact=p=0 -show_packets " +
                       path + " 2>" + tmp.File("err"),
                   &status);
    errors = ReadFileText(tmp.File("err"));
    // A failure that printed nothing still has to show, because callers only compare errors with
    // the empty string.
    if (status != 0)
        errors += " (status " + std::to_string(status) + ")";
    std::vector<SPacket> packets;
    std::istringstream in(text);
    std::string line;
    std::map<int, std::string> codecs;
    while (std::getline(in, line))
    {
        std::smatch m;
        // The anchor keeps packet lines out, since those carry stream_index= instead. The second
        // pattern needs at least one field between pts and dts and another separator after dts.
        if (std::regex_search(line, m, std::regex("^index=(\\d+)\\|codec_name=(\\w+)")))
            codecs[std::stoi(m[1])] = m[2];
        else if (std::regex_search(line, m,
                                   std::regex("stream_index=(\\d+)\\|pts=([^|]+)\\|.*\\|dts=([^|]+)\\|")))
        {
            SPacket p;
            p.stream = std::stoi(m[1]);
            p.pts = m[2] == "N/A" ? -1 : std::stoll(m[2]);
            p.dts = m[3] == "N/A" ? -1 : std::stoll(m[3]);
            packets.push_back(p);
        }
    }
    // Codec names are joined last, so it does not matter whether ffprobe lists the streams before
    // or after the packets.
    for (auto& p : packets)
        p.codec = codecs[p.stream];
    return packets;
}

// Checks in file order that each video packet is due one picture after its decoding time, sits on
// a multiple of step and comes later than the one before, which leaves no room for reordered
// pictures. The step is one picture in 90 kHz ticks: 90000 / 25 = 3600 for PAL, 90000 * 1001 /
// 30000 = 3003 for NTSC. A packet without time stamps fails too, as -1 - -1 is 0.
void ExpectVideoPackets(const std::string& vob, size_t pictures, int64_t step)
{
    SCOPED_TRACE(vob);
    std::string errors;
    const auto packets = Packets(vob, errors);
    EXPECT_EQ(errors, "");
    size_t video = 0;
    int64_t last = -1;
    for (const auto& p : packets)
    {
        if (p.codec != "mpeg2video")
            continue;
        ++video;
        EXPECT_EQ(p.pts - p.dts, step) << "packet " << video;
        EXPECT_EQ(p.pts % step, 0) << "packet " << video;
        EXPECT_GT(p.pts, last) << "packet " << video;
        last = p.pts;
    }
    EXPECT_EQ(video, pictures);
}

// Error output is merged into the returned text, so a failed pattern shows it as well. The status
// check is an EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Lsdvd(const std::string& folder)
{
    int status = -1;
    const std::string text = RunCommand("lsdvd -x " + folder + " 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    return text;
}

// The pattern may match anywhere in the text. Its dots are regex dots: they match any character
// except a line end.
bool Has(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex(pattern));
}

// The subpicture units of a VOB: the payloads of its private stream 1
// packets behind their substream byte, cut by each unit's size.
std::vector<std::vector<uint8_t>> SubpictureUnits(const std::vector<uint8_t>& vob)
{
    std::vector<uint8_t> stream;
    // A DVD VOB is a row of 2048-byte sectors with one pack each; an incomplete one at the end is
    // left out.
    for (size_t s = 0; s + 2048 <= vob.size(); s += 2048)
    {
        const uint8_t* p = vob.data() + s;
        // The pack header takes 14 bytes, and the low three bits of its last byte count the
        // stuffing bytes that follow.
        size_t o = 14 + (p[13] & 7);
        while (o + 6 <= 2048 && p[o] == 0 && p[o + 1] == 0 && p[o + 2] == 1)
        {
            const size_t length = size_t{p[o + 4]} << 8 | p[o + 5];
            // Byte 8 of the packet gives the length of its optional header, so the payload begins
            // at 9 plus that. With o = 14 and 5 header bytes, the substream byte is at 28 and the
            // data starts at 29. The length field counts from byte 6, hence the end at o + 6 +
            // length.
            if (p[o + 3] == 0xBD && p[o + 9 + p[o + 8]] == 0x20)
                stream.insert(stream.end(), p + o + 9 + p[o + 8] + 1, p + o + 6 + length);
            o += 6 + length;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    // A unit may run over several packets, which is why the payloads are joined before they are
    // cut. The size includes its own two bytes; a size of 0 would never advance, and one past the
    // end means a truncated unit, so both stop the loop.
    for (size_t at = 0; at + 2 <= stream.size();)
    {
        const size_t size = size_t{stream[at]} << 8 | stream[at + 1];
        if (size == 0 || at + size > stream.size())
            break;
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return units;
}

// Decodes a subpicture unit's run-length lines into pixel values 0 to 3,
// 720 a line, from its first display line; `top` gets that line.
std::vector<uint8_t> DecodeSubpicture(const std::vector<uint8_t>& unit, int& top, int& lines)
{
    // Bytes 2 and 3 point to the first control sequence, the only one read here. Its first four
    // bytes, a delay and the offset of the next sequence, are skipped; 0xFF ends the commands.
    const size_t control = size_t{unit[2]} << 8 | unit[3];
    size_t fields[2] = {0, 0};
    // Without a display area command these give 0 lines and an empty result.
    int y1 = 0, y2 = -1;
    for (size_t o = control + 4; o < unit.size() && unit[o] != 0xFF;)
    {
        const uint8_t cmd = unit[o];
        if (cmd == 0x05)
        {
            // The area is packed as four 12-bit numbers, the two x first and then the two y. The y
            // bytes 00 22 3E give y1 = 0x002 = 2 and y2 = 0x23E = 574, so 573 lines, as both ends
            // are included.
            y1 = unit[o + 4] << 4 | unit[o + 5] >> 4;
            y2 = (unit[o + 5] & 15) << 8 | unit[o + 6];
            o += 7;
        }
        else if (cmd == 0x06)
        {
            // Byte offsets of the two fields' pixel data, counted from the start of the unit.
            fields[0] = size_t{unit[o + 1]} << 8 | unit[o + 2];
            fields[1] = size_t{unit[o + 3]} << 8 | unit[o + 4];
            o += 5;
        }
        else
            o += cmd == 0x03 || cmd == 0x04 ? 3 : 1;
    }
    top = y1;
    lines = y2 - y1 + 1;
    // 9 lies outside the values 0 to 3 that a code can give, so it cannot pass for a decoded
    // pixel.
    std::vector<uint8_t> pixels(static_cast<size_t>(720 * std::max(lines, 0)), 9);
    for (int field = 0; field < 2; ++field)
    {
        // Codes are made of half bytes, high half first, so the position is counted in nibbles.
        // Past the end of the unit get() returns 0, which reads as a run to the end of the line,
        // so damaged data cannot keep the loops going.
        size_t nibble = 2 * fields[field];
        const auto get = [&]() -> uint32_t
        {
            const uint8_t b = nibble / 2 < unit.size() ? unit[nibble / 2] : 0;
            return nibble++ % 2 ? b & 15u : b >> 4;
        };
        for (int line = field; line < lines; line += 2)
        {
            for (int x = 0; x < 720;)
            {
                // A code is 1 to 4 nibbles long, and its leading zeros tell how many: the low two
                // bits are the pixel value, the rest the run length. 0xD is complete at once, 3
                // pixels of value 1. The nibbles 0, 1, 9, 1 pass through 0x01 and 0x019, both too
                // small to stop, and end as 0x0191 = 401, which is 100 pixels of value 1.
                uint32_t code = get();
                if (code < 0x4)
                {
                    code = code << 4 | get();
                    if (code < 0x10)
                    {
                        code = code << 4 | get();
                        if (code < 0x40)
                            code = code << 4 | get();
                    }
                }
                // A length of 0 fills the rest of the line: 0x0001 at x = 0 paints all 720 pixels
                // with value 1.
                const int length = code >> 2 ? static_cast<int>(code >> 2) : 720 - x;
                for (int k = 0; k < length && x < 720; ++k, ++x)
                    pixels[static_cast<size_t>(line) * 720 + static_cast<size_t>(x)] =
                        static_cast<uint8_t>(code & 3);
            }
            // Each line starts on a whole byte, so an odd nibble count skips the padding half.
            nibble += nibble % 2;
        }
    }
    return pixels;
}

// The frame hashes of the chapters' streams, one after the other.
std::vector<std::string> ExpectedFrames(const TempDir& dir, const std::vector<std::vector<uint8_t>>& chapters)
{
    std::vector<std::string> expected;
    for (size_t c = 0; c < chapters.size(); ++c)
    {
        const std::string in = dir.File("chapter" + std::to_string(c) + ".m2v");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // FrameMd5 reads it.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(chapters[c].data()),
                   static_cast<std::streamsize>(chapters[c].size()));
        const auto h = FrameMd5(in);
        expected.insert(expected.end(), h.begin(), h.end());
    }
    return expected;
}

// Builds a 720-wide mask of three bytes a pixel, with 1 in the first byte of the pixels inside a
// button. Right and bottom are exclusive: {100, 100, 400, 140} marks 300 by 40 pixels.
std::vector<uint8_t> HighlightMask(int height, const std::vector<DvdRect>& buttons)
{
    std::vector<uint8_t> mask(static_cast<size_t>(720 * height * 3), 0);
    for (const auto& r : buttons)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                mask[(static_cast<size_t>(y) * 720 + static_cast<size_t>(x)) * 3] = 1;
    return mask;
}
} // namespace

TEST(DvdDiscTest, PalDiscWithATwoPageMenuAndFiveChapters)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "lsdvd");
    TempDir dir;
    // With VOBUs of 12 pictures these lengths include an exact fit (12), one picture over (25 and
    // 13) and partly filled last VOBUs (30 and 20). They take 3, 1, 2, 3 and 2 VOBUs.
    const int frames[] = {30, 12, 20, 25, 13};
    std::vector<std::vector<uint8_t>> chapters;
    for (int n : frames)
    {
        chapters.push_back(MakeMpeg2(dir.Path(), 720, 576, "25", n));
        ASSERT_FALSE(chapters.back().empty());
    }
    const auto page1 = MakeMpeg2(dir.Path(), 720, 576, "25", 1, "smptebars");
    const auto page2 = MakeMpeg2(dir.Path(), 720, 576, "25", 12, "rgbtestsrc");
    ASSERT_FALSE(page1.empty());
    ASSERT_FALSE(page2.empty());

    const std::string out = dir.File("disc");
    ::mkdir(out.c_str(), 0777);
    DVDSimpleWriter w;
    ASSERT_EQ(w.Create(out, 720, 576), kDvdNoError);
    w.SetPaletteColor(0, 0x000000);
    w.SetPaletteColor(1, 0xFFFFFF);
    w.SetPaletteColor(2, 0xFF0000);
    w.SetHighlightColor(1, 2, 15);
    const std::vector<DvdRect> buttons1 = {{100, 100, 400, 140}, {100, 160, 400, 200}, {100, 220, 400, 260}};
    const std::vector<DvdRect> buttons2 = {{100, 100, 400, 140}, {100, 160, 400, 200}};
    ASSERT_EQ(w.BeginMenuPage(), 1);
    ASSERT_EQ(Feed(w, page1, 1000), 0);
    // mask1 stays untouched as the reference for the decoded subpicture further down; the writer
    // gets a copy.
    const auto mask1 = HighlightMask(576, buttons1);
    auto mask = mask1;
    EXPECT_EQ(w.WriteMenuHighlight(mask.data(), mask.size(), 0), mask.size());
    ASSERT_EQ(w.BeginMenuPage(), 2);
    ASSERT_EQ(Feed(w, page2, 1000), 0);
    mask = HighlightMask(576, buttons2);
    EXPECT_EQ(w.WriteMenuHighlight(mask.data(), mask.size(), 500), mask.size());
    const DvdButtonNeighbour none[4] = {};
    // Both pages exist by now, so the third button of page 1 can lead on to page 2, but the
    // chapters the buttons name are only begun afterwards.
    EXPECT_EQ(w.AddButton(1, buttons1[0], kDvdButtonPlayChapter, 1, false, none), 0);
    EXPECT_EQ(w.AddButton(1, buttons1[1], kDvdButtonPlayChapter, 3, false, none), 0);
    EXPECT_EQ(w.AddButton(1, buttons1[2], kDvdButtonShowPage, 2, false, none), 0);
    EXPECT_EQ(w.AddButton(2, buttons2[0], kDvdButtonPlayChapter, 5, false, none), 0);
    EXPECT_EQ(w.AddButton(2, buttons2[1], kDvdButtonShowPage, 1, false, none), 0);
    for (const auto& c : chapters)
    {
        ASSERT_GT(w.BeginChapter(), 0);
        ASSERT_EQ(Feed(w, c, 4093), 0);
    }
    // Read back twice below: as the cell command of the fifth title cell and as dvdunauthor's
    // "call menu entry root resume 1;".
    EXPECT_EQ(w.SetChapterCommand(5, kDvdChapterCallRootMenu, 1), 0);
    ASSERT_EQ(w.Finish(), kDvdNoError);
    const std::string vts = out + "/VIDEO_TS/";

    // lsdvd: one title of five chapters, their lengths, the palette.
    const std::string listing = Lsdvd(out);
    SCOPED_TRACE(listing);
    // 121 pictures: the chapters begin at VOBUs of 12.
    EXPECT_TRUE(Has(listing, "Title: 01, Length: 00:00:04.840 Chapters: 05, Cells: 05"));
    EXPECT_TRUE(Has(listing, "Format: PAL, Aspect ratio: 4/3, Width: 720, Height: 576"));
    // Each chapter is counted in VOBUs of 12 pictures at 25 per second.
    const char* lengths[] = {"00:00:01.440", "00:00:00.480", "00:00:00.960", "00:00:01.440", "00:00:00.960"};
    // Here the last chapter's 13 pictures count as two full VOBUs, 24 / 25 = 0.96 s, while the
    // title length above counts them as 13: 36 + 12 + 24 + 36 + 13 = 121, and 121 / 25 = 4.84 s.
    for (int c = 0; c < 5; ++c)
        EXPECT_TRUE(Has(listing, "Chapter: 0" + std::to_string(c + 1) + ", Length: " + lengths[c]))
            << "chapter " << c + 1;
    // lsdvd prints Y, Cr, Cb. Black is 10 80 80, white eb 80 80 and red 52 f0 5a; the fourth entry
    // was never set and reads as black.
    EXPECT_TRUE(Has(listing, "Palette: 108080 eb8080 52f05a 108080"));

    // libdvdread: every table and navigation pack.
    if (HaveDvdRead())
    {
        const SDvdRead r = ReadDvd(out);
        EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
        EXPECT_EQ(r.titles, 1);
        EXPECT_EQ(r.chapters, 5);
        const uint8_t toMenu[8] = {0x30, 0x06, 0x00, 0x01, 0x01, 0x83, 0x00, 0x00};
        EXPECT_EQ(std::vector<uint8_t>(r.firstPlay, r.firstPlay + 8),
                  std::vector<uint8_t>(toMenu, toMenu + 8));
        // The size checks are ASSERTs because the lines after them index into the vectors.
        ASSERT_EQ(r.menuCells.size(), 2u);
        // 255 is the still time without end, which holds the one-picture page on screen.
        EXPECT_EQ(r.menuCells[0].stillTime, 255);
        ASSERT_EQ(r.titleCells.size(), 5u);
        EXPECT_EQ(r.titleCells[4].cellCommand, 1);
        // The top two bits of a DVD time's frame byte give the rate: 01 is 25 pictures per second,
        // 11 is 29.97, which is the 0xC0 of the NTSC test.
        EXPECT_EQ(r.frameRateBits, 0x40);
        ASSERT_EQ(r.buttonCommands.size(), 2u);
        // Eight bytes a button, so three buttons make 24 bytes here and the two of page 2 make the
        // 16 checked below.
        const std::vector<uint8_t> page1Commands = {0x30, 0x05, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, //
                                                    0x30, 0x05, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, //
                                                    0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02};
        EXPECT_EQ(r.buttonCommands[0], page1Commands);
        EXPECT_EQ(r.buttonCommands[1].size(), 16u);
        ASSERT_EQ(r.buttonRects.size(), 2u);
        ASSERT_EQ(r.buttonRects[0].size(), buttons1.size());
        for (size_t b = 0; b < buttons1.size(); ++b)
        {
            const DvdRect& got = r.buttonRects[0][b];
            EXPECT_EQ(
                std::vector<int>({got.left, got.top, got.right, got.bottom}),
                std::vector<int>({buttons1[b].left, buttons1[b].top, buttons1[b].right, buttons1[b].bottom}))
                << "button " << b + 1;
        }
        // One map entry for each full second, with every VOBU counted as 12 pictures. The integer
        // division drops the rest: 11 VOBUs give 132 / 25 = 5.
        EXPECT_EQ(r.mapEntries, 12 * static_cast<int>(r.titleVobus.size()) / 25);
    }
    else
        QB_REQUIRE(false, "libdvdread-dev");

    // ffprobe: every packet of both VOBs, video time stamps one picture apart.
    ExpectVideoPackets(vts + "VTS_01_1.VOB", 100, 3600);
    std::string errors;
    const auto menuPackets = Packets(vts + "VTS_01_0.VOB", errors);
    EXPECT_EQ(errors, "");
    size_t menuVideo = 0, subpictures = 0;
    for (const auto& p : menuPackets)
    {
        menuVideo += p.codec == "mpeg2video";
        subpictures += p.codec == "dvd_subtitle";
    }
    // One picture from page 1 and twelve from page 2, with one highlight for each page.
    EXPECT_EQ(menuVideo, 13u);
    EXPECT_EQ(subpictures, 2u);

    // The first page's highlight decodes to its mask, line 2 of the mask on
    // the first display line of the menu area.
    const auto units = SubpictureUnits(ReadBytes(vts + "VTS_01_0.VOB"));
    ASSERT_EQ(units.size(), 2u);
    int top = 0, lines = 0;
    const auto pixels = DecodeSubpicture(units[0], top, lines);
    EXPECT_EQ(top, 2);
    EXPECT_EQ(lines, 573);
    size_t wrong = 0;
    for (int line = 0; line < lines; ++line)
        for (size_t x = 0; x < 720; ++x)
            wrong += pixels[static_cast<size_t>(line) * 720 + x] !=
                     (mask1[(static_cast<size_t>(line + 2) * 720 + x) * 3] & 3);
    EXPECT_EQ(wrong, 0u);

    // The pictures decode as they went in.
    const std::vector<std::string> expected = ExpectedFrames(dir, chapters);
    EXPECT_EQ(expected.size(), 100u);
    EXPECT_EQ(FrameMd5(vts + "VTS_01_1.VOB"), expected);

    // dvdunauthor takes it apart and shows what the tables command; dvdauthor
    // builds the title again from the VOB it extracted (without the menus,
    // whose description dvdauthor 0.7 cannot read back) and lsdvd and ffmpeg
    // find the same chapters and pictures.
    if (HaveOracle("dvdunauthor") && HaveOracle("dvdauthor"))
    {
        const std::string un = dir.File("un");
        ::mkdir(un.c_str(), 0777);
        int status = -1;
        // dvdunauthor writes into the current directory, hence the cd; the disc's path has to stay
        // valid after it.
        const std::string log = RunCommand("cd " + un + " && dvdunauthor " + out + " 2>&1", &status);
        EXPECT_EQ(status, 0) << log;
        std::string xml = ReadFileText(un + "/dvdauthor.xml");
        SCOPED_TRACE(xml);
        EXPECT_TRUE(Has(xml, "<fpc>\\s*jump titleset 1 menu entry root;"));
        EXPECT_TRUE(Has(xml, "subtitle = 0x0;\\s*button = 1k;[^\\n]*\\n\\s*jump program 1;"));
        // Button names start at 1 again on each page, so it is the target that tells the pages
        // apart: chapter 1 belongs to page 1, chapter 5 to page 2.
        EXPECT_TRUE(Has(xml, "<button name=\"1\">\\s*jump title 1 chapter 1;"));
        EXPECT_TRUE(Has(xml, "<button name=\"2\">\\s*jump title 1 chapter 3;"));
        EXPECT_TRUE(Has(xml, "<button name=\"3\">\\s*button = 1k;[^\\n]*\\n\\s*jump program 2;"));
        EXPECT_TRUE(Has(xml, "<button name=\"1\">\\s*jump title 1 chapter 5;"));
        EXPECT_TRUE(Has(xml, "call menu entry root resume 1;"));
        const std::regex chapterCell("chapter=\"1\"");
        // Counts the matches; a default-made iterator marks the end. Each of the five chapters has
        // to start a cell of its own.
        EXPECT_EQ(
            std::distance(std::sregex_iterator(xml.begin(), xml.end(), chapterCell), std::sregex_iterator()),
            5);
        // [\s\S] is needed to cross line ends, which a dot does not, and the lazy *? stops at the
        // first closing tag. The call to the root menu goes as well, since its target is removed.
        xml = std::regex_replace(
            xml, std::regex("<menus[\\s\\S]*?</menus>|<titlemap[^>]*/>|call menu entry root resume 1;"), "");
        // The first play command also led to the removed menu, so it is pointed at the title.
        xml = std::regex_replace(xml, std::regex("jump titleset 1 menu entry root;"), "jump title 1;");
        WriteFileText(un + "/title.xml", xml);
        const std::string again =
            RunCommand("cd " + un + " && VIDEO_FORMAT=PAL dvdauthor -o rebuilt -x title.xml 2>&1", &status);
        EXPECT_EQ(status, 0) << again;
        const std::string relisted = Lsdvd(un + "/rebuilt");
        // The rebuilt disc counts the real pictures, 100 / 25 = 4 s, not the 4.84 s of the first
        // listing.
        EXPECT_TRUE(Has(relisted, "Title: 01, Length: 00:00:04.000 Chapters: 05")) << relisted;
        EXPECT_EQ(FrameMd5(un + "/rebuilt/VIDEO_TS/VTS_01_1.VOB"), expected);
    }
    else
        QB_REQUIRE(false, "dvdauthor (dvdunauthor)");
}

TEST(DvdDiscTest, NtscDiscCountsThirtyThousandOver1001)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "lsdvd");
    TempDir dir;
    std::vector<std::vector<uint8_t>> chapters = {MakeMpeg2(dir.Path(), 704, 480, "30000/1001", 30),
                                                  MakeMpeg2(dir.Path(), 704, 480, "30000/1001", 15)};
    ASSERT_FALSE(chapters[0].empty());
    ASSERT_FALSE(chapters[1].empty());
    DVDSimpleWriter w;
    ASSERT_EQ(w.Create(dir.Path(), 704, 480), kDvdNoError);
    // Without a menu the disc has to start in the title, which the first play bytes and the empty
    // menu cell list confirm below.
    w.SetStartWithMenu(false);
    for (const auto& c : chapters)
    {
        ASSERT_GT(w.BeginChapter(), 0);
        ASSERT_EQ(Feed(w, c, 65536), 0);
    }
    ASSERT_EQ(w.Finish(), kDvdNoError);
    const std::string listing = Lsdvd(dir.Path());
    SCOPED_TRACE(listing);
    EXPECT_TRUE(Has(listing, "Chapters: 02, Cells: 02"));
    EXPECT_TRUE(Has(listing, "FPS: 29.97"));
    EXPECT_TRUE(Has(listing, "Format: NTSC, Aspect ratio: 4/3, Width: 704, Height: 480"));
    // 36 pictures of 1001/30000 s are 1.201 s.
    EXPECT_TRUE(Has(listing, "Chapter: 01, Length: 00:00:01.20"));
    // 30 + 15 pictures, 3003 ticks apart.
    ExpectVideoPackets(dir.File("VIDEO_TS/VTS_01_1.VOB"), 45, 3003);
    if (HaveDvdRead())
    {
        const SDvdRead r = ReadDvd(dir.Path());
        EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
        EXPECT_EQ(r.frameRateBits, 0xC0);
        const uint8_t toTitle[8] = {0x30, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
        EXPECT_EQ(std::vector<uint8_t>(r.firstPlay, r.firstPlay + 8),
                  std::vector<uint8_t>(toTitle, toTitle + 8));
        EXPECT_TRUE(r.menuCells.empty());
    }
    else if (RunningInCI())
        ADD_FAILURE() << "libdvdread-dev not installed";
    // The chapters' hashes joined in order must equal those of the single title VOB, so a picture
    // lost, repeated or changed at the chapter border would show.
    const std::vector<std::string> expected = ExpectedFrames(dir, chapters);
    EXPECT_EQ(FrameMd5(dir.File("VIDEO_TS/VTS_01_1.VOB")), expected);
}
