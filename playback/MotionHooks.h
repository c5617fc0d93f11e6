// The motion detection of one player window: the receiver hands it decoded
// pictures on its decode thread (MotionFrameCallback), it runs the detector
// on every n-th of them and keeps a motion mark held for three seconds after
// the last motion; the window's paint draws the watched zones while the mark
// is set (MotionOverlayCallback).
//
// Threads: MotionFrameCallback on a receiver thread; everything else on the
// GUI thread (the overlay callback runs inside the window's paint). The
// detector guards itself; the frame counter, the skipped-frames value, the
// last level, the mark and its deadline are guarded by m_lock, a leaf held
// only to read or write them, never while the detector runs.
#pragma once

#include "playback/MotionDetectorEngine.h"
#include "receiver/include/PemoReceiver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class QPainter;

class CMotionHooks
{
public:
    // Milliseconds of a steady clock; tests move it by hand.
    using Clock = std::function<int64_t()>;

    // The detector's grid: the player analyses a 360 by 288 picture.
    static constexpr uint32_t kGridWidth = 360;
    static constexpr uint32_t kGridHeight = 288;
    static constexpr int kHoldMs = 3000;
    static constexpr int kDefaultSkippedFrames = 8;

    explicit CMotionHooks(Clock clock = {});

    MotionDetectorEngine& Detector() { return m_detector; }
    const MotionDetectorEngine& Detector() const { return m_detector; }

    // The receiver's post-process callback; `record->user` is the hooks
    // object. 0 unless the tag, the size and the user pointer are right.
    static int MotionFrameCallback(uint32_t tag, uint32_t size, const MotionFrameRecord* record);
    // The receiver's overlay callback: `dc` is the window's QPainter, `user`
    // the hooks object. 0 without either; 2 when something was drawn, else 1.
    static int MotionOverlayCallback(void* dc, const PemoRect* pict, void* user);

    // One decoded picture (receiver thread).
    void DetectMotion(const MotionFrameRecord& record);
    // Draws the zones while the mark is set and the level when asked;
    // 2 when something was drawn, else 1.
    int DrawMotionOverlay(QPainter& painter, const PemoRect& pict) const;

    int SkippedFrames() const;
    void SetSkippedFrames(int frames);
    bool ShowsLevel() const { return m_showLevel.load(); }
    void SetShowLevel(bool on) { m_showLevel = on; }
    bool MotionMark() const;
    double LastLevel() const;

private:
    int64_t NowMs() const;

    MotionDetectorEngine m_detector{kGridWidth, kGridHeight};
    Clock m_clock;
    std::atomic<bool> m_showLevel{false};

    mutable std::mutex m_lock;
    int m_skippedFrames = kDefaultSkippedFrames; // guarded by m_lock
    int m_frameCount = 0;                        // guarded by m_lock
    double m_level = 0.0;                        // guarded by m_lock
    bool m_mark = false;                         // guarded by m_lock
    int64_t m_holdUntilMs = 0;                   // guarded by m_lock
};
