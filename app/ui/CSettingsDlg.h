// "Settings": the tabbed dialog over the program's language and its
// on-screen-text record. Each tab is a page; OK stores the language and
// copies the page into the record, Cancel keeps both as they were. Main
// thread.
#pragma once

#include <QDialog>
#include <QString>

class CDBLink;
class CDLangOptions;
class COsdSetupDlg;
class QTabWidget;
struct OverlaySettings;

class CSettingsDlg : public QDialog
{
    Q_OBJECT
public:
    // `overlay` is the record edited; `currentLanguage` the program's
    // language setting (may be null when the page is not shown); `link`
    // the settings database; `languageFolder` where language libraries are
    // looked for.
    CSettingsDlg(QWidget* parent, OverlaySettings* overlay, bool showLanguage, bool showOsd, CDBLink* link,
                 QString* currentLanguage, const QString& languageFolder);

    CDLangOptions* LanguagePage() const { return m_language; }
    COsdSetupDlg* OsdPage() const { return m_osd; }
    QTabWidget* Tabs() const { return m_tabs; }

public slots:
    void accept() override;

private:
    OverlaySettings* m_overlay;
    CDLangOptions* m_language = nullptr;
    COsdSetupDlg* m_osd = nullptr;
    QTabWidget* m_tabs = nullptr;
};
