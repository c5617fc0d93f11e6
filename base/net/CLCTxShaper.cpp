// The transmit shaper.
#include "base/net/CLCTxShaper.h"

#include "base/SafeAppLog.h"

#include <chrono>
#include <cmath>

namespace
{
// Queue lengths that steer a client's factor, and its bounds.
constexpr int kQueueCritical = 300;
// Lengths from 5 to 15 leave the factor alone, which keeps it from swinging on every small change
// of the queue.
constexpr int kQueueHigh = 16;
constexpr int kQueueLow = 5;
// The bounds are tested before a step is added, so a factor can pass them by less than one step.
constexpr double kFactorMax = 8.0;
constexpr double kFactorMin = 0.05;
// The steps are single-precision constants added to a double.
const double kStepCritical = static_cast<double>(0.01f);
const double kStepUpDown = static_cast<double>(0.005f);
// A client that has not sent for this long gets one packet whatever its
// factor says.
constexpr double kMaxSendGap = 0.02;
// Gives the average packet size a plausible value before the first packet has been sent.
constexpr int64_t kSeedPacketSize = 1450;
// Measuring periods of about 3 s, summaries about every 15 minutes.
constexpr double kPeriodSeconds = 3;
constexpr double kSummarySeconds = 900;

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::mutex g_instanceLock;
SPtr<CLCTxShaper> g_instance; // guarded by g_instanceLock
} // namespace

// A counter rather than a flag, so overlapping changes from several threads keep the tick paused
// until the last one ends. A tick already past its pause check still finishes; m_lock is what
// protects the map from it.
class CLCTxShaper::PauseScope
{
public:
    explicit PauseScope(std::atomic<int32_t>& pause) : m_pause(pause) { ++m_pause; }
    ~PauseScope() { --m_pause; }
    PauseScope(const PauseScope&) = delete;
    PauseScope& operator=(const PauseScope&) = delete;

private:
    std::atomic<int32_t>& m_pause;
};

// The windows follow one another and do not slide: with a window of 500, the 500th value fixes the
// average and the sums start again from zero.
void CLCTxShaper::WindowStats::Add(int64_t value)
{
    m_total += value;
    ++m_count;
    if (m_count >= m_window)
    {
        m_windowAverage = static_cast<double>(m_total) / static_cast<double>(m_count);
        m_count = 0;
        m_total = 0;
    }
}

double CLCTxShaper::WindowStats::Average() const
{
    // Once a window is complete, its average stands until the next one completes; the partial sums
    // are used only before that.
    if (m_windowAverage != 0)
        return m_windowAverage;
    return m_count ? static_cast<double>(m_total) / static_cast<double>(m_count) : 0;
}

SPtr<CLCTxShaper> CLCTxShaper::GetShaper()
{
    // The lock is held through construction, so simultaneous first callers get the same shaper and
    // none sees it half started.
    std::scoped_lock lock(g_instanceLock);
    if (!g_instance)
        g_instance = new CLCTxShaper(SteadySeconds, true, 1000.0 / kTimerPeriodMs);
    return g_instance;
}

SPtr<CLCTxShaper> CLCTxShaper::CreateManual(Clock clock, double nominalHz)
{
    return SPtr<CLCTxShaper>(new CLCTxShaper(std::move(clock), false, nominalHz));
}

CLCTxShaper::CLCTxShaper(Clock clock, bool startTimer, double nominalHz) : m_clock(std::move(clock))
{
    LogIfAppLog(1, "SHP> Timer resolution = %.2f", nominalHz);
    // Seeds the tick frequency, so rates and period lengths can be computed before a period has
    // been measured.
    m_tickFreq.Add(static_cast<int64_t>(nominalHz));
    if (startTimer)
    {
        StartTimer();
        return;
    }
    m_packetSize.Add(kSeedPacketSize);
    m_running = true;
    m_pause = 0;
}

void CLCTxShaper::StartTimer()
{
    int rc = m_timer.Start(
        int64_t(kTimerPeriodMs) * 1000, [this] { return Tick(); }, "CLCTxShaper::Timer");
    if (rc != CLCPeriodicTimer::ResultOk)
    {
        // Without a timer the shaper stays paused; senders see it is not
        // running and pace themselves.
        LogIfAppLog(3, "SHP> Cannot start the timer: %s", PeriodicTimerResultText(rc));
        return;
    }
    {
        // The timer may already be ticking here. Its ticks return early because m_pause starts at
        // 1, and it drops to 0 only after the seed is in place.
        std::scoped_lock lock(m_lock);
        m_packetSize.Add(kSeedPacketSize);
    }
    m_running = true;
    m_pause = 0;
}

CLCTxShaper::~CLCTxShaper()
{
    m_running = false;
    LogIfAppLog(0, "SHP> Awaiting timer termination");
    if (m_timer.IsRunning())
    {
        // Tick looks at this request before it looks at the pause, so even a paused shaper ends
        // its timer.
        m_terminate = 1;
        m_pause = 0;
        // The next tick sees the request and ends the timer; a timer that
        // stopped ticking is ended all the same.
        m_terminated.Wait(1000);
        m_timer.Stop(3000);
    }
    std::scoped_lock lock(m_lock);
    m_clients.clear();
}

void CLCTxShaper::AddClient(ShaperClientIfc* client)
{
    if (!client)
        return;
    // The pause is raised before the lock is taken and, by reverse destruction, lowered after it
    // is released. Ticks in between return at once instead of waiting for the lock.
    PauseScope pause(m_pause);
    std::scoped_lock lock(m_lock);
    ClientState& c = m_clients[client];
    // Adding a client again starts it afresh, with factor 1.0 and empty statistics.
    c = ClientState();
    c.client = client;
    // Starting from the current time keeps the send-gap rule from firing at once for a new client.
    c.lastSend = m_clock();
}

void CLCTxShaper::SetClientRate(ShaperClientIfc* client, uint64_t bitRate)
{
    std::scoped_lock lock(m_lock);
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    it->second.nominalRate = bitRate;
    it->second.factor = 1.0;
    it->second.factorSum = 0;
}

void CLCTxShaper::UpdateClientRate(ShaperClientIfc* client, uint64_t bitRate)
{
    std::scoped_lock lock(m_lock);
    auto it = m_clients.find(client);
    if (it != m_clients.end())
        it->second.nominalRate = bitRate;
}

void CLCTxShaper::RemoveClient(ShaperClientIfc* client)
{
    // The tick holds m_lock for its whole pass, so once this returns the shaper makes no further
    // calls to the client.
    PauseScope pause(m_pause);
    std::scoped_lock lock(m_lock);
    m_clients.erase(client);
}

double CLCTxShaper::GetClientFactor(const ShaperClientIfc* client) const
{
    std::scoped_lock lock(m_lock);
    auto it = m_clients.find(const_cast<ShaperClientIfc*>(client));
    return it == m_clients.end() ? -1.0 : it->second.factor;
}

// Runs once per tick. The tests are not exclusive: a queue of 301 at factor 1.0 takes both upward
// steps and gives 1.015, a queue of 16 to 300 gives 1.005, and one below 5 gives 0.995.
void CLCTxShaper::Adjust(ClientState& c)
{
    c.queue = c.client->GetQueueLength();
    if (c.queue > kQueueCritical)
    {
        if (c.factor < kFactorMax)
        {
            c.factor += kStepCritical;
            ++c.critical;
        }
        else
        {
            c.atMaximum = true;
        }
    }
    else
    {
        c.atMaximum = false;
    }
    if (c.queue >= kQueueHigh && c.factor < kFactorMax)
    {
        c.factor += kStepUpDown;
        ++c.up;
    }
    if (c.queue < kQueueLow && c.factor > kFactorMin)
    {
        c.factor -= kStepUpDown;
        ++c.down;
    }
}

// At the end of a period the statistics are logged and cleared before anything is sent, so this
// tick's packets count for the new period.
void CLCTxShaper::SendAndCount(ClientState& c, bool periodEnd, bool& summaryDue, int& level,
                               double ticksPerPeriod, double freq, double now, double& pptTotal)
{
    // The period length is 0 until the first EndPeriod has run, hence the guard against dividing
    // by it.
    auto perTick = [ticksPerPeriod](double v) { return ticksPerPeriod > 0 ? v / ticksPerPeriod : 0.0; };
    if (periodEnd)
    {
        // Both variables are shared by the whole pass: one congested client also makes the clients
        // after it and the overall summary log, at level 2.
        if (c.critical > 0 || c.atMaximum)
        {
            level = 2;
            summaryDue = true;
        }
        const double averageFactor = perTick(c.factorSum);
        if (summaryDue)
        {
            // The rate is bytes per tick times ticks per second, in megabits: 750000 bytes in 3000
            // ticks at 1000 Hz give 2.00.
            LogIfAppLog(
                level,
                "SHP> %s@%p PPT=(%d,%.2f,%d), Queue=(%d,%.2f,%d), PPT-factor=%.2f "
                "Rate(mbps)=%.2f Crit/Up/Dw=%d,%d,%d",
                c.client->GetName(), static_cast<void*>(c.client), c.minPerTick, perTick(c.packetsSent),
                c.maxPerTick, c.minQueue, perTick(static_cast<double>(c.queueSum)), c.maxQueue, averageFactor,
                perTick(static_cast<double>(c.bytesSent) * freq * 8) * 0.000001, c.critical, c.up, c.down);
        }
        pptTotal += averageFactor;
        c.bytesSent = 0;
        c.packetsSent = 0;
        c.queueSum = 0;
        c.factorSum = 0;
        c.critical = c.up = c.down = 0;
        c.minPerTick = 1000;
        c.minQueue = 1000;
        c.maxPerTick = 0;
        c.maxQueue = 0;
    }
    else
    {
        c.queueSum += c.queue;
        c.minQueue = std::min(c.minQueue, c.queue);
        c.maxQueue = std::max(c.maxQueue, c.queue);
        c.factorSum += c.factor;
    }

    // An empty queue leaves lastSend alone, so a packet arriving after an idle time of over 0.02 s
    // goes out on the next tick even with a small factor.
    if (c.queue <= 0)
        return;
    auto sendOne = [&]
    {
        const int bytes = c.client->SendNext();
        if (bytes > 0)
        {
            c.bytesSent += bytes;
            m_packetSize.Add(bytes);
        }
    };
    // Ticks without a send build up credit. At factor 0.3 the products are 0.3, 0.6, 0.9 and 1.2,
    // so one packet leaves on the fourth tick. The queue length is the upper limit: factor 2.5
    // with one packet waiting gives 1.
    const int n =
        static_cast<int>(std::min(std::floor((c.skippedTicks + 1) * c.factor), static_cast<double>(c.queue)));
    if (n >= 1)
    {
        c.packetsSent += n;
        c.minPerTick = std::min(c.minPerTick, n);
        c.maxPerTick = std::max(c.maxPerTick, n);
        c.lastSend = now;
        c.skippedTicks = 0;
        for (int i = 0; i < n; ++i)
            sendOne();
    }
    else if (now - c.lastSend > kMaxSendGap)
    {
        sendOne();
        c.lastSend = now;
    }
    else
    {
        ++c.skippedTicks;
        c.minPerTick = 0;
    }
}

void CLCTxShaper::EndPeriod(bool summaryDue, int level, double pptTotal, double freq, double now)
{
    if (summaryDue)
    {
        // At 1000 Hz this is 900000 ticks. The count drops on every tick but is acted on only when
        // a period ends; if it runs out earlier, it stays below 1 until then.
        m_summaryLeft = static_cast<int32_t>(freq * kSummarySeconds);
        const double pps = pptTotal * freq;
        const double packet = m_packetSize.Average();
        // The bit rate is in megabits: 1000 packets per second of 1450 bytes give 11.6. It is
        // logged as -1 when almost nothing is sent.
        LogIfAppLog(level,
                    "SHP> Summary - Clients=%d PPS=%.2f, PPT=%.2f, Packet=%.2f, Freq(Hz)=%.2f, "
                    "SumBitrate=%.2f",
                    static_cast<int>(m_clients.size()), pps, pptTotal, packet, freq,
                    pps > 0.1 ? pps * packet * 0.000008 : -1.0);
    }
    // Measures the real tick rate: 3000 ticks in 3.2 s add 937. The first period end has no
    // earlier time to compare with, and the second test prevents a division by zero.
    if (m_lastPeriodEnd >= 0 && now > m_lastPeriodEnd)
        m_tickFreq.Add(static_cast<int64_t>(m_ticksPerPeriod / (now - m_lastPeriodEnd)));
    m_lastPeriodEnd = now;
    m_ticksPerPeriod = m_periodLeft = static_cast<int32_t>(freq * kPeriodSeconds);
}

bool CLCTxShaper::Tick()
{
    if (m_terminate.load())
    {
        LogIfAppLog(0, "TX: Termination event detected");
        m_terminated.Set();
        return false;
    }
    if (m_pause.load() > 0)
        return true;
    const double now = m_clock();
    // Held across the client calls too, so the map cannot change during either loop.
    std::scoped_lock lock(m_lock);
    const double freq = m_tickFreq.Average();
    m_lastTick = now;
    for (auto& entry : m_clients)
        Adjust(entry.second);

    // Both counters start at 0, so the first active tick ends a period and logs a summary, which
    // also sets the real lengths.
    const bool periodEnd = --m_periodLeft < 1;
    bool summaryDue = --m_summaryLeft < 1;
    int level = 0;
    double pptTotal = 0;
    const double ticksPerPeriod = m_ticksPerPeriod;
    for (auto& entry : m_clients)
        SendAndCount(entry.second, periodEnd, summaryDue, level, ticksPerPeriod, freq, now, pptTotal);
    if (periodEnd)
        EndPeriod(summaryDue, level, pptTotal, freq, now);
    return true;
}
