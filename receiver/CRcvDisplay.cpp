/*
 * Takes one display through loading, replacing and ending a recording, with direct calls and
 * background jobs meeting at m_serial. Direct calls cancel pending jobs before they take m_serial;
 * a job takes m_serial first and goes on only while its generation is current. The connection
 * pointer changes under m_control, which is held just for the swap, so a command or status call
 * does not wait for a connection to start or stop. Detach shuts the parts down in a fixed order
 * and makes later connects fail.
 */
#include "receiver/CRcvDisplay.h"

#include "receiver/CRcvReceiver.h"
#include "receiver/RcvResult.h"
#include "receiver/RcvSinkFrame.h"

CRcvDisplay::CRcvDisplay(CRcvReceiver& receiver, int32_t id, const PemoFrameSinkOps* sink)
    : m_audioRate(receiver.SharedAudioRate()), m_id(id), m_hasSink(sink != nullptr), m_ledger(std::make_shared<RcvSinkLedger>()),
      m_settings(std::make_shared<const RcvDisplaySettings>()), m_jobs(id)
{
    // The ops table is copied, so the caller's struct need not outlive this call. What its `user`
    // pointer refers to is still used up to the detached call.
    if (sink != nullptr)
        m_sink = *sink;
}

CRcvDisplay::~CRcvDisplay() = default;

std::shared_ptr<const RcvDisplaySettings> CRcvDisplay::Settings() const
{
    std::scoped_lock lock(m_settingsLock);
    return m_settings;
}

SPtr<CRcvConnection> CRcvDisplay::Connection() const
{
    std::scoped_lock lock(m_control);
    return m_connection;
}

bool CRcvDisplay::IsOwnThread() const
{
    // The gates are asked first because a callback may run on a thread that the connection does
    // not know as its own.
    if (m_notify.InsideCall() || m_motion.InsideCall())
        return true;
    auto connection = Connection();
    return connection && connection->IsOwnThread();
}

int32_t CRcvDisplay::Disconnect()
{
    if (IsOwnThread())
        return RcvCannotExecuteNow;
    // Cancelled before m_serial is taken: a job that gets the mutex after this fails its
    // generation check and cannot reconnect the display behind the caller's back.
    m_jobs.Cancel();
    std::scoped_lock serial(m_serial);
    DisconnectLocked();
    return RcvOk;
}

void CRcvDisplay::DisconnectLocked()
{
    SPtr<CRcvConnection> connection;
    {
        std::scoped_lock lock(m_control);
        // Taken out under m_control but stopped outside it. From here Connection() gives null, so
        // new commands get RcvNoImageMedia while the old connection winds down.
        connection = std::move(m_connection);
        m_connection = nullptr;
    }
    if (!connection)
        return;
    // Stop comes before clear, or a late picture could be presented onto the cleared sink.
    connection->Stop();
    if (m_hasSink)
        m_sink.clear(m_sink.user);
}

int32_t CRcvDisplay::Connect(std::unique_ptr<RcvDecoderIfc> decoder, std::shared_ptr<RcvTimeSourceIfc> time,
                             const CFfmpegLoader* loader, std::shared_ptr<CRcvClockDomain> domain)
{
    if (IsOwnThread())
        return RcvCannotExecuteNow;
    m_jobs.Cancel();
    std::scoped_lock serial(m_serial);
    return ConnectLocked(std::move(decoder), std::move(time), loader, std::move(domain));
}

int32_t CRcvDisplay::ConnectIf(uint64_t generation, std::unique_ptr<RcvDecoderIfc> decoder,
                               std::shared_ptr<RcvTimeSourceIfc> time, const CFfmpegLoader* loader,
                               std::shared_ptr<CRcvClockDomain> domain, int64_t first)
{
    // A request that comes after this check and before the connection
    // starts ends the new connection itself (Disconnect, or the next job).
    std::scoped_lock serial(m_serial);
    if (!m_jobs.IsCurrent(generation))
        return PEMO_ASYNC_CANCELLED;
    return ConnectLocked(std::move(decoder), std::move(time), loader, std::move(domain), first);
}

int32_t CRcvDisplay::DisconnectIf(uint64_t generation)
{
    std::scoped_lock serial(m_serial);
    if (!m_jobs.IsCurrent(generation))
        return PEMO_ASYNC_CANCELLED;
    DisconnectLocked();
    return RcvOk;
}

int32_t CRcvDisplay::ConnectLocked(std::unique_ptr<RcvDecoderIfc> decoder, std::shared_ptr<RcvTimeSourceIfc> time,
                                   const CFfmpegLoader* loader, std::shared_ptr<CRcvClockDomain> domain,
                                   int64_t first)
{
    // The old connection ends first, so a failed start leaves the display empty rather than on its
    // previous recording.
    DisconnectLocked();
    {
        std::scoped_lock lock(m_settingsLock);
        if (m_detached)
            return RcvCannotExecuteNow;
    }
    SPtr<CRcvConnection> connection(
        new CRcvConnection(shared_from_this(), std::move(decoder), std::move(time), loader, std::move(domain)));
    int32_t result = connection->Start(first);
    if (result != RcvOk)
        return result;
    // Published only after a successful start; until then Queue answers RcvNoImageMedia. On
    // failure the local reference is dropped and m_connection stays null.
    std::scoped_lock lock(m_control);
    m_connection = connection;
    return RcvOk;
}

int32_t CRcvDisplay::SubmitJob(uint32_t kind, std::string file, CRcvDisplayJobs::Work work, uint32_t* request)
{
    if (IsOwnThread())
        return RcvCannotExecuteNow;
    {
        std::scoped_lock lock(m_settingsLock);
        if (m_detached)
            return RcvCannotExecuteNow;
    }
    // The job thread reaches the display only while it answers.
    auto deliver = [weak = weak_from_this()](PemoAsyncAnswer& answer)
    {
        // The weak reference keeps a stored job from holding the display alive; an answer for a
        // display that is gone is dropped.
        auto display = weak.lock();
        if (!display)
            return;
        display->m_notify.Invoke(
            [&answer](PemoNotifyCallback callback, void* user)
            {
                answer.user = user;
                // The answer stands in for a status record; the callback
                // tells them apart by their first word.
                callback(static_cast<uint32_t>(answer.display_id), reinterpret_cast<const ReceiverStatus*>(&answer));
            });
    };
    const uint32_t id = m_jobs.Submit(kind, std::move(file), std::move(work), std::move(deliver));
    if (id == 0)
        return RcvCannotExecuteNow;
    if (request != nullptr)
        *request = id;
    return RcvOk;
}

int32_t CRcvDisplay::Queue(const RcvCommand& command)
{
    auto connection = Connection();
    if (!connection)
        return RcvNoImageMedia;
    return connection->Queue(command);
}

void CRcvDisplay::Detach()
{
    // Closed before m_serial is taken, because a job may itself be waiting for that mutex.
    m_jobs.Close();
    {
        std::scoped_lock serial(m_serial);
        DisconnectLocked();
        std::scoped_lock lock(m_settingsLock);
        // m_detached is tested and set under the lock, so a second Detach stops here and the sink
        // gets its detached call once.
        if (m_detached)
            return;
        m_detached = true;
    }
    // The gates close after the connection has stopped and with m_serial and m_settingsLock
    // released, so code run by the sink's last call cannot block on either.
    m_notify.Close();
    m_motion.Close();
    if (m_hasSink && m_sink.detached != nullptr)
        m_sink.detached(m_sink.user);
}
