// The display frame: layouts, the active display, loading and disconnecting.
#include "playback/CDisplayFrame.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "media/OverlaySettings.h"
#include "playback/CPlayerWnd.h"
#include "playback/DisplayEngineIfc.h"
#include "playback/BusyWork.h"
#include "playback/PlaybackEvents.h"
#include "playback/RecordingSetDatabase.h"

#include <QCoreApplication>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <thread>
#include <vector>

namespace
{
// The recording is protected and no accepted password is known.
constexpr int kAccessDenied = static_cast<int>(0x80070005);
const QColor kActiveBorder(255, 0, 0);
const QColor kOtherBorder(50, 50, 255);
constexpr int kWheelStep = 120;
} // namespace

CDisplayFrame::CDisplayFrame(DisplayEngineIfc* engine, QObject* mainWindow, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("displayFrame"));
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CDisplayFrame::~CDisplayFrame()
{
    DestroyPlayers();
}

void CDisplayFrame::CreatePlayers()
{
    if (!m_players.empty())
        return;
    for (int id = kFirstPlayerId; id <= kLastPlayerId; ++id)
    {
        auto* player = new CPlayerWnd(id, *this, m_engine, m_mainWindow);
        m_players[id] = player;
        player->Create();
        if (m_engine != nullptr && m_engine->HasReceiver())
            m_engine->SetPlaybackNotify(id, &CPlayerWnd::PlaybackNotifyCallback, player);
        player->show();
    }
    RebuildCells();
    RecalcLayout();
}

void CDisplayFrame::DestroyPlayers()
{
    auto players = std::move(m_players);
    m_players.clear();
    m_cells.clear();
    if (players.empty())
        return;
    // The receiver's disconnection waits for the display's threads: the six
    // are stopped together, so closing takes the longest of them, not their
    // sum. No status reaches a window from then on.
    if (m_engine != nullptr && m_engine->HasReceiver())
    {
        std::vector<std::thread> stops;
        for (auto& [id, player] : players)
            m_engine->SetPlaybackNotify(id, nullptr, nullptr);
        for (auto& entry : players)
            stops.emplace_back([player = entry.second] { player->StopDisplay(); });
        for (std::thread& stop : stops)
            stop.join();
    }
    for (auto& [id, player] : players)
    {
        player->Destroy();
        delete player;
    }
    RemoveRecordingSetFolder();
}

std::vector<int> CDisplayFrame::PlayerIds() const
{
    std::vector<int> ids;
    for (const auto& entry : m_players)
        ids.push_back(entry.first);
    return ids;
}

void CDisplayFrame::PostToMain(int message, intptr_t wParam, intptr_t lParam)
{
    if (m_mainWindow != nullptr)
        QCoreApplication::postEvent(m_mainWindow, new CFrameMessageEvent(message, wParam, lParam));
}

void CDisplayFrame::SetLayout(int layout, int displayId)
{
    bool activeChanged = false;
    if (displayId != 0 && displayId != m_activeDisplay && m_players.count(displayId) != 0)
    {
        m_activeDisplay = displayId;
        activeChanged = true;
    }
    bool layoutChanged = false;
    if (IsKnownLayout(layout) && layout != m_layout)
    {
        m_previousLayout = m_layout;
        m_layout = layout;
        layoutChanged = true;
    }
    if (!activeChanged && !layoutChanged)
        return;
    RebuildCells();
    RecalcLayout();
}

CPlayerWnd* CDisplayFrame::FindPlayer(int displayId) const
{
    auto it = m_players.find(displayId);
    return it != m_players.end() ? it->second : nullptr;
}

CPlayerWnd* CDisplayFrame::GetActivePlayer() const
{
    if (CPlayerWnd* player = FindPlayer(m_activeDisplay))
        return player;
    return m_players.empty() ? nullptr : m_players.begin()->second;
}

void CDisplayFrame::SetActivePlayer(int displayId, bool forced)
{
    if (!forced && displayId != m_activeDisplay)
        return;
    if (m_players.count(displayId) == 0)
        return;
    m_activeDisplay = displayId;
    PostToMain(WM_APP_ACTIVE_DISPLAY, displayId);
    update();
}

void CDisplayFrame::RebuildCells()
{
    if (m_players.empty())
        return;
    m_cells = BuildCellList(m_layout, PlayerIds(), m_activeDisplay);
    for (auto& [id, player] : m_players)
        if (std::find(m_cells.begin(), m_cells.end(), id) == m_cells.end())
        {
            player->setGeometry(0, 0, 0, 0);
            player->Placed();
        }
    if (!m_cells.empty() && std::find(m_cells.begin(), m_cells.end(), m_activeDisplay) == m_cells.end())
    {
        m_activeDisplay = m_cells.front();
        PostToMain(WM_APP_ACTIVE_DISPLAY, m_activeDisplay);
        update();
    }
}

void CDisplayFrame::RecalcLayout()
{
    if (m_players.empty())
        return;
    if (m_cells.empty())
        RebuildCells();
    SCellRect client{0, 0, width(), height()};
    std::vector<SCellRect> cells = LayoutCells(m_layout, client, static_cast<int>(m_cells.size()));
    for (size_t i = 0; i < cells.size() && i < m_cells.size(); ++i)
    {
        CPlayerWnd* player = FindPlayer(m_cells[i]);
        if (player == nullptr)
            continue;
        SCellRect r = cells[i].Shrunk(1);
        player->setGeometry(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
        player->show();
        player->Placed();
    }
    update();
}

QRect CDisplayFrame::PlayerRect(int displayId) const
{
    CPlayerWnd* player = FindPlayer(displayId);
    return player != nullptr ? player->geometry() : QRect();
}

void CDisplayFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    for (const auto& [id, player] : m_players)
    {
        QRect r = player->geometry();
        if (r.isEmpty())
            continue;
        // The cell's edge around the player: red for the active display.
        painter.setPen(id == m_activeDisplay ? kActiveBorder : kOtherBorder);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(-1, -1, 0, 0));
    }
}

void CDisplayFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RecalcLayout();
}

void CDisplayFrame::wheelEvent(QWheelEvent* event)
{
    CPlayerWnd* player = GetActivePlayer();
    if (player != nullptr && player->geometry().contains(event->position().toPoint()))
    {
        QPoint at = player->mapFrom(this, event->position().toPoint());
        int notches = event->angleDelta().y() / kWheelStep;
        for (int i = 0; i < notches; ++i)
        {
            player->ZoomIn(at);
            SetActivePlayer(player->DisplayId(), true);
        }
        for (int i = 0; i > notches; --i)
        {
            player->ZoomOut(at);
            SetActivePlayer(player->DisplayId(), true);
        }
        if (notches != 0)
            RecalcLayout();
    }
    QWidget::wheelEvent(event);
}

bool CDisplayFrame::LoadRecording(const std::string& file, int displayId, const PemoRcvTime* begin,
                                  const PemoRcvTime* end, bool intro)
{
    if (file.empty())
    {
        AppLog().Log(LogLevel::Debug, "LoadRecording> File name is empty");
        return false;
    }
    CPlayerWnd* player = displayId == -1 ? GetActivePlayer() : FindPlayer(displayId);
    if (player == nullptr)
    {
        AppLog().Log(LogLevel::Debug, "LoadRecording> Cannot find player's window");
        return false;
    }
    int id = player->DisplayId();
    if (begin != nullptr && *begin == 0)
        begin = nullptr;
    if (end != nullptr && *end == 0)
        end = nullptr;

    DisconnectPlayer(id, true);
    if (m_mainWindow != nullptr)
    {
        CFrameMessageEvent reset(WM_APP_DISPLAY_RESET, id);
        QCoreApplication::sendEvent(m_mainWindow, &reset);
    }
    player->SetFileName(file);

    if (m_engine != nullptr && m_engine->HasReceiver())
    {
        ReceiverRecordingInfo info{};
        info.record_size = sizeof info;
        DisplayEngineIfc* engine = m_engine;
        int rc = RunBusy([&] { return engine->GetRecordingInfo(file, &info, begin, end); });
        if (rc == kAccessDenied)
        {
            CSecret password;
            if (!AskRecordingPassword(file, password))
                return true;
            player->SetPassword(std::move(password));
            info = ReceiverRecordingInfo{};
            info.record_size = sizeof info;
            RunBusy([&] { return engine->GetRecordingInfo(file, &info, begin, end); });
        }
        else if (m_engine->HasRecMaterialPassword(file))
            player->SetPasswordHeld();
        player->SetRecordingInfo(info);
    }

    if (player->VideoProcessing().enabled != 0)
        player->QueueVideoProcessing();
    player->SetRequestedRange(begin, end);
    if (m_engine == nullptr)
        return true;
    if (intro && !m_introVideo.empty())
    {
        player->SetPlayingIntro(true);
        m_engine->QueueLoadRecording(id, m_introVideo, std::nullopt, std::nullopt);
    }
    else
    {
        std::optional<PemoRcvTime> b, e;
        if (begin != nullptr)
            b = *begin;
        if (end != nullptr)
            e = *end;
        m_engine->QueueLoadRecording(id, file, b, e);
    }
    return true;
}

bool CDisplayFrame::DisconnectPlayer(int displayId, bool forgetPassword)
{
    CPlayerWnd* player = displayId == -1 ? GetActivePlayer() : FindPlayer(displayId);
    if (player == nullptr)
    {
        AppLog().Log(LogLevel::Debug, "DisconnectPlayer> Cannot find player's window");
        return false;
    }
    if (forgetPassword && player->HasPassword() && m_engine != nullptr && m_engine->HasReceiver())
    {
        int showing = 0;
        for (const auto& entry : m_players)
            if (entry.second->FileName() == player->FileName())
                ++showing;
        if (showing < 2)
            m_engine->ForgetRecMaterialPassword(player->FileName());
    }
    player->Disconnect();
    return true;
}

void CDisplayFrame::DisconnectAllPlayers()
{
    for (auto& [id, player] : m_players)
    {
        if (m_engine != nullptr && m_engine->HasReceiver() && !player->FileName().empty() &&
            player->HasPassword())
            m_engine->ForgetRecMaterialPassword(player->FileName());
        player->Disconnect();
    }
}

bool CDisplayFrame::IsAnyPlayerConnected() const
{
    return std::any_of(m_players.begin(), m_players.end(),
                       [](const auto& entry) { return entry.second->ConnectionState() != ConnectionNone; });
}

void CDisplayFrame::SetPasswordPrompts(PasswordPrompt prompt, RetryPrompt retry)
{
    m_passwordPrompt = std::move(prompt);
    m_retryPrompt = std::move(retry);
}

bool CDisplayFrame::AskRecordingPassword(const std::string& file, CSecret& password)
{
    if (m_engine == nullptr || !m_engine->HasReceiver() || !m_passwordPrompt)
        return false;
    for (;;)
    {
        CSecret entered;
        if (!m_passwordPrompt(file, entered))
            return false;
        DisplayEngineIfc* engine = m_engine;
        if (RunBusy([&] { return engine->SetRecMaterialPassword(file, entered); }) == 0)
        {
            password = std::move(entered);
            return true;
        }
        if (!m_retryPrompt || !m_retryPrompt())
            return false;
    }
}

CSecret CDisplayFrame::RecordingPassword(const CPlayerWnd& player)
{
    CSecret password = player.Password().Copy();
    if (password.Empty() && player.HasPassword() && m_engine != nullptr && m_engine->HasReceiver())
        m_engine->GetRecMaterialPassword(player.FileName(), password);
    return password;
}

bool CDisplayFrame::WidenRecordingRange(const std::string& file, uint32_t& begin, uint32_t& end)
{
    if (m_engine == nullptr || !m_engine->HasReceiver())
        return false;
    ReceiverRecordingInfo info{};
    info.record_size = sizeof info;
    DisplayEngineIfc* engine = m_engine;
    int rc = RunBusy([&] { return engine->GetRecordingInfo(file, &info, nullptr, nullptr); });
    if (rc == kAccessDenied)
    {
        CSecret password;
        if (!AskRecordingPassword(file, password))
            return false;
        info = ReceiverRecordingInfo{};
        info.record_size = sizeof info;
        rc = RunBusy([&] { return engine->GetRecordingInfo(file, &info, nullptr, nullptr); });
    }
    if (rc != 0)
        return false;
    auto recBegin = static_cast<uint32_t>(FileTimeToUnixTime(info.begin));
    auto recEnd = static_cast<uint32_t>(FileTimeToUnixTime(info.end));
    begin = begin == 0 ? recBegin : std::min(begin, recBegin);
    end = end == 0 ? recEnd : std::max(end, recEnd);
    return true;
}

bool CDisplayFrame::AddToSynchronousPlayback(int displayId)
{
    CPlayerWnd* joining = FindPlayer(displayId);
    if (joining == nullptr)
    {
        AppLog().Log(LogLevel::Debug, "AddToSynchronousPlayback> Missing player window");
        return false;
    }
    // The group goes on from where it is; a display that starts a group
    // keeps its own place. Reloading the members as sets would otherwise
    // start them all from the common range's begin.
    PemoRcvTime place = 0;
    for (int id = kFirstPlayerId; id <= kLastPlayerId && place == 0; ++id)
        if (CPlayerWnd* member = FindPlayer(id); member != nullptr && id != displayId && member->IsInSyncPlayback())
            place = ExactTime(member->GetPlaybackStatus());
    if (place == 0)
        place = ExactTime(joining->GetPlaybackStatus());
    joining->SetInSyncPlayback(true);
    uint32_t begin = 0, end = 0;
    std::vector<std::pair<std::string, int>> members;
    for (int id = kFirstPlayerId; id <= kLastPlayerId; ++id)
    {
        CPlayerWnd* player = FindPlayer(id);
        if (player == nullptr || !player->IsInSyncPlayback())
            continue;
        WidenRecordingRange(player->FileName(), begin, end);
        members.emplace_back(player->FileName(), id);
    }
    // Nothing has played yet: the group starts at the common begin.
    if (place == 0 && begin != 0)
        place = UnixTimeToFileTime(begin);
    for (const auto& [file, id] : members)
    {
        CPlayerWnd* player = FindPlayer(id);
        if (player == nullptr)
        {
            AppLog().Log(LogLevel::Debug, "AddToSynchronousPlayback> Missing player window when starting synchronous "
                                          "playback");
            return false;
        }
        const std::string& database = player->RecordingSetPath();
        if (database.empty() || !CreateRecordingSetDatabase(database, file, begin, end))
        {
            AppLog().Log(LogLevel::Debug, "AddToSynchronousPlayback> Failed to create recordings database for player %d",
                         id);
            return false;
        }
        DisconnectPlayer(id, false);
        PostToMain(WM_APP_DISPLAY_RESET, id);
        player->SetFileName(file);
        player->SetJoinTime(place);
        if (m_engine != nullptr)
        {
            m_engine->QueueLoadRecordingSet(id, database, UnixTimeToFileTime(begin), UnixTimeToFileTime(end));
            // Behind the load in the display's queue: the set goes on from
            // the place, not from its begin.
            if (place != 0)
                m_engine->QueueSeekTime(id, place);
        }
        PostToMain(WM_APP_ACTIVE_DISPLAY, id);
        player->SetSyncRange(begin, end);
        PostToMain(WM_APP_SYNC_MEMBER_ADDED, id);
    }
    return true;
}

bool CDisplayFrame::RemoveFromSynchronousPlayback(int displayId)
{
    CPlayerWnd* player = FindPlayer(displayId);
    if (player == nullptr)
    {
        AppLog().Log(LogLevel::Debug, "RemoveFromSynchronousPlayback> Missing player window");
        return false;
    }
    PlaybackStatus status = player->GetPlaybackStatus();
    std::string file = player->FileName();
    DisconnectPlayer(displayId, false);
    if (!LoadRecording(file, displayId, nullptr, nullptr, true))
        return false;
    const PemoRcvTime now = ExactTime(status);
    if (now > UnixTimeToFileTime(status.received.begin_ut) && now < UnixTimeToFileTime(status.received.end_ut) &&
        m_engine != nullptr)
        m_engine->QueueSeekTime(displayId, now);
    return true;
}

uint32_t CDisplayFrame::GetDisplayOptions(int displayId) const
{
    CPlayerWnd* player = FindPlayer(displayId);
    return player != nullptr ? player->GetOptFlags() : 0;
}

bool CDisplayFrame::SetDisplayOptions(int displayId, uint32_t flags)
{
    CPlayerWnd* player = FindPlayer(displayId);
    if (player == nullptr)
        return false;
    player->SetOptFlags(flags);
    return true;
}

void CDisplayFrame::SetKeepAspectRatio(bool on)
{
    for (int id = kFirstPlayerId; id <= kLastPlayerId; ++id)
    {
        uint32_t flags = GetDisplayOptions(id);
        flags = on ? (flags | PEMO_OPT_KEEP_ASPECT) : (flags & ~uint32_t(PEMO_OPT_KEEP_ASPECT));
        SetDisplayOptions(id, flags);
    }
    m_keepAspect = on;
}

void CDisplayFrame::ApplyOverlaySettings(const OverlaySettings& settings, int displayId)
{
    if (m_engine == nullptr || !m_engine->HasReceiver())
        return;
    const char* separator = settings.singleLine ? " " : "\n";
    std::string fields;
    auto add = [&](bool shown, const char* name, const char* after) {
        if (shown)
            fields.append(name).append(after);
    };
    add(settings.showSourceName, "#oflName", separator);
    add(settings.showSourceOperator, "#oflUser", separator);
    add(settings.showSourcePosition, "#oflPosition", separator);
    add(settings.showPreset, "#oflPreset", separator);
    add(settings.showDate, "#oflRemoteDate", settings.showTime ? " " : separator);
    add(settings.showTime, "#oflRemoteTime", separator);
    add(settings.showUserText, "#oflUserText", separator);
    for (const auto& [id, player] : m_players)
    {
        if (displayId != 0 && id != displayId)
            continue;
        m_engine->SetOverlayFormat(id, settings);
        m_engine->SetOverlayText(id, fields);
    }
}
