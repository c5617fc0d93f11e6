/*
 * Turns a list of recordings and AVI files into a DVD-Video folder and can then burn that folder
 * to disc. Prepare copies the settings and builds the chapter list; Start runs ProcessingLoop on a
 * worker thread, which probes the inputs, builds the menu, transcodes the chapters in order and
 * finishes the disc before burning. One encoder serves menu and titles, and its sink hands the
 * samples to the writer, so they land in whichever menu page or chapter was begun last. A step
 * that fails records its message and throws, and the loop frees all parts on success and failure
 * alike. Pause and Stop work through flags under m_pauseLock, which the transcoding loops look at
 * after each picture.
 */
#include "export/DVDExport.h"

#include "base/CLCLogger.h"
#include "base/StringUtils.h"
#include "export/DVDSimpleWriter.h"
#include "export/DiscBurner.h"
#include "export/DvdExportHelpers.h"
#include "export/RecFrameSource.h"
#include "media/AviDataSrc.h"
#include "media/CMpgCircularBuffer.h"
#include "media/CSelvoRecFilter.h"
#include "media/CUserDataParser.h"
#include "media/RecUserData.h"
#include "media/StreamFrame.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
// Menu positions are given for a 720 x 576 picture; LayoutMenu scales them to the real size in
// whole numbers.
constexpr int kDesignWidth = 720, kDesignHeight = 576;
// The area that holds items and arrows. In a picture 480 lines high its top 200 becomes 200 * 480
// / 576 = 166 and its bottom 526 becomes 438.
constexpr DvdMenuLayout::Rect kMenuArea{50, 200, 670, 526};
constexpr uint32_t kBackgroundEdge = 0xFF606060, kBackgroundCentre = 0xFF808080;
// Start and end are equal, so the background gradient stays the same through all pictures of a
// page; different values would animate it.
constexpr float kBackgroundFocusStart = 0.8f, kBackgroundFocusEnd = 0.8f;
// Counted in pictures: both the longest delay between one item and the next and the time an item
// takes to reach its full gradient.
constexpr int kRevealStep = 6;
constexpr uint32_t kItemEdge = 0xFF808080, kItemCentre = 0xFFEEEEFF;
constexpr float kItemFocusStart = 0.7f, kItemFocusEnd = 0.9f;
constexpr uint32_t kHighlight = 0x808080FF;
constexpr int kItemSpacing = 6;
constexpr int kArrowWidth = 50, kArrowHeight = 40;
// First size of the picture buffer for AVI input; TranscodeAvi doubles it when a picture does not
// fit.
constexpr size_t kFrameBuffer = 524288;
// TranscodeAvi takes a read shorter than this as the end of the file.
constexpr int kAviBlock = 65536;
// Says when the progress is due again: it moves several times a second
// while a chapter is transcoded, whatever its picture rate.
class ProgressClock
{
public:
    explicit ProgressClock(std::chrono::milliseconds interval)
        : m_interval(interval), m_due(std::chrono::steady_clock::now() + interval)
    {
    }
    // Counts the next interval from now, not from the missed due time, so a long pause is followed
    // by one report and not by a burst of them. The first report comes one interval after
    // construction.
    bool Due()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < m_due)
            return false;
        m_due = now + m_interval;
        return true;
    }

private:
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_due;
};

// The encoder's samples go to the writer's title or menu.
class WriterSink : public EncodedDataSink
{
public:
    explicit WriterSink(DVDSimpleWriter& writer) : m_writer(writer) {}
    bool OnStart() override { return true; }
    // The sample time is not used. A write the writer refuses is passed to the encoder as false.
    bool OnData(const uint8_t* bytes, size_t length, int64_t) override
    {
        return m_writer.WriteVideo(bytes, length) == 0;
    }

private:
    // Held by reference, so the writer must outlive the sink; FreeParts destroys them in that
    // order.
    DVDSimpleWriter& m_writer;
};

// Thrown by Fail after the message is recorded; ends the whole export.
struct ExportFailed
{
    int code;
};

// Compares without regard to case, so "CLIP.AVI" counts too. Only the name decides, not the
// content, and ProbeInputs stores the answer in m_avi for the later steps.
bool EndsWithAvi(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".avi";
}

std::string BaseName(const std::string& path)
{
    // Both separators count. A path without one is returned whole, and one that ends in a
    // separator gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

QColor Argb(uint32_t v)
{
    // fromRgba keeps the alpha in the top byte; the QColor constructor that takes a QRgb would
    // drop it.
    return QColor::fromRgba(v);
}

// A gradient over a rectangle towards its centre whose centre colour
// covers `focus` of the width and the whole height (vertical focus 1).
void FillFocusGradient(QPainter& painter, const QRect& r, uint32_t edge, uint32_t centre, double focus)
{
    // QRect::right() is the last column inside the rectangle, so the gradient runs to right() + 1
    // to span the full width. With focus 0.8 the centre colour lies between the stops 0.1 and 0.9.
    QLinearGradient g(r.left(), 0, r.right() + 1, 0);
    focus = std::clamp(focus, 0.0, 1.0);
    g.setColorAt(0, Argb(edge));
    g.setColorAt((1 - focus) / 2, Argb(centre));
    g.setColorAt((1 + focus) / 2, Argb(centre));
    g.setColorAt(1, Argb(edge));
    painter.fillRect(r, g);
}

// The layout's right and bottom lie just outside the rectangle while QRect's corners are inside,
// hence the - 1: 50 to 670 gives a width of 620.
QRect ToQRect(const DvdMenuLayout::Rect& r)
{
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}
} // namespace

// Changes both values in place to one of the four sizes 704 or 720 by 480 or 576. Half, quarter
// and double sizes of a known width or height go to that one; a width outside the 704 family
// becomes 720.
void SnapDvdResolution(int& width, int& height)
{
    const int w0 = width, h0 = height;
    width = (w0 == 704 || w0 == 352 || w0 == 176 || w0 == 1408) ? 704 : 720;
    if (h0 == 480 || h0 == 240 || h0 == 120 || h0 == 960)
        height = 480;
    else if (h0 == 576 || h0 == 288 || h0 == 144 || h0 == 1152)
        height = 576;
    else
    {
        // An unknown height is chosen by the nearer shape. 640 x 360 has the ratio 1.78, closer to
        // 720 / 480 = 1.5 than to 720 / 576 = 1.25, so it gets 480; 800 x 600 with 1.33 gets 576.
        // A height of 0 gives the ratio 0 and ends at 576, as does a tie.
        const double r = h0 > 0 ? static_cast<double>(w0) / h0 : 0;
        const double W = width;
        height = std::fabs(r - W / 576) > std::fabs(r - W / 480) ? 480 : 576;
    }
}

// Searches byte by byte instead of walking the chunks, and takes the first video stream header
// found. On false the outputs are untouched; on true either value can still be 0, so the caller
// must test them before dividing.
bool ReadAviVideoRate(const uint8_t* data, size_t length, uint32_t& rate, uint32_t& scale)
{
    // "strh", its 32-bit size, then fccType "vids", handler, flags,
    // priority and language, initial frames, scale, rate.
    for (size_t i = 0; i + 8 + 28 <= length; ++i)
    {
        // The loop bound leaves 36 bytes from i on, which covers the last field read, the rate at
        // i + 32 to i + 35.
        if (std::memcmp(data + i, "strh", 4) != 0 || std::memcmp(data + i + 8, "vids", 4) != 0)
            continue;
        const auto le32 = [&](size_t at)
        {
            return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                   static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
        };
        scale = le32(i + 8 + 20);
        rate = le32(i + 8 + 24);
        return true;
    }
    return false;
}

DVDExport::DVDExport()
{
    // Gives the font a usable height before the first Prepare. Prepare replaces the settings as a
    // whole and so repeats the default.
    m_settings.m_menuFontHeight = DefaultMenuFontHeight(96);
}

DVDExport::~DVDExport()
{
    // The order matters: the stop flag and the burner's abort let the worker leave its loops, then
    // the thread is ended, and only then are the parts it works with freed.
    Stop(false);
    m_thread.Stop("DVD export ends", 3000);
    FreeParts();
}

// Must come before Start. It refuses while an export runs, because the worker reads m_settings and
// m_chapters without a lock. On false, GetErrorText holds the reason, except in that running case,
// which leaves the old messages alone.
bool DVDExport::Prepare(const DvdExportSettings& settings)
{
    if (IsRunning())
        return false;
    {
        std::scoped_lock lock(m_errorLock);
        m_errors.clear();
    }
    m_chapters.clear();
    m_settings = settings;
    if (m_settings.m_menuFontHeight <= 0)
        m_settings.m_menuFontHeight = DefaultMenuFontHeight(96);
    ResolveRelativeToExe(m_settings.m_backgroundFile);
    m_overlayOn = false;
    // A font size outside 1 to 4 switches the overlay off and is only logged; the export goes on
    // without it.
    if (m_settings.m_overlay.tag != 0)
    {
        if (m_settings.m_overlay.fontSize < 1 || m_settings.m_overlay.fontSize > 4)
            AppLog().Log(5, "osdfonts.dll incorrect font size");
        else
            m_overlayOn = true;
    }
    // Start and end go in as given; ProbeInputs later clips them to the recording. An end of 0 or
    // -1 stands for the recording's own end, which is why the opening and closing files pass 0 and
    // -1.
    const auto add = [&](const std::string& path, const std::string& password, const std::string& description,
                         int64_t start, int64_t end)
    {
        DvdChapter c;
        c.m_path = path;
        ResolveRelativeToExe(c.m_path);
        c.m_password = password;
        c.m_description = description;
        c.m_start = start;
        c.m_end = end;
        m_chapters.push_back(std::move(c));
    };
    // The order of the list is the order of chapters on the disc. TranscodeChapters relies on the
    // opening file being chapter 1 and the closing file the last one.
    if (m_settings.m_createIntro)
        add(m_settings.m_introFile, "", m_settings.m_introTitle, 0, -1);
    for (const DvdExportFileEntry& e : m_settings.m_files)
        add(e.m_path, e.m_password, e.m_description, e.m_start, e.m_end);
    if (m_settings.m_createGoodbye)
        add(m_settings.m_goodbyeFile, "", m_settings.m_goodbyeTitle, 0, -1);
    if (m_chapters.size() > DVDSimpleWriter::kMaxChapters)
    {
        // Each recording, the opening and the closing file is a chapter.
        m_chapters.clear();
        std::scoped_lock lock(m_errorLock);
        m_errors.push_back(ExportMessage{
            "A DVD-Video disc holds at most 99 chapters: export at most 99 recordings at once.", ""});
        return false;
    }
    // Looks at m_files and not at m_chapters, so an opening or closing file alone does not count
    // as something to export. An export that only burns an existing folder passes with an empty
    // list.
    if (m_settings.m_createFiles && m_settings.m_files.empty())
    {
        // An empty list would author nothing and still report success.
        std::scoped_lock lock(m_errorLock);
        m_errors.push_back(ExportMessage{"There are no recordings to export.", ""});
        return false;
    }
    return true;
}

// Runs with what the last Prepare stored. The flags are reset before the thread starts, or a Stop
// from an earlier run would end the new one at once.
bool DVDExport::Start()
{
    if (IsRunning())
        return false;
    {
        std::scoped_lock lock(m_pauseLock);
        m_stop = false;
        m_paused = false;
    }
    return m_thread.Start(this, &DVDExport::ProcessingLoop, "DVDExport::ProcessingLoop") == 0;
}

// Only asks for the pause. The worker stops at its next WaitWhilePaused, and IsHeld tells when it
// really has.
void DVDExport::Pause(bool on)
{
    {
        std::scoped_lock lock(m_pauseLock);
        m_paused = on;
    }
    m_pauseChanged.notify_all();
}

// Called by the worker after each picture handed to the encoder. A stop also ends the wait, so a
// paused export can be stopped; callers must therefore look at m_stop right after it.
void DVDExport::WaitWhilePaused()
{
    std::unique_lock lock(m_pauseLock);
    // Set under the same lock that the wait releases, so whoever reads it as true knows that the
    // worker is not in the middle of a picture.
    m_held = m_paused && !m_stop;
    m_pauseChanged.wait(lock, [&] { return !m_paused || m_stop; });
    m_held = false;
}

bool DVDExport::IsHeld() const
{
    std::scoped_lock lock(m_pauseLock);
    return m_held;
}

// Sets the flag first, then wakes a paused worker and aborts a burn in progress. With wait false
// it returns at once and the worker ends later by itself.
void DVDExport::Stop(bool wait)
{
    {
        std::scoped_lock lock(m_pauseLock);
        m_stop = true;
    }
    m_pauseChanged.notify_all();
    {
        // The lock keeps FreeParts from destroying the burner during the abort. Burn does not hold
        // it while it writes the disc, so this call does not have to wait for the burn to end.
        std::scoped_lock lock(m_burnerLock);
        if (m_burner)
            m_burner->Abort();
    }
    if (wait)
        m_thread.Stop("DVD export stopped", 60000);
}

bool DVDExport::IsRunning() const
{
    return m_thread.IsRunning(0);
}

// Joins the messages with line breaks. An empty result means no error was recorded, and
// ProcessingLoop uses it that way to decide whether to burn.
std::string DVDExport::GetErrorText() const
{
    std::scoped_lock lock(m_errorLock);
    std::string text;
    for (const ExportMessage& m : m_errors)
    {
        if (!text.empty())
            text += "\r\n";
        text += m.Format();
    }
    return text;
}

std::vector<ExportMessage> DVDExport::GetErrorMessages() const
{
    std::scoped_lock lock(m_errorLock);
    return m_errors;
}

// Does not return: it ends with a throw that ProcessingLoop catches, so callers need no return
// after it. It may only be called from code that runs under that loop's try, or from callers that
// catch ExportFailed themselves.
void DVDExport::Fail(int code, const char* message, const std::string& argument)
{
    // The text is formatted for the log before the message is moved into the list; after the move
    // it must not be read again.
    ExportMessage m{message, argument};
    AppLog().Log(0, "DVD Export(%d): %s", code, m.Format().c_str());
    // The writer's reason (a full disk, a title too large) follows the
    // message on a line of its own.
    const std::string reason = m_writer ? m_writer->FailureText() : std::string();
    {
        std::scoped_lock lock(m_errorLock);
        m_errors.push_back(std::move(m));
        if (!reason.empty())
            m_errors.push_back(ExportMessage{"%s", reason});
    }
    throw ExportFailed{code};
}

// Phase 1 is transcoding with the chapter's index, phase 2 burning, phase 3 the end of the run.
// Overall and item are shares from 0 to 1. While chapters are transcoded the listener is called on
// the worker thread and holds up the export until it returns.
void DVDExport::Progress(int phase, int index, double overall, double item)
{
    if (m_listener)
        m_listener->OnProgress(phase, index, overall, item);
}

void DVDExport::FreeParts()
{
    // Pictures still in the encoder belong to a disc that is not finished:
    // they go nowhere.
    if (m_encoder)
    {
        // The parts are taken down from the user to the used: the encoder holds a plain pointer to
        // the sink and the sink a reference to the writer, so neither may outlive what it points
        // to.
        m_encoder->SetSink(nullptr);
        m_encoder->Stop();
    }
    m_encoder.reset();
    m_sink.reset();
    if (m_writer)
    {
        // A disc left half written is removed, never left to look whole.
        if (!m_writer->Folder().empty())
            m_writer->Abort();
        m_writer.reset();
    }
    m_reader.reset();
    {
        std::scoped_lock lock(m_burnerLock);
        m_burner.reset();
    }
    // A target folder the export made itself goes again when nothing came
    // of it (only when empty).
    if (!m_madeFolder.empty())
    {
        // With an error code instead of an exception, a folder that still holds files simply
        // stays.
        std::error_code ec;
        std::filesystem::remove(m_madeFolder, ec);
        m_madeFolder.clear();
    }
}

int DVDExport::ProcessingLoop()
{
    // Begins clean, because ReadRecordingInfo, CheckBurner and ListBurners may have left a reader
    // or burner behind since the last run.
    m_done = m_total = 0;
    FreeParts();
    try
    {
        if (m_settings.m_createFiles)
        {
            if (m_chapters.empty() || m_settings.m_files.empty())
            {
                std::scoped_lock lock(m_errorLock);
                if (m_errors.empty())
                    m_errors.push_back(ExportMessage{"There are no recordings to export.", ""});
            }
            else
                CreateDvd();
        }
        // Burns only when nothing was reported so far, so a half authored folder is not written to
        // disc. With m_createFiles off, the folder is burned as it is.
        if (m_settings.m_burn && GetErrorText().empty())
            Burn();
    }
    catch (const ExportFailed&)
    {
    }
    catch (...)
    {
        AppLog().Log(5, "DVD Export unknown exception");
        std::scoped_lock lock(m_errorLock);
        m_errors.push_back(ExportMessage{"DVD Export failed with unknown exception", ""});
    }
    // Frees the parts before the final report, so a listener that reacts to phase 3 finds the
    // reader closed and a broken disc already removed.
    FreeParts();
    Progress(3, 0, 0, 0);
    return 0;
}

void DVDExport::CreateDvd()
{
    if (m_stop)
        return;
    m_reader = std::make_unique<CSelvoRecFilter>();
    m_writer = std::make_unique<DVDSimpleWriter>();
    m_encoder = std::make_unique<MpegEncoder>();
    // Must come before SetParams and Create, as it settles m_width and m_height. It also refuses
    // unreadable or oversized input before a folder is made.
    ProbeInputs();
    m_sink = std::make_unique<WriterSink>(*m_writer);
    m_encoder->SetSink(m_sink.get());
    const bool pal = m_height == 576 && (m_width == 704 || m_width == 720);
    // Times are in units of 100 ns, 10000000 to the second: 25 pictures a second give a period of
    // 400000, and 30 give 333333.
    const int f = pal ? 25 : 30;
    if (!m_encoder->SetParams(2, m_width, m_height, m_settings.m_aspectTolerance, 10000000 / f, 0,
                              m_settings.m_bitRate))
        Fail(1175, "Cannot initialize transcoder");
    // Remembers the folder only when this call created it; one that was there before is not
    // removed by FreeParts.
    std::error_code ec;
    if (!std::filesystem::exists(m_settings.m_folder, ec) &&
        std::filesystem::create_directories(m_settings.m_folder, ec))
        m_madeFolder = m_settings.m_folder;
    if (m_writer->Create(m_settings.m_folder, m_width, m_height) != 0)
        Fail(1181, "Cannot initialize DVD-Video formater");
    if (m_settings.m_createMenu)
    {
        BuildMenu();
        // The menu has its own picture size; the titles have the target's.
        m_encoder->SetParams(2, m_width, m_height, m_settings.m_aspectTolerance, 10000000 / f, 0,
                             m_settings.m_bitRate);
    }
    TranscodeChapters();
    // The transcoding steps return quietly on a stop, so it is tested here, before Finish could
    // complete a disc with chapters cut short. No error is recorded for a stop.
    if (m_stop)
    {
        m_writer->Abort();
        return;
    }
    if (m_writer->Finish() != 0)
        Fail(1192, "Error while formatting DVD-Video");
    // The disc is complete. Without the writer and the folder's name, FreeParts has nothing left
    // to abort or remove.
    m_writer.reset();
    m_madeFolder.clear();
}

// Opens every input once to fill in its size, picture period, time range and menu text, sums the
// total time and fixes the target size. A bad file thus ends the export before the first chapter
// is transcoded.
void DVDExport::ProbeInputs()
{
    // A 0 leaves that side to be derived from the recordings: entry 1 fixes the height at 576 and
    // leaves the width open, entry 0 leaves both open.
    static const int kSizes[7][2] = {{0, 0},     {0, 576},   {0, 480},  {720, 576},
                                     {704, 576}, {720, 480}, {704, 480}};
    const int res = std::clamp(m_settings.m_resolution, 0, 6);
    m_width = kSizes[res][0];
    m_height = kSizes[res][1];
    int bestWidth = 0, bestHeight = 0;
    for (DvdChapter& c : m_chapters)
    {
        if (EndsWithAvi(c.m_path))
        {
            c.m_avi = true;
            uint32_t code = 0;
            // An empty result of DvdAviFourcc is passed as a null pointer, here and again in
            // TranscodeAvi. The code that comes back tells which coding was refused.
            AviDataSrc avi(c.m_path, 0, DvdAviFourcc().empty() ? nullptr : DvdAviFourcc().c_str(), &code);
            if (!avi.IsOpen())
            {
                // The four characters lie in the number with the first one lowest: 0x44495658
                // reads "XVID".
                const char fourcc[5] = {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                                        static_cast<char>((code >> 16) & 0xFF), static_cast<char>(code >> 24),
                                        0};
                AppLog().Log(0, "Unsupported avi type fourcc %s", fourcc);
                Fail(517, "Unsupported video coding in avi file :%s", c.m_path);
            }
            // The header's own rate: a rate of 0 has no frame period.
            std::vector<uint8_t> head(65536);
            // Only the first 64 KiB are searched for the stream header. gcount limits the search
            // to what was really read, so a file that cannot be read counts as having no rate.
            std::ifstream in(c.m_path, std::ios::binary);
            in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
            uint32_t rate = 0, scale = 0;
            if (!ReadAviVideoRate(head.data(), static_cast<size_t>(in.gcount()), rate, scale) || rate == 0 ||
                scale == 0)
                Fail(634, "Unsupported video coding in avi file :%s", c.m_path);
            int32_t w = 0, h = 0;
            avi.GetFrameSize(&w, &h);
            c.m_width = w;
            c.m_height = h;
            // Rate / scale is pictures per second: 25 / 1 gives 400000, and 30000 / 1001 gives
            // 333666 with the fraction cut off. The multiplication comes first so that little is
            // lost.
            c.m_framePeriod = static_cast<int64_t>(10000000) * scale / rate;
            c.m_inputKind = MpegInputMpeg4;
            c.m_additional = 0;
            c.m_scaling = 0;
            if (c.m_description.empty())
                c.m_description = BaseName(c.m_path);
            // An AVI file is exported whole, whatever range was asked for. Its end is worked out
            // from the picture count and not from the rounded period, so the rounding does not add
            // up over a long file.
            c.m_start = 0;
            c.m_end = static_cast<int64_t>(avi.GetFrameCount()) * 10000000 * scale / rate;
            m_total += static_cast<double>(c.m_end);
            // Skips the part for recordings, so AVI sizes do not influence the target: with
            // nothing but AVI files and an open resolution it becomes 720 x 576.
            continue;
        }
        // One reader serves all recordings in turn, so the previous file is closed and the
        // password set anew, or cleared, before each load.
        m_reader->Close(true);
        m_reader->SetPassword(c.m_password.empty() ? nullptr : c.m_password.c_str());
        if (m_reader->LoadFromPath(c.m_path) < 0)
            Fail(543, "Cannot open file :%s", c.m_path);
        int compression = 0, w = 0, h = 0;
        int64_t period = 0;
        int32_t value = 0;
        if (m_reader->GetStreamInfo(&compression, &w, &h, nullptr, &period, nullptr, nullptr, &value,
                                    nullptr) != 0)
            Fail(552, "Cannot open file :%s", c.m_path);
        c.m_width = w;
        c.m_height = h;
        c.m_framePeriod = period;
        c.m_additional = value;
        c.m_scaling = 1;
        switch (m_reader->GetCodecKind())
        {
        case 1:
            c.m_inputKind = MpegInputMpeg1;
            break;
        case 2:
            c.m_inputKind = MpegInputMpeg2;
            break;
        case 4:
            c.m_inputKind = MpegInputMpeg4;
            break;
        case 5:
            c.m_inputKind = MpegInputMjpeg;
            break;
        case 6:
            c.m_inputKind = MpegInputH264;
            break;
        default:
            break;
        }
        const RecordingInfo info = m_reader->GetRecordingDetails();
        // Clips the range to the recording. For one that runs from 100 to 500, a request of 50 to
        // 900 becomes 100 to 500, and 600 to 900 becomes 500 to 500, an empty range, so the length
        // below cannot be negative.
        if (c.m_start == 0 || c.m_start < info.m_startTime)
            c.m_start = info.m_startTime;
        if (c.m_end == 0 || c.m_end == -1 || c.m_end > info.m_endTime)
            c.m_end = info.m_endTime;
        if (c.m_start > c.m_end)
            c.m_start = c.m_end;
        // This text becomes the menu item: camera name, then start and length, then the caller's
        // description if there is one. The line breaks count in LayoutMenu when it measures the
        // item's height.
        std::string text = info.m_cameraName + "\n" + FormatDateTime(c.m_start) + "    " +
                           FormatDuration(c.m_end - c.m_start, false, true);
        if (!c.m_description.empty())
            text += "\n" + c.m_description;
        c.m_description = text;
        m_total += static_cast<double>(c.m_end - c.m_start);
        int sw = w, sh = h;
        SnapDvdResolution(sw, sh);
        // Width and height are raised separately, so the target can combine the width of one
        // recording with the height of another; either way it is one of the four DVD sizes.
        bestWidth = std::max(bestWidth, sw);
        bestHeight = std::max(bestHeight, sh);
    }
    // The title must fit into its nine VOB files: what is sure not to is
    // refused before anything is transcoded.
    const double seconds = m_total / 10000000.0;
    // The bit rate is in bits per second: one hour at 6000000 gives 2700000000 bytes, reported as
    // 2700 MB.
    const double bytes = seconds * static_cast<double>(m_settings.m_bitRate) / 8.0;
    const double room = static_cast<double>(DVDSimpleWriter::kMaxTitleVobs) *
                        static_cast<double>(DVDSimpleWriter::kDefaultVobFileLimit);
    if (bytes > room)
        Fail(1170, "The recordings do not fit on one DVD-Video disc (%s). Export shorter ranges or fewer recordings.",
             std::to_string(static_cast<int64_t>(bytes / 1e6)) + " MB estimated, at most " +
                 std::to_string(static_cast<int64_t>(room / 1e6)) + " MB");
    // Fills in only the sides the setting left open; a fixed side keeps its value even when the
    // recordings are larger.
    if (m_width == 0)
        m_width = bestWidth ? bestWidth : 720;
    if (m_height == 0)
        m_height = bestHeight ? bestHeight : 576;
    const bool ntsc = m_height == 480 && (m_width == 704 || m_width == 720);
    AppLog().Log(1, "DVD Export: target resolution %s %d %d", ntsc ? "NTSC" : "PAL", m_width, m_height);
}

// Writes the chapters in list order. m_done / m_total is the share finished before a chapter, and
// its weight is its own share: chapters of 30 and 90 seconds get base 0 with weight 0.25, then
// base 0.25 with weight 0.75.
void DVDExport::TranscodeChapters()
{
    if (m_stop)
        return;
    for (size_t i = 0; i < m_chapters.size(); ++i)
    {
        DvdChapter& c = m_chapters[i];
        const double base = m_total > 0 ? m_done / m_total : 0;
        // The same lengths that ProbeInputs added to m_total; if one of the two changed alone, the
        // progress would not end at 1.
        const double length =
            c.m_avi ? static_cast<double>(c.m_end) : static_cast<double>(c.m_end - c.m_start);
        const double weight = m_total > 0 ? length / m_total : 0;
        Progress(1, static_cast<int>(i), base, 0);
        AppLog().Log(1, "Start of transcoding :%s", c.m_path.c_str());
        // The chapter must be open before the encoder delivers its first sample, since the sink
        // writes to whatever the writer has open.
        if (m_writer->BeginChapter() == 0 || m_writer->Error() != 0)
            Fail(643, "Cannot start dvd chapter");
        if (c.m_avi)
            TranscodeAvi(i, c, base, weight);
        else
            TranscodeRecording(i, c, base, weight);
        // Both transcoding methods return early on a stop without an error, so it is tested here
        // before the chapter is counted as done.
        if (m_stop)
            return;
        m_done += length;
        AppLog().Log(1, "End of transcoding :%s", c.m_path.c_str());
    }
    if (m_settings.m_createMenu)
    {
        // With a menu, the viewer gets back to it after the opening file and after the last
        // chapter. Chapters are counted from 1, so the size of the list is the number of the last
        // one.
        if (m_settings.m_createIntro)
            m_writer->SetChapterCommand(1, kDvdChapterCallRootMenu, 1);
        m_writer->SetChapterCommand(static_cast<int>(m_chapters.size()), kDvdChapterCallRootMenu, 1);
    }
    // With an opening file the disc starts on that file, and its chapter command then leads to the
    // menu.
    m_writer->SetStartWithMenu(m_settings.m_createMenu && !m_settings.m_createIntro);
    if (m_writer->Error() != 0)
        Fail(1192, "Error while formatting DVD-Video");
}

void DVDExport::TranscodeAvi(size_t i, DvdChapter& c, double base, double weight)
{
    AviDataSrc avi(c.m_path, 0, DvdAviFourcc().empty() ? nullptr : DvdAviFourcc().c_str(), nullptr);
    if (!avi.IsOpen())
        Fail(634, "Unsupported video coding in avi file :%s", c.m_path);
    // Clears the overlay source that a recording before this one may have set; AVI pictures get no
    // overlay text.
    m_encoder->SetOverlaySource(nullptr);
    // The period goes to the encoder as two 32-bit halves, the low one first.
    const uint64_t step = static_cast<uint64_t>(c.m_framePeriod);
    if (!m_encoder->Start(c.m_inputKind, c.m_width, c.m_height, 0, static_cast<uint32_t>(step),
                          static_cast<uint32_t>(step >> 32), c.m_additional))
        Fail(648, "Cannot transcode file :%s", c.m_path);
    CMpgCircularBuffer ring(131072, 131072, 1048576);
    StreamFrame frame;
    frame.Alloc(kFrameBuffer);
    std::vector<uint8_t> block(kAviBlock);
    // At least 1, because the progress is divided by it.
    const int64_t frames = std::max<int64_t>(1, avi.GetFrameCount());
    int64_t pictures = 0;
    ProgressClock clock(m_progressInterval);
    bool endOfData = false;
    while (!m_stop)
    {
        if (!endOfData)
        {
            const int n = avi.Read(block.data(), kAviBlock);
            if (n > 0 && ring.Write(block.data(), n) != n)
            {
                // The ring is full of bytes that hold no picture.
                ring.Reset();
                ring.Write(block.data(), n);
            }
            // A short read, an empty one or an error ends the input. The flag also goes to
            // GetFrame below, so the ring knows that no further bytes will complete what it holds.
            endOfData = n < kAviBlock;
        }
        // Takes out all pictures the ring can give before the next block is read, which keeps room
        // for that block.
        for (;;)
        {
            const HRESULT r = ring.GetFrame(frame, false, 4, false, endOfData);
            // The picture is larger than the buffer: double it and ask again, 524288, 1048576 and
            // so on. Once the growth limit is reached the result counts as no picture and the loop
            // moves on to the next block.
            if (r == E_OUTOFMEMORY && frame.m_capacity < kFrameGrowthLimit)
            {
                frame.Alloc(frame.m_capacity * 2);
                continue;
            }
            if (r != S_OK)
                break;
            if (!m_encoder->PushFrame(frame.m_data, frame.m_length, 0))
                Fail(682, "Cannot transode file :%s", c.m_path);
            WaitWhilePaused();
            if (m_stop)
                return;
            ++pictures;
            if (clock.Due())
            {
                // Capped at 1, as more pictures may be found than the file's own count announces.
                const double p = std::min(1.0, static_cast<double>(pictures) / frames);
                Progress(1, static_cast<int>(i), base + weight * p, p);
            }
        }
        if (endOfData)
            break;
    }
    frame.Free();
    // Stop ends the encoding of this chapter. Its failure is reported only when the user has not
    // stopped the export meanwhile.
    if (!m_encoder->Stop() && !m_stop)
        Fail(682, "Cannot transode file :%s", c.m_path);
}

void DVDExport::TranscodeRecording(size_t i, DvdChapter& c, double base, double weight)
{
    // The reader still holds the recording that was probed or transcoded last, so this chapter's
    // file has to be loaded again.
    m_reader->Close(true);
    m_reader->SetPassword(c.m_password.empty() ? nullptr : c.m_password.c_str());
    if (m_reader->LoadFromPath(c.m_path) < 0)
        Fail(691, "Cannot open file :%s", c.m_path);
    const RecordingInfo info = m_reader->GetRecordingDetails();
    const int64_t start = std::max(c.m_start, info.m_startTime);
    // No end, or one at the recording's: every picture to its last.
    const bool toEnd = c.m_end <= 0 || c.m_end >= info.m_endTime;
    // To the source, 0 means no end, so it reads up to the last picture; the real end is kept
    // beside it for the progress. ProbeInputs has already clipped the range, so a recording
    // exported in full takes this way.
    const int64_t end = toEnd ? info.m_endTime : std::max(c.m_end, start);
    RecFrameSource source(*m_reader);
    if (source.Start(start, toEnd ? 0 : end) < 0)
        Fail(691, "Cannot open file :%s", c.m_path);
    m_overlayRecord.Clear();
    m_encoder->SetOverlaySource(m_overlayOn ? &m_overlayRecord : nullptr);
    // Without a known period, 25 pictures a second are assumed.
    const uint64_t step = static_cast<uint64_t>(c.m_framePeriod > 0 ? c.m_framePeriod : 400000);
    if (!m_encoder->Start(c.m_inputKind, c.m_width, c.m_height, c.m_scaling, static_cast<uint32_t>(step),
                          static_cast<uint32_t>(step >> 32), c.m_additional))
        Fail(711, "Cannot transcode file :%s", c.m_path);
    // The share done is the time of the picture transcoded within the
    // chapter's time, from the key picture it starts on.
    const int64_t first = std::min(source.FirstTime(), end);
    ProgressClock clock(m_progressInterval);
    ExportSample sample;
    HRESULT r;
    // Any result other than S_OK ends the loop; only a negative one is an error, tested after the
    // loop.
    while ((r = source.NextSample(sample)) == S_OK)
    {
        const StreamFrame& frame = *sample.m_frame;
        // Comes before PushFrame, so the overlay already belongs to this picture when the encoder
        // gets it.
        if (m_overlayOn)
            OnFrame(frame);
        if (!m_encoder->PushFrame(frame.m_data, frame.m_length, frame.m_time))
            Fail(722, "Cannot transode file :%s", c.m_path);
        WaitWhilePaused();
        if (m_stop)
            return;
        if (clock.Due())
        {
            // With first 100 and end 500, a picture at 200 gives 0.25. The clamp catches pictures
            // outside the span, and an empty span counts as done.
            const double p = end > first
                                 ? std::clamp(static_cast<double>(frame.m_time - first) / (end - first), 0.0, 1.0)
                                 : 1.0;
            Progress(1, static_cast<int>(i), base + weight * p, p);
        }
    }
    if (r < 0)
        Fail(722, "Cannot transode file :%s", c.m_path);
    if (!m_encoder->Stop())
        Fail(737, "Cannot transode file :%s", c.m_path);
}

void DVDExport::OnFrame(const StreamFrame& frame)
{
    if (frame.m_pictureType != PictureI || !frame.m_data)
        return;
    const CamUserData cam = FindCamUserData(frame.m_codecKind, frame.m_data, frame.m_length);
    if (cam.m_block.empty())
        return;
    CUserDataParser parser;
    parser.Parse(cam.m_block, cam.m_haveRec ? cam.m_recValue : 0);
    const OverlaySettings& o = m_settings.m_overlay;
    // The separator follows each field shown, the last one included. The order of the table below
    // is the order on the picture.
    const std::wstring separator = o.singleLine ? L" " : L"\n";
    std::wstring text;
    const std::pair<uint8_t, const std::wstring*> fields[] = {{o.showSourceName, &parser.m_name},
                                                              {o.showSourceOperator, &parser.m_operator},
                                                              {o.showSourcePosition, &parser.m_position},
                                                              {o.showPreset, &parser.m_preset},
                                                              {o.showDate, &parser.m_date},
                                                              {o.showTime, &parser.m_time},
                                                              {o.showUserText, &parser.m_user}};
    for (const auto& [show, value] : fields)
    {
        if (show && !value->empty())
            text += *value + separator;
    }
    DvdOverlayBlock block;
    block.x = o.xPos;
    block.y = o.yPos;
    block.font = o.fontFace;
    // The setting runs from 1 to 4 and the block from 0 to 3; Prepare leaves the overlay off for
    // other values.
    block.size = o.fontSize - 1;
    block.text = WStringToUtf8String(text);
    // Set even when no field had a value: the empty text then replaces the old one.
    m_overlayRecord.Set(block);
}

int DVDExport::FontPixels() const
{
    // The height may be negative, as in Windows font descriptions, where -16 asks for characters
    // 16 high. The result is at least 1, because Qt refuses a pixel size of 0.
    return std::max(1, std::abs(m_settings.m_menuFontHeight));
}

// Splits the chapters into menu pages in list order and returns a rectangle for each item and
// arrow. Drawing and button creation both use this result, so picture and buttons agree as long as
// they pass the same size. No chapters give no pages.
std::vector<DvdMenuLayout> DVDExport::LayoutMenu(int W, int H)
{
    DvdMenuLayout base;
    const DvdRect usable = DvdRect{0, H == 480 ? 1 : 2, W, H - 1};
    // The scaled area is also kept inside the usable lines, which leave out a little at the top
    // and the bottom.
    base.area.left = std::max(kMenuArea.left * W / kDesignWidth, usable.left);
    base.area.top = std::max(kMenuArea.top * H / kDesignHeight, usable.top);
    base.area.right = std::min(kMenuArea.right * W / kDesignWidth, usable.right);
    base.area.bottom = std::min(kMenuArea.bottom * H / kDesignHeight, usable.bottom);
    base.cell = {50 * W / kDesignWidth, 0, 670 * W / kDesignWidth, 2 * FontPixels() * H / kDesignHeight};
    base.spacing = kItemSpacing;
    QFont font(QString::fromStdString(m_settings.m_menuFontName));
    font.setPixelSize(FontPixels());
    if (m_settings.m_menuFontWeight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(m_settings.m_menuFontWeight / 1, 1, 1000)));
    const QFontMetrics metrics(font);
    const int cellWidth = base.cell.right - base.cell.left;
    std::vector<int> heights;
    for (const DvdChapter& c : m_chapters)
    {
        const QRect text =
            metrics.boundingRect(QRect(0, 0, cellWidth, 10000), Qt::AlignCenter | Qt::TextWordWrap,
                                 QString::fromStdString(c.m_description));
        // An item is as high as its wrapped text, but not lower than two font heights scaled to
        // the picture.
        heights.push_back(std::max(text.height(), base.cell.bottom - base.cell.top));
    }
    // True when an item of height h placed at top still leaves the spacing, and the reserve for
    // the arrows, above the bottom of the area.
    const auto fits = [&](int top, int h, int reserve)
    { return top + h + base.spacing + 1 + base.spacing + reserve <= base.area.bottom; };
    std::vector<DvdMenuLayout> pages;
    size_t first = 0;
    while (first < heights.size())
    {
        DvdMenuLayout page = base;
        size_t count = 0;
        int top = base.area.top;
        // First tries to put everything on a single page, which needs no arrows. With items 40
        // high in the area from 200 to 526, six fit that way, the sixth at 460. Seven do not, and
        // with 40 lines kept for the arrows the pages then hold five and two.
        bool all = first == 0;
        for (size_t k = 0; all && k < heights.size(); ++k)
        {
            if (!fits(top, heights[k], 0))
                all = false;
            top += heights[k] + 2 * base.spacing;
        }
        if (all)
            count = heights.size();
        else
        {
            top = base.area.top;
            while (first + count < heights.size() && fits(top, heights[first + count], kArrowHeight))
            {
                top += heights[first + count] + 2 * base.spacing;
                ++count;
            }
            // An item too high for the page still gets one to itself; with a count of 0 the outer
            // loop would not end.
            count = std::max<size_t>(count, 1);
        }
        // The highlight table holds 36 buttons: items and two arrows.
        count = std::min<size_t>(count, DVDSimpleWriter::kMaxButtons - 2);
        top = base.area.top;
        for (size_t k = 0; k < count; ++k)
        {
            const int h = heights[first + k];
            // An item takes its text height plus one spacing, and the next starts one spacing
            // below it: 40 high at 200 ends at 246, and the next begins at 252.
            page.items.push_back({base.cell.left, top, base.cell.right, top + h + base.spacing});
            top += h + 2 * base.spacing;
        }
        page.previous = !pages.empty();
        page.next = first + count < heights.size();
        const int areaWidth = base.area.right - base.area.left;
        // Moves the arrows in by a quarter of the area. From 50 to 670 the inset is 155, which
        // puts the arrows at 205 to 255 and 465 to 515. In a very narrow area they stay at the
        // edges.
        const int inset = areaWidth / 4 > kArrowWidth ? areaWidth / 4 : 0;
        page.previousArrow = {base.area.left + inset, base.area.bottom - kArrowHeight,
                              base.area.left + inset + kArrowWidth, base.area.bottom};
        page.nextArrow = {base.area.right - inset - kArrowWidth, base.area.bottom - kArrowHeight,
                          base.area.right - inset, base.area.bottom};
        pages.push_back(std::move(page));
        first += count;
    }
    return pages;
}

// Fills m_background for DrawBackground. Kinds other than 1 to 3, and a null bitmap for kind 1,
// leave it empty, and the gradient is drawn instead. Errors leave through Fail, not through the
// return value.
bool DVDExport::LoadBackground()
{
    m_background.reset();
    switch (m_settings.m_backgroundKind)
    {
    case 1:
        if (!m_settings.m_backgroundBitmap.isNull())
            m_background = std::make_unique<QImage>(m_settings.m_backgroundBitmap);
        return true;
    case 2:
    {
        if (m_settings.m_backgroundFile.empty())
            Fail(1098, "Missing menu bitmap file");
        QImage image(QString::fromStdString(m_settings.m_backgroundFile));
        if (image.isNull())
            Fail(1101, "Cannot load background image %s", m_settings.m_backgroundFile);
        m_background = std::make_unique<QImage>(std::move(image));
        return true;
    }
    case 3:
    {
        QImage image = LoadImageFromResource("DVD_BACKGROUND", "GIF");
        if (image.isNull())
            Fail(1108, "Cannot load background resource");
        m_background = std::make_unique<QImage>(std::move(image));
        return true;
    }
    default:
        return true;
    }
}

void DVDExport::DrawBackground(QPainter& painter, int W, int H, int picture)
{
    const int frames = std::max(1, m_settings.m_menuFrames);
    QRect target(0, 0, W, H);
    bool covers = false;
    if (m_background && !m_background->isNull())
    {
        const QImage& img = *m_background;
        covers = true;
        // An image narrower than half the picture is centred at its own width instead of being
        // stretched; the height is treated the same way on its own. setLeft moves only the left
        // edge, so the width has to be set after it.
        if (img.width() < W / 2)
        {
            target.setLeft((W - img.width()) / 2);
            target.setWidth(img.width());
            covers = false;
        }
        if (img.height() < H / 2)
        {
            // A low image goes into the band above the items if it fits there. In 720 x 576, an
            // image 100 high gets top 50, while one 250 high is centred in the whole picture at
            // 163.
            const int areaTop = kMenuArea.top * H / kDesignHeight;
            const int space = img.height() < areaTop ? areaTop : H;
            target.setTop((space - img.height()) / 2);
            target.setHeight(img.height());
            covers = false;
        }
    }
    // The gradient is needed only where the image leaves part of the picture free, so it is
    // painted first and the image over it.
    if (!covers)
    {
        const double focus =
            kBackgroundFocusStart + (kBackgroundFocusEnd - kBackgroundFocusStart) * picture / frames;
        FillFocusGradient(painter, QRect(0, 0, W, H), kBackgroundEdge, kBackgroundCentre, focus);
    }
    if (m_background && !m_background->isNull())
        painter.drawImage(target, *m_background);
}

void DVDExport::DrawArrows(QPainter& painter, const DvdMenuLayout& page, bool mask)
{
    const auto arrow = [&](const DvdMenuLayout::Rect& r, bool left)
    {
        const QRect q = ToQRect(r);
        QPolygon triangle;
        if (left)
            triangle << QPoint(q.left(), q.center().y()) << QPoint(q.right(), q.top()) << q.bottomRight();
        else
            triangle << QPoint(q.right(), q.center().y()) << q.topLeft() << q.bottomLeft();
        // In the mask the box is white and the triangle black. BuildMenu marks each byte that is
        // not 0, so the highlight lights up the area around the triangle and leaves the triangle
        // as it was.
        if (mask)
        {
            painter.fillRect(q, Qt::white);
            painter.setBrush(Qt::black);
        }
        else
        {
            QLinearGradient g(q.topLeft(), q.bottomRight());
            g.setColorAt(0, Argb(kItemEdge));
            g.setColorAt(0.1, Argb(kItemCentre));
            g.setColorAt(1, Argb(kItemEdge));
            painter.setBrush(g);
        }
        painter.setPen(Qt::NoPen);
        painter.drawPolygon(triangle);
    };
    if (page.previous)
        arrow(page.previousArrow, true);
    if (page.next)
        arrow(page.nextArrow, false);
}

void DVDExport::DrawItems(QPainter& painter, const DvdMenuLayout& page, size_t first, int picture)
{
    const int frames = std::max(1, m_settings.m_menuFrames);
    const int n = static_cast<int>(page.items.size());
    QFont font(QString::fromStdString(m_settings.m_menuFontName));
    font.setPixelSize(FontPixels());
    painter.setFont(font);
    for (int k = 0; k < n; ++k)
    {
        // Items appear one after another, 6 pictures apart, or closer when the animation is short.
        // With 20 pictures and 5 items the second comes at min(6, 4) = 4 and the last at 16, so
        // all are there before the end.
        const int appears = std::min(kRevealStep * k, k * frames / n);
        // Later items never appear earlier than this one, so the loop can end here.
        if (picture < appears)
            break;
        double t = static_cast<double>(picture - appears) / kRevealStep;
        // The last picture shows each item in its final state, since BuildMenu repeats it as the
        // still. With a single picture all items appear at 0 and are complete at once.
        if (t > 1 || picture == frames - 1)
            t = 1;
        const QRect cell = ToQRect(page.items[static_cast<size_t>(k)]);
        FillFocusGradient(painter, cell, kItemEdge, kItemCentre,
                          kItemFocusStart + (kItemFocusEnd - kItemFocusStart) * t);
        painter.setPen(Qt::black);
        painter.drawText(cell, Qt::AlignCenter | Qt::TextWordWrap,
                         QString::fromStdString(m_chapters[first + static_cast<size_t>(k)].m_description));
    }
    DrawArrows(painter, page, false);
}

// Draws the same texts into the same cells and with the same alignment as DrawItems, but white on
// the black ground, so that the highlight falls on the letters.
void DVDExport::DrawButtonMask(QPainter& painter, const DvdMenuLayout& page, size_t first)
{
    QFont font(QString::fromStdString(m_settings.m_menuFontName));
    font.setPixelSize(FontPixels());
    painter.setFont(font);
    painter.setPen(Qt::white);
    for (size_t k = 0; k < page.items.size(); ++k)
        painter.drawText(ToQRect(page.items[k]), Qt::AlignCenter | Qt::TextWordWrap,
                         QString::fromStdString(m_chapters[first + k].m_description));
    DrawArrows(painter, page, true);
}

// Draws one picture of one page, or its button mask. Pages count from 1 and pictures from 0; a
// page that does not exist gives a black picture. BuildMenu copies the result with the size the
// writer gave it, so that size must equal the one chosen here.
QImage DVDExport::RenderMenuPicture(int page, int picture, bool mask)
{
    const int W = 720, H = m_height == 480 ? 480 : 576;
    const std::vector<DvdMenuLayout> pages = LayoutMenu(W, H);
    QImage image(W, H, QImage::Format_RGB888);
    image.fill(Qt::black);
    if (page < 1 || page > static_cast<int>(pages.size()))
        return image;
    // Chapters run on from page to page, so the items of the earlier pages give the index of this
    // page's first chapter.
    size_t first = 0;
    for (int p = 1; p < page; ++p)
        first += pages[static_cast<size_t>(p - 1)].items.size();
    QPainter painter(&image);
    if (mask)
    {
        // Without smoothing there are no half-tone edges, which would count as marked and make the
        // letters thicker in the mask.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        DrawButtonMask(painter, pages[static_cast<size_t>(page - 1)], first);
    }
    else
    {
        painter.setRenderHint(QPainter::Antialiasing, true);
        DrawBackground(painter, W, H, picture);
        DrawItems(painter, pages[static_cast<size_t>(page - 1)], first, picture);
    }
    return image;
}

// Encodes each page's pictures, then adds its highlight mask and its buttons. It changes the
// encoder's parameters to the menu's size, so CreateDvd has to set those of the titles again.
void DVDExport::BuildMenu()
{
    if (m_stop)
        return;
    int W = 0, H = 0;
    m_writer->GetMenuSize(true, W, H);
    const int f = (m_height == 576 && (m_width == 704 || m_width == 720)) ? 25 : 30;
    if (!m_encoder->SetParams(2, W, H, 0, 10000000 / f, 0, m_settings.m_bitRate))
        Fail(1115, "Cannot transcode menu");
    LoadBackground();
    m_encoder->SetOverlaySource(nullptr);
    if (!m_encoder->Start(MpegInputRgb24, W, H, 1, 400000, 0, 0))
        Fail(1115, "Cannot transcode menu");
    // The constant holds two things: its low 24 bits are the colour 0x8080FF, and its top four
    // bits give 8 on a scale of 0 to 15.
    m_writer->SetPaletteColor(0, kHighlight & 0xFFFFFF);
    m_writer->SetHighlightColor(0, 0, static_cast<int>(kHighlight >> 28));
    const std::vector<DvdMenuLayout> pages = LayoutMenu(W, H);
    const int frames = std::max(1, m_settings.m_menuFrames);
    std::vector<uint8_t> picture(static_cast<size_t>(W) * 3 * H);
    const auto push = [&](const QImage& drawn)
    {
        // Bottom-up rows of blue, green, red.
        const QImage bgr = drawn.convertToFormat(QImage::Format_BGR888);
        // Row 0 of the drawing goes to the last row of the buffer. Rows are copied one by one
        // because QImage may pad each line to a multiple of four bytes.
        for (int y = 0; y < H; ++y)
            std::memcpy(picture.data() + static_cast<size_t>(H - 1 - y) * W * 3, bgr.constScanLine(y),
                        static_cast<size_t>(W) * 3);
        return m_encoder->PushFrame(picture.data(), picture.size(), 0);
    };
    size_t first = 0;
    for (size_t p = 0; p < pages.size(); ++p)
    {
        const DvdMenuLayout& page = pages[p];
        const int pageNumber = static_cast<int>(p) + 1;
        // Opens the page before its first picture is pushed, since the sink writes to the page
        // opened last.
        if (m_writer->BeginMenuPage() == 0)
            Fail(1126, "Cannot add menu");
        QImage last;
        for (int c = 0; c < frames; ++c)
        {
            last = RenderMenuPicture(pageNumber, c, false);
            if (!push(last))
                Fail(1115, "Cannot transcode menu");
            if (m_stop)
                return;
        }
        m_encoder->EndSegment();
        // An animated page gets its last picture once more in a segment of its own. With a single
        // picture the segment just ended is that already.
        if (frames > 1)
        {
            push(last);
            m_encoder->EndSegment();
        }
        const QImage mask = RenderMenuPicture(pageNumber, 0, true);
        std::vector<uint8_t> maskBytes(static_cast<size_t>(W) * 3 * H);
        for (int y = 0; y < H; ++y)
        {
            const uint8_t* line = mask.constScanLine(y);
            // One byte of 0 or 1 for each colour byte. The rows run top down here, unlike those of
            // the pictures pushed above.
            for (int x = 0; x < W * 3; ++x)
                maskBytes[static_cast<size_t>(y) * W * 3 + x] = line[x] ? 1 : 0;
        }
        m_writer->WriteMenuHighlight(maskBytes.data(), maskBytes.size(), 0);
        // Buttons: items, then the previous and next arrows.
        const uint8_t n = static_cast<uint8_t>(page.items.size());
        // Numbers count from 1, and 0 means that there is no such arrow. A page with 5 items and
        // both arrows has previous as 6 and next as 7; with next alone, next is 6.
        const uint8_t prev = page.previous ? static_cast<uint8_t>(n + 1) : 0;
        const uint8_t next = page.next ? static_cast<uint8_t>(n + 1 + (page.previous ? 1 : 0)) : 0;
        for (uint8_t k = 1; k <= n; ++k)
        {
            const DvdMenuLayout::Rect& r = page.items[k - 1];
            // Each pair names a direction and the button it leads to: 38 the one before, 40 the
            // one after, 37 the previous arrow and 39 the next arrow. Where there is no such
            // button, it names itself. From the last item, 40 leads to the first arrow present,
            // which is n + 1.
            const DvdButtonNeighbour around[4] = {
                {38, static_cast<uint8_t>(k == 1 ? 1 : k - 1)},
                {40, static_cast<uint8_t>(k < n || prev || next ? k + 1 : k)},
                {37, prev ? prev : k},
                {39, next ? next : k}};
            // Item k plays chapter first + k: when the first page holds 5 items, the first item of
            // the second page plays chapter 6.
            m_writer->AddButton(pageNumber, DvdRect{r.left, r.top, r.right + 1, r.bottom + 1},
                                kDvdButtonPlayChapter, static_cast<uint32_t>(first + k), false, around);
        }
        if (prev)
        {
            const DvdMenuLayout::Rect& r = page.previousArrow;
            const DvdButtonNeighbour around[4] = {{38, n}, {40, prev}, {37, prev}, {39, next ? next : prev}};
            m_writer->AddButton(pageNumber, DvdRect{r.left, r.top, r.right, r.bottom}, kDvdButtonShowPage,
                                static_cast<uint32_t>(pageNumber - 1), false, around);
        }
        if (next)
        {
            const DvdMenuLayout::Rect& r = page.nextArrow;
            // Button n + 1 is the previous arrow if there is one; otherwise it is this arrow
            // itself, so the selection stays where it is.
            const DvdButtonNeighbour around[4] = {
                {38, n}, {40, next}, {37, static_cast<uint8_t>(n + 1)}, {39, next}};
            m_writer->AddButton(pageNumber, DvdRect{r.left, r.top, r.right, r.bottom}, kDvdButtonShowPage,
                                static_cast<uint32_t>(pageNumber + 1), false, around);
        }
        first += page.items.size();
    }
    // Ends the menu's run, so that the encoder can take the titles' parameters and start on the
    // first chapter.
    m_encoder->Stop();
}

void DVDExport::Burn()
{
    if (m_stop)
        return;
    {
        // The lock covers only the creation of the burner. Holding it through the burn would make
        // Stop wait for the disc to be done instead of aborting it.
        std::scoped_lock lock(m_burnerLock);
        if (!m_burner)
            m_burner = std::make_unique<DiscBurner>();
    }
    if (m_burner->Init([this](double x) { Progress(2, 0, x, x); }) != 1)
        Fail(1209, "Cannot initialize The Nero");
    BurnJob job;
    job.m_fileSystem = 4;
    job.m_importPrevious = 0;
    job.m_rootName = "VIDEO_TS";
    job.m_sources = {m_settings.m_folder};
    job.m_volumeName = m_settings.m_burnLabel;
    AppLog().Log(1, "Enter of burning DVD video from %s", m_settings.m_folder.c_str());
    m_burner->SelectDrive(m_settings.m_burnerIndex);
    if (m_listener)
        m_listener->OnBurnStart();
    AppLog().Log(1, "Enter of Nero Gate burning ");
    const bool ok = m_burner->Burn(job);
    AppLog().Log(1, "%s from Nero Gate burning", ok ? "Success" : "Failure");
    const std::string text = m_burner->GetErrorText();
    // The burn's own result decides: a failed burn fails the export even
    // when no error text came with it.
    if (!text.empty() || (!ok && !m_stop))
        Fail(1228, "Burning failed: %s", text.empty() ? std::string("Burn process is failed.") : text);
}

bool DVDExport::CheckBurner(int burnerIndex, int64_t& freeBytes)
{
    // Takes m_burnerLock before m_errorLock and keeps both for the whole check. Code that needs
    // both must use this order, or two threads could block each other.
    std::scoped_lock lock(m_burnerLock);
    if (!m_burner)
        m_burner = std::make_unique<DiscBurner>();
    std::scoped_lock errors(m_errorLock);
    // The messages of the last export are lost here, so they have to be read before this call.
    m_errors.clear();
    if (m_burner->Init(nullptr) != 1)
    {
        m_errors.push_back(ExportMessage{"The Nero initialization failed", ""});
        return false;
    }
    if (!m_burner->SelectDrive(burnerIndex))
    {
        m_errors.push_back(ExportMessage{"Cannot activate select burner", ""});
        return false;
    }
    std::string error;
    // Set only once the drive is selected; on an earlier failure the caller's value is unchanged.
    freeBytes = 0;
    m_burner->CheckDisc(error, freeBytes);
    if (!error.empty())
        m_errors.push_back(ExportMessage{error, ""});
    return error.empty();
}

// Returns false both when the burner cannot be initialized, with the list left as it was, and when
// there is no drive, with the list empty.
bool DVDExport::ListBurners(std::vector<std::string>& names)
{
    std::scoped_lock lock(m_burnerLock);
    if (!m_burner)
        m_burner = std::make_unique<DiscBurner>();
    if (m_burner->Init(nullptr) != 1)
        return false;
    names.clear();
    std::string name;
    // Drives are numbered from 0 without gaps; the first number that has no name ends the list.
    // The index in names is thus the one GetDriveName was asked for.
    for (int i = 0; m_burner->GetDriveName(i, name); ++i)
        names.push_back(name);
    return !names.empty();
}

// Loads into the same m_reader the export uses, so it may be called only while no export runs. On
// failure it returns the reader's code and leaves info untouched. The file stays open until the
// next load or the next export frees the reader.
HRESULT DVDExport::ReadRecordingInfo(const std::string& path, const std::string& password,
                                     RecordingInfo& info)
{
    if (!m_reader)
        m_reader = std::make_unique<CSelvoRecFilter>();
    m_reader->Close(true);
    m_reader->SetPassword(password.empty() ? nullptr : password.c_str());
    const HRESULT r = m_reader->LoadFromPath(path);
    if (r < 0)
        return r;
    info = m_reader->GetRecordingDetails();
    return S_OK;
}
