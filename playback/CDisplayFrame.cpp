// The display frame: layouts, the active display, loading and disconnecting.
#include "playback/CDisplayFrame.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "media/OverlaySettings.h"
#include "playback/CPlayerWnd.h"
#include "playback/DisplayEngineIfc.h"
#include "playback/PlaybackEvents.h"
#include "playback/RecordingSetDatabase.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
// The recording is protected and no accepted password is known: the
// engine's "Access is denied", or the system's E_ACCESSDENIED.
bool IsAccessDenied(int32_t result)
{
    // 0x80070005 does not fit a positive int32_t, so it is cast to the negative value the result
    // carries.
    return result == 20 || result == static_cast<int32_t>(0x80070005);
}
const QColor kActiveBorder(255, 0, 0);
const QColor kOtherBorder(50, 50, 255);
// Qt reports wheel turns in eighths of a degree; the usual notch of 15 degrees is 120.
constexpr int kWheelStep = 120;
} // namespace

CDisplayFrame::CDisplayFrame(DisplayEngineIfc* engine, QObject* mainWindow, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("displayFrame"));
    setAutoFillBackground(false);
    // paintEvent fills the whole widget itself, so Qt need not erase the background before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CDisplayFrame::~CDisplayFrame()
{
    DestroyPlayers();
}

// Makes one window for each display id, once: a second call finds the map filled and returns. The
// cells are built only after the loop, because RebuildCells works from the complete list of ids.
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
    // The players are taken out of the member map first, so FindPlayer gives null for whatever
    // asks during the teardown, and a second call finds nothing to do. The clear is needed because
    // a moved-from map is not guaranteed to be empty.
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
        // The callbacks of all displays are removed before the first stop begins.
        for (auto& [id, player] : players)
            m_engine->SetPlaybackNotify(id, nullptr, nullptr);
        // The player pointer is copied into the lambda, since the loop variable is gone before the
        // thread ends.
        for (auto& entry : players)
            stops.emplace_back([player = entry.second] { player->StopDisplay(); });
        for (std::thread& stop : stops)
            stop.join();
    }
    // The windows are deleted only after every stop thread has been joined, because those threads
    // call into the players.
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

// The event waits in the main window's queue, so the caller goes on before it is handled. Qt
// deletes a posted event, which is why it is created with new.
void CDisplayFrame::PostToMain(int message, intptr_t wParam, intptr_t lParam)
{
    if (m_mainWindow != nullptr)
        QCoreApplication::postEvent(m_mainWindow, new CFrameMessageEvent(message, wParam, lParam));
}

// Takes a new active display and a new layout in one step, so the cells are rebuilt once for both.
// An id of 0 or one without a player leaves the active display alone, and an unknown layout leaves
// the layout alone.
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
        // Reached only on a real change, so asking for the current layout again does not overwrite
        // the previous one.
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

// Falls back to the first player while the active id has none; null only when there are no
// players.
CPlayerWnd* CDisplayFrame::GetActivePlayer() const
{
    if (CPlayerWnd* player = FindPlayer(m_activeDisplay))
        return player;
    return m_players.empty() ? nullptr : m_players.begin()->second;
}

// Without `forced` this only confirms the display that is already active: the notice is posted and
// the borders are repainted. With it, any display that has a player becomes the active one.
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

// Works out which players the current layout shows, in cell order. It places no visible player
// itself; RecalcLayout does that from m_cells.
void CDisplayFrame::RebuildCells()
{
    if (m_players.empty())
        return;
    m_cells = BuildCellList(m_layout, PlayerIds(), m_activeDisplay);
    for (auto& [id, player] : m_players)
        if (std::find(m_cells.begin(), m_cells.end(), id) == m_cells.end())
        {
            // A player without a cell is shrunk to nothing instead of hidden; paintEvent skips
            // empty rectangles and so draws no border for it.
            player->setGeometry(0, 0, 0, 0);
            player->Placed();
        }
    // The active display must have a cell. If the layout left it out, the display of the first
    // cell takes over and the main window is told.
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
    // Stops at the shorter list, so a rectangle without a player, or a player without a rectangle,
    // is passed over.
    for (size_t i = 0; i < cells.size() && i < m_cells.size(); ++i)
    {
        CPlayerWnd* player = FindPlayer(m_cells[i]);
        if (player == nullptr)
            continue;
        // The margin leaves room for the border that paintEvent draws around each player.
        SCellRect r = cells[i].Shrunk(1);
        // In a very small window the margin may exceed the cell, so negative sizes become 0.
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
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size. A player at
        // 1,1 with 98 by 98 pixels gives 0,0 with 99 by 99, and the line runs from 0 to 99, just
        // outside the player on all four sides.
        painter.drawRect(r.adjusted(-1, -1, 0, 0));
    }
}

void CDisplayFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RecalcLayout();
}

// Zooms the active player, and only while the pointer is over it. The event is handed on to
// QWidget in either case.
void CDisplayFrame::wheelEvent(QWheelEvent* event)
{
    CPlayerWnd* player = GetActivePlayer();
    if (player != nullptr && player->geometry().contains(event->position().toPoint()))
    {
        // The player expects the point in its own coordinates, not in those of the frame.
        QPoint at = player->mapFrom(this, event->position().toPoint());
        // An angle of 240 gives two steps in, and -120 gives one step out.
        int notches = event->angleDelta().y() / kWheelStep;
        for (int i = 0; i < notches; ++i)
        {
            player->ZoomIn(at);
            SetActivePlayer(player->DisplayId(), true);
        }
        // Runs for negative counts only: -2 passes with i = 0 and i = -1.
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

// Empties the display, notes the new file, range and place, and asks for the recording's
// information; OnLoadInfo queues the load when the answer comes. True therefore means that the
// load is under way, not that the recording opened. A displayId of -1 stands for the active
// player.
bool CDisplayFrame::LoadRecording(const std::string& file, int displayId, const PemoRcvTime* begin,
                                  const PemoRcvTime* end, bool intro, PemoRcvTime resumeAt)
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
    // displayId may be -1, so the player's own id is used from here on.
    int id = player->DisplayId();
    // A time of 0 means the same as no bound.
    if (begin != nullptr && *begin == 0)
        begin = nullptr;
    if (end != nullptr && *end == 0)
        end = nullptr;

    // Must come before SetFileName: DisconnectPlayer compares the old file name with the other
    // displays to decide whether the old password may be forgotten.
    DisconnectPlayer(id, true);
    if (m_mainWindow != nullptr)
    {
        // Sent, not posted: the main window has handled the reset before the new file name is set,
        // and the event can live on the stack.
        CFrameMessageEvent reset(WM_APP_DISPLAY_RESET, id);
        QCoreApplication::sendEvent(m_mainWindow, &reset);
    }
    player->SetFileName(file);
    // The display's own processing goes with every load.
    if (player->VideoProcessing().enabled != 0)
        player->QueueVideoProcessing();
    player->SetRequestedRange(begin, end, resumeAt);
    // The bounds are copied because the answer may arrive after the caller's pointers have become
    // invalid.
    std::optional<PemoRcvTime> b, e;
    if (begin != nullptr)
        b = *begin;
    if (end != nullptr)
        e = *end;
    if (m_engine == nullptr)
        return true;
    if (!m_engine->HasReceiver())
    {
        // The proxy refuses the load with its message.
        QueueLoad(id, file, b, e, intro, resumeAt);
        return true;
    }
    // The information is read on the display's job thread; the rest follows
    // its answer.
    const uint64_t ticket = player->BeginLoading();
    // The ticket travels with the request, so OnLoadInfo can tell this load from a later one on
    // the same display.
    m_engine->RequestRecordingInfo(id, file, b, e,
                                   [this, id, ticket, file, b, e, intro, resumeAt](const PemoAsyncAnswer& answer)
                                   { OnLoadInfo(id, ticket, file, b, e, intro, resumeAt, answer, false); });
    return true;
}

// Carries a load on once the information has been answered. A first denial leads to the password
// prompt and a second request, whose answer returns here with afterPassword true. That flag keeps
// a second denial from prompting again; the load is then queued with empty information.
void CDisplayFrame::OnLoadInfo(int displayId, uint64_t ticket, const std::string& file,
                               std::optional<PemoRcvTime> begin, std::optional<PemoRcvTime> end, bool intro,
                               PemoRcvTime resumeAt, const PemoAsyncAnswer& answer, bool afterPassword)
{
    CPlayerWnd* player = FindPlayer(displayId);
    if (player == nullptr || !player->IsLoadTicket(ticket))
        return; // a later load or a disconnection took the display
    if (IsAccessDenied(answer.result) && !afterPassword)
    {
        AskRecordingPassword(displayId, file,
                             [this, displayId, ticket, file, begin, end, intro, resumeAt](bool accepted,
                                                                                          CSecret& password)
                             {
                                 // Prompt and password test take time in which the display may be
                                 // loaded anew, so the player is looked up and the ticket checked
                                 // once more.
                                 CPlayerWnd* asking = FindPlayer(displayId);
                                 if (asking == nullptr || !asking->IsLoadTicket(ticket))
                                     return;
                                 if (!accepted)
                                 {
                                     // Given up: nothing is loaded, and that is no failure.
                                     asking->EndLoading();
                                     return;
                                 }
                                 asking->SetPassword(std::move(password));
                                 m_engine->RequestRecordingInfo(
                                     displayId, file, begin, end,
                                     [this, displayId, ticket, file, begin, end, intro,
                                      resumeAt](const PemoAsyncAnswer& again)
                                     { OnLoadInfo(displayId, ticket, file, begin, end, intro, resumeAt, again, true); });
                             });
        return;
    }
    // Nobody was asked for a password in this load, but the engine may already hold one for the
    // file; the player is told so without receiving it.
    if (!afterPassword && m_engine->HasRecMaterialPassword(file))
        player->SetPasswordHeld();
    ReceiverRecordingInfo info{};
    if (answer.result == 0)
        info = answer.info;
    // Set on both paths, so the zeroed record of a failed answer carries its size too.
    info.record_size = sizeof info;
    player->SetRecordingInfo(info);
    // A recording whose information cannot be read is loaded all the same:
    // the load's own result decides.
    QueueLoad(displayId, file, begin, end, intro, resumeAt);
}

// Last step of a load, reached directly without a receiver and otherwise from OnLoadInfo. When an
// intro is wanted and a clip is set, the clip is loaded in place of the recording, without the
// recording's range.
void CDisplayFrame::QueueLoad(int displayId, const std::string& file, std::optional<PemoRcvTime> begin,
                              std::optional<PemoRcvTime> end, bool intro, PemoRcvTime resumeAt)
{
    CPlayerWnd* player = FindPlayer(displayId);
    if (player == nullptr || m_engine == nullptr)
        return;
    player->LoadQueued();
    if (intro && !m_introVideo.empty())
    {
        player->SetPlayingIntro(true);
        // The place is the recording's, not the clip's: the recording that
        // replaces the clip opens there (CPlayerWnd::ReplaceIntro).
        m_engine->QueueLoadRecording(displayId, m_introVideo, std::nullopt, std::nullopt, 0);
        return;
    }
    // The recording opens at the place, not at its begin: nothing before
    // the place is shown, and no record names the begin.
    m_engine->QueueLoadRecording(displayId, file, begin, end, resumeAt);
}

// Disconnects one display, or the active one for -1. LoadRecording asks for the password to be
// forgotten; the synchronous playback methods do not, since they open the same file again right
// away.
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
        // The engine's password belongs to the file, not the display. The count includes this
        // player, so 1 means that no other display shows the file and the password can go, while 2
        // means that another display still uses it.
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
    // All displays are emptied, so nobody is left to share a password and the count made in
    // DisconnectPlayer is not needed. Name and password mark are read before Disconnect.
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
    // Without a password prompt AskRecordingPassword answers no at once; without a retry prompt
    // the first wrong password ends the asking.
    m_passwordPrompt = std::move(prompt);
    m_retryPrompt = std::move(retry);
}

// Prompts for a password, has the engine test it and passes the outcome to `then`. After a wrong
// password the retry prompt decides whether the method calls itself for another round. Giving up
// at either prompt, like a lack of receiver or prompt, answers false with an empty password.
void CDisplayFrame::AskRecordingPassword(int displayId, const std::string& file, PasswordAnswer then)
{
    CSecret none;
    if (m_engine == nullptr || !m_engine->HasReceiver() || !m_passwordPrompt)
    {
        then(false, none);
        return;
    }
    // Shared with the callback, because the engine's answer may come after this method has
    // returned.
    auto entered = std::make_shared<CSecret>();
    if (!m_passwordPrompt(file, *entered))
    {
        then(false, none);
        return;
    }
    // The QPointer turns null when the frame is destroyed, so a late answer ends without touching
    // it or calling `then`.
    QPointer<CDisplayFrame> self(this);
    m_engine->RequestPasswordTest(displayId, file, *entered,
                                  [self, displayId, file, entered, then](const PemoAsyncAnswer& answer)
                                  {
                                      if (!self)
                                          return;
                                      if (answer.result == 0)
                                      {
                                          then(true, *entered);
                                          return;
                                      }
                                      // The refused password is cleared before the retry prompt
                                      // opens; each round starts with a new one.
                                      entered->Clear();
                                      if (!self->m_retryPrompt || !self->m_retryPrompt())
                                      {
                                          CSecret given;
                                          then(false, given);
                                          return;
                                      }
                                      self->AskRecordingPassword(displayId, file, then);
                                  });
}

CSecret CDisplayFrame::RecordingPassword(const CPlayerWnd& player)
{
    // The player's own password comes first. If that is empty although the player counts as having
    // one, the engine is asked for it, so the result may still be empty.
    CSecret password = player.Password().Copy();
    if (password.Empty() && player.HasPassword() && m_engine != nullptr && m_engine->HasReceiver())
        m_engine->GetRecMaterialPassword(player.FileName(), password);
    return password;
}

// Extends a range in Unix seconds to take in one more recording, with 0 for a bound not yet set.
// Starting from 0 and 0, a recording from 100 to 200 gives 100 to 200, and a second from 150 to
// 300 makes it 100 to 300. Without the test for 0 the minimum would stay 0.
void CDisplayFrame::WidenRecordingRange(const ReceiverRecordingInfo& info, uint32_t& begin, uint32_t& end)
{
    auto recBegin = static_cast<uint32_t>(FileTimeToUnixTime(info.begin));
    auto recEnd = static_cast<uint32_t>(FileTimeToUnixTime(info.end));
    begin = begin == 0 ? recBegin : std::min(begin, recBegin);
    end = end == 0 ? recEnd : std::max(end, recEnd);
}

// One "Add to synchronous playback" on its way: the members' information
// comes in, then the sets are written, then the members are reloaded.
struct CDisplayFrame::SyncJoin
{
    struct Member
    {
        int id = 0;
        std::string file;
        std::string database; // empty until the file job makes one
        bool made = false;    // made by this join and taken by no player yet
    };
    std::vector<Member> members;
    // Same order and length as `members`; FinishSyncJoin reads both by one index.
    std::vector<bool> written; // per member, by the file job
    size_t pending = 0; // information answers still to come
    uint32_t begin = 0;
    uint32_t end = 0;
    // Where the members open after the reload; 0 as long as no place is known.
    PemoRcvTime place = 0;
    std::function<void()> failed;

    // A file made for a member that no player took (the join failed, the
    // window went) goes with the join.
    ~SyncJoin()
    {
        for (const Member& member : members)
            if (member.made)
                RemoveRecordingSetFile(member.database);
    }
};

// Begins a join that goes on through callbacks: the members' information is read, WriteSyncSets
// writes their set files, and FinishSyncJoin reloads them. The shared SyncJoin holds the state
// between these steps and lives as long as a callback refers to it. False means that the display
// has no player; later failures are reported through `failed`.
bool CDisplayFrame::AddToSynchronousPlayback(int displayId, std::function<void()> failed)
{
    CPlayerWnd* joining = FindPlayer(displayId);
    if (joining == nullptr)
    {
        AppLog().Log(LogLevel::Debug, "AddToSynchronousPlayback> Missing player window");
        return false;
    }
    auto join = std::make_shared<SyncJoin>();
    join->failed = std::move(failed);
    // The group goes on from where it is; a display that starts a group
    // keeps its own place. Reloading the members as sets would otherwise
    // start them all from the common range's begin.
    for (int id = kFirstPlayerId; id <= kLastPlayerId && join->place == 0; ++id)
        if (CPlayerWnd* member = FindPlayer(id); member != nullptr && id != displayId && member->IsInSyncPlayback())
            join->place = ExactTime(member->GetPlaybackStatus());
    // No other member has a place, so the joining display's own counts.
    if (join->place == 0)
        join->place = ExactTime(joining->GetPlaybackStatus());
    // Marked before the members are gathered, so the loop below picks up the joining display as
    // well.
    joining->SetInSyncPlayback(true);
    for (int id = kFirstPlayerId; id <= kLastPlayerId; ++id)
    {
        CPlayerWnd* player = FindPlayer(id);
        if (player == nullptr || !player->IsInSyncPlayback())
            continue;
        join->members.push_back({id, player->FileName(), player->RecordingSetPath(), false});
    }
    // Holds the full count before the first request goes out, so an early answer cannot bring it
    // to 0 too soon.
    join->pending = join->members.size();
    // Without a receiver there is no information to wait for: the range stays 0 to 0 and the sets
    // are written at once.
    if (m_engine == nullptr || !m_engine->HasReceiver())
    {
        join->pending = 0;
        WriteSyncSets(join);
        return true;
    }
    // Each member's information is read on its own display's job thread.
    const auto members = join->members;
    // The last answer starts WriteSyncSets, which changes join->members, so this loop walks its
    // own copy.
    for (const auto& member : members)
        ReadRecordingInfo(member.id, member.file,
                          [this, join](bool read, const ReceiverRecordingInfo& info)
                          {
                              // A member that could not be read adds nothing to the range but
                              // still counts down; otherwise the join would wait forever.
                              if (read)
                                  WidenRecordingRange(info, join->begin, join->end);
                              if (join->pending > 0 && --join->pending == 0)
                                  WriteSyncSets(join);
                          });
    return true;
}

// Reads a recording's information for a join. Unlike a load it carries no ticket: the answer is
// passed on whatever the display shows by then, and FinishSyncJoin sorts out members that changed.
void CDisplayFrame::ReadRecordingInfo(int displayId, const std::string& file, InfoAnswer then)
{
    if (m_engine == nullptr || !m_engine->HasReceiver())
    {
        then(false, ReceiverRecordingInfo{});
        return;
    }
    m_engine->RequestRecordingInfo(displayId, file, std::nullopt, std::nullopt,
                                   [this, displayId, file, then](const PemoAsyncAnswer& answer)
                                   { OnReadInfo(displayId, file, then, answer, false); });
}

// Same course as OnLoadInfo: one denial leads to the prompt and a second request, and
// afterPassword ends it there. The accepted password is not used here; the request is simply
// repeated.
void CDisplayFrame::OnReadInfo(int displayId, const std::string& file, const InfoAnswer& then,
                               const PemoAsyncAnswer& answer, bool afterPassword)
{
    if (IsAccessDenied(answer.result) && !afterPassword)
    {
        AskRecordingPassword(displayId, file,
                             [this, displayId, file, then](bool accepted, CSecret&)
                             {
                                 if (!accepted)
                                 {
                                     then(false, ReceiverRecordingInfo{});
                                     return;
                                 }
                                 m_engine->RequestRecordingInfo(displayId, file, std::nullopt, std::nullopt,
                                                                [this, displayId, file, then](const PemoAsyncAnswer& again)
                                                                { OnReadInfo(displayId, file, then, again, true); });
                             });
        return;
    }
    then(answer.result == 0, answer.info);
}

void CDisplayFrame::WriteSyncSets(const std::shared_ptr<SyncJoin>& join)
{
    // One join writes at a time, so that a display's file is made once and
    // each join writes the files of the one before it.
    if (m_setFilesBusy)
    {
        m_setFilesWaiting.push_back(join);
        return;
    }
    m_setFilesBusy = true;
    // A join that waited may hold outdated paths: the one before it may have given a player its
    // file meanwhile. That file is used again instead of making a second one.
    for (auto& member : join->members)
        if (CPlayerWnd* player = FindPlayer(member.id); player != nullptr && member.database.empty())
            member.database = player->RecordingSetPath();
    // Nothing has played yet: the group starts at the common begin.
    if (join->place == 0 && join->begin != 0)
        join->place = UnixTimeToFileTime(join->begin);
    // Small files in the program's own temporary folder, made and written
    // off the GUI thread (SQLite syncs them to the disk); the members are
    // reloaded when they are in place.
    auto work = [join]
    {
        // May run off the GUI thread, so it works on the join alone and touches neither players
        // nor frame.
        join->written.clear();
        for (auto& member : join->members)
        {
            if (member.database.empty())
            {
                // File numbers start at 1 for the first display. An empty result means that no
                // file could be made, and then there is nothing for the join to remove.
                member.database = MakeRecordingSetFile(member.id - kFirstPlayerId + 1);
                member.made = !member.database.empty();
            }
            // Each member gets an entry, false without a file, so the indices stay in step with
            // `members`.
            join->written.push_back(!member.database.empty() && CreateRecordingSetDatabase(member.database, member.file,
                                                                                          join->begin, join->end));
        }
    };
    // Runs after the files are written. If the frame is gone, the join is dropped, and its
    // destructor removes the files that no player took.
    auto done = [self = QPointer<CDisplayFrame>(this), join]
    {
        if (!self)
            return;
        self->m_setFilesBusy = false;
        self->FinishSyncJoin(join);
        // The next join starts only after FinishSyncJoin has given the players their paths, so it
        // finds them and writes to the same files.
        if (!self->m_setFilesWaiting.empty())
        {
            std::shared_ptr<SyncJoin> next = std::move(self->m_setFilesWaiting.front());
            self->m_setFilesWaiting.erase(self->m_setFilesWaiting.begin());
            self->WriteSyncSets(next);
        }
    };
    // With a job runner set, both parts are handed to it; without one they run right here in the
    // same order.
    if (m_fileJobs)
    {
        m_fileJobs(std::move(work), std::move(done));
        return;
    }
    work();
    done();
}

// Gives each member its set file and loads it again as a set at the common place. A missing window
// or an unwritten file calls `failed` and ends the loop; members handled before that stay
// reloaded.
void CDisplayFrame::FinishSyncJoin(const std::shared_ptr<SyncJoin>& join)
{
    const std::vector<bool>& written = join->written;
    for (size_t i = 0; i < join->members.size(); ++i)
    {
        const auto& member = join->members[i];
        CPlayerWnd* player = FindPlayer(member.id);
        if (player == nullptr)
        {
            AppLog().Log(LogLevel::Debug, "AddToSynchronousPlayback> Missing player window when starting synchronous "
                                          "playback");
            if (join->failed)
                join->failed();
            return;
        }
        // Loaded with something else meanwhile: that load stands.
        if (!player->IsInSyncPlayback() || player->FileName() != member.file)
            continue;
        if (i >= written.size() || !written[i])
        {
            AppLog().Log(LogLevel::Debug, "AddToSynchronousPlayback> Failed to create recordings database for player %d",
                         member.id);
            if (join->failed)
                join->failed();
            return;
        }
        player->SetRecordingSetPath(member.database);
        // The player has the file now, so the join's destructor must leave it alone.
        join->members[i].made = false;
        // The same recording opens again at once, so its password is not forgotten.
        DisconnectPlayer(member.id, false);
        PostToMain(WM_APP_DISPLAY_RESET, member.id);
        player->SetFileName(member.file);
        player->SetJoinTime(join->place);
        if (m_engine != nullptr)
        {
            // The set opens at the place, not at its begin: nothing before
            // the place is shown, and no record names the begin.
            m_engine->QueueLoadRecordingSet(member.id, member.database, UnixTimeToFileTime(join->begin),
                                            UnixTimeToFileTime(join->end), join->place);
        }
        PostToMain(WM_APP_ACTIVE_DISPLAY, member.id);
        player->SetSyncRange(join->begin, join->end);
        PostToMain(WM_APP_SYNC_MEMBER_ADDED, member.id);
    }
}

// Takes a display out of the group by loading its recording on its own, without the group's range,
// at the place it had reached.
bool CDisplayFrame::RemoveFromSynchronousPlayback(int displayId)
{
    CPlayerWnd* player = FindPlayer(displayId);
    if (player == nullptr)
    {
        AppLog().Log(LogLevel::Debug, "RemoveFromSynchronousPlayback> Missing player window");
        return false;
    }
    // Status and file name are read before the disconnection, because both describe what the
    // display is showing now.
    PlaybackStatus status = player->GetPlaybackStatus();
    std::string file = player->FileName();
    DisconnectPlayer(displayId, false);
    // The place counts only strictly between begin and end; at or beyond either one, 0 is passed
    // and the recording opens without a place.
    const PemoRcvTime now = ExactTime(status);
    const bool inside =
        now > UnixTimeToFileTime(status.received.begin_ut) && now < UnixTimeToFileTime(status.received.end_ut);
    return LoadRecording(file, displayId, nullptr, nullptr, true, inside ? now : 0);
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
    // Changes this one flag and leaves a display's others as they are. An id without a player
    // reads as 0, and SetDisplayOptions then does nothing.
    for (int id = kFirstPlayerId; id <= kLastPlayerId; ++id)
    {
        uint32_t flags = GetDisplayOptions(id);
        flags = on ? (flags | PEMO_OPT_KEEP_ASPECT) : (flags & ~uint32_t(PEMO_OPT_KEEP_ASPECT));
        SetDisplayOptions(id, flags);
    }
    m_keepAspect = on;
}

// Builds the overlay text from field names in a fixed order and gives it to one display, or to all
// of them for displayId 0.
void CDisplayFrame::ApplyOverlaySettings(const OverlaySettings& settings, int displayId)
{
    if (m_engine == nullptr || !m_engine->HasReceiver())
        return;
    const char* separator = settings.singleLine ? " " : "\n";
    std::string fields;
    // Appends a field and what follows it, so the text ends with a separator whenever a field
    // other than a date is last.
    auto add = [&](bool shown, const char* name, const char* after) {
        if (shown)
            fields.append(name).append(after);
    };
    add(settings.showSourceName, "#oflName", separator);
    add(settings.showSourceOperator, "#oflUser", separator);
    add(settings.showSourcePosition, "#oflPosition", separator);
    add(settings.showPreset, "#oflPreset", separator);
    // Date and time share a line even in the multi-line form: with both shown a space joins them,
    // while a date without the time is followed by the separator.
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
