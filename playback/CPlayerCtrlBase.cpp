// The player-control page interface.
#include "playback/CPlayerCtrlBase.h"

#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"

namespace
{
// The one record GetPlaybackStatus hands out, built at first use.
PlaybackStatus& SharedStatus()
{
    // A function static lives until the program ends, so a pointer handed out earlier doesn't
    // dangle; only its contents change.
    static PlaybackStatus status;
    return status;
}
} // namespace

CPlayerCtrlBase::~CPlayerCtrlBase() = default;

void CPlayerCtrlBase::OnSyncGroupJoined(int) {}

void CPlayerCtrlBase::OnDisplayReloading(int) {}

void CPlayerCtrlBase::OnPlayerChanged(CPlayerWnd*) {}

void CPlayerCtrlBase::Refresh() {}

void CPlayerCtrlBase::SetDisplay(int displayId)
{
    m_displayId = displayId;
    // The id is stored first because GetPlayerWnd looks the player up by it.
    OnPlayerChanged(GetPlayerWnd());
}

void CPlayerCtrlBase::RefreshIfDisplay(int displayId)
{
    if (displayId == m_displayId)
        Refresh();
}

CPlayerWnd* CPlayerCtrlBase::GetPlayerWnd() const
{
    // A page that has no frame yet counts as having no player.
    return m_frame != nullptr ? m_frame->FindPlayer(m_displayId) : nullptr;
}

const PlaybackStatus* CPlayerCtrlBase::GetPlaybackStatus() const
{
    CPlayerWnd* player = GetPlayerWnd();
    if (player == nullptr)
        return nullptr;
    PlaybackStatus& shared = SharedStatus();
    // Reached only with a player; without one the record keeps its earlier contents.
    shared = player->GetPlaybackStatus();
    return &shared;
}
