// The search dialog's controls, saved searches and time pickers.
#include "playback/ui/CDlgSearchMKV.h"

#include "base/LCTime.h"
#include "playback/PlaybackTexts.h"
#include "playback/SavedSearches.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

// Edits the criteria of a video file search and turns them into a TaskMKV and back. ShowTask fills
// the controls from a task and ReadTask collects them again; m_task is the copy between the
// controls, the saved searches and the caller. Saving reads the controls into m_task first, while
// choosing or deleting a saved search loads m_task and shows it, replacing what was typed. In a
// task, a camera id or time of 0 means the criterion is not set, shown as an empty field or a
// cleared check box.
uint32_t ParseCameraId(const QString& text)
{
    uint64_t value = 0;
    for (QChar c : text)
    {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + static_cast<uint64_t>(c.unicode() - '0');
        // Checked after each digit, so the 64-bit value cannot overflow either. "4294967295" is
        // accepted, "4294967296" gives 0, and "12a3" has already stopped at 12.
        if (value > 0xFFFFFFFFu)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

// Reads the pickers as local time, goes through whole seconds since 1970 and converts those.
// 1970-01-01 00:00:00 UTC becomes 116444736000000000. Milliseconds held by the time picker are
// dropped.
uint64_t PickersToFileTime(const QDateEdit& date, const QTimeEdit& time)
{
    const QDateTime local(date.date(), time.time(), Qt::LocalTime);
    return static_cast<uint64_t>(UnixTimeToFileTime(local.toSecsSinceEpoch()));
}

// Reverse of PickersToFileTime, to the whole second. The current time is only a starting point for
// the operator: ReadTask ignores the pickers while their box is unchecked.
void FileTimeToPickers(QDateEdit& date, QTimeEdit& time, uint64_t fileTime)
{
    QDateTime shown = fileTime == 0 || fileTime == ~uint64_t{0}
                          ? QDateTime::currentDateTime()
                          : QDateTime::fromSecsSinceEpoch(FileTimeToUnixTime(static_cast<int64_t>(fileTime)),
                                                          Qt::LocalTime);
    date.setDate(shown.date());
    time.setTime(shown.time());
}

CDlgSearchMKV::CDlgSearchMKV(QWidget* parent, CDBLink* link, const CSearchMKV::TaskMKV* task,
                             CWndFilesCheckTree::RootsProvider roots)
    : QDialog(parent), m_link(link)
{
    setWindowTitle(PlaybackText("Search video files"));
    auto* layout = new QVBoxLayout(this);

    auto* camera = new QFormLayout;
    m_id = new QLineEdit(this);
    m_id->setObjectName(QStringLiteral("identifier"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    camera->addRow(PlaybackText("Identifier:"), m_id);
    camera->addRow(PlaybackText("Name:"), m_name);
    layout->addLayout(camera);

    auto* range = new QGridLayout;
    // Builds one row and stores its three controls in the members passed by reference, so both
    // ends of the range behave alike.
    auto addRange = [&](int row, const char* text, QCheckBox*& on, QDateEdit*& date, QTimeEdit*& time)
    {
        on = new QCheckBox(PlaybackText(text), this);
        date = new QDateEdit(this);
        date->setCalendarPopup(true);
        date->setDisplayFormat(LocaleDateFormat());
        time = new QTimeEdit(this);
        time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        range->addWidget(on, row, 0);
        range->addWidget(date, row, 1);
        range->addWidget(time, row, 2);
        // Copies of the pointers for the slot, which runs long after addRange has returned and its
        // parameters are gone.
        QDateEdit* d = date;
        QTimeEdit* t = time;
        connect(on, &QCheckBox::toggled, this,
                [d, t](bool checked)
                {
                    d->setEnabled(checked);
                    t->setEnabled(checked);
                });
    };
    addRange(0, "Start of video range", m_startOn, m_startDate, m_startTime);
    addRange(1, "End of video range", m_endOn, m_endDate, m_endTime);
    m_startOn->setObjectName(QStringLiteral("startOn"));
    m_endOn->setObjectName(QStringLiteral("endOn"));
    layout->addLayout(range);

    auto* folders = new QGroupBox(PlaybackText("Folders"), this);
    auto* folderLayout = new QVBoxLayout(folders);
    m_tree = new CWndFilesCheckTree(folders);
    m_tree->setObjectName(QStringLiteral("folders"));
    m_tree->setMinimumSize(360, 220);
    m_tree->SetRootsProvider(std::move(roots));
    folderLayout->addWidget(m_tree);
    layout->addWidget(folders, 1);

    auto* patternRow = new QFormLayout;
    m_pattern = new QLineEdit(this);
    m_pattern->setObjectName(QStringLiteral("pattern"));
    patternRow->addRow(PlaybackText("File pattern:"), m_pattern);
    layout->addLayout(patternRow);

    auto* savedRow = new QHBoxLayout;
    savedRow->addWidget(new QLabel(PlaybackText("Saved searchs"), this));
    m_saved = new QComboBox(this);
    m_saved->setObjectName(QStringLiteral("saved"));
    m_saved->setEditable(true);
    // Typing a name and pressing Enter must not add it to the list; OnSave adds it once the search
    // has really been stored.
    m_saved->setInsertPolicy(QComboBox::NoInsert);
    m_saved->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    savedRow->addWidget(m_saved, 1);
    auto* save = new QPushButton(PlaybackText("Save"), this);
    save->setObjectName(QStringLiteral("save"));
    auto* remove = new QPushButton(PlaybackText("Delete"), this);
    remove->setObjectName(QStringLiteral("delete"));
    // Without this, Enter could press Save or Delete when one of them has the focus; it is meant
    // for the default button, Search.
    save->setAutoDefault(false);
    remove->setAutoDefault(false);
    save->setEnabled(m_link != nullptr);
    remove->setEnabled(m_link != nullptr);
    savedRow->addWidget(save);
    savedRow->addWidget(remove);
    layout->addLayout(savedRow);

    m_newPane = new QCheckBox(PlaybackText("Result in new pane"), this);
    m_newPane->setObjectName(QStringLiteral("newPane"));
    layout->addWidget(m_newPane);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* search = buttons->addButton(PlaybackText("Search"), QDialogButtonBox::AcceptRole);
    search->setObjectName(QStringLiteral("search"));
    search->setDefault(true);
    buttons->addButton(PlaybackText("Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgSearchMKV::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &CDlgSearchMKV::OnSave);
    connect(remove, &QPushButton::clicked, this, &CDlgSearchMKV::OnDelete);
    // activated comes from the user's choice, not from setCurrentIndex, so filling the list or
    // selecting a row in code loads nothing.
    connect(m_saved, &QComboBox::activated, this, &CDlgSearchMKV::OnSavedSelected);

    m_tree->Init(16, PlaybackText("Folders").toStdString(), PlaybackText("Select").toStdString());
    if (m_link != nullptr)
    {
        QStringList names;
        ListSavedSearches(*m_link,
                          [&](const std::string& name)
                          {
                              names << QString::fromStdString(name);
                              return true;
                          });
        // OnSave looks for its insertion place with the same case-insensitive order.
        names.sort(Qt::CaseInsensitive);
        m_saved->addItems(names);
    }
    if (task != nullptr)
        m_task = *task;
    // Has to follow addItems, which makes the first saved name current and puts it in the edit
    // field; ShowTask writes the task's own name there.
    ShowTask(m_task);
    resize(520, 620);
}

void CDlgSearchMKV::ShowTask(const CSearchMKV::TaskMKV& task)
{
    m_id->setText(task.cameraId == 0 ? QString() : QString::number(task.cameraId));
    m_name->setText(QString::fromStdString(task.cameraName));
    m_startOn->setChecked(task.start != 0);
    // Set explicitly because toggled is sent only on a change: a box that was already unchecked
    // would leave its pickers enabled.
    m_startDate->setEnabled(task.start != 0);
    m_startTime->setEnabled(task.start != 0);
    FileTimeToPickers(*m_startDate, *m_startTime, task.start);
    m_endOn->setChecked(task.end != 0);
    m_endDate->setEnabled(task.end != 0);
    m_endTime->setEnabled(task.end != 0);
    FileTimeToPickers(*m_endDate, *m_endTime, task.end);
    m_tree->SetFolders({}, task.folders);
    m_pattern->setText(QString::fromStdString(task.pattern));
    m_saved->setEditText(QString::fromStdString(task.name));
}

void CDlgSearchMKV::ReadTask(CSearchMKV::TaskMKV& task) const
{
    task.cameraId = ParseCameraId(m_id->text());
    task.cameraName = m_name->text().toStdString();
    task.start = m_startOn->isChecked() ? PickersToFileTime(*m_startDate, *m_startTime) : 0;
    task.end = m_endOn->isChecked() ? PickersToFileTime(*m_endDate, *m_endTime) : 0;
    m_tree->GetCheckedFolders(task.folders);
    task.pattern = m_pattern->text().toStdString();
    task.name = m_saved->currentText().toStdString();
}

void CDlgSearchMKV::OnSave()
{
    // m_task takes over the controls even when the name is missing or saving fails.
    ReadTask(m_task);
    if (m_task.name.empty())
    {
        QMessageBox::information(this, QString(), PlaybackText("Name for saved searched is need."));
        return;
    }
    if (m_link == nullptr || SaveSearch(*m_link, m_task) != 0)
    {
        QMessageBox::critical(this, PlaybackText("Error"), PlaybackText("Cannot save the search."));
        return;
    }
    const QString name = QString::fromStdString(m_task.name);
    // MatchFixedString compares the whole text without regard to case, so saving "Gate" when
    // "gate" is listed selects that row and adds no second one.
    int index = m_saved->findText(name, Qt::MatchFixedString);
    if (index < 0)
    {
        // Keep the list sorted.
        index = 0;
        // Stops at the first entry not less than the name: "Gate" in Alpha, Dock, Zone passes two
        // entries and goes in at 2; past the last entry it is appended.
        while (index < m_saved->count() &&
               QString::compare(m_saved->itemText(index), name, Qt::CaseInsensitive) < 0)
            ++index;
        m_saved->insertItem(index, name);
    }
    m_saved->setCurrentIndex(index);
}

void CDlgSearchMKV::OnDelete()
{
    // Searches by the text in the field, as that may differ from the current row. A name not in
    // the list deletes nothing.
    const int index = m_saved->findText(m_saved->currentText(), Qt::MatchFixedString);
    if (index < 0 || m_link == nullptr)
        return;
    // Uses the listed spelling, which may differ in case from what was typed.
    DeleteSavedSearch(*m_link, m_saved->itemText(index).toStdString());
    m_saved->removeItem(index);
    if (m_saved->count() == 0)
        m_saved->setCurrentIndex(-1);
    else
        m_saved->setCurrentIndex(std::min(index, m_saved->count() - 1));
    // Called by hand, since the index change above does not send activated; the controls then show
    // the newly selected search.
    OnSavedSelected();
}

void CDlgSearchMKV::OnSavedSelected()
{
    const int index = m_saved->currentIndex();
    const std::string name = index >= 0 ? m_saved->itemText(index).toStdString() : std::string();
    if (m_link != nullptr)
        LoadSearch(*m_link, m_task, name);
    else
    {
        // Without a database there is nothing to load, so the criteria return to their defaults
        // and only the name is kept.
        m_task.Reset();
        m_task.name = name;
    }
    ShowTask(m_task);
}

void CDlgSearchMKV::accept()
{
    ReadTask(m_task);
    // Stored only here, so NewPane stays false unless the dialog was accepted.
    m_newPaneChecked = m_newPane->isChecked();
    QDialog::accept();
}
