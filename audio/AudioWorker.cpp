// The audio workers' start-on-demand and idle-stop, and their stream list.
#include "audio/AudioWorker.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"

// Runs one worker thread on demand. Adding or removing streams and changing volume, mute or the
// idle time-out end in UpdateActivity, which either starts the thread through StartWorker or sets
// an idle deadline that ThreadLoop checks after its Wait steps. Streams are listed first and
// opened by Init on the worker thread; Deinit closes them. m_running says whether a worker is
// wanted, and m_generation tells a late-ending thread that a newer start has taken over. Both
// change under m_baseLock, which StartWorker, StopWorker and StopThread let go before they wait
// for a thread.
AudioWorker::AudioWorker(AudioWorkerKind kind, int rate) : m_rate(rate), m_kind(kind) {}

AudioWorker::~AudioWorker()
{
    StopThread();
}

// m_running is cleared before the stop, so a StartWorker still waiting for the previous thread
// gives up when it gets the lock back. The lock is released before the wait because ThreadLoop
// needs it to finish.
void AudioWorker::StopThread()
{
    {
        std::scoped_lock lock(m_baseLock);
        m_running = false;
    }
    m_wake.Set();
    m_thread.Stop(nullptr, kStopTimeoutMs);
}

void AudioWorker::SetTickSource(TickSource tick)
{
    m_tick = std::move(tick);
}

uint64_t AudioWorker::Now() const
{
    return m_tick ? m_tick() : CTickCounter::Instance().Get();
}

const char* AudioWorker::ThreadName() const
{
    return m_kind == AudioWorkerKind::Receiver ? "Audio receiver" : "Audio sender";
}

const char* AudioWorker::StartText() const
{
    return m_kind == AudioWorkerKind::Receiver ? "Audio receiver start" : "Audio sender start";
}

const char* AudioWorker::StopText() const
{
    return m_kind == AudioWorkerKind::Receiver ? "Audio receiver stop" : "Audio sender stop";
}

void AudioWorker::SetIdleTimeout(int ms)
{
    {
        std::scoped_lock lock(m_baseLock);
        m_idleTimeout = ms;
        // UpdateActivity sets a deadline only when it is 0, so clearing it makes a quiet worker
        // count again from now with the new time-out.
        m_deadline = 0;
    }
    UpdateActivity(0);
}

void AudioWorker::SetVolume(double factor)
{
    {
        std::scoped_lock lock(m_baseLock);
        m_volume = factor;
    }
    UpdateActivity(0);
}

void AudioWorker::SetMute(bool on)
{
    {
        std::scoped_lock lock(m_baseLock);
        m_mute = on;
    }
    UpdateActivity(0);
}

void AudioWorker::UpdateActivity(int delta)
{
    bool start = false;
    {
        std::scoped_lock lock(m_baseLock);
        if (m_idleTimeout == 0)
            return;
        m_active += delta;
        // Mute or zero volume makes the worker idle even with streams listed. The first quiet call
        // fixes the deadline and later ones do not push it out: with a time-out of 5000 and a
        // clock of 100000 it is 105000, and a further quiet call at 102000 leaves it there.
        if (!m_mute && m_volume > 0.0 && m_active > 0)
        {
            m_deadline = 0;
            start = !m_running;
        }
        else if (m_deadline == 0)
            m_deadline = Now() + static_cast<uint64_t>(m_idleTimeout);
    }
    // Outside the lock: a start waits for a previous thread, which may
    // need the lock to end.
    if (start)
        StartWorker();
}

void AudioWorker::StartWorker()
{
    {
        std::scoped_lock lock(m_baseLock);
        if (m_running)
            return;
        // Claimed before the lock is let go, so a second start finds it
        // running; a previous thread that still ends leaves it alone
        // because its generation is gone.
        m_running = true;
        ++m_generation;
    }
    // The previous thread may need the base lock to finish: wait for it
    // outside.
    m_thread.Stop(nullptr, kStopTimeoutMs);
    std::scoped_lock lock(m_baseLock);
    if (!m_running)
        return; // stopped meanwhile
    // Closes connections the previous thread may have left, so Init opens the listed streams anew.
    // The lock is held until Start returns, so the new thread cannot read m_generation before
    // that.
    Deinit();
    if (m_thread.Start(this, &AudioWorker::ThreadLoop, ThreadName()) != 0)
    {
        AppLog().Log(LogLevel::Error, "[Audio] %s thread could not be started", ThreadName());
        m_running = false;
    }
}

void AudioWorker::StopWorker()
{
    int timeout = 0;
    {
        std::scoped_lock lock(m_baseLock);
        if (!m_running)
            return;
        m_running = false;
        m_wake.Set();
        timeout = m_idleTimeout;
    }
    // With an idle time-out the call returns at once and the thread ends by itself after seeing
    // m_running false. Without one it waits, except on the worker thread, which cannot wait for
    // itself.
    if (timeout == 0 && !m_thread.IsCurrentThread())
        m_thread.Stop(nullptr, kStopTimeoutMs);
}

int AudioWorker::ThreadLoop()
{
    uint64_t generation = 0;
    AppLog().Log(LogLevel::Info, "%s", StartText());
    {
        std::scoped_lock lock(m_baseLock);
        generation = m_generation;
        if (!Init())
        {
            // Not left "running": the next audible activity starts the
            // worker again.
            AppLog().Log(LogLevel::Error, "[Audio] %s failed to initialise", ThreadName());
            Deinit();
            if (generation == m_generation)
                m_running = false;
            return 0;
        }
    }
    for (;;)
    {
        if (m_thread.WaitForStopRequest(0))
            break;
        if (!Wait())
        {
            if (m_thread.WaitForStopRequest(0) || !Rebuild())
                break;
            continue;
        }
        std::scoped_lock lock(m_baseLock);
        if (m_running && generation == m_generation && (m_deadline == 0 || Now() < m_deadline))
            continue;
        // Reached when stopped, superseded or past the deadline. A Deinit that returns false keeps
        // the loop going.
        if (Deinit())
        {
            if (generation == m_generation)
                m_running = false;
            break;
        }
    }
    {
        std::scoped_lock lock(m_baseLock);
        // Follows the Deinit of the idle exit too, so Deinit must bear being called twice in a
        // row; the base finds no connection left the second time.
        Deinit();
        if (generation == m_generation)
            m_running = false;
    }
    AppLog().Log(LogLevel::Info, "%s", StopText());
    return 0;
}

bool AudioWorker::Init()
{
    const bool ok = OpenListedStreams();
    m_wake.Reset();
    return ok;
}

bool AudioWorker::Wait()
{
    return !m_wake.Wait(50);
}

bool AudioWorker::Deinit()
{
    CloseListedStreams();
    return true;
}

void AudioWorker::SetFormat(int rate, int codec)
{
    std::scoped_lock lock(m_baseLock);
    if (rate > 0)
        m_rate = rate;
    m_codec = codec;
}

bool AudioWorker::OpenStream(StreamEntry&)
{
    return true;
}

bool AudioWorker::OpenListedStreams()
{
    bool ok = true;
    for (StreamEntry& e : m_streams)
        if (!e.connection && !OpenStream(e))
            ok = false;
    return ok;
}

void AudioWorker::CloseListedStreams()
{
    for (StreamEntry& e : m_streams)
        if (e.connection)
        {
            e.connection->Disconnect();
            e.connection = nullptr;
        }
}

int AudioWorker::AddStreamRef(uint32_t address, int port, int codec, int samples, int rate)
{
    {
        std::scoped_lock lock(m_baseLock);
        // A listed stream only gains a reference; its codec, samples and rate stay as first given,
        // and the activity count does not move.
        for (StreamEntry& e : m_streams)
            if (e.address == address && e.port == port)
                return ++e.refs;
        StreamEntry e;
        e.address = address;
        e.port = port;
        e.refs = 1;
        e.samples = samples;
        e.codec = codec;
        e.rate = rate;
        m_streams.push_back(e);
    }
    // Woken first: a worker this activity starts opens the stream in its
    // Init (which resets the event) instead of opening it again at once.
    m_wake.Set();
    UpdateActivity(+1);
    return 1;
}

int AudioWorker::RemoveStreamRef(uint32_t address, int port)
{
    {
        std::scoped_lock lock(m_baseLock);
        auto it = m_streams.begin();
        for (; it != m_streams.end(); ++it)
            if (it->address == address && it->port == port)
                break;
        if (it == m_streams.end())
            return -1;
        if (--it->refs > 0)
            return it->refs;
        if (it->connection)
            it->connection->Disconnect();
        m_streams.erase(it);
    }
    UpdateActivity(-1);
    m_wake.Set();
    return 0;
}

bool AudioWorker::HasStream(uint32_t address, int port)
{
    std::scoped_lock lock(m_baseLock);
    for (const StreamEntry& e : m_streams)
        if (e.address == address && e.port == port)
            return true;
    return false;
}

void AudioWorker::RemoveAllStreams()
{
    int n = 0;
    {
        std::scoped_lock lock(m_baseLock);
        if (m_streams.empty())
            return;
        CloseListedStreams();
        n = static_cast<int>(m_streams.size());
        m_streams.clear();
    }
    // The activity count holds one per listed stream, whatever its references, so the list size is
    // what to take off.
    UpdateActivity(-n);
    m_wake.Set();
}

bool AudioWorker::IsWorkerRunning()
{
    std::scoped_lock lock(m_baseLock);
    return m_running;
}

int AudioWorker::GetActiveCount()
{
    std::scoped_lock lock(m_baseLock);
    return m_active;
}

uint64_t AudioWorker::GetIdleDeadline()
{
    std::scoped_lock lock(m_baseLock);
    return m_deadline;
}

int AudioWorker::GetRate()
{
    std::scoped_lock lock(m_baseLock);
    return m_rate;
}

int AudioWorker::GetCodec()
{
    std::scoped_lock lock(m_baseLock);
    return m_codec;
}

double AudioWorker::GetVolume()
{
    std::scoped_lock lock(m_baseLock);
    return m_volume;
}

bool AudioWorker::GetMute()
{
    std::scoped_lock lock(m_baseLock);
    return m_mute;
}
