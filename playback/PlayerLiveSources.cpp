// The player window's live sources and camera sequences, and the display
// frame's entry points to them.
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"

#include "base/CLCLogger.h"
#include "playback/DisplayEngineIfc.h"
#include "playback/DisplayLayout.h"
#include "playback/PlaybackEvents.h"

#include <QCoreApplication>

namespace
{
// Switches a player window to a live source, once on request or camera by camera from a one-second
// timer. Both ways end in ConnectSource, which reads the source's row, sets the caption and queues
// the connect on the engine. Its flag decides whether the old connection is torn down first: a
// single request does that each time, while StartSequence does it once for the whole run. Stopping
// a sequence clears both its steps and the timer.
constexpr int kSequenceTimerMs = 1000;

void SendDisplayReset(QObject* mainWindow, int displayId)
{
    if (mainWindow == nullptr)
        return;
    CFrameMessageEvent reset(WM_APP_DISPLAY_RESET, displayId);
    // sendEvent delivers before it returns, so the event can live on the stack and the reset is
    // handled before the caller goes on to connect.
    QCoreApplication::sendEvent(mainWindow, &reset);
}
} // namespace

bool CPlayerWnd::ConnectSource(uint32_t sourceId, bool sequenceStep)
{
    CDBLink* link = m_frame.SettingsLink();
    if (link == nullptr)
        return true;
    const std::optional<LiveSourceRow> row = ReadLiveSource(*link, sourceId);
    // An unknown source leaves the window's source and caption as they were, and in a sequence the
    // timer keeps running towards the next step.
    if (!row)
    {
        AppLog().Log(LogLevel::Debug, "ConnectSource> No source %u", sourceId);
        return true;
    }
    if (!sequenceStep)
    {
        m_frame.DisconnectPlayer(m_displayId, true);
        SendDisplayReset(m_mainWindow, m_displayId);
    }
    m_sourceId = sourceId;
    m_sourceName = row->name;
    SetCaption(QString::fromStdString(LiveSourceCaption(*row)));
    const ConnectDescriptor descriptor = BuildConnectDescriptor(*row);
    if (m_engine != nullptr)
        m_engine->QueueConnectDisplay(m_displayId, descriptor);
    m_connectionState = ConnectionLive;
    return true;
}

bool CPlayerWnd::StartSequence(uint32_t sequenceId)
{
    StopSequence();
    m_frame.DisconnectPlayer(m_displayId, true);
    SendDisplayReset(m_mainWindow, m_displayId);
    CDBLink* link = m_frame.SettingsLink();
    if (link == nullptr || !m_sequence.Load(*link, sequenceId))
        return false;
    if (m_sequence.Empty())
        return true;
    if (!m_sequenceTimer.isActive())
    {
        m_sequenceTimer.setTimerType(Qt::CoarseTimer);
        m_sequenceTimer.setInterval(kSequenceTimerMs);
        // A connection left from an earlier run is dropped first; otherwise each restart would add
        // one more and a single timeout would advance the sequence several times.
        QObject::disconnect(&m_sequenceTimer, nullptr, this, nullptr);
        connect(&m_sequenceTimer, &QTimer::timeout, this, &CPlayerWnd::OnSequenceTimer);
        m_sequenceTimer.start();
    }
    // The first camera is connected at once, without waiting for a tick.
    ConnectSource(m_sequence.CurrentSource(), true);
    return true;
}

void CPlayerWnd::StopSequence()
{
    m_sequence.Clear();
    m_sequenceTimer.stop();
}

void CPlayerWnd::OnSequenceTimer()
{
    // An empty result means no change is due, and the current camera stays connected.
    if (const std::optional<uint32_t> next = m_sequence.Tick())
        ConnectSource(*next, true);
}

bool CDisplayFrame::ConnectPlayerToSource(int displayId, uint32_t sourceId)
{
    if (displayId < kFirstPlayerId || displayId > kLastPlayerId)
        return false;
    CPlayerWnd* player = FindPlayer(displayId);
    if (player == nullptr)
        return false;
    return player->ConnectSource(sourceId, false);
}

uint32_t CDisplayFrame::GetPlayerSourceId(int displayId) const
{
    const CPlayerWnd* player = FindPlayer(displayId);
    // 0 stands for a display without a player window.
    return player != nullptr ? player->SourceId() : 0;
}
