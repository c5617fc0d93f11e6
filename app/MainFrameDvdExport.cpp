// The main frame's DVD export: the window made once, when first needed,
// with the brand's menu picture and the settings database; "DVD (MPEG2)"
// adds the current display's recording over the range ExportRecording settled.
#include "app/CMainFrame.h"

#include "app/CBrandManager.h"
#include "app/CPasswordDlg.h"
#include "app/CSettingsDatabase.h"
#include "app/CTranslator.h"
#include "base/LCTime.h"
#include "db/CDBLocalLink.h"
#include "export/ui/CDvdExportDlg.h"
#include "export/ui/CDvdOverlayDlg.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"

#include <QMessageBox>

namespace
{
// A plain function, so it can be handed as a callback to both the export window and the overlay
// settings.
QString Translate(const char* english)
{
    return QString::fromStdString(CTranslator::Instance().TranslateUtf8(english));
}
} // namespace

// Without a recording the call is a toggle: it hides a visible window and shows a hidden one. With
// a recording it never hides, so adding a second one leaves the window open.
void CMainFrame::OnExportDvd(bool withRecording, int64_t start, int64_t end)
{
    if (m_dvdExport == nullptr)
    {
        CDvdExportDlg::Hooks hooks;
        hooks.askPassword = [](QWidget* parent, const std::string& file, std::string& password)
        {
            CSecret entered;
            // On a refused prompt `password` keeps its old value, and the window learns of it only
            // through the false.
            if (!PasswordPrompts::AskPassword(parent, file, entered))
                return false;
            password.assign(entered.View());
            return true;
        };
        hooks.showOverlaySettings = [](QWidget* parent, OverlaySettings& overlay)
        { return ShowOverlaySettings(parent, overlay, Translate); };
        // The frame is the Qt parent and so deletes the window; later calls reuse this one
        // together with its state.
        m_dvdExport = new CDvdExportDlg(this, CBrandManager::Instance().GetBitmap("DVDMenuBitmap"),
                                        &SettingsLink(), nullptr, Translate, hooks);
        // Closing the dialog refreshes the check mark of "DVD exporter", which follows the
        // window's visibility.
        connect(m_dvdExport, &QDialog::finished, this, [this] { UpdateCommandStates(); });
    }
    if (!withRecording && m_dvdExport->isVisible())
    {
        m_dvdExport->hide();
        return;
    }
    if (withRecording)
    {
        CPlayerWnd* player = DisplayFrame().FindPlayer(PageDisplay());
        // With no player or no file nothing is added, but the window is still shown.
        if (player != nullptr && !player->FileName().empty())
        {
            std::string password(DisplayFrame().RecordingPassword(*player).View());
            m_dvdExport->AddFileChecked(player->FileName(), password, start, end);
            // The plain copy of the password is needed only for the call above and is wiped at
            // once.
            WipeString(password);
        }
    }
    m_dvdExport->show();
    // show() alone does nothing for a window already open behind others; these two bring it to the
    // front.
    m_dvdExport->raise();
    m_dvdExport->activateWindow();
}

// True means that closing may go on: either nothing is being exported or the user agreed to
// cancel.
bool CMainFrame::MayCloseDvdExport()
{
    if (m_dvdExport == nullptr || !m_dvdExport->IsExporting())
        return true;
    // The export waits for the answer rather than go on behind it.
    m_dvdExport->PauseExport(true);
    if (QMessageBox::question(
            this, Translate("DVD Export"),
            Translate("DVD is being exported yet. Are you sure you want to cancel exporting?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    {
        // Any answer but Yes, closing the box included, resumes the export paused above.
        m_dvdExport->PauseExport(false);
        return false;
    }
    m_dvdExport->StopExport(true);
    return true;
}

bool CMainFrame::DvdExportVisible() const
{
    return m_dvdExport != nullptr && m_dvdExport->isVisible();
}
