// The recording-information and tag pages' texts and decisions.
#include "app/RecordingPages.h"

#include "audit/CAuditTrailReader.h"
#include "media/CMatroskaVerifier.h"

#include <cstdio>
#include <ctime>

SStatusRange StatusRange(const PlaybackStatus& status)
{
    // The status words are unsigned seconds (valid to 2106): widened, never
    // read as signed 32-bit values, so 2038 and later stay positive.
    if (status.inSyncPlayback)
        return {static_cast<int64_t>(status.setBegin), static_cast<int64_t>(status.setEnd)};
    return {static_cast<int64_t>(status.received.begin_ut), static_cast<int64_t>(status.received.end_ut)};
}

// Zero and negative times give an empty text before any conversion, so an unset begin or end shows
// as blank and not as a date in 1970.
std::string FormatPageTime(int64_t time)
{
    if (time <= 0)
        return {};
    const std::time_t t = static_cast<std::time_t>(time);
    static_assert(sizeof(std::time_t) >= sizeof(int64_t), "times after 2038 need a 64-bit time_t");
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return {};
    char text[128];
    // strftime returns 0 when the result does not fit the buffer, and the contents are then
    // unspecified. Building the string from n turns that case into an empty text.
    size_t n = std::strftime(text, sizeof text, "%c", &local);
    return std::string(text, n);
}

std::string FormatSpan(int64_t seconds)
{
    if (seconds <= 0)
        return {};
    char text[64];
    // Days are split off first, so the hours stay below 24. For 93784 seconds, days is 1 and rest
    // is 7384, which gives 2 hours, 123 % 60 = 3 minutes and 4 seconds: "1 day(s) 02:03:04".
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    std::snprintf(text, sizeof text, "%lld day(s) %02d:%02d:%02d", static_cast<long long>(days),
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return text;
}

SRecInfoTexts RecInfoTexts(const PlaybackStatus& status)
{
    const SStatusRange range = StatusRange(status);
    SRecInfoTexts texts;
    texts.from = FormatPageTime(range.begin);
    texts.to = FormatPageTime(range.end);
    texts.duration = FormatSpan(range.end - range.begin);
    texts.description = status.infoText;
    texts.file = status.statusText;
    return texts;
}

int ReadAuditTags(CAuditTrailReader& reader, const std::string& path, std::vector<SRecordingTag>& tags)
{
    CXAuditDataWrapper* data = nullptr;
    const int result = reader.GetAuditData(path, data);
    // Found without data is turned into NoDatabase, so a result of 0 means that the tags were
    // filled in. On failure the function returns before the clear below, and the caller's vector
    // keeps what it held.
    if (result != CAuditTrailReader::Found || data == nullptr)
        return result != CAuditTrailReader::Found ? result : CAuditTrailReader::NoDatabase;
    tags.clear();
    for (const XAuditVideo* tag = data->m_tags.First(); tag != nullptr; tag = XList<XAuditVideo>::Next(tag))
        tags.push_back(
            {tag->m_videoBegin.GetValue(), tag->m_materialEnd.GetValue(), tag->m_description.GetValueUtf8()});
    return CAuditTrailReader::Found;
}

int ReadMatroskaAuditTrail(const std::string& path, std::string& trail, std::string* lastFingerprint,
                           std::string* finalFingerprint)
{
    return ReadMkvAuditTrail(path, trail, lastFingerprint, finalFingerprint);
}

CTagRows::EOutcome CTagRows::Refresh(const PlaybackStatus* status)
{
    if (status == nullptr)
    {
        m_rows.clear();
        m_path.clear();
        return EOutcome::Clear;
    }
    // This also covers a status with an empty path after the rows were cleared: both paths are
    // empty and nothing changes.
    if (status->statusText == m_path)
        return EOutcome::Keep;
    // The path is that of the rows shown, none included: a file without
    // tags is not read again at each status, and a file shown before
    // another is read again when it comes back.
    m_path = status->statusText;
    m_rows.clear();
    return m_path.empty() ? EOutcome::Clear : EOutcome::Read;
}

CTagRows::EOutcome CTagRows::Loaded(const std::string& path, int result, std::vector<SRecordingTag> tags)
{
    // Reads finish later than they are asked for. If A is requested and the display moves on to B,
    // the answer for A no longer matches m_path and is dropped, so it cannot fill B's page.
    if (path.empty() || path != m_path)
        return EOutcome::Keep;
    // Refresh emptied the rows when it took this path, so there is nothing to clear here. m_path
    // stays set, which keeps a file without readable tags from being requested again at the next
    // status.
    if (result != 0)
        return EOutcome::Clear;
    m_rows = std::move(tags);
    return EOutcome::Fill;
}

// Forgetting the path along with the rows matters: the next Refresh then returns Read even for the
// file shown before. When the rows are kept the path is kept too, so a display playing the same
// file needs no new read.
CTagRows::EOutcome CTagRows::PlayerChanged(bool hasPlayer, int connectionState)
{
    // Connection states: 0 none, 1 live stream.
    if (hasPlayer && connectionState != 0 && connectionState != 1)
        return EOutcome::Keep;
    m_rows.clear();
    m_path.clear();
    return EOutcome::Clear;
}

// The range is half open. With a range of 100 to 200, a tag at 100 or 199 seeks and one at 200
// does not; a range whose begin equals its end accepts no time at all.
ETagSeek CheckTagSeek(const PlaybackStatus& status, int64_t time)
{
    const SStatusRange range = StatusRange(status);
    if (time < range.begin)
        return ETagSeek::BeforeBegin;
    if (time >= range.end)
        return ETagSeek::AtOrAfterEnd;
    return ETagSeek::Seek;
}

std::optional<STagColumnWidths> TagColumnWidths(int clientWidth, int clientHeight, int scrollBarWidth,
                                                int& fixedWidth)
{
    if (clientWidth == 0 && clientHeight == 0)
        return std::nullopt;
    const int w = clientWidth / 5;
    if (fixedWidth == 0 && w != 0)
        fixedWidth = w;
    STagColumnWidths widths;
    // A time column takes a fifth of the client width but never more than the shared width. If the
    // first measurement is 500 wide with a scroll bar of 16, fixedWidth becomes 100 and the
    // description gets 500 - 200 - 16 = 284. At 1000 the time columns stay at 100 and the
    // description grows to 784; at 300 they shrink to 60.
    widths.time = w < fixedWidth ? w : fixedWidth;
    widths.description = clientWidth - 2 * widths.time - scrollBarWidth;
    return widths;
}
