/*
 * Offers the installed languages, selects the stored one and writes the user's choice back. The
 * constructor fills the list from the pack file names; SetLink then supplies the database link and
 * the program's language string, without which Apply cannot store anything. A change of the
 * selection reaches OnSelectionChanged, which warns about the restart unless m_filling marks the
 * change as the page's own. Apply updates the table first and the shared string second.
 */
#include "app/ui/CDLangOptions.h"

#include "db/CDBRecord.h"
#include "db/DBDefs.h"
#include "playback/PlaybackTexts.h"

#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

CDLangOptions::CDLangOptions(const QStringList& folders, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LanguageOptions"));
    auto* note = new QLabel(PlaybackText("You must restart application to apply new language settings."), this);
    note->setWordWrap(true);
    m_list = new QComboBox(this);
    m_filling = true;
    QStringList languages = Languages(folders);
    languages.sort(Qt::CaseInsensitive); // a sorted list
    m_list->addItems(languages);
    m_filling = false;
    auto* form = new QFormLayout;
    form->addRow(PlaybackText("Language:"), m_list);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(form);
    layout->addStretch();
    m_warning = [this](const QString& caption, const QString& text)
    {
        QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    };
    connect(m_list, &QComboBox::currentIndexChanged, this, [this] { OnSelectionChanged(); });
}

QStringList CDLangOptions::Languages(const QStringList& folders)
{
    QStringList names{QStringLiteral("English")};
    for (const QString& folder : folders)
    {
        const QStringList files = QDir(folder).entryList({QStringLiteral("QBRes_*.txt")}, QDir::Files, QDir::Name);
        for (const QString& file : files)
        {
            // The name goes into the pack's file name at start: one that
            // could lead out of the folder is no pack.
            const QString name = file.chopped(4).mid(6);
            // Cutting the four characters of ".txt" and the six of "QBRes_" turns
            // "QBRes_German.txt" into "German". English is in the list from the start, and a pack
            // of the same name in a second folder is not listed twice.
            if (!name.isEmpty() && !name.contains('/') && name.compare(QStringLiteral("English"), Qt::CaseInsensitive) != 0 &&
                !names.contains(name))
                names << name;
        }
    }
    return names;
}

void CDLangOptions::SetLink(CDBLink* link, QString* currentLanguage)
{
    m_link = link;
    // The string is held by pointer and read again on later changes, so it has to outlive its use
    // by this page.
    m_current = currentLanguage;
    const QString current = m_current != nullptr ? *m_current : QString();
    // Sorting may have moved "English" away from the first place, so it is looked up by its text.
    int select = m_list->findText(QStringLiteral("English"));
    // A prefix is enough: a stored "Germ" selects "German", and the first match in list order
    // wins. An empty setting would match every entry, hence the test for it.
    for (int i = 0; i < m_list->count(); ++i)
        if (!current.isEmpty() && m_list->itemText(i).startsWith(current, Qt::CaseInsensitive))
        {
            select = i;
            break;
        }
    m_filling = true;
    m_list->setCurrentIndex(select);
    m_filling = false;
    m_selected = m_list->currentText();
}

void CDLangOptions::OnSelectionChanged()
{
    if (m_filling)
        return;
    m_selected = m_list->currentText();
    const QString current = m_current != nullptr ? *m_current : QString();
    // Going back to the language already set needs no restart, and a list of one entry offers no
    // choice, so neither warns.
    if (m_list->count() > 1 && m_list->currentIndex() >= 0 &&
        m_selected.compare(current, Qt::CaseInsensitive) != 0 && m_warning)
        m_warning(PlaybackText("Warning"), PlaybackText("You must restart application to apply new language settings."));
}

bool CDLangOptions::Apply()
{
    if (m_link == nullptr || m_list->currentIndex() < 0)
        return false;
    const QString selected = m_list->currentText();
    const QString current = m_current != nullptr ? *m_current : QString();
    // An unchanged language, compared without regard to case, counts as success and writes
    // nothing.
    if (selected.compare(current, Qt::CaseInsensitive) == 0)
        return true;
    CDBRecord record(m_link);
    if (record.Query("UPDATE T_SETTINGS SET LANGUAGE=%Q;", selected.toUtf8().constData()) != kDBOk)
        return false;
    // The shared string follows only a successful update, so after a failed one a second Apply
    // still sees a difference and tries again.
    if (m_current != nullptr)
        *m_current = selected;
    return true;
}
