#include "app/SettingsCommand.h"

#include "app/AppStartup.h"
#include "app/CMainFrame.h"
#include "app/CSettingsDatabase.h"
#include "app/MainFrameCommands.h"
#include "app/SettingsRecords.h"
#include "app/ui/CSettingsDlg.h"
#include "db/CDBLocalLink.h"
#include "playback/CDisplayFrame.h"

#include <QDir>

void InstallSettingsCommand(CMainFrame& frame)
{
    CMainFrame* owner = &frame;
    frame.SetCommandHandler(
        ID_SETTINGS,
        [owner]
        {
            CDBLocalLink& link = SettingsLink();
            SSettingsValues& values = SettingsValues();
            const OverlaySettings before = values.overlay;
            QString language = QString::fromStdWString(values.currentLanguage);
            CSettingsDlg dialog(owner, &values.overlay, OperatingMode() != kOperatingModeFilePlayer, true,
                                true, link.IsConnected() ? &link : nullptr, &language, QDir::currentPath());
            if (dialog.exec() != QDialog::Accepted)
                return;
            values.currentLanguage = language.toStdWString();
            if (!OverlaySettingsEqual(before, values.overlay))
                owner->DisplayFrame().ApplyOverlaySettings(values.overlay, 0);
        });
}
