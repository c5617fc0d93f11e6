#include "receiver/CRcvDisplay.h"

#include "receiver/CRcvReceiver.h"
#include "receiver/RcvResult.h"
#include "receiver/RcvSinkFrame.h"

CRcvDisplay::CRcvDisplay(CRcvReceiver& receiver, int32_t id, const PemoFrameSinkOps* sink)
    : m_audioRate(receiver.SharedAudioRate()), m_id(id), m_hasSink(sink != nullptr), m_ledger(std::make_shared<RcvSinkLedger>()),
      m_settings(std::make_shared<const RcvDisplaySettings>())
{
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
    if (m_notify.InsideCall() || m_motion.InsideCall())
        return true;
    auto connection = Connection();
    return connection && connection->IsOwnThread();
}

int32_t CRcvDisplay::Disconnect()
{
    if (IsOwnThread())
        return RcvCannotExecuteNow;
    std::scoped_lock serial(m_serial);
    DisconnectLocked();
    return RcvOk;
}

void CRcvDisplay::DisconnectLocked()
{
    SPtr<CRcvConnection> connection;
    {
        std::scoped_lock lock(m_control);
        connection = std::move(m_connection);
        m_connection = nullptr;
    }
    if (!connection)
        return;
    connection->Stop();
    if (m_hasSink)
        m_sink.clear(m_sink.user);
}

int32_t CRcvDisplay::Connect(std::unique_ptr<RcvDecoderIfc> decoder, std::shared_ptr<RcvTimeSourceIfc> time,
                             const CFfmpegLoader* loader, std::shared_ptr<CRcvClockDomain> domain)
{
    if (IsOwnThread())
        return RcvCannotExecuteNow;
    std::scoped_lock serial(m_serial);
    DisconnectLocked();
    {
        std::scoped_lock lock(m_settingsLock);
        if (m_detached)
            return RcvCannotExecuteNow;
    }
    SPtr<CRcvConnection> connection(
        new CRcvConnection(shared_from_this(), std::move(decoder), std::move(time), loader, std::move(domain)));
    int32_t result = connection->Start();
    if (result != RcvOk)
        return result;
    std::scoped_lock lock(m_control);
    m_connection = connection;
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
    {
        std::scoped_lock serial(m_serial);
        DisconnectLocked();
        std::scoped_lock lock(m_settingsLock);
        if (m_detached)
            return;
        m_detached = true;
    }
    m_notify.Close();
    m_motion.Close();
    if (m_hasSink && m_sink.detached != nullptr)
        m_sink.detached(m_sink.user);
}
