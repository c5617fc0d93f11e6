/*
 * Builds the settings tabs over a database link, an overlay record and a language string that
 * belong to the caller, and stores their changes together on OK. The constructor creates and loads
 * the pages. accept() checks the grid first, then writes grid and language inside one transaction,
 * reads the on-screen-text page into a copy and commits. The caller's record is replaced only
 * after all of that has succeeded.
 */
#include "app/ui/CSettingsDlg.h"

#include "app/ui/CDLangOptions.h"
#include "app/ui/COsdSetupDlg.h"
#include "app/ui/CSQLGrid.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "media/OverlaySettings.h"
#include "playback/PlaybackTexts.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

CSettingsDlg::CSettingsDlg(QWidget* parent, OverlaySettings* overlay, bool showSap, bool showLanguage,
                           bool showOsd, CDBLink* link, QString* currentLanguage,
                           const QStringList& languageFolders)
    : QDialog(parent), m_overlay(overlay), m_link(link), m_currentLanguage(currentLanguage)
{
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(PlaybackText("Settings"));
    m_tabs = new QTabWidget(this);
    // Both pages are made and loaded; the flags decide which tabs exist.
    m_language = new CDLangOptions(languageFolders, this);
    m_osd = new COsdSetupDlg(link, this);
    if (m_overlay != nullptr)
        m_osd->LoadSettings(*m_overlay);
    m_language->SetLink(link, currentLanguage);
    // Both pages are children of the dialog, so one that gets no tab would otherwise show on top
    // of it. accept() still applies them, tab or not.
    m_language->hide();
    m_osd->hide();
    if (showSap)
    {
        // The file-player edition has no listener: its grid is neither
        // read nor written there.
        m_sap = new CSQLGrid(this);
        m_sap->setObjectName(QStringLiteral("SapGrid"));
        if (link != nullptr)
        {
            CDBRecord settings(link);
            // The query leaves the record on the row with the lowest ID. Load copies the values
            // out, so the record may end with this block.
            if (settings.Query("SELECT * FROM T_SETTINGS ORDER BY ID LIMIT 1;") == kDBOk)
                m_sap->Load(link, kSapGrid, &settings, false);
        }
        m_tabs->addTab(m_sap, PlaybackText("SAP"));
    }
    if (showLanguage)
        m_tabs->addTab(m_language, PlaybackText("Language"));
    if (showOsd)
        m_tabs->addTab(m_osd, PlaybackText("OSD Setup"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(PlaybackText("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(PlaybackText("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CSettingsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSettingsDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
}

void CSettingsDlg::accept()
{
    // In order, stopping at the first that fails; the dialog stays open,
    // and the database and the record keep what they had.
    SQLGridRow sap;
    if (m_sap != nullptr && !m_sap->Prepare(sap))
        return;
    // Kept because Apply runs before the commit: if a later step fails, the string is put back to
    // match the database.
    const QString languageBefore = m_currentLanguage != nullptr ? *m_currentLanguage : QString();
    // Without a link no transaction is asked for, and the begin and commit checks are skipped.
    CDBTransaction transaction(m_link, m_link != nullptr, nullptr, false, false);
    if (m_link != nullptr && !transaction.IsBegun())
        return;
    OverlaySettings overlay = m_overlay != nullptr ? *m_overlay : OverlaySettings{};
    // The order matters: each step runs only if those before it succeeded, and the commit is last.
    // Without a record SaveSettings returns false, so the assignment through m_overlay below is
    // not reached.
    const bool saved = (m_sap == nullptr || CSQLGrid::Write(sap)) && m_language->Apply() &&
                       m_osd->SaveSettings(m_overlay != nullptr ? &overlay : nullptr) &&
                       (m_link == nullptr || transaction.Commit() == kDBOk);
    if (!saved)
    {
        if (m_currentLanguage != nullptr)
            *m_currentLanguage = languageBefore;
        return;
    }
    *m_overlay = overlay;
    QDialog::accept();
}
