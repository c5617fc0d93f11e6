// The multiplexing pass and the navigation packs of DVDSimpleWriter. The
// information files are written in DVDSimpleWriterIfo.cpp.
#include "export/DVDSimpleWriter.h"

#include "base/CSimpleFile.h"
#include "base/LogLevel.h"
#include "base/SafeAppLog.h"
#include "media/StartCodes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// How WritePacks fills one to six spare bytes in a pack: 0 as stuffing in the pack header, 1 as
// stuffing in the PES header, 2 as 0xFF bytes behind the payload. All writers of the process share
// it, and WritePacks reads it once at its start.
std::atomic<int> g_shortPadding{1};

constexpr size_t kSector = 2048;
// One MiB in whole sectors. The buffer is flushed only after a complete sector, which is why its
// reservations add one more sector.
constexpr size_t kOutBuffer = 512 * kSector;

// Places where errors arise, for the log line.
enum ErrorPlace
{
    // These numbers go only into the log line of an error and tell apart failures that share one
    // error code.
    kAtCreate = 1,
    kAtFolder,
    kAtMenuVob,
    kAtTitleVob,
    kAtNextVob,
    kAtPending,
    kAtVobuTable,
    kAtChapterCount,
    kAtPictureCode,
    kAtPackSize,
    kAtWrite,
    kAtNavOpen,
    kAtNavEmpty,
    kAtNavWrite,
    kAtIfo,
    kAtButtons,
};

// Offsets of the VOBU search information (DSI vobu_sri), counted in VOBUs of
// 12 pictures: the far ones stand for 120, 60 and 30 seconds.
constexpr uint32_t kSearchOffsets[19] = {250, 125, 62, 20, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

bool IsFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first position j >= i that may hold the 01 of a start code prefix:
// i or i + 1 when they hold 01 (their zeros may have come in an earlier
// call), else the first 01 behind two zero bytes; `count` when none. A 01
// without two zeros before it ends no prefix, so skipping it changes
// nothing for the scanner.
size_t NextPrefixEnd(const uint8_t* data, size_t i, size_t count)
{
    // Needs i < count. For 05 00 00 01 B3 and i = 0 neither of the first two bytes is 01, and the
    // prefix found at 1 gives 3, the place of its 01.
    if (data[i] == 1)
        return i;
    if (i + 1 < count && data[i + 1] == 1)
        return i + 1;
    const size_t p = FindStartCode(data, count, i);
    if (p != kNoStartCode)
        return p + 2;
    // FindStartCode wants the code byte inside the data: a prefix may end
    // with the last byte.
    if (count >= i + 3 && data[count - 1] == 1 && data[count - 2] == 0 && data[count - 3] == 0)
        return count - 1;
    return count;
}

bool EndsWithNoCase(const char* name, const char* suffix)
{
    const size_t n = std::strlen(name), s = std::strlen(suffix);
    // The length test comes first, because name + n - s would point before the string for a name
    // shorter than the suffix.
    return n >= s && ::strcasecmp(name + n - s, suffix) == 0;
}
} // namespace

const char* DvdWriterErrorText(int code)
{
    switch (code)
    {
    case kDvdNoError:
        return "DVDSimpleWriter:No error";
    case kDvdIncorrectResolution:
        return "DVDSimpleWriter:Incorrect resolution";
    case kDvdCreateWriterFailed:
        return "DVDSimpleWriter:failed to create writer";
    case kDvdCreateVobFailed:
        return "DVDSimpleWriter:failed to create VOB";
    case kDvdMpegBufferOverflow:
        return "DVDSimpleWriter:mpgeg buffer overflowed";
    case kDvdVobBufferOverflow:
        return "DVDSimpleWriter:vob buffer overflowed";
    case kDvdVobEmpty:
        return "DVDSimpleWriter:VOB empty";
    case kDvdCreateIfoFailed:
        return "DVDSimpleWriter:failed to create IFO";
    case kDvdBlameBug:
        return "DVDSimpleWriter:blame bug";
    case kDvdTooManyButtons:
        return "DVDSimpleWriter:too many buttons on a menu page";
    case kDvdTooManyChapters:
        return "DVDSimpleWriter:a DVD-Video title holds at most 99 chapters";
    case kDvdTitleTooLarge:
        return "DVDSimpleWriter:the title does not fit into nine VOB files";
    default:
        return "DVDSimpleWriter:Unknown error";
    }
}

// ---------------------------------------------------------------- VobuTable

VobuTable::VobuTable(size_t pageSize) : m_pageSize(pageSize)
{
    // The table starts with one empty page slot because Append grows by doubling, and doubling
    // zero slots would never make room.
    m_pages.resize(1);
}

// Frees the pages and sets the running sector and picture totals back to zero, so addresses and
// times start again from the beginning.
void VobuTable::Clear()
{
    m_pages.clear();
    m_pages.resize(1);
    m_count = 0;
    sectors = 0;
    pictures = 0;
}

// There is no range check: the index must be below Count(), since pages behind the last entry may
// not be allocated. With 1024 entries a page, index 2500 is entry 452 of page 2.
VobuEntry& VobuTable::operator[](size_t index)
{
    return m_pages[index / m_pageSize][index % m_pageSize];
}

const VobuEntry& VobuTable::operator[](size_t index) const
{
    return m_pages[index / m_pageSize][index % m_pageSize];
}

// Only the page pointers move when the table grows, never the entries, so a reference to an entry
// stays valid until Clear.
VobuEntry& VobuTable::Append(const VobuEntry& entry)
{
    const size_t page = m_count / m_pageSize;
    // Entries are added one at a time, so the page needed is at most one past the end and a single
    // doubling is enough.
    if (page >= m_pages.size())
        m_pages.resize(m_pages.size() * 2);
    if (!m_pages[page])
        m_pages[page] = std::make_unique<VobuEntry[]>(m_pageSize);
    VobuEntry& e = m_pages[page][m_count % m_pageSize];
    e = entry;
    ++m_count;
    return e;
}

// ---------------------------------------------------------------- writer

DVDSimpleWriter::DVDSimpleWriter() : m_file(std::make_unique<CSimpleFile>()), m_title(1024), m_menu(16) {}

// Does not finish the disc: sectors still in m_out are dropped, so Finish or Abort has to come
// first.
DVDSimpleWriter::~DVDSimpleWriter() = default;

// A mode outside 0 to 2 selects 1. The change applies from the next WritePacks call on, in every
// writer.
void DVDSimpleWriter::SetShortPaddingMode(int mode)
{
    g_shortPadding = (mode < 0 || mode > 2) ? 1 : mode;
}

int DVDSimpleWriter::ShortPaddingMode()
{
    return g_shortPadding;
}

// The first error wins. While m_error is set the writing methods do nothing, so later errors,
// which mostly follow from the first, neither replace it nor reach the log.
void DVDSimpleWriter::SetError(int code, int place)
{
    if (m_error != kDvdNoError)
        return;
    m_error = code;
    // m_failure outlives Reset, which clears m_error, so FailureText can still explain a failure
    // after Finish has returned.
    m_failure = code;
    m_failureErrno = code == kDvdCreateVobFailed && m_file ? m_file->GetLastError() : 0;
    LogIfAppLog(static_cast<int>(LogLevel::Error), "DVDSimpleWriter error code %d %d", code, place);
}

std::string DVDSimpleWriter::FailureText() const
{
    if (m_failure == kDvdNoError)
        return std::string();
    std::string text = DvdWriterErrorText(m_failure);
    if (m_failureErrno != 0)
        text += std::string(": ") + std::strerror(m_failureErrno);
    return text;
}

uint64_t DVDSimpleWriter::PictureTicks(uint64_t pictures) const
{
    // 25 pictures per second: 3600 ticks of 90 kHz; 30000/1001: 3003.
    return pictures * (m_height == 480 ? 3003 : 3600);
}

// The time at which byte `done` of the `total` bytes of a picture is delivered. Working in whole
// microseconds or thirds keeps it exact at picture starts: picture 1 gives 40000 * 9 / 100 = 3600
// ticks, or 100100 * 3 / 100 = 3003. `total` must not be zero.
uint64_t DVDSimpleWriter::ScrOf(uint64_t picture, uint64_t done, uint64_t total) const
{
    // In microseconds (thirds of one for 30000/1001), then 90 kHz.
    if (m_height == 480)
    {
        const uint64_t thirds = picture * 100100 + 100100 * done / total;
        return thirds * 3 / 100;
    }
    const uint64_t us = picture * 40000 + 40000 * done / total;
    return us * 9 / 100;
}

// At 25 pictures per second, 1510 pictures are 60.4 seconds: the bytes are 00 01 00 and 0x50,
// picture 10 with the rate bits 0x40.
void DVDSimpleWriter::BcdTime(uint64_t pictures, uint8_t out[4]) const
{
    // Microseconds of `pictures`, then hours, minutes, seconds and the
    // picture within the second; the frame byte's top bits name the rate
    // (01 25 per second, 11 30000/1001).
    const uint64_t us = m_height == 480 ? pictures * 100100 / 3 : pictures * 40000;
    // Two BCD digits end at 99, so longer times stay at 99 hours.
    const uint64_t hours = std::min<uint64_t>(us / 3600000000ull, 99);
    const uint64_t minutes = us / 60000000ull % 60;
    const uint64_t seconds = us / 1000000ull % 60;
    const uint64_t frames = us % 1000000ull * PicturesPerSecond() / 1000000ull;
    const auto bcd = [](uint64_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
    out[0] = bcd(hours);
    out[1] = bcd(minutes);
    out[2] = bcd(seconds);
    // The picture number stays below 30, so its BCD form never reaches the two top bits that hold
    // the rate.
    out[3] = static_cast<uint8_t>(bcd(frames) | (m_height == 480 ? 0xC0 : 0x40));
}

// Starts a disc. The order is Create, then the menu pages, each with its video and highlight, then
// the chapters with their video, then Finish or Abort. Buttons and chapter commands may be added
// until Finish, because the navigation packs are written only there. The parent folder must exist,
// as mkdir makes one level.
int DVDSimpleWriter::Create(const std::string& folder, int width, int height)
{
    if ((width != 704 && width != 720) || (height != 480 && height != 576))
    {
        // SetError keeps an earlier error, so the old one is cleared for this call to report its
        // own.
        m_error = kDvdNoError;
        SetError(kDvdIncorrectResolution, kAtCreate);
        return m_error;
    }
    Reset();
    // Cleared after Reset, not inside it: Reset also ends Finish, where the failure must be kept,
    // and its closing flush can itself record one.
    m_failure = kDvdNoError;
    m_failureErrno = 0;
    if (folder.empty())
    {
        SetError(kDvdCreateWriterFailed, kAtCreate);
        return m_error;
    }
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += "VIDEO_TS";
    if (::mkdir(path.c_str(), 0777) != 0)
    {
        // mkdir also fails when the folder is already there. Such a folder is reused, and old VOB,
        // IFO and BUP files are removed so that none of them mixes with the new disc.
        if (!IsFolder(path))
        {
            SetError(kDvdCreateWriterFailed, kAtFolder);
            return m_error;
        }
        // DeleteOutput works on m_folder, so it has to be set before the call.
        m_folder = path + "/";
        DeleteOutput();
    }
    m_folder = path + "/";
    m_width = width;
    m_height = height;
    return kDvdNoError;
}

// Brings the writer back to the state before Create. The palette and the highlight colours are
// kept, so they may be set before Create.
void DVDSimpleWriter::Reset()
{
    // Must come first: it writes the buffered sectors to the open file before the buffer is
    // replaced.
    CloseVob();
    m_out = PacketBuffer();
    m_currentRate = m_maxRate = m_titleMaxRate = m_menuMaxRate = 0;
    m_zeros = 0;
    m_prefixSeen = false;
    m_picturesPending = 0;
    m_pending.clear();
    // The pending picture can be large, so its memory is given back and not just emptied.
    m_pending.shrink_to_fit();
    m_subpicture.clear();
    m_title.Clear();
    m_menu.Clear();
    m_chapters.clear();
    m_pages.clear();
    m_packet.Clear();
    m_packet.Reserve(kSector);
    m_sectorBase = 0;
    m_titleVobNumber = 1;
    m_menuMode = false;
    m_error = kDvdNoError;
    // An empty folder makes OpenVob and DeleteOutput do nothing until the next Create.
    m_folder.clear();
}

// Goes by the file extension alone, in upper or lower case, so every VOB, IFO and BUP file in the
// folder is removed, whoever wrote it.
void DVDSimpleWriter::DeleteOutput(bool removeFolder)
{
    if (m_folder.empty())
        return;
    DIR* dir = ::opendir(m_folder.c_str());
    if (!dir)
        return;
    // The names are gathered first so that the folder does not change while readdir walks through
    // it.
    std::vector<std::string> doomed;
    while (dirent* e = ::readdir(dir))
    {
        if (EndsWithNoCase(e->d_name, ".vob") || EndsWithNoCase(e->d_name, ".ifo") ||
            EndsWithNoCase(e->d_name, ".bup"))
            doomed.push_back(m_folder + e->d_name);
    }
    ::closedir(dir);
    for (const auto& name : doomed)
        ::unlink(name.c_str());
    // Only an empty folder goes: files of others stay with it.
    if (removeFolder)
        ::rmdir(m_folder.c_str());
}

// Menu pictures are 720 wide even when the title is 704; the height is the same for both.
void DVDSimpleWriter::GetMenuSize(bool menu, int& width, int& height) const
{
    width = menu ? 720 : m_width;
    height = m_height;
}

DvdRect DVDSimpleWriter::GetMenuArea(bool menu) const
{
    return DvdRect{0, m_height == 480 ? 1 : 2, menu ? 720 : m_width, m_height - 1};
}

void DVDSimpleWriter::SetPaletteColor(int index, uint32_t rgb)
{
    if (index >= 0 && index < 16)
        m_palette[static_cast<size_t>(index)] = rgb & 0xFFFFFF;
}

// Packs four colour indexes into the upper half and four contrasts into the lower half. v = 1 with
// colour 3 and contrast 15 gives 0x003000F0. The bits are ORed in without clearing, so each v is
// to be set once.
void DVDSimpleWriter::SetHighlightColor(int v, int colorIndex, int contrast)
{
    if (v < 0 || v > 3)
        return;
    m_highlightColor |= static_cast<uint32_t>(colorIndex & 15) << (16 + 4 * v);
    m_highlightColor |= static_cast<uint32_t>(contrast & 15) << (4 * v);
}

// ---------------------------------------------------------------- files

bool DVDSimpleWriter::OpenVob(const std::string& name, bool truncate)
{
    // The one output buffer serves whichever file is open, so the previous file has to be flushed
    // and closed before the next one opens.
    CloseVob();
    // After a finish or an abort nothing more is written: a relative name
    // would land in the process's current folder.
    if (m_folder.empty())
        return false;
    uint32_t flags = CSimpleFile::modeWrite | CSimpleFile::shareExclusive;
    flags |= truncate ? CSimpleFile::modeCreate : CSimpleFile::modeNoTruncate;
    m_out.Reserve(kOutBuffer + kSector);
    return m_file->Open(m_folder + name, flags);
}

// Writes whole sectors only, since it is called between packs. An empty buffer is a success even
// with no file open.
bool DVDSimpleWriter::FlushOut()
{
    if (m_out.Size() == 0)
        return true;
    const bool ok = m_file->IsOpen() && m_file->Write(m_out.Data(), static_cast<int64_t>(m_out.Size())) ==
                                            static_cast<int64_t>(m_out.Size());
    // Emptied even after a failed write: the error ends the export, and the same bytes are not
    // tried again.
    m_out.Clear();
    if (!ok)
        SetError(kDvdCreateVobFailed, kAtWrite);
    return ok;
}

void DVDSimpleWriter::CloseVob()
{
    if (m_file && m_file->IsOpen())
    {
        FlushOut();
        m_file->Close();
    }
    // Without an open file the leftover bytes have no place to go and must not reach the next
    // file.
    m_out.Clear();
}

bool DVDSimpleWriter::AppendSector(const uint8_t* sector)
{
    m_out.Reserve(kOutBuffer + kSector);
    m_out.Bytes(sector, kSector);
    if (m_out.Size() >= kOutBuffer)
        return FlushOut();
    return true;
}

// ---------------------------------------------------------------- pages, chapters

void DVDSimpleWriter::FlushPendingPicture()
{
    // A picture not followed by an end code would otherwise be dropped.
    if (m_error || m_picturesPending == 0 || m_pending.empty() || !m_file->IsOpen())
        return;
    std::vector<uint8_t> last;
    // Taken out of m_pending first, so the writer holds no pending picture whatever WritePicture
    // does.
    last.swap(m_pending);
    m_picturesPending = 0;
    WritePicture(Span{last.data(), last.size()}, Span{nullptr, 0});
}

// Returns the page number, from 1, which AddButton takes, or 0 on failure.
int DVDSimpleWriter::BeginMenuPage()
{
    FlushPendingPicture();
    if (m_error)
        return 0;
    m_currentRate = m_maxRate = 0;
    m_zeros = 0;
    m_prefixSeen = false;
    m_picturesPending = 0;
    m_pending.clear();
    if (!m_menuMode)
    {
        if (!m_chapters.empty())
        {
            // Menu pages come before the first chapter: the menu file is closed for good.
            SetError(kDvdBlameBug, kAtMenuVob);
            return 0;
        }
        if (!OpenVob("VTS_01_0.VOB", true))
        {
            SetError(kDvdCreateVobFailed, kAtMenuVob);
            return 0;
        }
        m_menuMode = true;
    }
    // Rounds the picture count up to a full VOBU so that the next picture opens a new one. After
    // 30 pictures in 3 VOBUs of 12 the count becomes 36, which equals 3 * 12, the condition
    // WritePicture tests. Without this the page would start inside the last VOBU of the page
    // before.
    m_menu.pictures = (m_menu.pictures + kPicturesPerVobu - 1) / kPicturesPerVobu * kPicturesPerVobu;
    // The VOBU does not exist yet: Count() is the index that the page's first picture will create.
    // A page that gets no video is removed in Finish.
    m_pages.push_back(MenuPage{m_menu.Count(), {}});
    return static_cast<int>(m_pages.size());
}

int DVDSimpleWriter::BeginChapter()
{
    FlushPendingPicture();
    if (m_error)
        return 0;
    if (m_chapters.size() >= kMaxChapters)
    {
        SetError(kDvdTooManyChapters, kAtChapterCount);
        return m_error;
    }
    m_currentRate = m_maxRate = 0;
    m_zeros = 0;
    m_prefixSeen = false;
    m_picturesPending = 0;
    m_pending.clear();
    // Leaving menu mode also switches WritePicture from the menu table to the title table.
    if (m_menuMode)
    {
        CloseVob();
        m_menuMode = false;
    }
    // Later chapters find the title file open and go on in it: a chapter is only an entry in the
    // table, not a file.
    if (!m_file->IsOpen())
    {
        if (!OpenVob("VTS_01_1.VOB", true))
        {
            SetError(kDvdCreateVobFailed, kAtTitleVob);
            return 0;
        }
    }
    // Video written before the first chapter began is a chapter of its own.
    if (m_chapters.empty() && m_title.Count() > 0)
        m_chapters.push_back(ChapterEntry{0, 0, kDvdChapterNone});
    // Rounded as in BeginMenuPage, so that a chapter starts with its own navigation pack, where a
    // player can jump to.
    m_title.pictures = (m_title.pictures + kPicturesPerVobu - 1) / kPicturesPerVobu * kPicturesPerVobu;
    m_chapters.push_back(ChapterEntry{m_title.Count(), 0, kDvdChapterNone});
    return static_cast<int>(m_chapters.size());
}

// A refused button does not set m_error: the caller gets the code and the export can go on without
// it. `neighbours` is null or points to four entries.
int DVDSimpleWriter::AddButton(int page, const DvdRect& rect, uint32_t action, uint32_t argument,
                               bool autoAction, const DvdButtonNeighbour neighbours[4])
{
    if (m_error)
        return m_error;
    if (page < 1 || static_cast<size_t>(page) > m_pages.size())
        return kDvdBlameBug;
    auto& buttons = m_pages[static_cast<size_t>(page) - 1].buttons;
    if (buttons.size() >= kMaxButtons)
    {
        LogIfAppLog(static_cast<int>(LogLevel::Error), "DVDSimpleWriter error code %d %d", kDvdTooManyButtons,
                    kAtButtons);
        return kDvdTooManyButtons;
    }
    MenuButton b;
    // Right and bottom are exclusive here; BuildNavPack stores the last pixel and line inside.
    b.left = rect.left;
    b.top = rect.top;
    b.right = rect.right;
    b.bottom = rect.bottom;
    b.action = action;
    b.argument = argument;
    b.autoAction = autoAction ? 1 : 0;
    if (neighbours)
        std::copy(neighbours, neighbours + 4, b.neighbours);
    buttons.push_back(b);
    return kDvdNoError;
}

int DVDSimpleWriter::SetChapterCommand(int chapter, uint32_t command, uint32_t argument)
{
    if (chapter < 1 || static_cast<size_t>(chapter) > m_chapters.size())
        return kDvdBlameBug;
    m_chapters[static_cast<size_t>(chapter) - 1].command = command;
    m_chapters[static_cast<size_t>(chapter) - 1].argument = argument;
    return kDvdNoError;
}

// ---------------------------------------------------------------- video

int DVDSimpleWriter::WriteVideo(const void* bytes, size_t count)
{
    // Takes the video stream in pieces of any size and cuts it into pictures: NextPrefixEnd finds
    // the start codes, Cut decides where a picture ends and WritePicture packs it. After a failure
    // the data is dropped and 0 returned; Finish gives the code.
    if (m_error)
        return 0;
    if (!m_file->IsOpen())
    {
        // Video before any page or chapter begins the title; Finish gives it
        // its one chapter at VOBU 0.
        if (!OpenVob("VTS_01_1.VOB", true))
        {
            SetError(kDvdCreateVobFailed, kAtTitleVob);
            return m_error;
        }
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    size_t from = 0; // unwritten: m_pending, then data[from..)
    size_t i = 0;    // m_zeros counts the zero bytes just before data[i]
    if (m_prefixSeen && count > 0)
    {
        // The 00 00 01 of a start code ended in the previous call.
        m_prefixSeen = false;
        // The three prefix bytes are the last ones of m_pending, hence position -3, which makes
        // data[0] the value byte.
        Cut(-3, data, from);
        m_zeros = data[0] == 0 ? 1 : 0;
        i = 1;
    }
    while (i < count && !m_error)
    {
        const size_t j = NextPrefixEnd(data, i, count);
        if (j == count)
        {
            size_t z = 0;
            while (z < 2 && count - z > i && data[count - 1 - z] == 0)
                ++z;
            // When the rest of the piece is all zeros, those of the previous piece still count. A
            // piece ending in 00 and then one of just 00 make 2, so a third piece 01 B3 is seen as
            // a start code at position -2.
            m_zeros = z == count - i ? std::min(2, m_zeros + static_cast<int>(z)) : static_cast<int>(z);
            break;
        }
        // The number of zeros just before the 01. Where fewer than two bytes lie between i and j,
        // m_zeros supplies what came before data[i].
        int z = 0;
        if (j >= i + 2)
            z = data[j - 1] == 0 ? (data[j - 2] == 0 ? 2 : 1) : 0;
        else if (j == i + 1)
            z = data[i] == 0 ? 1 + std::min(m_zeros, 1) : 0;
        else
            z = m_zeros;
        if (z < 2)
        {
            m_zeros = 0;
            i = j + 1;
            continue;
        }
        if (j + 1 >= count)
        {
            // The prefix is complete but its value byte is not here yet. The bytes go to m_pending
            // and the next call looks at the value.
            m_prefixSeen = true;
            m_zeros = 0;
            break;
        }
        Cut(static_cast<int64_t>(j) - 2, data, from);
        // The value byte of a picture code is itself 00 and may be the first zero of the next
        // prefix.
        m_zeros = data[j + 1] == 0 ? 1 : 0;
        i = j + 2;
    }
    if (m_error)
        return m_error;
    const size_t rest = count - from;
    // Only the picture in progress is kept between calls. If it grows past the limit with no start
    // code to end it, the stream cannot be cut and the export fails.
    if (m_pending.size() + rest > kMaxPendingPicture)
    {
        SetError(kDvdMpegBufferOverflow, kAtPending);
        return m_error;
    }
    m_pending.insert(m_pending.end(), data + from, data + count);
    return kDvdNoError;
}

// A start code begins at `position` of the data (negative: its first bytes
// are the last of m_pending); its value byte is data[position + 3].
void DVDSimpleWriter::Cut(int64_t position, const uint8_t* data, size_t& from)
{
    const uint8_t code = data[position + 3];
    int64_t cut = 0;
    switch (code)
    {
    case 0x00: // picture
        // The first picture code only marks that a picture has begun, so the headers collected
        // before it stay with it. The next one ends that picture, and the flag stays 1 because the
        // new picture is now pending.
        if (m_picturesPending == 0)
        {
            m_picturesPending = 1;
            return;
        }
        cut = position;
        break;
    case 0xB3: // sequence header
    case 0xB8: // group of pictures
        if (m_picturesPending == 0)
            return;
        cut = position;
        // These headers belong to the next picture, whose own picture code has still to come.
        m_picturesPending = 0;
        break;
    case 0xB7: // sequence end stays with the picture before it
        if (m_picturesPending == 0)
            return;
        cut = position + 4;
        m_picturesPending = 0;
        break;
    default:
        return;
    }
    if (cut >= static_cast<int64_t>(from))
    {
        WritePicture(Span{m_pending.data(), m_pending.size()},
                     Span{data + from, static_cast<size_t>(cut) - from});
        m_pending.clear();
        from = static_cast<size_t>(cut);
    }
    else
    {
        // The start code began in the pending bytes: keep its first bytes.
        const size_t keep = static_cast<size_t>(static_cast<int64_t>(from) - cut);
        const size_t picture = m_pending.size() - keep;
        WritePicture(Span{m_pending.data(), picture}, Span{nullptr, 0});
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(picture));
    }
}

// ---------------------------------------------------------------- packs

void DVDSimpleWriter::BeginVobu(VobuTable& table)
{
    // Files change only here, between VOBUs, so no VOBU spans two files. The size is tested before
    // a VOBU is added, so a file can pass the limit by up to one VOBU.
    if (&table == &m_title && 2048 * static_cast<int64_t>(m_title.sectors - m_sectorBase) > m_vobFileLimit)
    {
        if (m_titleVobNumber >= kMaxTitleVobs)
        {
            SetError(kDvdTitleTooLarge, kAtNextVob);
            return;
        }
        CloseVob();
        // Sectors are counted over all title files; the base gives the size of the current one.
        m_sectorBase = m_title.sectors;
        ++m_titleVobNumber;
        if (!OpenVob("VTS_01_" + std::to_string(m_titleVobNumber) + ".VOB", true))
        {
            SetError(kDvdCreateVobFailed, kAtNextVob);
            return;
        }
    }
    // Placeholder for the navigation pack: a padding packet filling the sector.
    uint8_t sector[kSector];
    std::memset(sector, 0xFF, sizeof sector);
    sector[0] = 0x00;
    sector[1] = 0x00;
    sector[2] = 0x01;
    sector[3] = 0xBE;
    // The six header bytes and 2042 bytes of filling make exactly one sector, which NavigationPass
    // overwrites once all addresses are known.
    sector[4] = 2042 >> 8;
    sector[5] = 2042 & 0xFF;
    VobuEntry entry;
    // The address of the navigation pack itself; distances between VOBUs are measured from here.
    entry.startSector = table.sectors;
    entry.rate = m_currentRate;
    table.Append(entry);
    AppendSector(sector);
    ++table.sectors;
    if (table.Count() >= kMaxVobus)
        SetError(kDvdVobBufferOverflow, kAtVobuTable);
}

void DVDSimpleWriter::WritePacks(VobuTable& table, uint8_t streamId, uint8_t substream, Span a, Span b,
                                 uint64_t picture, bool scrAdvances, uint64_t pts, uint64_t dts,
                                 uint32_t pstdSize, uint32_t muxRate)
{
    // Splits one picture or subpicture unit, given in two pieces, into packs of one sector each.
    // Only the first pack has time stamps, so it holds less: 2012 bytes against 2025 in the
    // others.
    const size_t total = a.size + b.size;
    const size_t sub = substream ? 1 : 0;
    const int padding = g_shortPadding;
    size_t done = 0;
    while (done < total && !m_error)
    {
        const bool first = done == 0;
        // Both have 14 bytes of pack header and 9 of PES header; the first adds 13 for the two
        // time stamps and the buffer size.
        const size_t header = first ? 36 : 23;
        const size_t room = kSector - header - sub;
        const size_t payload = std::min(room, total - done);
        const size_t r = room - payload;
        size_t packStuff = 0, pesStuff = 0, tail = 0;
        // A padding packet needs 6 bytes for its own header, so a smaller gap is filled by
        // stuffing. For 4000 bytes the second pack carries 1988 of its 2025, and the gap of 37
        // becomes a padding packet with 31 bytes of filling.
        const bool padPacket = r > 6;
        if (!padPacket && r > 0)
            (padding == 0 ? packStuff : padding == 1 ? pesStuff : tail) = r;

        // The pack is assembled in place at the end of the output buffer.
        PacketBuffer& p = m_out;
        const size_t base = p.Size();
        // Pack header.
        p.Word32(0x000001BA);
        // Video packs advance through their picture's period; the packs of
        // a subpicture unit all carry their picture's time.
        const uint64_t scr = ScrOf(picture, scrAdvances ? done : 0, total);
        p.PackScr(scr, 0);
        p.MuxRate(muxRate);
        // The low three bits hold the number of stuffing bytes, at most 7; the gap here is at most
        // 6.
        p.Byte(0xF8 | packStuff);
        p.Fill(0xFF, packStuff);
        // PES header.
        p.Word32(0x00000100 | streamId);
        const size_t headerData = (first ? 13 : 0) + pesStuff;
        // Counts the bytes behind the length field up to the end of the payload. The tail filling
        // is not part of it.
        p.Word16(static_cast<uint32_t>(3 + headerData + sub + payload));
        p.Byte(0x80);
        if (first)
        {
            p.Byte(0xC1); // PTS, DTS, PES extension
            p.Byte(static_cast<uint32_t>(headerData));
            p.TimeStamp(3, pts);
            p.TimeStamp(1, dts);
            p.Byte(0x1E); // P-STD buffer field only
            // The bit 0x2000 makes the size count in units of 1024 bytes: 232 stands for 237568
            // bytes.
            p.Word16(0x4000 | 0x2000 | (pstdSize & 0x1FFF));
        }
        else
        {
            p.Byte(0x00);
            p.Byte(static_cast<uint32_t>(headerData));
        }
        p.Fill(0xFF, pesStuff);
        if (sub)
            p.Byte(substream);
        // Payload, across the two pieces.
        size_t at = done, left = payload;
        if (at < a.size)
        {
            const size_t n = std::min(left, a.size - at);
            p.Bytes(a.data + at, n);
            at += n;
            left -= n;
        }
        if (left)
            p.Bytes(b.data + (at - a.size), left);
        if (padPacket)
        {
            const size_t used = p.Size() - base;
            p.Word32(0x000001BE);
            p.Word16(static_cast<uint32_t>(kSector - 6 - used));
            p.Fill(0xFF, kSector - 6 - used);
        }
        p.Fill(0xFF, tail);
        // All addresses on the disc count sectors, so a pack of another size would shift
        // everything behind it. The broken pack is taken back to keep the buffer in whole sectors.
        if (p.Size() - base != kSector)
        {
            p.Resize(base);
            SetError(kDvdBlameBug, kAtPackSize);
            return;
        }
        ++table.sectors;
        done += payload;
        if (p.Size() >= kOutBuffer && !FlushOut())
            return;
    }
}

void DVDSimpleWriter::WritePicture(Span a, Span b)
{
    if (m_error)
        return;
    // Packs one coded picture with the headers before it, opening a new VOBU when the last one is
    // full, and records what the navigation packs need later.
    const size_t t = a.size + b.size;
    const auto at = [&](size_t k) { return k < a.size ? a.data[k] : b.data[k - a.size]; };
    int type = -1;
    for (size_t k = 0; k + 5 < t; ++k)
    {
        if (at(k) == 0 && at(k + 1) == 0 && at(k + 2) == 1 && at(k + 3) == 0)
        {
            // Behind the four bytes of the start code come ten bits of picture number and then
            // three bits of type: 1 is I, 2 is P, 3 is B.
            type = (at(k + 5) >> 3) & 7;
            break;
        }
    }
    if (type < 0)
    {
        SetError(kDvdBlameBug, kAtPictureCode);
        return;
    }
    VobuTable& table = m_menuMode ? m_menu : m_title;
    // Bytes per second if every picture were this large, rounded up to a multiple of 65536 and
    // capped to fit 32 bits. A picture of 20000 bytes at 25 per second gives 500000, rounded to
    // 524288.
    uint64_t rate = static_cast<uint64_t>(t) * PicturesPerSecond();
    rate = std::min<uint64_t>((rate + 0xFFFF) & ~uint64_t{0xFFFF}, 0xFFFF0000u);
    m_currentRate = static_cast<uint32_t>(rate);
    m_maxRate = std::max(m_maxRate, m_currentRate);
    uint32_t& setMax = m_menuMode ? m_menuMaxRate : m_titleMaxRate;
    setMax = std::max(setMax, m_currentRate);

    const uint64_t n = table.pictures;
    // Holds for the very first picture (0 == 0), after each full VOBU, and after a page or chapter
    // start has rounded the count up.
    if (n == static_cast<uint64_t>(table.Count()) * kPicturesPerVobu)
        BeginVobu(table);
    if (m_error)
        return;
    // Delivery starts at picture time n, decoding one period later and display two periods later:
    // for the first picture at 25 per second 0, 3600 and 7200 ticks. The rate goes out in units of
    // 50 bytes per second, rounded up.
    WritePacks(table, 0xE0, 0, a, b, n, true, PictureTicks(n + 2), PictureTicks(n + 1), 232,
               (m_currentRate + 49) / 50);
    if (m_error)
        return;
    if (type >= 1 && type <= 3)
        ++table.pictures;
    VobuEntry& last = table[table.Count() - 1];
    const uint32_t lastSector = table.sectors - 1;
    if (type == 1 && last.refEnd[0] == 0)
        last.refEnd[0] = lastSector;
    else if (type == 2 && last.refEnd[0] != 0)
    {
        if (last.refEnd[1] == 0)
            last.refEnd[1] = lastSector;
        else if (last.refEnd[2] == 0)
            last.refEnd[2] = lastSector;
    }
}

// ---------------------------------------------------------------- highlight

namespace
{
// DVD subpicture run-length codes, written a nibble at a time.
class NibbleWriter
{
public:
    explicit NibbleWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void Put(uint32_t nibble)
    {
        // A new byte starts with its high half; m_half says that the low half of the last byte is
        // still free.
        if (!m_half)
            m_out.push_back(static_cast<uint8_t>((nibble & 15) << 4));
        else
            m_out.back() = static_cast<uint8_t>(m_out.back() | (nibble & 15));
        m_half = !m_half;
    }
    void Code(uint32_t value, int nibbles)
    {
        for (int i = nibbles - 1; i >= 0; --i)
            Put(value >> (4 * i));
    }
    void Run(uint32_t length, uint32_t v)
    {
        // The length sits above the two value bits, and a decoder tells the code's size from its
        // leading zeros. A run of 10 with value 2 is 0x2A in two nibbles; a run of 100 with value
        // 1 is 0x0191 in four. The length must be 1 to 255.
        const uint32_t code = (length << 2) | v;
        Code(code, length < 4 ? 1 : length < 16 ? 2 : length < 64 ? 3 : 4);
    }
    // Each line of a subpicture has to start on a byte boundary.
    void Align()
    {
        if (m_half)
            Put(0);
    }

private:
    std::vector<uint8_t>& m_out;
    bool m_half = false;
};

void EncodeLine(NibbleWriter& w, const uint8_t* mask, size_t maskSize, size_t line)
{
    constexpr size_t width = 720;
    const auto value = [&](size_t x) -> uint32_t
    {
        // The mask has three bytes per pixel; the low two bits of the first are the value. Pixels
        // behind the end of the mask count as 0.
        const size_t at = (line * width + x) * 3;
        return at < maskSize ? mask[at] & 3u : 0u;
    };
    size_t x = 0;
    while (x < width)
    {
        const uint32_t v = value(x);
        size_t length = 1;
        while (x + length < width && value(x + length) == v)
            ++length;
        // A code with length 0 means "up to the end of the line", so an empty line takes only the
        // two bytes 00 00.
        if (x + length == width)
            w.Code(v, 4); // the rest of the line
        else
        {
            // The longest run code holds 255 pixels: a run of 600 inside a line becomes 255, 255
            // and 90.
            size_t rest = length;
            while (rest > 255)
            {
                w.Run(255, v);
                rest -= 255;
            }
            w.Run(static_cast<uint32_t>(rest), v);
        }
        x += length;
    }
    w.Align();
}
} // namespace

// Adds the button mask of the current page as a subpicture unit in the page's last VOBU. Returns
// the mask size when it was written and 0 when not; a 0 without m_error leaves the export running.
size_t DVDSimpleWriter::WriteMenuHighlight(const uint8_t* mask, size_t maskSize, uint32_t delayMs)
{
    if (!mask || maskSize == 0)
        return 0;
    // The highlight follows the page's pictures, the last of them included.
    FlushPendingPicture();
    // The page must already have video, since the unit is added to an existing VOBU.
    if (m_error || !m_menuMode || m_pages.empty() || m_pages.back().firstVobu >= m_menu.Count())
        return 0;
    const DvdRect area = GetMenuArea(true);
    const size_t lines = static_cast<size_t>(m_height - 1 - area.top);
    std::vector<uint8_t> rle;
    rle.reserve(1024);
    size_t bottomStart = 0;
    for (int field = 0; field < 2; ++field)
    {
        if (field == 1)
            bottomStart = rle.size();
        NibbleWriter w(rle);
        for (size_t k = static_cast<size_t>(field); k < lines; k += 2)
            EncodeLine(w, mask, maskSize, 2 + k);
    }
    const size_t dataLength = rle.size();
    if (4 + dataLength + 24 > 0xFFFF)
    {
        // The unit's sizes are 16-bit: a mask this busy cannot be shown.
        LogIfAppLog(static_cast<int>(LogLevel::Error), "DVDSimpleWriter: highlight of %zu bytes left out",
                    dataLength);
        return 0;
    }
    PacketBuffer unit;
    unit.Reserve(dataLength + 28);
    const uint32_t control = static_cast<uint32_t>(4 + dataLength);
    // The unit is two size words, the run-length data and a control block of 24 bytes. The first
    // word is the whole size, the second the offset of the control block. A change to the commands
    // below must also change the 24.
    unit.Word16(control + 24);
    unit.Word16(control);
    unit.Bytes(rle.data(), dataLength);
    // The delay counts in steps of 1024 ticks of 90 kHz: 500 ms are 45000 ticks, stored as 43.
    unit.Word16(static_cast<uint32_t>((uint64_t{delayMs} * 90) >> 10));
    // The offset of the next control block; pointing to itself marks this one as the last.
    unit.Word16(control);
    unit.Byte(0x00); // forced start of display
    unit.Byte(0x03); // colours
    // Colours and contrasts of zero keep the unit itself transparent. The mask shows only through
    // the highlight colours that BuildNavPack stores for the selected button.
    unit.Word16(0);
    unit.Byte(0x04); // contrasts
    unit.Word16(0);
    unit.Byte(0x05); // display area
    const uint32_t x1 = 0, x2 = 719, y1 = static_cast<uint32_t>(area.top),
                   y2 = static_cast<uint32_t>(m_height - 2);
    // Start and end are 12 bits each, packed into three bytes per direction.
    unit.Byte(x1 >> 4);
    unit.Byte(((x1 & 15) << 4) | (x2 >> 8));
    unit.Byte(x2);
    unit.Byte(y1 >> 4);
    unit.Byte(((y1 & 15) << 4) | (y2 >> 8));
    unit.Byte(y2);
    unit.Byte(0x06); // field offsets
    // The first field's data follows the two size words directly.
    unit.Word16(4);
    unit.Word16(static_cast<uint32_t>(4 + bottomStart));
    unit.Byte(0xFF);

    const uint64_t n = m_menu.pictures;
    uint32_t mux = (m_currentRate + 49) / 50;
    if (mux == 0)
        mux = (m_menuMaxRate + 49) / 50;
    WritePacks(m_menu, 0xBD, 0x20, Span{unit.Data(), unit.Size()}, Span{nullptr, 0}, n, false,
               PictureTicks(n + 2), PictureTicks(n + 1), 58, mux);
    if (m_error)
        return 0;
    m_menu[m_menu.Count() - 1].flags |= kVobuHasSubpicture;
    return maskSize;
}

// ---------------------------------------------------------------- navigation

void DVDSimpleWriter::BuildNavPack(PacketBuffer& p, const VobuTable& table, size_t b, size_t c, size_t f,
                                   size_t g, bool menu, uint32_t maxRate) const
{
    // b is the VOBU, c the index of its page or chapter, and f and g the first VOBU of that cell
    // and the one past its last. The packet lengths are fixed so that the first part ends at 1024
    // and the second at 2048.
    const VobuEntry& e = table[b];
    // Holds because page and chapter starts round the picture count up to full VOBUs.
    const uint64_t first = static_cast<uint64_t>(b) * kPicturesPerVobu;
    p.Clear();
    p.Word32(0x000001BA);
    p.PackScr(PictureTicks(first), 0);
    p.MuxRate((e.rate + 49) / 50);
    p.Byte(0xF8);
    // System header.
    p.Word32(0x000001BB);
    p.Word16(18);
    // The 18 bytes of the system header are three for this bound, three single bytes and the
    // twelve of the stream table.
    p.RateBound((maxRate + 49) / 50);
    p.Byte(0x00);
    p.Byte(0xE1);
    p.Byte(0xFF);
    const uint8_t streams[] = {0xB9, 0xE1, 0x00, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
    p.Bytes(streams, sizeof streams);
    // PCI.
    p.Word32(0x000001BF);
    p.Word16(0x03D4);
    p.Byte(0x00);
    p.Resize(1024);
    p.Put32(45, e.startSector);
    p.Put32(57, static_cast<uint32_t>(PictureTicks(first + 2)));
    p.Put32(61, static_cast<uint32_t>(PictureTicks(first + 14)));
    uint8_t bcd[4];
    // The time within the page or chapter, not within the whole title.
    BcdTime(static_cast<uint64_t>(b - f) * kPicturesPerVobu, bcd);
    std::memcpy(p.Data() + 69, bcd, 4);
    if (menu && c < m_pages.size() && !m_pages[c].buttons.empty())
    {
        const auto& buttons = m_pages[c].buttons;
        const size_t n = buttons.size();
        size_t o = 141;
        p.Put16(o, 0x0001);
        p.Put32(o + 2, 0x00000001);
        p.Put32(o + 6, 0xFFFFFFFF);
        p.Put32(o + 10, 0xFFFFFFFF);
        p.Put16(o + 14, 0x1000);
        p.Data()[o + 16] = 0;
        p.Data()[o + 17] = static_cast<uint8_t>(n);
        p.Data()[o + 18] = static_cast<uint8_t>(n);
        o += 22;
        p.Put32(o, m_highlightColor);
        o += 24;
        for (size_t i = 1; i <= n; ++i, o += 18)
        {
            const MenuButton& btn = buttons[i - 1];
            // Coordinates have ten bits; a larger or negative value would spill into the
            // neighbouring fields.
            const auto clamp10 = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 1023)); };
            // Bit 22 selects the first colour set, the one filled above. Left 100 and right 300
            // give 0x46412B, with 299 as the last pixel.
            const uint32_t x = (1u << 22) | (clamp10(btn.left) << 12) | clamp10(btn.right - 1);
            const uint32_t y = (uint32_t{btn.autoAction ? 1u : 0u} << 22) | (clamp10(btn.top) << 12) |
                               clamp10(btn.bottom - 1);
            uint8_t* q = p.Data() + o;
            q[0] = static_cast<uint8_t>(x >> 16);
            q[1] = static_cast<uint8_t>(x >> 8);
            q[2] = static_cast<uint8_t>(x);
            q[3] = static_cast<uint8_t>(y >> 16);
            q[4] = static_cast<uint8_t>(y >> 8);
            q[5] = static_cast<uint8_t>(y);
            // Without other orders, up and down go through the buttons in the order they were
            // added, stopping at the ends, while left and right stay on the button. Buttons count
            // from 1.
            uint8_t move[4] = {static_cast<uint8_t>(i > 1 ? i - 1 : 1),
                               static_cast<uint8_t>(i < n ? i + 1 : i), static_cast<uint8_t>(i),
                               static_cast<uint8_t>(i)};
            // Up, down, left, right, in the order of the move bytes. A neighbour with button 0 is
            // an unused entry.
            const uint8_t keys[4] = {38, 40, 37, 39};
            for (const auto& nb : btn.neighbours)
                for (int k = 0; k < 4; ++k)
                    if (nb.button != 0 && nb.key == keys[k])
                        move[k] = nb.button;
            std::memcpy(q + 6, move, 4);
            uint8_t* cmd = q + 10;
            if (btn.action == kDvdButtonPlayChapter)
            {
                // Jumps to chapter `argument` of title 1.
                const uint8_t bytes[8] = {0x30,
                                          0x05,
                                          static_cast<uint8_t>(btn.argument >> 8),
                                          static_cast<uint8_t>(btn.argument),
                                          0x00,
                                          0x01,
                                          0x00,
                                          0x00};
                std::memcpy(cmd, bytes, 8);
            }
            else if (btn.action == kDvdButtonShowPage)
            {
                // Links to program `argument` of the menu, with button 1 selected there (0x04 is 1
                // << 2).
                const uint8_t bytes[8] = {0x20, 0x06, 0x00, 0x00,
                                          0x00, 0x00, 0x04, static_cast<uint8_t>(btn.argument)};
                std::memcpy(cmd, bytes, 8);
            }
        }
    }
    // DSI.
    p.Word32(0x000001BF);
    p.Word16(0x03FA);
    p.Byte(0x01);
    p.Resize(kSector);
    const uint32_t start = e.startSector;
    // The last VOBU has no successor; it ends where the written sectors end.
    const uint32_t next = b + 1 < table.Count() ? table[b + 1].startSector : table.sectors;
    p.Put32(1031, static_cast<uint32_t>(PictureTicks(first + 2)));
    p.Put32(1035, start);
    p.Put32(1039, next - start - 1);
    // The ends are kept as absolute sectors and stored relative to this navigation pack; 0 stays 0
    // for a picture the VOBU does not have.
    for (int k = 0; k < 3; ++k)
        p.Put32(1043 + 4 * static_cast<size_t>(k), e.refEnd[k] ? e.refEnd[k] - start : 0);
    p.Put16(1055, 1);
    p.Data()[1058] = static_cast<uint8_t>(c + 1);
    std::memcpy(p.Data() + 1059, bcd, 4);
    p.Put32(1075, 0);
    p.Put32(1079, static_cast<uint32_t>(PictureTicks(table.pictures)));
    size_t o = 1265;
    // Distances are positive in both directions, so `from` must be the earlier VOBU.
    const auto distance = [&](size_t from, size_t to)
    { return table[to].startSector - table[from].startSector; };
    p.Put32(o, b + 1 < g ? 0x80000000u + distance(b, b + 1) : 0xBFFFFFFFu);
    o += 4;
    for (uint32_t t : kSearchOffsets)
    {
        // The top bit marks the entry as usable; the second is set for steps that pass over other
        // VOBUs. Targets outside the page or chapter get the "none" value, so a search never
        // leaves it.
        const uint32_t mark = t == 1 ? 0x80000000u : 0xC0000000u;
        p.Put32(o, b + t < g ? mark + distance(b, b + t) : 0x3FFFFFFFu);
        o += 4;
    }
    p.Put32(o, b + 1 < g ? 0x80000000u + distance(b, b + 1) : 0x3FFFFFFFu);
    o += 4;
    p.Put32(o, b > f ? 0x80000000u + distance(b - 1, b) : 0x3FFFFFFFu);
    o += 4;
    // Backward entries run from the nearest to the farthest, so the table is read from its end.
    for (int k = 18; k >= 0; --k)
    {
        const uint32_t t = kSearchOffsets[k];
        const uint32_t mark = t == 1 ? 0x80000000u : 0xC0000000u;
        // Written as a sum because b - t would wrap around for unsigned values near the start of
        // the cell.
        p.Put32(o, b >= f + t ? mark + distance(b - t, b) : 0x3FFFFFFFu);
        o += 4;
    }
    uint32_t previousVideo = 0xBFFFFFFFu;
    if (b > f)
    {
        for (uint32_t t : kSearchOffsets)
            if (b >= f + t)
            {
                previousVideo = 0x80000000u + distance(b - t, b);
                break;
            }
    }
    p.Put32(o, previousVideo);
    if (e.flags & kVobuHasSubpicture)
        p.Put32(1433 + 16, 0x7FFFFFFF);
}

int DVDSimpleWriter::NavigationPass(bool menu)
{
    // The second pass over the finished files. A navigation pack points forward to VOBUs that did
    // not exist when its sector was written, so the placeholders are replaced only now.
    VobuTable& table = menu ? m_menu : m_title;
    const size_t count = table.Count();
    size_t firstRated = 0;
    while (firstRated < count && table[firstRated].rate == 0)
        ++firstRated;
    if (count == 0 || firstRated == count)
    {
        SetError(kDvdVobEmpty, kAtNavEmpty);
        return m_error;
    }
    // VOBUs without a rate at the start take the first known one, so that no pack announces a rate
    // of zero.
    for (size_t b = 0; b < firstRated; ++b)
        table[b].rate = table[firstRated].rate;
    std::vector<size_t> cells;
    if (menu)
        for (const auto& page : m_pages)
            cells.push_back(page.firstVobu);
    else
        for (const auto& chapter : m_chapters)
            cells.push_back(chapter.firstVobu);
    if (cells.empty())
        cells.push_back(0);

    CSimpleFile file;
    int number = menu ? 0 : 1;
    const auto open = [&]()
    {
        return file.Open(m_folder + "VTS_01_" + std::to_string(number) + ".VOB",
                         CSimpleFile::modeReadWrite | CSimpleFile::modeNoTruncate |
                             CSimpleFile::shareExclusive);
    };
    if (!open())
    {
        SetError(kDvdCreateVobFailed, kAtNavOpen);
        return m_error;
    }
    int64_t fileStart = 0, fileLength = file.GetLength();
    const uint32_t maxRate = std::max(menu ? m_menuMaxRate : m_titleMaxRate, table[firstRated].rate);
    PacketBuffer nav;
    nav.Reserve(kSector);
    size_t c = 0;
    for (size_t b = 0; b < count && !m_error; ++b)
    {
        // The cells are in ascending order, so c only moves forward along with b.
        while (c + 1 < cells.size() && b >= cells[c + 1])
            ++c;
        const size_t f = cells[c];
        const size_t g = c + 1 < cells.size() ? cells[c + 1] : count;
        // Start sectors count over all files, so the files already passed are subtracted. With
        // 500000 sectors in the first file, sector 500010 lies at byte 20480 of the second.
        int64_t position = 2048 * static_cast<int64_t>(table[b].startSector) - fileStart;
        while (position >= fileLength)
        {
            // The menu is a single file, so an address behind its end means the table and the file
            // disagree.
            if (menu)
            {
                SetError(kDvdBlameBug, kAtNavOpen);
                return m_error;
            }
            fileStart += fileLength;
            position -= fileLength;
            ++number;
            if (!open())
            {
                SetError(kDvdCreateVobFailed, kAtNavOpen);
                return m_error;
            }
            fileLength = file.GetLength();
        }
        BuildNavPack(nav, table, b, c, f, g, menu, maxRate);
        if (file.WriteAt(position, nav.Data(), kSector) != static_cast<int64_t>(kSector))
            SetError(kDvdCreateVobFailed, kAtNavWrite);
    }
    file.Close();
    return m_error;
}

// ---------------------------------------------------------------- finish

int DVDSimpleWriter::Finish()
{
    // Finish always ends the disc: it completes the files or, after any error, removes them, and
    // then resets the writer.
    if (!m_error)
    {
        FlushPendingPicture();
        CloseVob();
    }
    if (!m_error)
    {
        if (m_chapters.empty())
            m_chapters.push_back(ChapterEntry{0, 0, kDvdChapterNone});
        // A chapter without video starts at the same VOBU as the next one. With starts 0, 5, 5 and
        // 9 VOBUs in all, the second is removed. One chapter is always kept, so a title without
        // video reaches NavigationPass and is reported as empty.
        for (size_t i = 0; i < m_chapters.size();)
        {
            const size_t next = i + 1 < m_chapters.size() ? m_chapters[i + 1].firstVobu : m_title.Count();
            if (m_chapters[i].firstVobu == next && m_chapters.size() > 1)
                m_chapters.erase(m_chapters.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
        // Unlike the chapters, all pages may go; the disc then has no menu pass.
        for (size_t i = 0; i < m_pages.size();)
        {
            const size_t next = i + 1 < m_pages.size() ? m_pages[i + 1].firstVobu : m_menu.Count();
            if (m_pages[i].firstVobu == next)
                m_pages.erase(m_pages.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
        if (!m_pages.empty())
            NavigationPass(true);
        if (!m_error)
            NavigationPass(false);
        if (!m_error)
            WriteIfoFiles();
    }
    // Saved first, because Reset clears m_error.
    const int code = m_error;
    if (code)
        DeleteOutput(true);
    Reset();
    return code;
}

int DVDSimpleWriter::Abort()
{
    // Closed before the files are deleted. The method always reports success, and a failure
    // recorded earlier stays readable through FailureText.
    CloseVob();
    DeleteOutput(true);
    Reset();
    return kDvdNoError;
}
