// DVDSimpleWriter: writes a DVD-Video "VIDEO_TS" folder of one title set from
// an MPEG-2 video elementary stream: an optional menu domain ("VTS_01_0.VOB",
// pages with buttons and a highlight subpicture) and one title of chapters
// ("VTS_01_1.VOB", continued in "VTS_01_2.VOB" ... past the file size limit),
// with the navigation packs and the IFO and BUP tables that describe them.
//
// Two passes: video is multiplexed into 2048-byte program-stream packs as it
// arrives, the first sector of every video object unit (VOBU, 12 pictures)
// kept as a placeholder; Finish then writes each VOBU's navigation pack into
// its placeholder and writes the information files.
//
// Threads: one object is used by one thread at a time (the export's worker).
// Results: 0 or a `DvdWriterError`; the first error is logged once, sticks,
// makes later calls do nothing, and is returned by Finish.
#pragma once

#include "export/PacketBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSimpleFile;

enum DvdWriterError : int
{
    kDvdNoError = 0,
    kDvdIncorrectResolution = 1,
    kDvdCreateWriterFailed = 2,
    kDvdCreateVobFailed = 3,
    kDvdMpegBufferOverflow = 4,
    kDvdVobBufferOverflow = 5,
    kDvdVobEmpty = 6,
    kDvdCreateIfoFailed = 7,
    kDvdBlameBug = 8,
    // Asked of the writer by its caller, never by the multiplexer itself.
    kDvdTooManyButtons = 9,
    // Beyond what DVD-Video allows: a 100th chapter (program) of the
    // title, a title past its ninth VOB file.
    kDvdTooManyChapters = 10,
    kDvdTitleTooLarge = 11,
};

const char* DvdWriterErrorText(int code);

// One video object unit: its navigation pack's sector (from the first sector
// of its VOB set), the last sectors of its first three reference pictures (0
// none), the bytes per second of its first picture, and its flags.
struct VobuEntry
{
    uint32_t startSector = 0;
    uint32_t refEnd[3] = {0, 0, 0};
    uint32_t rate = 0;
    uint8_t flags = 0;
};
static_assert(sizeof(VobuEntry) == 24, "a VOBU entry is 24 bytes");

inline constexpr uint8_t kVobuHasSubpicture = 32;

// The VOBUs of one VOB set, kept in fixed pages so that entries never move.
class VobuTable
{
public:
    explicit VobuTable(size_t pageSize);
    void Clear();
    size_t Count() const { return m_count; }
    VobuEntry& operator[](size_t index);
    const VobuEntry& operator[](size_t index) const;
    VobuEntry& Append(const VobuEntry& entry);

    uint32_t sectors = 0;  // sectors written to the set so far
    uint32_t pictures = 0; // pictures written to the set so far

private:
    size_t m_pageSize;
    std::vector<std::unique_ptr<VobuEntry[]>> m_pages;
    size_t m_count = 0;
};

enum DvdChapterCommand : uint32_t
{
    kDvdChapterNone = 0,
    kDvdChapterCallRootMenu = 1, // resume at cell `argument`
    kDvdChapterJump = 2,         // jump to chapter `argument`
};

enum DvdButtonAction : uint32_t
{
    kDvdButtonShowPage = 1,   // menu page `argument` (from 1)
    kDvdButtonPlayChapter = 2 // chapter `argument` (from 1)
};

// A neighbour of a menu button: the key (38 up, 40 down, 37 left, 39 right)
// and the button it leads to (from 1; 0 none given).
struct DvdButtonNeighbour
{
    uint8_t key = 0;
    uint8_t button = 0;
};

struct MenuButton
{
    int32_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom one past
    uint32_t argument = 0;
    uint32_t action = 0;
    uint8_t autoAction = 0;
    DvdButtonNeighbour neighbours[4];
};

struct ChapterEntry
{
    size_t firstVobu = 0;
    uint32_t argument = 0;
    uint32_t command = kDvdChapterNone;
};

struct MenuPage
{
    size_t firstVobu = 0;
    std::vector<MenuButton> buttons;
};

struct DvdRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
};

class DVDSimpleWriter
{
public:
    // The size above which a title VOB file is closed at the next VOBU and
    // the title continues in the next file.
    static constexpr int64_t kDefaultVobFileLimit = 0x3F000000; // 1,056,964,608
    // DVD-Video numbers a title's programs 1 to 99, its title VOB files
    // VTS_01_1 to VTS_01_9.
    static constexpr size_t kMaxChapters = 99;
    static constexpr int kMaxTitleVobs = 9;
    static constexpr size_t kMaxButtons = 36; // records of the highlight table
    static constexpr size_t kMaxVobus = 72000;
    static constexpr size_t kMaxPendingPicture = 0x100000;
    static constexpr int kPicturesPerVobu = 12;

    DVDSimpleWriter();
    ~DVDSimpleWriter();
    DVDSimpleWriter(const DVDSimpleWriter&) = delete;
    DVDSimpleWriter& operator=(const DVDSimpleWriter&) = delete;

    // How a pack that ends 1 to 6 bytes short of 2048 is filled: 0 stuffing
    // in the pack header, 1 stuffing in the PES header, 2 bytes 0xFF after
    // the packet. Process-wide (the setting "dvd_short_padding"); values
    // outside 0 to 2 count as 1.
    static void SetShortPaddingMode(int mode);
    static int ShortPaddingMode();

    // `folder` is the export target; the writer works in its "VIDEO_TS".
    int Create(const std::string& folder, int width, int height);

    void GetMenuSize(bool menu, int& width, int& height) const;
    DvdRect GetMenuArea(bool menu) const;
    void SetPaletteColor(int index, uint32_t rgb);
    void SetHighlightColor(int pixelValue, int colorIndex, int contrast);

    // Number of pages so far (0 when in error).
    int BeginMenuPage();
    // Number of chapters so far (0 when in error; kDvdTooManyChapters for a 100th).
    int BeginChapter();
    int WriteVideo(const void* bytes, size_t count);
    // `mask`: the menu picture, 720 pixels of 3 bytes a line, the first byte
    // of a pixel its value 0 to 3. Returns maskSize, or 0 for no mask.
    size_t WriteMenuHighlight(const uint8_t* mask, size_t maskSize, uint32_t delayMs);
    // A page holds at most kMaxButtons; one more is refused with
    // kDvdTooManyButtons (the writer stays usable). Pages count from 1.
    int AddButton(int page, const DvdRect& rect, uint32_t action, uint32_t argument, bool autoAction,
                  const DvdButtonNeighbour neighbours[4]);
    int SetChapterCommand(int chapter, uint32_t command, uint32_t argument);
    void SetStartWithMenu(bool flag) { m_startWithMenu = flag; }

    int Finish();
    int Abort();

    int Error() const { return m_error; }
    // What made the last export of this writer fail, for the operator: the
    // error's text and the system's reason where a file failed ("No space
    // left on device"); empty when none failed. Kept past Finish and
    // Abort, cleared by Create.
    std::string FailureText() const;
    const std::string& Folder() const { return m_folder; }

    // For tests of the file split: the production limit unless changed.
    void SetVobFileLimit(int64_t bytes) { m_vobFileLimit = bytes; }
    int64_t VobFileLimit() const { return m_vobFileLimit; }

private:
    struct Span
    {
        const uint8_t* data;
        size_t size;
    };
    struct TimeBase; // pictures per second of the title's television standard

    void SetError(int code, int place);
    bool OpenVob(const std::string& name, bool truncate);
    void CloseVob();
    bool FlushOut();
    bool AppendSector(const uint8_t* sector);
    void FlushPendingPicture();
    void Cut(int64_t position, const uint8_t* data, size_t& from);
    void WritePicture(Span a, Span b);
    void WritePacks(VobuTable& table, uint8_t streamId, uint8_t substream, Span a, Span b, uint64_t picture,
                    bool scrAdvances, uint64_t pts, uint64_t dts, uint32_t pstdSize, uint32_t muxRate);
    void BeginVobu(VobuTable& table);
    int NavigationPass(bool menu);
    void BuildNavPack(PacketBuffer& out, const VobuTable& table, size_t b, size_t cell, size_t f, size_t g,
                      bool menu, uint32_t maxRate) const;
    void WriteIfoFiles();
    bool WriteVtsIfo(const std::string& path);
    bool WriteVmgIfo(const std::string& path);
    bool CopyFile(const std::string& from, const std::string& to);
    // Removes the disc's files from VIDEO_TS, and the folder itself when
    // `removeFolder` and nothing else is left in it.
    void DeleteOutput(bool removeFolder = false);
    void Reset();

    // Time values of the title's standard: 90 kHz ticks and playback times.
    uint64_t PictureTicks(uint64_t pictures) const;
    uint64_t ScrOf(uint64_t picture, uint64_t done, uint64_t total) const;
    void BcdTime(uint64_t pictures, uint8_t out[4]) const;
    uint32_t PicturesPerSecond() const { return m_height == 480 ? 30 : 25; }

    int m_error = kDvdNoError;
    int m_failure = kDvdNoError;
    int m_failureErrno = 0;
    std::string m_folder; // the "VIDEO_TS" folder, with a trailing '/'
    int m_width = 0, m_height = 0;
    bool m_startWithMenu = true;
    bool m_menuMode = false;
    int64_t m_vobFileLimit = kDefaultVobFileLimit;

    uint32_t m_currentRate = 0, m_maxRate = 0, m_titleMaxRate = 0, m_menuMaxRate = 0;
    // Start-code scanner: zero bytes just before the next byte (0, 1, 2 or
    // more), and whether the bytes just before were a whole 00 00 01 prefix.
    int m_zeros = 0;
    bool m_prefixSeen = false;
    int m_picturesPending = 0;
    std::vector<uint8_t> m_pending;

    std::vector<uint8_t> m_subpicture;

    std::unique_ptr<CSimpleFile> m_file;
    PacketBuffer m_out; // whole sectors waiting to be written to m_file
    uint32_t m_sectorBase = 0;
    int m_titleVobNumber = 1;
    PacketBuffer m_packet;

    std::vector<ChapterEntry> m_chapters;
    std::vector<MenuPage> m_pages;
    VobuTable m_title;
    VobuTable m_menu;
    std::array<uint32_t, 16> m_palette{};
    uint32_t m_highlightColor = 0;
};
