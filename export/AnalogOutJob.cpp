// The analog-output export's worker: reads the range, keeps the device at
// most six frames ahead of what it has shown, restarts a stalled channel
// and draws the recording's on-screen text into the device's OSD bitmap.
#include "export/AnalogOutJob.h"

#include "base/CLCLogger.h"
#include "base/CSecret.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "export/COrvane2kLibWrapper.h"
#include "export/RecFrameSource.h"
#include "media/COsdCreator.h"
#include "media/CSelvoRecFilter.h"
#include "media/CUserDataParser.h"
#include "media/RecUserData.h"
#include "media/StartCodes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace
{
constexpr int32_t kBitmapW = COrvaneOsdBitmap::kWidth;
constexpr int32_t kBitmapH = COrvaneOsdBitmap::kHeight;
constexpr int32_t kMarginX = kBitmapW / 100;      // 1 % of the width: 7
constexpr int32_t kMarginY = kBitmapH * 15 / 1000; // 1.5 % of the height: 8

void Put32(uint8_t* record, size_t offset, uint32_t value) { std::memcpy(record + offset, &value, sizeof value); }

bool AnyShowFlag(const OverlaySettings& o)
{
    return o.showSourceName || o.showSourceOperator || o.showSourcePosition || o.showPreset || o.showDate ||
           o.showTime || o.showUserText;
}

// The group-of-VOP header 00 00 01 B3 and the three bytes behind it become
// zeros: the device starts a group by itself.
// `from` with its bytes copied into `to`, which grows for them; false
// when it cannot.
bool CopyPicture(const StreamFrame& from, StreamFrame& to)
{
    // Regrows only when the picture is longer than the buffer, so one frame object serves a whole
    // run and its buffer grows to the largest picture met.
    if (to.m_capacity < from.m_length && to.Regrow(from.m_length) != S_OK)
        return false;
    uint8_t* const data = to.m_data;
    const uint32_t capacity = to.m_capacity;
    // The assignment brings over the codec, kind, time and length, but also the source's pointer
    // and capacity. Both are put back afterwards, or `to` would point at bytes it does not own and
    // lose its own buffer.
    to = from;
    to.m_data = data;
    to.m_capacity = capacity;
    if (from.m_length > 0)
        std::memcpy(to.m_data, from.m_data, from.m_length);
    return true;
}

void BlankGroupHeader(StreamFrame& frame)
{
    const size_t at = FindStartCodeOf(frame.m_data, frame.m_length, 0xB3);
    if (at == kNoStartCode)
        return;
    // Zeroed in place, so the frame keeps its length and all later bytes their offsets. A header
    // cut off by the frame's end is blanked up to that end: found 5 bytes before it, 5 bytes are
    // cleared, not 7.
    std::memset(frame.m_data + at, 0, std::min<size_t>(7, frame.m_length - at));
}
} // namespace

// Turns a position in thousandths into the text's corner and a background box one margin larger on
// each side, both kept inside the bitmap. With 100 wide text at 0, the box would start at -7; it
// is moved to 0, is 114 wide, and the text moves with it to 7.
AnalogOsdPlacement PlaceAnalogOsd(int32_t textW, int32_t textH, int32_t xPermille, int32_t yPermille)
{
    // Sizes are limited first because the clamps below use kBitmapW - textW and kBitmapH - textH
    // as upper bounds, and std::clamp is undefined when the upper bound is below the lower.
    textW = std::clamp(textW, 0, kBitmapW);
    textH = std::clamp(textH, 0, kBitmapH);
    AnalogOsdPlacement p;
    // Thousandths outside 0 to 1000 (a recording's text may carry any) are
    // taken as the nearest end.
    xPermille = std::clamp(xPermille, 0, 1000);
    yPermille = std::clamp(yPermille, 0, 1000);
    p.textX = std::clamp(xPermille * kBitmapW / 1000, 0, kBitmapW - textW);
    p.textY = std::clamp(yPermille * kBitmapH / 1000, 0, kBitmapH - textH);
    OsdRect box{p.textX - kMarginX, p.textY - kMarginY, std::min(textW + 2 * kMarginX, kBitmapW),
                std::min(textH + 2 * kMarginY, kBitmapH)};
    const int32_t x = std::clamp(box.x, 0, kBitmapW - box.w);
    const int32_t y = std::clamp(box.y, 0, kBitmapH - box.h);
    // The text follows its box, but never past the bitmap's edge.
    p.textX = std::clamp(p.textX + x - box.x, 0, kBitmapW - textW);
    // This last clamp matters for text nearly as large as the bitmap: there the box has no room
    // for both margins, and following it would push the text over the edge.
    p.textY = std::clamp(p.textY + y - box.y, 0, kBitmapH - textH);
    box.x = x;
    box.y = y;
    p.box = box;
    return p;
}

// Gives the time in the machine's local zone, or an empty text when the conversion fails.
std::string FormatAnalogOutTime(int64_t fileTime)
{
    const std::time_t t = static_cast<std::time_t>(FileTimeToUnixTime(fileTime));
    std::tm local{};
    char text[64] = "";
    if (::localtime_r(&t, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// What Run remembers between its passes. The frames waiting in the device are sent - (counter -
// base), so sent and base must be reset together, whenever the count starts anew.
struct AnalogOutJob::FeedState
{
    bool keySearch = true;
    // Starts true because Start has already set the channel playing; Run then starts it again only
    // after a pause.
    bool wasPlaying = true;
    int64_t sent = 0;          // frames sent since the counts were cleared
    uint32_t base = 0;         // the device counter when they were cleared
    uint32_t lastCounter = 0;  // the device counter last read
    int64_t lastMoveMs = 0;    // when it last moved (or the queue was empty)
    int64_t lastSkipTime = 0;  // time of the last frame skipped in the key-frame search
};

AnalogOutJob::AnalogOutJob(std::unique_ptr<COrvane2kLibWrapper> device, const OverlaySettings& overlay)
    : m_device(std::move(device)), m_overlay(overlay), m_osdCreator(std::make_unique<COrvaneOsdCreator>()),
      m_osdRecord(COrvaneOsdBitmap().Bytes())
{
}

AnalogOutJob::~AnalogOutJob() { Close(); }

int32_t AnalogOutJob::LoadStatus() const { return m_device ? m_device->LoadStatus() : kOrvaneNotLoaded; }

void AnalogOutJob::SetListener(AnalogOutListener* listener)
{
    std::scoped_lock lock(m_listenerLock);
    m_listener = listener;
}

void AnalogOutJob::Report(bool finished)
{
    // The lock is held through the callback, so SetListener cannot return while another thread is
    // still inside the old listener.
    std::scoped_lock lock(m_listenerLock);
    if (m_listener == nullptr)
        return;
    if (finished)
        m_listener->OnFinished();
    else
        m_listener->OnProgress();
}

// Prepares reader and source for the range; Start and Run rely on them. An end of 0 means the end
// of the recording.
HRESULT AnalogOutJob::OpenRecording(const std::string& path, std::string_view password, int64_t start, int64_t end)
{
    // The source works on *m_reader, so it must go before the reader is replaced.
    m_source.reset();
    m_reader = std::make_unique<CSelvoRecFilter>();
    if (!password.empty())
        m_reader->SetPassword(CSecret(password));
    if (m_reader->LoadFromPath(path) < 0)
    {
        m_reader.reset();
        return E_ACCESSDENIED;
    }
    int64_t begin = 0, finish = 0;
    m_reader->GetRecordingInfo(&begin, &finish, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The pictures of every export: from the key picture at or before the
    // start through the last one at or before the end.
    m_source = std::make_unique<RecFrameSource>(*m_reader);
    if (HRESULT r = m_source->Start(start, end); r < 0)
    {
        m_source.reset();
        return r;
    }
    // The source begins at a key picture, which may lie before the wanted start; the progress
    // range begins there too.
    start = m_source->FirstTime();
    if (end == 0 || end > finish)
        end = finish;
    m_start = start;
    // Keeps the range from running backwards when the first picture lies after the wanted end.
    m_end = std::max(start, end);
    m_current = start;
    m_codec = m_reader->GetCodecKind();
    int64_t period = 0;
    m_reader->GetStreamInfo(nullptr, nullptr, nullptr, nullptr, &period, nullptr, nullptr, nullptr, nullptr);
    // From 100 ns units to milliseconds: 400000 becomes 40.
    m_framePeriodMs = period / 10000;
    return S_OK;
}

// Sets the device up and starts the channel; an empty message means success. OpenRecording must
// have loaded a recording first, since the stream type comes from its codec.
ExportMessage AnalogOutJob::Start()
{
    if (LoadStatus() != kOrvaneLoaded || !m_reader)
        return {"Using analog out is not possible!", ""};
    int first = 0, second = 0, channels = 0;
    if (m_device->Initialise(&first, &second, &channels) != 0)
        return {"Cannot initialize video decoder", ""};
    if (channels == 0)
        return {"Cannot find any compatible video decoder", ""};
    std::array<uint8_t, kOrvaneConfigBytes> config{};
    std::array<uint8_t, kOrvaneConfigBytes> extra{};
    // The device's present settings are read first and a few fields overwritten, so the others
    // keep their values. The extra block starts from zeros instead.
    m_device->GetPlaybackConfig(kChannel, config.data());
    int type = 0;
    if (m_codec == CodecMpeg2)
        type = kOrvaneStreamMpeg2;
    else if (m_codec == CodecMpeg4)
        type = kOrvaneStreamMpeg4;
    else
        return {"Unexpected type of video stream", ""};
    Put32(config.data(), 4, 1);
    Put32(config.data(), 24, 4);
    Put32(config.data(), 32, 1);
    Put32(config.data(), kOrvaneConfigStreamType, uint32_t(type));
    Put32(extra.data(), 4, 1);
    Put32(extra.data(), 24, 1);
    Put32(extra.data(), 32, 1);
    m_device->SetPlaybackConfig(kChannel, extra.data(), config.data());
    m_device->InitPlayback(kChannel);
    m_device->StartPlayback(kChannel);
    m_started = true;
    m_fontsLoaded = OsdFontServer().LoadFontLibrary();
    m_playing = true;
    return {};
}

void AnalogOutJob::Close()
{
    if (!m_device)
        return;
    if (LoadStatus() == kOrvaneLoaded)
        m_device->Uninitialise();
    m_device->Release();
}

// Reads the device's frame counter from its status block. The field is copied bytewise, as the
// block has no alignment for a 32-bit value; the second block is required by the call but not
// used.
uint32_t AnalogOutJob::DeviceCounter()
{
    std::array<uint8_t, kOrvaneStatusBytes> status{};
    std::array<uint8_t, kOrvaneStatusBytes> second{};
    m_device->GetStatus(kChannel, status.data(), second.data());
    uint32_t counter = 0;
    std::memcpy(&counter, status.data() + kOrvaneStatusFrameCounterOffset, sizeof counter);
    return counter;
}

void AnalogOutJob::RestartChannel(FeedState& feed)
{
    AppLog().Log(LogLevel::Warning, "Orvane> the device took no frame for %lld ms; its playback is restarted",
                 static_cast<long long>(std::max(m_framePeriodMs * kMaxQueuedFrames, kMinStallMs)));
    m_device->StopPlayback(kChannel);
    m_device->ResetPlayback(kChannel);
    m_device->InitPlayback(kChannel);
    m_device->StartPlayback(kChannel);
    // The reset channel has lost the pictures that later ones build on, so feeding resumes at a
    // key frame.
    feed.keySearch = true;
    feed.lastSkipTime = 0;
    feed.sent = 0;
    // Read after the restart, so that the new count begins from whatever value the counter has
    // now.
    feed.base = feed.lastCounter = DeviceCounter();
}

// The worker's loop: each pass handles the end or a pause, reads the device counter, fills the
// queue and looks for a stall. It returns -1 when there is no source or no frame buffer, else 0. A
// run ended by a stop request does not report OnFinished.
int AnalogOutJob::Run(AnalogOutWaitIfc& wait)
{
    StreamFrame frame;
    if (!m_source || frame.Alloc(kFrameBufferBytes) != S_OK)
    {
        m_finished = true;
        Report(true);
        return -1;
    }
    const int64_t stallMs = std::max(m_framePeriodMs * kMaxQueuedFrames, kMinStallMs);
    FeedState feed;
    feed.base = feed.lastCounter = DeviceCounter();
    feed.lastMoveMs = wait.NowMs();
    while (!wait.StopRequested())
    {
        if (m_finished)
        {
            Report(true);
            break;
        }
        if (!m_playing)
        {
            // The channel is stopped once on entering the pause; later passes just wait.
            if (feed.wasPlaying)
            {
                m_device->StopPlayback(kChannel);
                feed.wasPlaying = false;
            }
            wait.WaitForStop(kPauseWaitMs);
            continue;
        }
        if (!feed.wasPlaying)
        {
            // Resuming is a fresh start for the channel: a new count, a new stall clock and a
            // search for the next key frame. The source is not moved back, so reading goes on from
            // where it stood.
            feed.wasPlaying = true;
            feed.keySearch = true;
            feed.lastSkipTime = 0;
            m_device->StartPlayback(kChannel);
            feed.sent = 0;
            feed.base = feed.lastCounter = DeviceCounter();
            feed.lastMoveMs = wait.NowMs();
        }
        const uint32_t counter = DeviceCounter();
        const int64_t now = wait.NowMs();
        // A counter that went back was restarted by the device: count from it.
        if (counter < feed.base)
        {
            feed.base = counter;
            feed.sent = 0;
        }
        // With 110 sent, base 100 and counter 205, 105 are shown and 5 queued, so one more may go.
        // The counter is fixed for the pass while sent grows, so the real queue can be shorter
        // than this, which errs on the careful side.
        const auto queued = [&] { return feed.sent - int64_t(counter - feed.base); };
        // An empty queue also resets the clock: a device with nothing to show is not stalled.
        if (counter != feed.lastCounter || queued() <= 0)
            feed.lastMoveMs = now;
        feed.lastCounter = counter;
        bool sentAny = false;
        while (!m_finished && queued() < kMaxQueuedFrames && !wait.StopRequested())
        {
            // ReadAndSend also answers true for a skipped picture, so whether one was sent is seen
            // from the count.
            const int64_t before = feed.sent;
            if (!ReadAndSend(wait, feed, frame))
                break;
            sentAny = sentAny || feed.sent != before;
        }
        // A stall needs both waiting frames and a counter that stood still longer than stallMs. At
        // 40 ms a frame and six frames that is 240 ms, or kMinStallMs if larger.
        if (queued() > 0 && now - feed.lastMoveMs > stallMs)
        {
            RestartChannel(feed);
            feed.lastMoveMs = wait.NowMs();
            continue;
        }
        // Waits when the pass sent nothing, usually because the queue is full, so the loop does
        // not spin.
        if (!sentAny && !m_finished)
            wait.WaitForStop(kPollMs);
    }
    m_device->StopPlayback(kChannel);
    m_device->InitPlayback(kChannel);
    frame.Free();
    return 0;
}

// Handles one picture: read, copy, skip or send. False means stop feeding in this pass, at the end
// of the range, on a read failure or on a stop request; true says just that the next picture may
// be tried.
bool AnalogOutJob::ReadAndSend(AnalogOutWaitIfc& wait, FeedState& feed, StreamFrame& frame)
{
    const uint32_t skipped = m_source->SkippedFrames();
    ExportSample sample;
    const HRESULT r = m_source->NextSample(sample);
    if (m_source->SkippedFrames() != skipped)
    {
        // The reader skipped a picture too big for it: the next ones may
        // need it, so wait for a key frame.
        AppLog().Log(LogLevel::Warning, "Orvane> a picture too big to read was skipped");
        feed.keySearch = true;
    }
    // The picture is changed before it is sent (group header, overlay):
    // it is copied out of the reader's bytes.
    if (r == S_OK && !CopyPicture(*sample.m_frame, frame))
    {
        // The picture is lost, so those after it may lack their reference; the run goes on from
        // the next key frame.
        feed.keySearch = true;
        return true;
    }
    if (r != S_OK)
    {
        // The end of the recording or a read failure: nothing more to send.
        m_current = m_end.load();
        m_finished = true;
        Report(false);
        return false;
    }
    // The source ends the range after its last picture: the next read
    // finishes the run.
    if (feed.keySearch)
    {
        if (frame.m_frameKind == FrameOther)
        {
            // Skipped in real time, so that the device's picture keeps pace.
            if (feed.lastSkipTime != 0 && frame.m_time > feed.lastSkipTime &&
                wait.WaitForStop((frame.m_time - feed.lastSkipTime) / 10000))
                return false;
            feed.lastSkipTime = frame.m_time;
            return true;
        }
        feed.keySearch = false;
        feed.lastSkipTime = 0;
    }
    PrepareFrame(frame, wait);
    m_current = std::min(frame.m_time, m_end.load());
    int counter = 0;
    // A refused picture is not counted as sent, which would make the queue look longer than it is,
    // and the next ones wait for a key frame.
    if (m_device->PutPlaybackVideoFrame(kChannel, frame.m_data, int(frame.m_length), &counter) != 0)
        feed.keySearch = true;
    else
        ++feed.sent;
    Report(false);
    return true;
}

void AnalogOutJob::PrepareFrame(StreamFrame& frame, AnalogOutWaitIfc& wait)
{
    // The overlay comes first, so it searches the picture's user data before any bytes are
    // blanked.
    if (AnyShowFlag(m_overlay))
        UpdateOsd(frame, wait);
    if (frame.m_codecKind == CodecMpeg4)
        BlankGroupHeader(frame);
}

// Builds the text from the picture's user data, draws it into m_osdRecord and hands the record to
// the device. A picture without user data leaves the overlay as it is; one whose chosen fields are
// all empty switches it off.
void AnalogOutJob::UpdateOsd(const StreamFrame& frame, AnalogOutWaitIfc& wait)
{
    const CamUserData cam = FindCamUserData(frame.m_codecKind, frame.m_data, frame.m_length);
    if (cam.m_block.empty())
        return;
    CUserDataParser parser;
    parser.Parse(cam.m_block, cam.m_haveRec ? cam.m_recValue : 0);
    const OverlaySettings& o = m_overlay;
    const std::pair<uint8_t, const std::wstring*> fields[] = {
        {o.showSourceName, &parser.m_name}, {o.showSourceOperator, &parser.m_operator},
        {o.showSourcePosition, &parser.m_position}, {o.showPreset, &parser.m_preset},
        {o.showDate, &parser.m_date}, {o.showTime, &parser.m_time}, {o.showUserText, &parser.m_user}};
    std::wstring text;
    for (const auto& [show, value] : fields)
        if (show && !value->empty())
            text += *value + L"\n";
    OsdRect textRect;
    if (!text.empty())
    {
        // In the overlay settings -1 means the recording's own value, here for the font and below
        // for the position.
        m_osdCreator->SetFont(o.fontFace == -1 ? parser.m_fontFace : o.fontFace,
                              o.fontSize == -1 ? parser.m_fontSize : o.fontSize);
        m_osdCreator->SetText(WStringToUtf8String(text).c_str());
        if (!m_osdCreator->GetTextRect(nullptr, &textRect))
            text.clear();
    }
    if (text.empty())
    {
        m_device->SetPlaybackOSD(kChannel, nullptr, 0);
        return;
    }
    const AnalogOsdPlacement place =
        PlaceAnalogOsd(textRect.w, textRect.h, o.xPos == -1 ? parser.m_x : o.xPos, o.yPos == -1 ? parser.m_y : o.yPos);
    uint8_t* pixels = m_osdRecord.data() + COrvaneOsdBitmap::kPixelOffset;
    // The previous box goes first: a shorter text leaves nothing behind.
    for (int32_t row = 0; row < m_lastBox.h; ++row)
        std::memset(pixels + size_t(m_lastBox.y + row) * kBitmapW + m_lastBox.x, 0, size_t(m_lastBox.w));
    // Stored before drawing, as the loop may return early on a stop request; the next update then
    // still knows which area to erase.
    m_lastBox = place.box;
    const std::vector<uint8_t>& canvas = m_osdCreator->Canvas();
    // The text rectangle may be larger than the canvas it was drawn on; the limits keep the lookup
    // below inside the canvas.
    const int32_t textW = std::min(textRect.w, kOsdCanvasWidth);
    const int32_t textH = std::min(textRect.h, kOsdCanvasHeight);
    for (int32_t row = 0; row < place.box.h; ++row)
    {
        if (wait.StopRequested())
            return;
        const int32_t y = place.box.y + row;
        uint8_t* line = pixels + size_t(y) * kBitmapW;
        // Position within the text, negative in the top margin: with the box at row 0 and the text
        // at row 8, rows 0 to 7 give -8 to -1 and become background. tx works the same way for
        // columns.
        const int32_t ty = y - place.textY;
        for (int32_t col = 0; col < place.box.w; ++col)
        {
            const int32_t x = place.box.x + col;
            const int32_t tx = x - place.textX;
            const bool ink = ty >= 0 && ty < textH && tx >= 0 && tx < textW &&
                             canvas[size_t(ty) * kOsdCanvasWidth + size_t(tx)] != 0;
            // Any canvas value but 0 becomes the one text index, so the overlay has no
            // intermediate shades.
            line[x] = ink ? COrvaneOsdBitmap::kTextIndex : COrvaneOsdBitmap::kBackgroundIndex;
        }
    }
    m_device->SetPlaybackOSD(kChannel, m_osdRecord.data(), int(m_osdRecord.size()));
}
