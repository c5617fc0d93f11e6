// The interface through which the main window drives the pages of the
// "Player control" bar. Each page follows one display (ids 1000 to 1005, 0
// until the first SetDisplay) and hears, while its tab is selected, that the
// display became current, has a new status, joined a synchronous group or is
// being reloaded. Main thread only.
#pragma once

#include "playback/PlaybackStatus.h"

class CDisplayFrame;
class CPlayerWnd;

class CPlayerCtrlBase
{
public:
    // `frame` finds the players; it may be set later and is not owned. It
    // outlives the page.
    explicit CPlayerCtrlBase(const CDisplayFrame* frame = nullptr) : m_frame(frame) {}
    virtual ~CPlayerCtrlBase();

    CPlayerCtrlBase(const CPlayerCtrlBase&) = delete;
    CPlayerCtrlBase& operator=(const CPlayerCtrlBase&) = delete;

    // The operations the main window calls; none does anything here.
    // A display joined the synchronous group (WM_APP_SYNC_MEMBER_ADDED).
    virtual void OnSyncGroupJoined(int displayId);
    // A display is being reloaded (WM_APP_DISPLAY_RESET).
    virtual void OnDisplayReloading(int displayId);
    // The page's display and its player changed; `player` is null when the
    // display has none.
    virtual void OnPlayerChanged(CPlayerWnd* player);
    // The page's display has a new status (WM_APP_PLAYBACK_STATUS).
    virtual void Refresh();

    void SetDisplayFrame(const CDisplayFrame* frame) { m_frame = frame; }
    const CDisplayFrame* DisplayFrame() const { return m_frame; }

    // Follows the display: keeps the id, then OnPlayerChanged with its
    // player (null when there is none).
    void SetDisplay(int displayId);
    int DisplayId() const { return m_displayId; }
    // Refresh when the id is the page's own display.
    void RefreshIfDisplay(int displayId);
    // The player of the page's display; null when there is none.
    CPlayerWnd* GetPlayerWnd() const;
    // The status of the page's display copied under the player's lock into
    // one record that every page and caller shares; null without a player.
    // Each call overwrites that record: read it before the next call.
    const PlaybackStatus* GetPlaybackStatus() const;

protected:
    int m_displayId = 0;

private:
    const CDisplayFrame* m_frame;
};
