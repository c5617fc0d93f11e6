// What the playback control page decides, apart from its widgets: the
// bounds a display plays in, the hour window of the position slider, the
// speed steps of the fast buttons and of the keyboard, the hour seeks, the
// correction that keeps playback inside its bounds, which buttons light up,
// which controls are enabled, the zoom slider, the "Play markers" menu and
// the verdict on a time typed into the time cursor. Times are seconds since
// 1970 in 64 bits, so dates before 1970 and after 2038 work as any other.
#pragma once

#include "playback/PlaybackStatus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace PlaybackPage
{
// Playback states the page shows.
constexpr uint32_t kStateStopped = 1;
constexpr uint32_t kStatePaused = 2;
constexpr uint32_t kStatePlaying = 3;
constexpr uint32_t kStateSlowForward = 4;
constexpr uint32_t kStateFastForward = 5;
constexpr uint32_t kStateFastReverse = 7;

// The transport buttons in the order the page keeps them.
enum EButton
{
    FastReverse,
    PreviousFrame,
    Pause,
    Stop,
    NextFrame,
    SlowForward,
    Play,
    FastForward,
    PreviousHour,
    NextHour,
    kButtonCount
};
// Control ids, and the first cell of each button's four in the strip.
constexpr std::array<int, kButtonCount> kButtonIds = {6066, 6067, 6071, 6069, 6070, 6068, 6072, 6073, 6074, 6075};
constexpr std::array<int, kButtonCount> kButtonBases = {32, 48, 8, 4, 44, 12, 0, 28, 24, 20};
// A button that follows its state rather than a forced cell.
constexpr int kNoImage = -1;
// Cells shown for play forward and reverse slower than normal.
constexpr int kSlowReverseCell = 52;
constexpr int kSlowForwardCell = 53;

constexpr int kHour = 3600;

// The range playback is kept in: the synchronous set's range while the
// display plays in step, the recording's otherwise.
struct Bounds
{
    int64_t lower = 0;
    int64_t upper = 0;
    bool operator==(const Bounds&) const = default;
};
Bounds BoundsOf(const PlaybackStatus& status);

// The position slider's window: whole hours counted from the lower bound,
// the last one cut at the upper bound.
struct Window
{
    int64_t begin = 0;
    int64_t end = 0;
    bool operator==(const Window&) const = default;
};
Window HourWindow(const Bounds& bounds, int64_t current);

// Speed in percent after a press of fast forward: 200 from normal play or
// slower, else doubled, back to 200 past 1600.
int32_t FastForwardSpeed(int32_t speed);
// The same backwards: -200, -400, -800, -1600, -200.
int32_t FastReverseSpeed(int32_t speed);
// The keyboard's speed steps: the next jog speed step above (`faster`) or
// below the current signed speed, from -2000 to 2000; the ends stay.
int32_t NextSpeedStep(int32_t speed, bool faster);

// Where the hour buttons seek from the slider position, if anywhere.
std::optional<int64_t> PreviousHourTarget(int64_t position, const Bounds& bounds);
std::optional<int64_t> NextHourTarget(int64_t position, const Bounds& bounds);

// What a new status asks to keep playback inside the bounds: stop, then seek
// to the bound it left.
std::optional<int64_t> RangeCorrection(uint32_t state, int64_t current, const Bounds& bounds);

// The faces of the buttons for a state and speed: a forced cell per button
// (kNoImage to follow its state), the texts of the two fast buttons and the
// "S" button's cell.
struct Faces
{
    std::array<int, kButtonCount> forced{};
    std::string fastForwardText;
    std::string fastReverseText;
    int sync = kNoImage;
};
Faces FacesOf(uint32_t state, int32_t speed, bool synchronised);

// Which controls take input.
struct Enabling
{
    bool playable = false; // transport, slider, "A-B", time cursor, jog
    bool sync = false;     // "S"
    bool zoom = false;     // zoom slider and its group
    bool operator==(const Enabling&) const = default;
};
// `status` null: no player or no status.
Enabling EnablingOf(const PlaybackStatus* status, int connectionState);

// Zoom factor of a zoom slider position and back; the player zooms 1 to 6.
double ZoomFromSlider(int position, int maximum);
int SliderFromZoom(double zoom);

// The "Play markers" menu's states.
struct MarkMenu
{
    bool goToA = false;
    bool goToB = false;
    bool clear = false;
    bool saveSelection = false;
    bool exportSubmenu = false;
    bool avi = false; // "Avi file" and "Avi file with fixed framerate"
    bool mpeg = false;
    bool analogOutput = false;
    bool operator==(const MarkMenu&) const = default;
};
MarkMenu MarkMenuOf(int64_t markA, int64_t markB, uint32_t fileKind, uint32_t formatCode, bool analogDialogOpen);

// What a time chosen in the time cursor leads to.
enum class GotoVerdict
{
    TooEarly, // "earlier than start time"
    Seek,
    TooLate, // "later than end time", the upper bound included
};
GotoVerdict JudgeGotoTime(int64_t time, const Bounds& bounds);
} // namespace PlaybackPage
