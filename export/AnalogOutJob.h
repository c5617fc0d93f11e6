// Plays a recording, or a time range of it, out through playback channel 0
// of the video-server device, with the recording's on-screen text as the
// device's OSD. Plain class: the analog-output window opens it, starts it
// and runs Run on its worker; the window shows what the job reports.
//
// Threads: OpenRecording, Start and Close on the window's thread before and
// after the worker; Run on the worker; SetPlaying, the times and
// SetListener from either.
#pragma once

#include "export/AviExportJob.h"
#include "media/OsdLayout.h"
#include "media/OverlaySettings.h"
#include "media/StreamFrame.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class COrvane2kLibWrapper;
class COrvaneOsdCreator;
class CSelvoRecFilter;
class RecFrameSource;

// How the worker waits: on its stop event, by a clock. Tests give a clock
// of their own.
class AnalogOutWaitIfc
{
public:
    // Waits up to `ms`; true when the worker is asked to stop.
    virtual bool WaitForStop(int64_t ms) = 0;
    virtual bool StopRequested() = 0;
    // Milliseconds of a steady clock.
    virtual int64_t NowMs() = 0;

protected:
    ~AnalogOutWaitIfc() = default;
};

// What the worker reports; called on the worker, under the job's listener
// lock (so SetListener(nullptr) returns only when no call runs).
class AnalogOutListener
{
public:
    virtual void OnProgress() = 0; // a frame went to the device
    virtual void OnFinished() = 0; // the range has been played out

protected:
    ~AnalogOutListener() = default;
};

// Where the OSD text and its box go in the device's 704 x 576 bitmap.
struct AnalogOsdPlacement
{
    int32_t textX = 0, textY = 0; // top-left of the text
    OsdRect box;                  // the box, text and margins, inside the bitmap
};
// The text of `textW` x `textH` pixels at thousandths of the bitmap, moved
// left or up to stay inside it; the box around it has margins of 1 % of the
// width (7) left and right and 1.5 % of the height (8) above and below, and
// is moved, text and all, to stay inside the bitmap.
AnalogOsdPlacement PlaceAnalogOsd(int32_t textW, int32_t textH, int32_t xPermille, int32_t yPermille);

// Local time "%Y-%m-%d %H:%M:%S" of a time in 100 ns since 1601.
std::string FormatAnalogOutTime(int64_t fileTime);

class AnalogOutJob
{
public:
    static constexpr int kChannel = 0;
    static constexpr int kMaxQueuedFrames = 6;
    static constexpr uint32_t kFrameBufferBytes = 500000;
    static constexpr int64_t kMinStallMs = 600;
    static constexpr int64_t kPauseWaitMs = 500;
    // The worker's look at the device while it holds six frames.
    static constexpr int64_t kPollMs = 10;

    // `device` is this job's user of the device library; `overlay` the
    // on-screen-text settings.
    AnalogOutJob(std::unique_ptr<COrvane2kLibWrapper> device, const OverlaySettings& overlay);
    ~AnalogOutJob();
    AnalogOutJob(const AnalogOutJob&) = delete;
    AnalogOutJob& operator=(const AnalogOutJob&) = delete;

    int32_t LoadStatus() const;
    const COrvane2kLibWrapper& Device() const { return *m_device; }

    // Opens the recording; start and end in 100 ns since 1601, 0 for the
    // recording's own. 0; E_ACCESSDENIED when the recording cannot be
    // loaded; E_FAIL when there is no reader; or the seek's error.
    HRESULT OpenRecording(const std::string& path, std::string_view password, int64_t start, int64_t end);

    // Initialises the device and starts playback on channel 0. Empty on
    // success, else the message for the operator (caption "Error").
    ExportMessage Start();
    // Whether the OSD glyphs are available (checked by Start).
    bool OsdFontsLoaded() const { return m_fontsLoaded; }

    // The worker's body: feeds the device until the range has been played
    // or a stop is asked; then stops the channel's playback.
    int Run(AnalogOutWaitIfc& wait);

    void SetPlaying(bool playing) { m_playing = playing; }
    bool IsPlaying() const { return m_playing; }
    bool IsFinished() const { return m_finished; }
    int64_t StartTime() const { return m_start; }
    int64_t EndTime() const { return m_end; }
    int64_t CurrentTime() const { return m_current; }

    void SetListener(AnalogOutListener* listener);

    // Uninitialises a started device and gives the library back; once.
    void Close();

    // What the worker does to each frame before it goes to the device:
    // the OSD from the frame's on-screen text (when a show flag is set)
    // and, for MPEG-4, the group header blanked. Worker thread.
    void PrepareFrame(StreamFrame& frame, AnalogOutWaitIfc& wait);

private:
    struct FeedState;
    bool ReadAndSend(AnalogOutWaitIfc& wait, FeedState& feed, StreamFrame& frame);
    void RestartChannel(FeedState& feed);
    uint32_t DeviceCounter();
    void UpdateOsd(const StreamFrame& frame, AnalogOutWaitIfc& wait);
    void Report(bool finished);

    std::unique_ptr<COrvane2kLibWrapper> m_device;
    OverlaySettings m_overlay;
    std::unique_ptr<CSelvoRecFilter> m_reader;
    // The range's pictures, read as every export reads them (after the
    // reader, which it uses, so that it goes first).
    std::unique_ptr<RecFrameSource> m_source;
    std::unique_ptr<COrvaneOsdCreator> m_osdCreator;
    std::vector<uint8_t> m_osdRecord; // the device's bitmap record, allocated once
    OsdRect m_lastBox;                // the box drawn last, cleared before the next
    int32_t m_codec = 0;
    int64_t m_framePeriodMs = 0;
    bool m_started = false;
    bool m_fontsLoaded = false;
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int64_t> m_start{0};
    std::atomic<int64_t> m_end{0};
    std::atomic<int64_t> m_current{0};
    std::mutex m_listenerLock;
    AnalogOutListener* m_listener = nullptr; // guarded by m_listenerLock
};
