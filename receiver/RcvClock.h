// A connection's clock: media time = m0 + (now - w0) * speed / 100, over a
// monotonic time source that tests replace with one they move by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

// Monotonic microseconds. NowUs is called from the presenter and the
// callers; implementations are thread-safe.
class RcvTimeSourceIfc
{
public:
    virtual ~RcvTimeSourceIfc() = default;
    virtual int64_t NowUs() const = 0;
    // True for a source that moves only when told (tests): waits for it
    // are polled in short slices instead of slept through.
    virtual bool IsManual() const { return false; }
};

class CRcvSteadyTime : public RcvTimeSourceIfc
{
public:
    int64_t NowUs() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// Moves only by Advance: pictures become due when the test says so.
class CRcvManualTime : public RcvTimeSourceIfc
{
public:
    int64_t NowUs() const override { return m_now.load(std::memory_order_acquire); }
    bool IsManual() const override { return true; }
    void Advance(int64_t us) { m_now.fetch_add(us, std::memory_order_acq_rel); }

private:
    std::atomic<int64_t> m_now{1000000};
};

std::shared_ptr<RcvTimeSourceIfc> RcvSteadyTimeSource();

// Not thread-safe by itself: the play state owns it under its lock.
class CRcvClock
{
public:
    explicit CRcvClock(std::shared_ptr<RcvTimeSourceIfc> time) : m_time(std::move(time)) {}

    // From now on media time runs from `mediaTime` at `speed` percent
    // (0: stands still).
    void Anchor(int64_t mediaTime, int32_t speed)
    {
        m_m0 = mediaTime;
        m_w0 = m_time->NowUs();
        m_speed = speed;
    }
    // Media time `mediaTime` at the wall time `wallUs` of the time source,
    // which may have passed: the clock then stands further on.
    void AnchorAt(int64_t mediaTime, int64_t wallUs, int32_t speed)
    {
        m_m0 = mediaTime;
        m_w0 = wallUs;
        m_speed = speed;
    }
    // Keeps the media time reached and continues at `speed`.
    void ChangeSpeed(int32_t speed) { Anchor(Now(), speed); }

    // File-time units (100 ns).
    int64_t Now() const
    {
        int64_t elapsedUs = m_time->NowUs() - m_w0;
        return m_m0 + elapsedUs * 10 * m_speed / 100;
    }
    int32_t Speed() const { return m_speed; }
    // Wall microseconds until media time reaches `mediaTime`, 0 when it has;
    // -1 when it never will (standing still, or running away from it).
    int64_t UsUntil(int64_t mediaTime) const
    {
        int64_t now = Now();
        if ((m_speed > 0 && mediaTime <= now) || (m_speed < 0 && mediaTime >= now))
            return 0;
        if (m_speed == 0)
            return -1;
        return (mediaTime - now) * 100 / (10 * m_speed) + 1;
    }
    const RcvTimeSourceIfc& TimeSource() const { return *m_time; }

private:
    std::shared_ptr<RcvTimeSourceIfc> m_time;
    int64_t m_m0 = 0;
    int64_t m_w0 = 0;
    int32_t m_speed = 0;
};
