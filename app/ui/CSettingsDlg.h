// "Settings": the tabbed dialog over the announcement listener's settings
// (the "SAP" grid of the live editions), the program's language and its
// on-screen-text record. Each tab is a page; OK stores the grid and the
// language in one transaction and copies the page into the record, Cancel
// keeps all as they were. Main thread.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QString>

class CDBLink;
class CDLangOptions;
class COsdSetupDlg;
class CSQLGrid;
class QTabWidget;
struct OverlaySettings;

class CSettingsDlg : public QDialog
{
    Q_OBJECT
public:
    // The grid specification of the "SAP" page.
    static constexpr unsigned kSapGrid = 5;

    // `overlay` is the record edited; `showSap` shows, loads and saves the
    // "SAP" grid (never in the file-player edition); `currentLanguage` the
    // program's language setting (may be null when the page is not shown);
    // `link` the settings database; `languageFolders` where language packs
    // are looked for.
    CSettingsDlg(QWidget* parent, OverlaySettings* overlay, bool showSap, bool showLanguage, bool showOsd,
                 CDBLink* link, QString* currentLanguage, const QStringList& languageFolders);

    CDLangOptions* LanguagePage() const { return m_language; }
    COsdSetupDlg* OsdPage() const { return m_osd; }
    // The "SAP" grid; null when the page is not shown.
    CSQLGrid* SapGrid() const { return m_sap; }
    QTabWidget* Tabs() const { return m_tabs; }

public slots:
    void accept() override;

private:
    OverlaySettings* m_overlay;
    CDBLink* m_link;            // not owned
    QString* m_currentLanguage; // not owned
    CSQLGrid* m_sap = nullptr;
    CDLangOptions* m_language = nullptr;
    COsdSetupDlg* m_osd = nullptr;
    QTabWidget* m_tabs = nullptr;
};
