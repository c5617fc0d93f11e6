/*
 * Registers a handler that runs the settings dialog over the live settings and acts on them once
 * it is accepted. The dialog edits the shared on-screen-text settings through a pointer, but the
 * language through a local copy. A changed on-screen text is applied to the displays first and
 * then saved if the database is connected.
 */
#include "app/SettingsCommand.h"

#include "app/AppStartup.h"
#include "app/CMainFrame.h"
#include "app/CSettingsDatabase.h"
#include "app/LanguagePack.h"
#include "app/MainFrameCommands.h"
#include "app/SettingsRecords.h"
#include "app/ui/CSettingsDlg.h"
#include "db/CDBLocalLink.h"
#include "playback/CDisplayFrame.h"


void InstallSettingsCommand(CMainFrame& frame)
{
    CMainFrame* owner = &frame;
    frame.SetCommandHandler(
        ID_SETTINGS,
        [owner]
        {
            CDBLocalLink& link = SettingsLink();
            SSettingsValues& values = SettingsValues();
            // A copy is needed because the dialog works on values.overlay itself; without it there
            // would be nothing to compare against afterwards.
            const OverlaySettings before = values.overlay;
            QString language = QString::fromStdWString(values.currentLanguage);
            // The page offers the packs the next start can load.
            QStringList packFolders;
            for (const std::string& folder : LanguagePackFolders())
                packFolders << QString::fromStdString(folder);
            CSettingsDlg dialog(owner, &values.overlay, OperatingMode() != kOperatingModeFilePlayer, true,
                                true, link.IsConnected() ? &link : nullptr, &language, packFolders);
            if (dialog.exec() != QDialog::Accepted)
                return;
            // Taken over before the comparison below, whose early return would otherwise lose a
            // change of language alone. Only the value in memory changes here.
            values.currentLanguage = language.toStdWString();
            if (OverlaySettingsEqual(before, values.overlay))
                return;
            owner->DisplayFrame().ApplyOverlaySettings(values.overlay, 0);
            // Stored when accepted, as the dialog's other pages are: a
            // program that ends without its orderly exit keeps it.
            if (link.IsConnected())
                SaveOverlaySettings(&link, values.overlay);
        });
}
