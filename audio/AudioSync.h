// Keeping received audio in time. The drift corrector measures how fast the
// output device really consumes samples against the high-resolution clock
// and drops or repeats single samples as they are copied out. The
// synchronisation registry follows RTCP sender reports of an audio stream
// and of the video stream it belongs to and gives, per audio
// synchronisation source, the audio/video offset.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

// NTP timestamp (seconds since 1900 and binary fraction) to 100 ns units
// since 1601. The seconds are taken as unsigned, so times of NTP era 1
// (from February 2036 on) land after those of era 0, up to 2106.
int64_t NtpTo100ns(uint32_t ntpSeconds, uint32_t ntpFraction);

// Drift state of one playback output. Touched only by the receiver's
// thread under the receiver's data lock.
class DriftCorrector
{
public:
    // Counter ticks and ticks per second of a high-resolution clock.
    using Counter = std::function<int64_t()>;

    enum Measuring : int
    {
        MeasureDone = 0,
        MeasureStart = 1,
        MeasureRunning = 2,
    };

    // `rate`: nominal samples per second. Without a counter: the steady
    // clock in nanoseconds.
    explicit DriftCorrector(int rate, Counter counter = nullptr, int64_t frequency = 0);

    // A new output device: measure again from the start, no correction.
    void Reset(int rate);
    // The play position advanced by `bytes` (16-bit mono).
    void Observe(uint32_t bytes);
    // Copies `count` samples into part 1 (its length rounded down to even)
    // and then part 2, dropping or repeating single samples while the
    // correction is active; the bytes written into both parts. `sources`,
    // when given: for each sample written, the index of the one it came from.
    uint32_t Copy(uint8_t* part1, uint32_t length1, uint8_t* part2, uint32_t length2, const int16_t* samples,
                  uint32_t count, uint32_t* sources = nullptr);
    void SetActive(bool on) { m_active = on; }

    int GetState() const { return m_state; }
    int GetDirection() const { return m_direction; }
    int GetPeriod() const { return m_period; }
    double GetMeasuredRate() const { return m_measured; }
    bool IsActive() const { return m_active; }

private:
    int64_t Count() const;

    int m_rate;
    Counter m_counter;
    int64_t m_frequency;
    int m_state = MeasureStart;
    uint32_t m_bytes = 0;
    int64_t m_counterStart = 0;
    double m_measured = 0;
    uint32_t m_firstThreshold = 0;
    uint32_t m_lastThreshold = 0;
    bool m_active = false;
    int m_direction = 0; // 1 repeat a sample, -1 drop one
    int m_countdown = 0;
    int m_period = 0;
};

// The process-wide registry of synchronisation groups, under one lock.
// Sender reports arrive on the RTCP threads; the offsets are asked for on
// the receiver's thread.
class SyncRegistry
{
public:
    struct Group
    {
        int32_t key = 0; // the id of the video stream the audio belongs to
        uint32_t audioId = 0;
        uint32_t audioSsrc = 0;
        int64_t offset = 0; // configured, 100 ns units
        uint32_t audioReports = 0;
        uint32_t videoId = 0;
        uint32_t videoSsrc = 0;
        uint32_t videoReports = 0;
    };
    enum Side : int
    {
        SideAudio = 0,
        SideVideo = 1,
    };

    static SyncRegistry& Instance();

    void Register(int32_t group, uint32_t id, bool isVideo, int64_t offset);
    // The id of that side; 0 when the group is absent. A group left
    // without either side is removed.
    uint32_t Unregister(int32_t group, int side);
    bool GetGroup(int32_t group, Group* out);
    std::vector<Group> Groups();
    // `time`: the report's NTP time in 100 ns units since 1601; the
    // receipt time is now (or `receipt` when given).
    void OnSenderReport(uint32_t id, uint32_t ssrc, int64_t time);
    void OnSenderReport(uint32_t id, uint32_t ssrc, int64_t time, int64_t receipt);
    // 100 ns units.
    bool GetOffset(uint32_t ssrc, int64_t* offset);
    void Clear();

private:
    struct Report
    {
        int64_t time = 0;
        int64_t receipt = 0;
    };

    std::mutex m_lock;
    std::vector<Group> m_groups;                    // guarded by m_lock
    std::unordered_map<uint32_t, Report> m_reports; // guarded by m_lock
};
