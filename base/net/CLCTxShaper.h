// The transmit shaper: one process-wide pacer of the RTP senders. On every
// tick of its timer (1 ms) it reads each registered sender's queue length,
// adapts the sender's packets-per-tick factor to it and lets the sender
// send that many packets; it logs per-sender and overall statistics with
// the prefix "SHP> ".
#pragma once

#include "base/CLCPeriodicTimer.h"
#include "base/SPtr.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class CLCTxShaper : public CLCReferenceCounter
{
public:
    // A sender paced by the shaper. Its operations are called on the
    // shaper's timer thread with the shaper lock held: they must not block
    // and must not call the shaper.
    class ShaperClientIfc
    {
    public:
        virtual ~ShaperClientIfc() = default;
        // Sends one packet now; the bytes sent, 0 or less when nothing was.
        virtual int SendNext() = 0;
        // Packets waiting in the sender's queue.
        virtual int GetQueueLength() = 0;
        // The sender's name for log lines.
        virtual const char* GetName() = 0;
    };

    // Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    static constexpr int kTimerPeriodMs = 1;

    // The process-wide shaper, created and started on first use.
    static SPtr<CLCTxShaper> GetShaper();
    // A shaper without a timer, ticked by its owner's calls to Tick and
    // timed by `clock`, as if its timer ran at `nominalHz`.
    static SPtr<CLCTxShaper> CreateManual(Clock clock, double nominalHz);

    ~CLCTxShaper() override;

    // True once the timer runs; senders register only with a running shaper.
    bool IsRunning() const { return m_running.load(); }

    void AddClient(ShaperClientIfc* client);
    // The nominal bit rate of a registered client; the factor starts over
    // at 1.0. The pacing itself does not read the rate.
    void SetClientRate(ShaperClientIfc* client, uint64_t bitRate);
    // The nominal bit rate only.
    void UpdateClientRate(ShaperClientIfc* client, uint64_t bitRate);
    void RemoveClient(ShaperClientIfc* client);

    // One pass over the clients: the timer's callback. False once the
    // shaper is being destroyed.
    bool Tick();

    // Packets-per-tick factor of a registered client, -1 for others.
    double GetClientFactor(const ShaperClientIfc* client) const;

private:
    // Running statistics over windows of a fixed number of values.
    class WindowStats
    {
    public:
        explicit WindowStats(uint32_t window) : m_window(window) {}
        void Add(int64_t value);
        double Average() const;

    private:
        int64_t m_total = 0;
        int64_t m_count = 0;
        uint32_t m_window;
        double m_windowAverage = 0; // of the last completed window, 0 before one
    };

    struct ClientState
    {
        ShaperClientIfc* client = nullptr;
        uint64_t nominalRate = 0;
        double factor = 1.0;
        int queue = 0;
        int64_t queueSum = 0;
        int64_t bytesSent = 0;
        double lastSend = 0;
        int minPerTick = 1000;
        int maxPerTick = 0;
        int packetsSent = 0;
        double factorSum = 0;
        int skippedTicks = 0;
        int critical = 0;
        int up = 0;
        int down = 0;
        int minQueue = 1000;
        int maxQueue = 0;
        bool atMaximum = false;
    };

    // Raises the pause counter for the life of a map change.
    class PauseScope;

    CLCTxShaper(Clock clock, bool startTimer, double nominalHz);
    void StartTimer();
    void Adjust(ClientState& c);
    void SendAndCount(ClientState& c, bool periodEnd, bool& summaryDue, int& level, double ticksPerPeriod,
                      double freq, double now, double& pptTotal);
    void EndPeriod(bool summaryDue, int level, double pptTotal, double freq, double now);

    const Clock m_clock;
    std::map<ShaperClientIfc*, ClientState> m_clients; // guarded by m_lock
    std::atomic<int32_t> m_pause{1};                   // the tick does nothing while above 0
    mutable std::mutex m_lock; // held by the tick and by every change of the client map
    std::atomic<int32_t> m_terminate{0};
    CEvent m_terminated;
    int32_t m_periodLeft = 0;      // guarded by m_lock
    int32_t m_ticksPerPeriod = 0;  // guarded by m_lock
    int32_t m_summaryLeft = 0;     // guarded by m_lock
    double m_lastTick = 0;         // guarded by m_lock
    double m_lastPeriodEnd = -1;   // guarded by m_lock; -1 while none is known
    WindowStats m_packetSize{500}; // guarded by m_lock
    WindowStats m_tickFreq{100};   // guarded by m_lock
    std::atomic<bool> m_running{false};
    CLCPeriodicTimer m_timer;
};
