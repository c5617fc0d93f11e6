/*
 * Plays a player's recording out through the analog-output window, with at most one such window
 * visible per main frame. ExportToAnalogOutput either brings the visible window forward or builds
 * a new one and opens the recording in it. Only after that has worked does it pause the display,
 * mark the output as open and start the export. InstallAnalogOutCommand ties this to the frame:
 * the menu command goes through the frame's ExportRecording, and the window's closing message
 * takes the open mark away again.
 */
#include "app/AnalogOutCommand.h"

#include "app/CMainFrame.h"
#include "app/CSettingsDatabase.h"
#include "app/CTranslator.h"
#include "app/SettingsRecords.h"
#include "base/CSecret.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "db/CDBLocalLink.h"
#include "export/COrvane2kLibWrapper.h"
#include "export/ui/CExportAnalogOutDlg.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/PlaybackEvents.h"

#include <QMessageBox>

namespace
{
QString Translate(const char* english) { return QString::fromStdString(CTranslator::Instance().TranslateUtf8(english)); }

// Only the frame's direct children count, and a hidden dialog is passed over, because it may
// already be finished and just waiting for its deferred deletion.
CExportAnalogOutDlg* OpenWindow(CMainFrame& frame)
{
    for (auto* w : frame.findChildren<CExportAnalogOutDlg*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            return w;
    return nullptr;
}

} // namespace

void ExportToAnalogOutput(CMainFrame& frame, CPlayerWnd& player, int64_t start, int64_t end)
{
    if (CExportAnalogOutDlg* open = OpenWindow(frame))
    {
        open->raise();
        open->activateWindow();
        return;
    }
    CExportAnalogOutDlg::Options options;
    CDBLocalLink& link = SettingsLink();
    options.libraryPath = AnalogOutLibraryPath(link.IsConnected() ? &link : nullptr, GetModuleFolder());
    options.librarySetting = kAnalogOutLibrarySetting;
    options.overlay = SettingsValues().overlay;
    auto* dialog = new CExportAnalogOutDlg(options, &frame, &frame, Translate);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    const CSecret password = frame.DisplayFrame().RecordingPassword(player);
    // A negative result means the recording did not open. The dialog was never shown, so it is
    // deleted on the spot, and the display is neither paused nor marked, since both happen further
    // down.
    if (dialog->OpenRecording(player.FileName(), password.View(), start, end) < 0)
    {
        delete dialog;
        frame.ReportError(Translate("Export to analog output failed!"), Translate("Export error!"));
        return;
    }
    // The device plays the recording out while the display would play on:
    // the display, and its group, stop where they are.
    const PlaybackStatus status = player.GetPlaybackStatus();
    frame.SyncPlayMgr().JogMotion(player.DisplayId(), status.inSyncPlayback, 0);
    // The mark is set before StartExport, so that the closing message after a refusal clears it.
    // Set afterwards, it would stay on with no window open.
    frame.SetAnalogOutputOpen(true);
    // A refusal is told before the window appears, and closes it.
    if (dialog->StartExport())
        dialog->show();
}

std::string AnalogOutLibraryPath(CDBLink* settings, const std::string& programFolder)
{
    return LibraryPathSetting(settings, kAnalogOutLibrarySetting, kOrvaneLibraryName, programFolder);
}

void InstallAnalogOutCommand(CMainFrame& frame)
{
    CMainFrame* owner = &frame;
    frame.SetCommandHandler(ID_EXPORT_ANALOG, [owner] { owner->ExportRecording(4, 0, 0, false); });
    frame.SetEventHandler(FrameEventType(WM_USER_ANALOG_OUT_CLOSED),
                          [owner](QEvent&) { owner->SetAnalogOutputOpen(false); });
}
