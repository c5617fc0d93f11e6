// The main frame's AVI and MPEG file export: the current display's
// recording over the range ExportRecording settled into the export dialog.
#include "app/CMainFrame.h"

#include "app/CTranslator.h"
#include "app/SettingsRecords.h"
#include "base/LCTime.h"
#include "export/ui/CDlgAviSaver.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"

#include <QMessageBox>

void CMainFrame::OnExportAviOrMpeg(bool rawMpeg, bool fixedFrameRate, int64_t start, int64_t end)
{
    CPlayerWnd* player = DisplayFrame().FindPlayer(PageDisplay());
    if (player == nullptr || player->FileName().empty())
        return;
    auto translate = [](const char* english) {
        return QString::fromStdString(CTranslator::Instance().TranslateUtf8(english));
    };
    // The frame-index reset and the cluster count of the minimum-interval
    // scan come from the settings database, read at start-up.
    AviExportOptions options;
    options.m_timeResetMs = SettingsValues().aviTimeReset;
    options.m_clusterCount = SettingsValues().aviClusterCount;
    CDlgAviSaver dialog(rawMpeg, start, end, fixedFrameRate, this, translate, options);
    const CSecret password = DisplayFrame().RecordingPassword(*player);
    if (!dialog.OpenSource(player->FileName(), password.View()))
    {
        QMessageBox::critical(this, translate("Export error!"), translate("Export failed!"));
        return;
    }
    dialog.DoModal();
}
