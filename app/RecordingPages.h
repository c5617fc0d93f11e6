// What the recording-information and tag pages of the player-control bar
// show and decide, apart from their widgets: the range of a display's
// status, its times and duration as text, the tag rows of a recording and
// where a double-clicked tag may seek, and the grid's column widths.
// Times are seconds since 1970 in 64 bits, either side of 1970 and 2038.
// Main thread only.
#pragma once

#include "playback/PlaybackStatus.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CAuditTrailReader;

// The range a page shows: the group's common range while the display plays
// in step, else the recording's own.
struct SStatusRange
{
    int64_t begin = 0;
    int64_t end = 0;
};
SStatusRange StatusRange(const PlaybackStatus& status);

// `time` as local time in the C library's "%c" form; empty when it is 0 or
// less or cannot be converted.
std::string FormatPageTime(int64_t time);
// A span as "%D day(s) %H:%M:%S": total days, then hours, minutes and
// seconds of the day with two digits; empty when it is not above 0.
std::string FormatSpan(int64_t seconds);

// The five texts of the recording-information page.
struct SRecInfoTexts
{
    std::string from;
    std::string to;
    std::string duration;
    std::string description; // UTF-8
    std::string file;        // UTF-8
};
SRecInfoTexts RecInfoTexts(const PlaybackStatus& status);

// One tag stored with a recording in its audit data.
struct SRecordingTag
{
    int64_t begin = 0;
    int64_t end = 0;
    std::string description; // UTF-8
};

// Where the tags of a recording come from: 0 with the tags in stored
// order, any other value when the recording has no audit data or it cannot
// be read.
using TagReader = std::function<int(const std::string& path, std::vector<SRecordingTag>& tags)>;

// The tags of a recording's audit data as the audit-trail reader finds it:
// the trail embedded in the recording (a signed ".mkv" recording, a
// ".jpg"/".jpeg" snapshot), else the recorder's audit database found on
// the way up from the recording's folder. The reader's result: 0 with the
// tags in stored order, 1 no audit data, 2 no row for the file.
int ReadAuditTags(CAuditTrailReader& reader, const std::string& path, std::vector<SRecordingTag>& tags);

// The Matroska trail reader the audit-trail reader is made with: the
// trail text and the fingerprints of a signed ".mkv" recording.
int ReadMatroskaAuditTrail(const std::string& path, std::string& trail, std::string* lastFingerprint,
                           std::string* finalFingerprint);

// The tag page's rows: the tags of the file the display plays, read again
// only when that file changes.
class CTagRows
{
public:
    enum class EOutcome
    {
        Keep,  // the rows stand
        Fill,  // the rows are the new tags
        Clear, // no rows
        Read,  // no rows until the tags of Path() are read (off the GUI thread) and handed to Loaded
    };

    // A new status, or none without a player. The tags are read only when
    // the recording changes.
    EOutcome Refresh(const PlaybackStatus* status);
    // The page follows another display: a player that shows a recording
    // keeps the rows until its next status; no player, none connected or a
    // live stream clears them and forgets the file.
    EOutcome PlayerChanged(bool hasPlayer, int connectionState);
    // The reader's answer for `path` (TagReader's result and tags); a read
    // for a file no longer shown changes nothing.
    EOutcome Loaded(const std::string& path, int result, std::vector<SRecordingTag> tags);

    const std::vector<SRecordingTag>& Rows() const { return m_rows; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path; // UTF-8, empty when none
    std::vector<SRecordingTag> m_rows;
};

// What a double click on a tag beginning at `time` does.
enum class ETagSeek
{
    Seek,         // the display, or its group, seeks to the tag
    BeforeBegin,  // earlier than the range's begin
    AtOrAfterEnd, // at or after the range's end
};
ETagSeek CheckTagSeek(const PlaybackStatus& status, int64_t time);

// The widths of the grid's columns for a client area: the two time
// columns, then the description. `fixedWidth` is the width every tag page
// shares, fixed by the first measurement that gives one (0 until then).
// None for an all-zero client area.
struct STagColumnWidths
{
    int time = 0;
    int description = 0;
};
std::optional<STagColumnWidths> TagColumnWidths(int clientWidth, int clientHeight, int scrollBarWidth,
                                                int& fixedWidth);
