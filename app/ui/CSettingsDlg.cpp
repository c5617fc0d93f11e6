#include "app/ui/CSettingsDlg.h"

#include "app/ui/CDLangOptions.h"
#include "app/ui/COsdSetupDlg.h"
#include "media/OverlaySettings.h"
#include "playback/PlaybackTexts.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

CSettingsDlg::CSettingsDlg(QWidget* parent, OverlaySettings* overlay, bool showLanguage, bool showOsd,
                           CDBLink* link, QString* currentLanguage, const QString& languageFolder)
    : QDialog(parent), m_overlay(overlay)
{
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(PlaybackText("Settings"));
    m_tabs = new QTabWidget(this);
    // Both pages are made and loaded; the flags decide which tabs exist.
    m_language = new CDLangOptions(languageFolder, this);
    m_osd = new COsdSetupDlg(link, this);
    if (m_overlay != nullptr)
        m_osd->LoadSettings(*m_overlay);
    m_language->SetLink(link, currentLanguage);
    m_language->hide();
    m_osd->hide();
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
    // In order, stopping at the first that fails; the dialog stays open.
    if (!m_language->Apply())
        return;
    if (!m_osd->SaveSettings(m_overlay))
        return;
    QDialog::accept();
}
