// "Language": the settings page that chooses the language pack the program
// loads at its next start, stored in T_SETTINGS. Offers "English" and the
// language of every pack "QBRes_*.txt" in the pack folders, and nothing
// else: a name typed in would name no pack. Main thread.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class CDBLink;
class QComboBox;

class CDLangOptions : public QWidget
{
    Q_OBJECT
public:
    static constexpr int IDC_LANGUAGE = 6066;
    // Shows a warning: caption, text.
    using Warning = std::function<void(const QString& caption, const QString& text)>;

    // Lists the languages whose packs lie in `folders`.
    explicit CDLangOptions(const QStringList& folders, QWidget* parent = nullptr);

    // The settings link and the program's language setting, which Apply
    // changes; selects the entry of that setting, else "English".
    void SetLink(CDBLink* link, QString* currentLanguage);
    // Stores the selected language; true when the dialog may close.
    bool Apply();
    void SetWarning(Warning warning) { m_warning = std::move(warning); }

    QComboBox* List() const { return m_list; }
    // The language names of the packs in the folders, "English" first.
    static QStringList Languages(const QStringList& folders);

private:
    void OnSelectionChanged();

    QComboBox* m_list = nullptr;
    QString m_selected;
    CDBLink* m_link = nullptr;
    QString* m_current = nullptr;
    bool m_filling = false;
    Warning m_warning;
};
