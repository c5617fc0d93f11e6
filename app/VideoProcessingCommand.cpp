/*
 * Keeps at most one living video-processing dialog in use for a main frame and passes the settings
 * link on to the players. The command handler searches the frame's children for that dialog,
 * creates it when none is found and points it at the active player's display.
 * CloseVideoProcessingFor uses the same search, so no pointer to the dialog is stored here that
 * could go stale.
 */
#include "app/VideoProcessingCommand.h"

#include "app/CMainFrame.h"
#include "app/CSettingsDatabase.h"
#include "app/DisplayConfigDialogs.h"
#include "app/MainFrameCommands.h"
#include "db/CDBLocalLink.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/DisplayLayout.h"
#include "playback/ui/CVideoProcessingOptionsDlg.h"

namespace
{
// Null stands for a database that is not connected, so callers test the pointer and need not ask
// the link.
CDBLink* OpenSettings()
{
    CDBLocalLink& link = SettingsLink();
    return link.IsConnected() ? &link : nullptr;
}

// The dialog while its window lives.
CVideoProcessingOptionsDlg* OpenDialog(CMainFrame& frame)
{
    // A dialog that reports itself destroyed can still be among the frame's children; it is passed
    // over, and the command then makes a new one.
    for (auto* dialog : frame.findChildren<CVideoProcessingOptionsDlg*>(Qt::FindDirectChildrenOnly))
        if (!dialog->IsDestroyed())
            return dialog;
    return nullptr;
}
} // namespace

void InstallVideoProcessingCommand(CMainFrame& frame)
{
    CMainFrame* owner = &frame;
    frame.SetCommandHandler(ID_VIDEO_PROCESSING,
                            [owner]
                            {
                                CPlayerWnd* player = owner->DisplayFrame().GetActivePlayer();
                                if (player == nullptr)
                                    return;
                                CVideoProcessingOptionsDlg* dialog = OpenDialog(*owner);
                                if (dialog == nullptr)
                                {
                                    // The link is fetched only when a dialog is created; a dialog
                                    // that is reused keeps what it was given then.
                                    dialog = new CVideoProcessingOptionsDlg(owner->DisplayFrame(), OpenSettings(),
                                                                            owner, owner);
                                    InstallDewarpEditor(*owner, *dialog);
                                }
                                dialog->SetDisplay(player->DisplayId());
                                // show serves a new or hidden dialog; raise and activateWindow
                                // bring forward one that is already open behind other windows.
                                dialog->show();
                                dialog->raise();
                                dialog->activateWindow();
                            });
    InstallMotionConfig(frame);
}

void LoadPlayersVideoProcessing(CDisplayFrame& frame)
{
    CDBLink* link = OpenSettings();
    if (link == nullptr)
        return;
    for (int id = kFirstPlayerId; id <= kLastPlayerId; ++id)
        if (CPlayerWnd* player = frame.FindPlayer(id))
            player->LoadVideoProcessing(*link);
    LoadPlayersMotionSettings(frame);
}

void CloseVideoProcessingFor(CMainFrame& frame, int displayId)
{
    // A dialog that already shows displayId stays open.
    if (CVideoProcessingOptionsDlg* dialog = OpenDialog(frame); dialog != nullptr && dialog->DisplayId() != displayId)
        dialog->Destroy();
}
