/*
 * Collects recordings and options for a DVD and runs a DVDExport engine that creates the DVD file
 * system, burns it, or does both. New and edited entries pass one at a time through the m_checks
 * queue, where NextCheck has the recording read off the GUI thread and OnChecked fits the range
 * before the list changes. m_settings is shared by the list model, the handlers and the engine,
 * and its m_totalDuration has to follow each change of m_files. OnExport checks folder, list and
 * disc, then StartExport fills m_settings and starts the engine. The engine's callbacks only store
 * values under m_progressLock and post HandleProgress, which updates the display and, on phase 3,
 * ends the export and drops the engine.
 */
#include "export/ui/CDvdExportDlg.h"

#include "base/CSecret.h"
#include "controls/RunOffGui.h"
#include "db/CDBRecord.h"
#include "export/DvdExportHelpers.h"
#include "export/ui/CDvdExportSubDlgs.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace
{
// The overall fraction is multiplied by this for the bar: 0.5 becomes 524288.
constexpr int kProgressRange = 1048576;

// Carries the drive scan's answer from the worker to OnDrivesListed; names are used only when
// listed is true.
struct DriveList
{
    bool listed = false;
    std::vector<std::string> names;
};

// Carries the disc check's answer back to OnExport; error is filled only when ready is false.
struct DiscCheck
{
    bool ready = false;
    int64_t freeBytes = 0;
    std::string error;
};

// Cuts fractions off and does not wrap the hours: 3725.9 gives 01:02:05, and 100 hours show as
// 100:00:00.
QString Seconds(double s)
{
    const qint64 v = static_cast<qint64>(s);
    return QString::asprintf("%02lld:%02lld:%02lld", v / 3600, (v / 60) % 60, v % 60);
}
} // namespace

// The export list over the dialog's entries.
class DvdFileListModel : public QAbstractTableModel
{
public:
    // Keeps references, so the table reads the dialog's current entries and translation without
    // copies. It cannot notice changes by itself; whoever alters the entries has to call Reset.
    DvdFileListModel(QObject* parent, DvdExportSettings& settings, const CDvdExportDlg::Translate& tr)
        : QAbstractTableModel(parent), m_settings(settings), m_tr(tr)
    {
    }
    int rowCount(const QModelIndex& parent) const override
    {
        // The table is flat: a valid parent would ask for children of a cell, and there are none.
        return parent.isValid() ? 0 : static_cast<int>(m_settings.m_files.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || index.row() >= rowCount(QModelIndex()))
            return QVariant();
        const DvdExportFileEntry& e = m_settings.m_files[static_cast<size_t>(index.row())];
        // An end of 0 or below means that no range is known, as for AVI files, which are entered
        // with 0 and -1; their duration and size are computed from length 0.
        const int64_t length = e.m_end > 0 ? e.m_end - e.m_start : 0;
        switch (index.column())
        {
        case 0:
            return QFileInfo(QString::fromStdString(e.m_path)).fileName();
        case 1:
            return QString::fromStdString(FormatDuration(length, true, false));
        case 2:
            return QString::fromStdString(FormatDvdSize(length, m_settings.m_bitRate));
        case 3:
            return QString::fromStdString(FormatDateTime(e.m_start));
        case 4:
            return QString::fromStdString(FormatDateTime(e.m_end));
        default:
            return QString::fromStdString(e.m_path);
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The order has to match the columns in data() and the column widths set in the dialog's
        // constructor.
        static const char* const kTitles[] = {"File Name",  "Duration", "DVD Size",
                                              "Start Time", "End Time", "File Path"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 5)
            return QVariant();
        return m_tr ? m_tr(kTitles[section]) : QString(kTitles[section]);
    }
    // Tells the view to read everything again after m_files changed. A model reset also drops the
    // view's selection, so ListChanged selects its row afterwards.
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    DvdExportSettings& m_settings;
    const CDvdExportDlg::Translate& m_tr;
};

CDvdExportDlg::CDvdExportDlg(QWidget* parent, const QImage& brandBitmap, CDBLink* settingsDb,
                             const DvdExportSettings* initial, Translate translate, Hooks hooks)
    : QDialog(parent), m_db(settingsDb), m_translate(std::move(translate)), m_hooks(std::move(hooks))
{
    // The caller's settings are copied first. LoadSettings later writes into the same object, so
    // the values it sets replace these.
    if (initial)
        m_settings = *initial;
    // Set after the copy above, so that bitmap and font height do not come from the caller's
    // settings.
    m_settings.m_backgroundBitmap = brandBitmap;
    const QScreen* screen = QGuiApplication::primaryScreen();
    m_settings.m_menuFontHeight =
        DefaultMenuFontHeight(screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96);
    setObjectName("CDvdExportDlg");
    setWindowTitle(Tr("DVD Export"));
    setModal(false);

    // Gives a widget its object name, by which it can be found as a child. It returns a plain
    // QWidget pointer, hence the casts back to the real type.
    const auto named = [](QWidget* w, const char* id)
    {
        w->setObjectName(id);
        return w;
    };
    // Target and mode.
    m_folder = static_cast<QLineEdit*>(named(new QLineEdit(this), "c1002"));
    m_folderButton = static_cast<QPushButton*>(named(new QPushButton("...", this), "c1003"));
    m_mode = static_cast<QComboBox*>(named(new QComboBox(this), "c1011"));
    m_destination = static_cast<QComboBox*>(named(new QComboBox(this), "c1008"));
    m_labelCheck = static_cast<QCheckBox*>(named(new QCheckBox(Tr("DVD label name:"), this), "c1013"));
    m_label = static_cast<QLineEdit*>(named(new QLineEdit(this), "c1014"));
    // The label made by TodayLabel has 12 characters and fits this limit.
    m_label->setMaxLength(15);
    m_pal = static_cast<QRadioButton*>(named(new QRadioButton(Tr("PAL"), this), "c1039"));
    m_ntsc = static_cast<QRadioButton*>(named(new QRadioButton(Tr("NTSC"), this), "c1040"));
    m_auto = static_cast<QRadioButton*>(named(new QRadioButton(Tr("Auto"), this), "c1041"));
    m_introCheck =
        static_cast<QCheckBox*>(named(new QCheckBox(Tr("Insert copyright chapter:"), this), "c1012"));
    m_introFile = static_cast<QLineEdit*>(named(new QLineEdit(this), "c1009"));
    m_introButton = static_cast<QPushButton*>(named(new QPushButton("...", this), "c1010"));
    m_closingCheck =
        static_cast<QCheckBox*>(named(new QCheckBox(Tr("Insert closing chapter:"), this), "c1031"));
    m_closingFile = static_cast<QLineEdit*>(named(new QLineEdit(this), "c1032"));
    m_closingButton = static_cast<QPushButton*>(named(new QPushButton("...", this), "c1033"));
    m_menuCheck = static_cast<QCheckBox*>(named(new QCheckBox(Tr("Add menu"), this), "c1025"));
    m_menuSettings = static_cast<QPushButton*>(named(new QPushButton(Tr("Menu settings"), this), "c1036"));
    m_overlayCheck = static_cast<QCheckBox*>(named(new QCheckBox(Tr("Add overlay"), this), "c1038"));
    m_overlaySettings =
        static_cast<QPushButton*>(named(new QPushButton(Tr("Overlay settings"), this), "c1037"));
    for (QPushButton* b : {m_folderButton, m_introButton, m_closingButton})
        b->setFixedWidth(32);

    // The model gets m_settings itself, so entries added later need only a Reset to appear.
    m_model = new DvdFileListModel(this, m_settings, m_translate);
    m_list = static_cast<QTableView*>(named(new QTableView(this), "c1016"));
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->verticalHeader()->hide();
    const int widths[] = {140, 80, 80, 130, 130, 300};
    for (int c = 0; c < 6; ++c)
        m_list->setColumnWidth(c, widths[c]);
    const char* const listTexts[] = {"Add", "Edit", "Up(earlier)", "Down(later)", "Delete", "Delete All"};
    // The names run from c1019 to c1024. The handlers below pick the buttons by position, so the
    // order of the texts must stay as it is.
    for (int i = 0; i < 6; ++i)
        m_listButtons[i] = static_cast<QPushButton*>(named(
            new QPushButton(Tr(listTexts[i]), this), QString("c%1").arg(1019 + i).toLatin1().constData()));
    m_totalDuration = static_cast<QLineEdit*>(named(new QLineEdit(this), "c1017"));
    m_totalSize = static_cast<QLineEdit*>(named(new QLineEdit(this), "c1018"));
    m_totalDuration->setReadOnly(true);
    m_totalSize->setReadOnly(true);

    m_progress = static_cast<QProgressBar*>(named(new QProgressBar(this), "c1001"));
    m_progress->setRange(0, kProgressRange);
    m_progress->setTextVisible(false);
    m_remaining = static_cast<QLabel*>(named(new QLabel(this), "c1004"));
    m_estimated = static_cast<QLabel*>(named(new QLabel(this), "c1005"));
    m_percent = static_cast<QLabel*>(named(new QLabel(this), "c1006"));
    m_activity = static_cast<QLabel*>(named(new QLabel(this), "c1007"));
    m_exportButton = static_cast<QPushButton*>(named(new QPushButton(Tr("Export"), this), "c1"));
    m_closeButton = static_cast<QPushButton*>(named(new QPushButton(Tr("Close"), this), "c2"));
    m_exportButton->setDefault(true);

    // Layout.
    auto* target = new QGroupBox(Tr("Target"), this);
    auto* tg = new QGridLayout(target);
    tg->addWidget(new QLabel(Tr("DVD filesystem folder:"), target), 0, 0);
    tg->addWidget(m_folder, 0, 1, 1, 3);
    tg->addWidget(m_folderButton, 0, 4);
    tg->addWidget(new QLabel(Tr("Action:"), target), 1, 0);
    tg->addWidget(m_mode, 1, 1, 1, 4);
    tg->addWidget(new QLabel(Tr("Destination:"), target), 2, 0);
    tg->addWidget(m_destination, 2, 1, 1, 4);
    tg->addWidget(m_labelCheck, 3, 0);
    tg->addWidget(m_label, 3, 1, 1, 4);
    auto* standard = new QHBoxLayout;
    standard->addWidget(new QLabel(Tr("Video standard:"), target));
    standard->addWidget(m_pal);
    standard->addWidget(m_ntsc);
    standard->addWidget(m_auto);
    standard->addStretch();
    tg->addLayout(standard, 4, 0, 1, 5);

    auto* content = new QGroupBox(Tr("Content"), this);
    auto* cg = new QGridLayout(content);
    cg->addWidget(m_introCheck, 0, 0);
    cg->addWidget(m_introFile, 0, 1);
    cg->addWidget(m_introButton, 0, 2);
    cg->addWidget(m_closingCheck, 1, 0);
    cg->addWidget(m_closingFile, 1, 1);
    cg->addWidget(m_closingButton, 1, 2);
    auto* extras = new QHBoxLayout;
    extras->addWidget(m_menuCheck);
    extras->addWidget(m_menuSettings);
    extras->addSpacing(24);
    extras->addWidget(m_overlayCheck);
    extras->addWidget(m_overlaySettings);
    extras->addStretch();
    cg->addLayout(extras, 2, 0, 1, 3);

    auto* listBox = new QGroupBox(Tr("Recordings"), this);
    auto* lg = new QGridLayout(listBox);
    // The list spans six rows, one for each button beside it; the totals follow in row 6.
    lg->addWidget(m_list, 0, 0, 6, 1);
    for (int i = 0; i < 6; ++i)
        lg->addWidget(m_listButtons[i], i, 1);
    auto* totals = new QHBoxLayout;
    totals->addWidget(new QLabel(Tr("Total duration:"), listBox));
    totals->addWidget(m_totalDuration);
    totals->addWidget(new QLabel(Tr("Total size:"), listBox));
    totals->addWidget(m_totalSize);
    lg->addLayout(totals, 6, 0, 1, 2);

    auto* progressBox = new QGroupBox(Tr("Progress"), this);
    auto* pg = new QGridLayout(progressBox);
    pg->addWidget(m_activity, 0, 0, 1, 6);
    pg->addWidget(m_progress, 1, 0, 1, 6);
    pg->addWidget(new QLabel(Tr("Estimated time:"), progressBox), 2, 0);
    pg->addWidget(m_estimated, 2, 1);
    pg->addWidget(new QLabel(Tr("Remaining time:"), progressBox), 2, 2);
    pg->addWidget(m_remaining, 2, 3);
    pg->addWidget(new QLabel(Tr("Progress:"), progressBox), 2, 4);
    pg->addWidget(m_percent, 2, 5);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(target);
    layout->addWidget(content);
    // Only the list box has a stretch factor, so extra height of the dialog goes to the
    // recordings.
    layout->addWidget(listBox, 1);
    layout->addWidget(progressBox);
    layout->addLayout(buttons);
    resize(900, 720);

    // Handlers.
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] { OnModeChanged(); });
    // The handlers are connected before the stored values are put into the controls, so setChecked
    // and addItem further down may already run them.
    connect(m_introCheck, &QCheckBox::toggled, this, [this] { OnIntroToggled(); });
    connect(m_closingCheck, &QCheckBox::toggled, this, [this] { OnClosingToggled(); });
    connect(m_labelCheck, &QCheckBox::toggled, this, [this] { OnLabelToggled(); });
    connect(m_menuCheck, &QCheckBox::toggled, this, [this] { OnMenuToggled(); });
    connect(m_overlayCheck, &QCheckBox::toggled, this, [this] { OnOverlayToggled(); });
    connect(m_folderButton, &QPushButton::clicked, this,
            [this]
            {
                const QString dir = QFileDialog::getExistingDirectory(this, Tr("Folders"), m_folder->text());
                // An empty answer means the choice was cancelled, and the old folder stays. A
                // folder typed into the field reaches m_settings in OnExport.
                if (!dir.isEmpty())
                {
                    m_settings.m_folder = dir.toStdString();
                    m_folder->setText(dir);
                }
            });
    // Changes only the text field; StartExport copies both chapter file names into m_settings.
    const auto chooseAvi = [this](QLineEdit* edit)
    {
        const QString file = QFileDialog::getOpenFileName(this, QString(), edit->text(),
                                                          Tr("AVI Files (*.avi)") + " (*.avi);;" +
                                                              Tr("All Files (*.*)") + " (*)");
        if (!file.isEmpty())
            edit->setText(file);
    };
    connect(m_introButton, &QPushButton::clicked, this, [this, chooseAvi] { chooseAvi(m_introFile); });
    connect(m_closingButton, &QPushButton::clicked, this, [this, chooseAvi] { chooseAvi(m_closingFile); });
    connect(m_menuSettings, &QPushButton::clicked, this,
            [this]
            {
                const QScreen* s = QGuiApplication::primaryScreen();
                CDvdExportMenuDlg dlg(this, m_settings, m_translate,
                                      s ? static_cast<int>(s->logicalDotsPerInchY()) : 96);
                dlg.exec();
            });
    connect(m_overlaySettings, &QPushButton::clicked, this,
            [this]
            {
                // The overlay settings come from the caller; without this hook the button does
                // nothing.
                if (m_hooks.showOverlaySettings)
                    m_hooks.showOverlaySettings(this, m_settings.m_overlay);
            });
    connect(m_listButtons[0], &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_listButtons[1], &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(m_listButtons[2], &QPushButton::clicked, this, [this] { OnMove(-1); });
    connect(m_listButtons[3], &QPushButton::clicked, this, [this] { OnMove(1); });
    connect(m_listButtons[4], &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_listButtons[5], &QPushButton::clicked, this, [this] { OnDeleteAll(); });
    connect(m_list, &QTableView::doubleClicked, this, [this] { OnEdit(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    // Goes through reject like the Escape key, so closing during an export asks first.
    connect(m_closeButton, &QPushButton::clicked, this, [this] { reject(); });

    // OnInitDialog.
    LoadSettings();
    // Without a stored folder the proposal is "dvdfs" in the system's temporary directory; it is
    // not created before OnExport.
    if (m_settings.m_folder.empty())
        m_settings.m_folder = QDir(QDir::tempPath()).filePath("dvdfs").toStdString();
    m_folder->setText(QString::fromStdString(m_settings.m_folder));
    m_introFile->setText(QString::fromStdString(m_settings.m_introFile));
    m_closingFile->setText(QString::fromStdString(m_settings.m_goodbyeFile));
    m_introCheck->setChecked(m_settings.m_createIntro != 0);
    m_closingCheck->setChecked(m_settings.m_createGoodbye != 0);
    m_menuCheck->setChecked(m_settings.m_createMenu != 0);
    m_overlayCheck->setChecked(m_settings.m_overlay.tag != 0);
    ResetProgress();
    // Each entry carries its mode as item data, which CurrentMode reads. Entries can be removed
    // later, so the position in the box does not identify the mode.
    m_mode->addItem(Tr("Write recording to disc"), kWriteRecording);
    m_mode->addItem(Tr("Create DVD file system from recording"), kCreateFileSystem);
    m_mode->addItem(Tr("Write DVD file system to disc"), kWriteFileSystem);
    // Burning and creating files select entry 0, burning alone entry 2 and anything else entry 1.
    // StartExport writes the two flags back from the mode.
    const int mode = (m_settings.m_burn && m_settings.m_createFiles) ? 0 : m_settings.m_burn ? 2 : 1;
    // The image file is always a destination; the drives come in front of
    // it once the scan is done.
    m_destination->addItem(Tr("ISO image file"));
    m_destination->setCurrentIndex(0);
    m_mode->setCurrentIndex(mode);
    // Set before the scan starts and cleared in OnDrivesListed, so that the UpdateControls call
    // below already sees the scan under way.
    m_burnerCheck = true;
    // Listing drives may take long, so a probe engine of its own does it off the GUI thread; the
    // second function passes the answer to the dialog.
    RunOffGui<DriveList>(
        this,
        []
        {
            DriveList list;
            DVDExport probe;
            list.listed = probe.ListBurners(list.names);
            return list;
        },
        [this](const DriveList& list) { OnDrivesListed(list.listed, list.names); });
    UpdateControls();
    // A stored label switches the check box on. Without one the field proposes today's label but
    // stays off, and StartExport then passes an empty label.
    if (!m_settings.m_burnLabel.empty())
    {
        m_label->setText(QString::fromStdString(m_settings.m_burnLabel));
        m_labelCheck->setChecked(true);
        m_label->setEnabled(true);
    }
    else
    {
        m_label->setText(TodayLabel());
        m_labelCheck->setChecked(false);
        m_label->setEnabled(false);
    }
    (m_settings.m_resolution == 1 ? m_pal : m_settings.m_resolution == 2 ? m_ntsc : m_auto)->setChecked(true);
    // The handlers are called outright because Qt sends no toggled signal when setChecked leaves
    // the state as it was; a box that stays unchecked would otherwise never set its dependent
    // controls.
    OnModeChanged();
    OnIntroToggled();
    OnClosingToggled();
    OnOverlayToggled();
    OnMenuToggled();
    // Selects no row, but fills the table and the totals from the settings just loaded.
    ListChanged(-1);
}

CDvdExportDlg::~CDvdExportDlg()
{
    // Waits for the engine to stop, because the engine holds this dialog as its listener and would
    // otherwise call into a destroyed object.
    StopExport(true);
}

QString CDvdExportDlg::TodayLabel()
{
    const QDate d = QDate::currentDate();
    return QString::asprintf("[%.4d_%.2d_%.2d]", d.year(), d.month(), d.day());
}

int CDvdExportDlg::CurrentMode() const
{
    // Without a current entry the data is an invalid QVariant, and toInt gives 0.
    return m_mode->currentData().toInt();
}

// All questions and notices of the dialog's own code come through here, so the message hook can
// answer them without a box. The hook has to return a QMessageBox button value, since callers
// compare with those.
int CDvdExportDlg::Message(int icon, const QString& text, int buttons)
{
    if (m_hooks.message)
        return m_hooks.message(this, icon, text, buttons);
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), Tr("DVD Export"), text,
                    static_cast<QMessageBox::StandardButtons>(buttons), this);
    return box.exec();
}

bool CDvdExportDlg::LoadSettings()
{
    // Without a settings database the values given to the constructor stay in force.
    if (!m_db)
        return false;
    CDBRecord record(m_db);
    LoadDvdExportSettings(record, m_settings);
    return true;
}

// HandleProgress calls this once an export has ended without errors or a cancel.
void CDvdExportDlg::SaveSettings()
{
    if (!m_db)
        return;
    CDBRecord record(m_db);
    SaveDvdExportSettings(record, m_settings);
}

// Sets what can be used in the chosen mode. It also runs when an export starts or ends, so each
// enabling takes the exporting state into account.
void CDvdExportDlg::OnModeChanged()
{
    const int mode = CurrentMode();
    const bool exporting = IsExporting();
    if (mode == kWriteRecording || mode == kCreateFileSystem)
    {
        // The destination matters only for burning; creating just the file system leaves it
        // disabled.
        m_destination->setEnabled(mode == kWriteRecording && !exporting);
        m_introCheck->setEnabled(!exporting);
    }
    else
    {
        // An existing file system is written as it is, so no chapters can be added. Unchecking the
        // boxes also clears the matching flags in m_settings.
        m_destination->setEnabled(!exporting);
        m_introCheck->setChecked(false);
        m_closingCheck->setChecked(false);
        m_introCheck->setEnabled(false);
    }
    const bool standards = mode != kWriteFileSystem && !exporting;
    m_closingCheck->setEnabled(standards);
    for (QRadioButton* r : {m_pal, m_ntsc, m_auto})
        r->setEnabled(standards);
    // Called last, because both handlers look at whether their check box is enabled, which was
    // decided just above.
    OnIntroToggled();
    OnClosingToggled();
}

void CDvdExportDlg::OnIntroToggled()
{
    m_settings.m_createIntro = m_introCheck->isChecked();
    // Both conditions count: a checked box that the mode or a running export has disabled must not
    // leave its file field open.
    const bool on = m_introCheck->isChecked() && m_introCheck->isEnabled();
    m_introFile->setEnabled(on);
    m_introButton->setEnabled(on);
}

void CDvdExportDlg::OnClosingToggled()
{
    m_settings.m_createGoodbye = m_closingCheck->isChecked();
    const bool on = m_closingCheck->isChecked() && m_closingCheck->isEnabled();
    m_closingFile->setEnabled(on);
    m_closingButton->setEnabled(on);
}

// Unchecking replaces a typed label with today's; checking again does not bring the typed one
// back.
void CDvdExportDlg::OnLabelToggled()
{
    const bool on = m_labelCheck->isChecked();
    m_label->setEnabled(on && !IsExporting());
    if (!on)
        m_label->setText(TodayLabel());
}

// Changes only the settings button; the choice itself is read from the check box in StartExport.
void CDvdExportDlg::OnMenuToggled()
{
    m_menuSettings->setEnabled(m_menuCheck->isChecked() && !IsExporting());
}

void CDvdExportDlg::OnOverlayToggled()
{
    // The constructor treats any tag other than 0 as switched on, and StartExport writes the same
    // two values.
    m_settings.m_overlay.tag = m_overlayCheck->isChecked() ? 7 : 0;
    m_overlaySettings->setEnabled(m_overlayCheck->isChecked() && !IsExporting());
}

void CDvdExportDlg::OnDrivesListed(bool listed, const std::vector<std::string>& names)
{
    m_burnerCheck = false;
    if (listed)
    {
        int at = 0;
        // The image file already has its entry, so the same name from the engine is skipped.
        // Counting up the insert position keeps the engine's order in front of it: two drives take
        // positions 0 and 1, the image file 2. The position chosen here is later handed to the
        // engine as the burner index.
        for (const std::string& name : names)
            if (name != "ISO image file")
                m_destination->insertItem(at++, QString::fromStdString(name));
        m_destination->setCurrentIndex(0);
    }
    else
    {
        m_destination->setEnabled(false);
        m_mode->removeItem(0);
        m_mode->removeItem(0);
        m_mode->setCurrentIndex(0);
    }
    UpdateControls();
}

// Queues a recording instead of adding it directly, so it enters the list only after its check.
// The row is left unset; only OnEdit gives one, which is how ApplyChecked tells an edit from a new
// entry.
void CDvdExportDlg::AddFileChecked(const std::string& path, const std::string& password, int64_t start,
                                   int64_t end)
{
    PendingCheck check;
    check.path = path;
    check.password = password;
    check.start = start;
    check.end = end;
    QueueCheck(std::move(check));
}

void CDvdExportDlg::QueueCheck(PendingCheck check)
{
    m_checks.push_back(std::move(check));
    UpdateControls();
    // Returns at once while another check is running; the new entry is then taken up when that one
    // is done.
    NextCheck();
}

void CDvdExportDlg::NextCheck()
{
    // One check at a time: the answer carries no name and is applied to the front of the queue, so
    // the front must not change while a read is running.
    if (m_checking || m_checks.empty())
        return;
    PendingCheck& check = m_checks.front();
    if (QFileInfo(QString::fromStdString(check.path)).suffix().compare("avi", Qt::CaseInsensitive) == 0)
    {
        // An AVI file is taken whole, unread.
        check.start = 0;
        check.end = -1;
        ApplyChecked(check);
        m_checks.pop_front();
        UpdateControls();
        // Takes the next entry straight away, since no worker answer will come for an AVI file to
        // continue the queue.
        NextCheck();
        return;
    }
    m_checking = true;
    UpdateControls();
    // Path, password and hook are copied into the worker's function, so it does not touch the
    // queue, which belongs to the GUI thread.
    RunOffGui<InfoAnswer>(
        this,
        [path = check.path, password = check.password, read = m_hooks.readRecordingInfo]
        {
            InfoAnswer answer;
            if (read)
                answer.result = read(path, password, answer.info);
            else
            {
                // Used when the caller gave no reader hook; this engine is separate from the one
                // that exports.
                DVDExport engine;
                answer.result = engine.ReadRecordingInfo(path, password, answer.info);
            }
            return answer;
        },
        [this](const InfoAnswer& answer)
        {
            // Cleared before OnChecked, which calls NextCheck; with the flag still set, that call
            // would return and the queue would stand still.
            m_checking = false;
            OnChecked(answer);
        });
}

// Decides what becomes of the front entry: ask for a password and read again, drop the queue, or
// fit the range and apply it.
void CDvdExportDlg::OnChecked(const InfoAnswer& answer)
{
    if (m_checks.empty())
        return;
    PendingCheck& check = m_checks.front();
    // With a new password the entry stays at the front and is read again, so the question returns
    // until a password fits or the operator gives up. Giving up drops the whole queue, not only
    // this entry.
    if (answer.result == E_ACCESSDENIED)
    {
        std::string entered;
        if (m_hooks.askPassword &&
            m_hooks.askPassword(this, QFileInfo(QString::fromStdString(check.path)).fileName().toStdString(),
                                entered))
        {
            WipeString(check.password);
            check.password = std::move(entered);
            NextCheck();
            return;
        }
        ClearChecks();
    }
    else if (answer.result < 0)
    {
        // The queue is emptied before the message, because the message box runs its own event loop
        // and the dialog must be in a settled state by then.
        ClearChecks();
        UpdateControls();
        Message(QMessageBox::Critical, Tr("Cannot open file"), QMessageBox::Ok);
        return;
    }
    else
    {
        // Fits the wanted range into the recording. For a recording from 100 to 500, a request of
        // 0 to -1 becomes 100 to 500, and 200 to 900 becomes 200 to 500.
        if (check.start < answer.info.m_startTime)
            check.start = answer.info.m_startTime;
        if (check.end > answer.info.m_endTime || check.end <= 0)
            check.end = answer.info.m_endTime;
        ApplyChecked(check);
        // Only after ApplyChecked, which copies the password into the list entry; wiped earlier,
        // the entry would get an unusable one.
        WipeString(check.password);
        m_checks.pop_front();
    }
    UpdateControls();
    NextCheck();
}

// Hands each waiting password to WipeString before the entries go.
void CDvdExportDlg::ClearChecks()
{
    for (PendingCheck& check : m_checks)
        WipeString(check.password);
    m_checks.clear();
}

void CDvdExportDlg::ApplyChecked(const PendingCheck& check)
{
    // A negative row marks a new recording, which is appended; otherwise the entry at that row is
    // changed in place.
    if (check.row < 0)
    {
        AddFile(check.path, check.password, check.start, check.end);
        return;
    }
    if (check.row >= static_cast<int>(m_settings.m_files.size()))
        return;
    DvdExportFileEntry& e = m_settings.m_files[static_cast<size_t>(check.row)];
    // The old length has to be taken before the times are overwritten. The total then moves by the
    // difference: from 600 to 400 it drops by 200.
    const int64_t before = e.m_end > 0 ? e.m_end - e.m_start : 0;
    e.m_description = check.description;
    e.m_start = check.start;
    e.m_end = check.end;
    e.m_password = check.password;
    m_settings.m_totalDuration += (check.end > 0 ? check.end - check.start : 0) - before;
    ListChanged(check.row);
}

// Appends without any check of its own. An end of 0 or below adds nothing to the total, matching
// how the model and OnDelete count such an entry.
bool CDvdExportDlg::AddFile(const std::string& path, const std::string& password, int64_t start, int64_t end)
{
    DvdExportFileEntry e;
    e.m_path = path;
    e.m_password = password;
    e.m_start = start;
    e.m_end = end;
    m_settings.m_files.push_back(e);
    if (end > 0)
        m_settings.m_totalDuration += end - start;
    ListChanged(static_cast<int>(m_settings.m_files.size()) - 1);
    return true;
}

// Has to follow each change of the entries or the total. The row is selected after the reset,
// which clears the selection; -1 or a row past the end selects nothing.
void CDvdExportDlg::ListChanged(int select)
{
    m_model->Reset();
    if (select >= 0 && select < static_cast<int>(m_settings.m_files.size()))
    {
        m_list->selectRow(select);
        m_list->setFocus();
    }
    m_totalDuration->setText(QString::fromStdString(FormatDuration(m_settings.m_totalDuration, true, false)));
    m_totalSize->setText(
        QString::fromStdString(FormatDvdSize(m_settings.m_totalDuration, m_settings.m_bitRate)));
}

// Passes 0 and -1 for the whole recording, which OnChecked replaces with the real times. The
// password starts empty and is asked for only when the reader denies access.
void CDvdExportDlg::OnAdd()
{
    QStringList files;
    if (m_hooks.chooseRecordings)
        files = m_hooks.chooseRecordings(this);
    else
        files = QFileDialog::getOpenFileNames(this, QString(), QString(),
                                              Tr("Recordings (*.mkv,*.rec)") + " (*.mkv *.rec);;" +
                                                  Tr("All Files (*.*)") + " (*)");
    for (const QString& f : files)
        AddFileChecked(f.toStdString(), std::string(), 0, -1);
}

void CDvdExportDlg::OnEdit()
{
    // A waiting check may hold a row number, so edits, moves and deletions are refused until it is
    // done; otherwise its result could land on another entry.
    if (IsChecking())
        return;
    // Without a current row the index is invalid and gives -1.
    const int row = m_list->currentIndex().row();
    if (row < 0 || row >= static_cast<int>(m_settings.m_files.size()))
        return;
    DvdExportFileEntry& e = m_settings.m_files[static_cast<size_t>(row)];
    CDvdExportFileDlg dlg(this, QString::fromStdString(e.m_description), e.m_start, e.m_end, m_translate);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The entry itself is not touched yet. The new values go through the queue, so the times are
    // fitted to the recording before ApplyChecked stores them.
    PendingCheck check;
    check.path = e.m_path;
    check.password = e.m_password;
    check.description = dlg.Description().toStdString();
    check.start = dlg.Start();
    check.end = dlg.End();
    check.row = row;
    QueueCheck(std::move(check));
}

// Swaps the current entry with its neighbour: -1 moves it up, 1 down. The total does not depend on
// the order and stays.
void CDvdExportDlg::OnMove(int delta)
{
    if (IsChecking())
        return;
    const int row = m_list->currentIndex().row();
    const int other = row + delta;
    // The row needs its own test: with no selection, row -1 and delta 1 would give 0 as a valid
    // looking neighbour.
    if (row < 0 || other < 0 || other >= static_cast<int>(m_settings.m_files.size()))
        return;
    std::swap(m_settings.m_files[static_cast<size_t>(row)], m_settings.m_files[static_cast<size_t>(other)]);
    ListChanged(other);
}

void CDvdExportDlg::OnDelete()
{
    if (IsChecking())
        return;
    const int row = m_list->currentIndex().row();
    if (row < 0 || row >= static_cast<int>(m_settings.m_files.size()))
        return;
    const DvdExportFileEntry& e = m_settings.m_files[static_cast<size_t>(row)];
    // Subtracted before the erase, which invalidates the reference to the entry.
    m_settings.m_totalDuration -= e.m_end > 0 ? e.m_end - e.m_start : 0;
    m_settings.m_files.erase(m_settings.m_files.begin() + row);
    // Selects the entry that moved up into the gap, or the new last one. Deleting row 2 of three
    // gives min(2, 1) = 1; deleting the only entry gives -1, so nothing is selected.
    ListChanged(std::min(row, static_cast<int>(m_settings.m_files.size()) - 1));
}

void CDvdExportDlg::OnDeleteAll()
{
    if (IsChecking())
        return;
    m_settings.m_files.clear();
    m_settings.m_totalDuration = 0;
    ListChanged(-1);
}

// Clears the display and restarts the clock for the time estimate. With a shown estimate of 0, the
// next estimate above 0 is displayed at once.
void CDvdExportDlg::ResetProgress()
{
    m_remaining->clear();
    m_estimated->clear();
    m_percent->clear();
    m_activity->clear();
    m_progress->setValue(0);
    m_timingStart = QDateTime::currentMSecsSinceEpoch();
    m_shownEstimate = 0;
    m_estimateShownAt = 0;
}

// Switches the controls between editing and exporting. StartExport creates m_engine before passing
// true, and it is dropped before false is passed, so the handlers called here find the matching
// state.
void CDvdExportDlg::SetExportingState(bool exporting)
{
    const bool on = !exporting;
    for (QWidget* w : std::initializer_list<QWidget*>{m_folder, m_folderButton, m_mode, m_labelCheck,
                                                      m_menuCheck, m_overlayCheck})
        w->setEnabled(on);
    // The list and "Export" also wait for a check under way.
    const bool listOn = on && !IsChecking();
    m_exportButton->setEnabled(listOn);
    for (QPushButton* b : m_listButtons)
        b->setEnabled(listOn);
    // The controls that follow a check box or the mode.
    OnModeChanged();
    OnLabelToggled();
    OnMenuToggled();
    OnOverlayToggled();
    if (exporting)
    {
        // Comes last, since the handlers above may have enabled some of these again according to
        // mode and check boxes.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 m_destination, m_introCheck, m_introFile, m_introButton, m_closingCheck, m_closingFile,
                 m_closingButton, m_label, m_menuSettings, m_overlaySettings, m_pal, m_ntsc, m_auto})
            w->setEnabled(false);
    }
}

void CDvdExportDlg::OnExport()
{
    // An export needs final entries and a finished drive scan, so it does not start during either.
    if (IsExporting() || IsChecking())
        return;
    const QString folder = m_folder->text();
    // The folders made here go again when no disc comes of the export
    // (only while empty): a cancel leaves nothing behind.
    m_madeFolders.clear();
    // Walks up from the target to the first folder that exists. With /a present and /a/b/c wanted,
    // the list becomes /a/b/c, /a/b: deepest first, the order RemoveMadeFolders needs. It has to
    // run before mkpath, after which all of them exist.
    for (QString f = QDir::cleanPath(QDir(folder).absolutePath()); !QFileInfo::exists(f);
         f = QFileInfo(f).path())
    {
        m_madeFolders.push_back(f);
        // A root is its own parent, so the walk must stop there or it would not end.
        if (QFileInfo(f).path() == f)
            break;
    }
    if (!QDir().mkpath(folder))
    {
        Message(QMessageBox::Critical,
                Tr("Cannot create DVD filesystem folder.") + "\n\r" +
                    QString::fromLocal8Bit(std::strerror(errno)),
                QMessageBox::Ok);
        return;
    }
    m_settings.m_folder = folder.toStdString();
    const int mode = CurrentMode();
    if (mode != kWriteFileSystem && m_settings.m_files.empty())
    {
        // Nothing to author: say so instead of reporting success.
        RemoveMadeFolders();
        Message(QMessageBox::Warning, Tr("There are no recordings to export."), QMessageBox::Ok);
        return;
    }
    // Writing an existing file system needs this folder, so only the other modes ask. When
    // VIDEO_TS is there, the folder existed before, and a No has no made folders to remove.
    if (mode != kWriteFileSystem && QDir(folder).exists("VIDEO_TS") &&
        Message(QMessageBox::Question, Tr("Choosen folder contains DVD video (VIDEO_TS). Overwrite it?"),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Remembered now, so that the export uses the drive that was checked even if the selection
    // changes meanwhile.
    const int burnerIndex = m_destination->currentIndex();
    // Without burning there is no drive or disc to check.
    if (mode == kCreateFileSystem)
    {
        StartExport(mode, burnerIndex);
        return;
    }
    // The drive and its disc are checked off the GUI thread.
    m_burnerCheck = true;
    UpdateControls();
    RunOffGui<DiscCheck>(
        this,
        [index = burnerIndex]
        {
            DiscCheck check;
            DVDExport probe;
            check.ready = probe.CheckBurner(index, check.freeBytes);
            // Read here because the probe, and its error text with it, ends with this function.
            if (!check.ready)
                check.error = probe.GetErrorText();
            return check;
        },
        [this, mode, burnerIndex](const DiscCheck& check)
        {
            m_burnerCheck = false;
            UpdateControls();
            if (!check.ready)
            {
                Message(QMessageBox::Warning, Tr("Buring device not ready :") + QString::fromStdString(check.error),
                        QMessageBox::Ok);
                return;
            }
            // With times in 100 ns and a bit rate in bits per second, 80000000 is 10000000 units a
            // second times 8 bits a byte; 11 / 10 adds a tenth as reserve. 600 seconds (6000000000
            // units) at 8000000 bits per second give 600000000 bytes, 660000000 with the reserve.
            // The product is formed in double, as long lists could overflow 64 bits.
            const int64_t estimate = static_cast<int64_t>(static_cast<double>(m_settings.m_totalDuration) *
                                                          m_settings.m_bitRate / 80000000.0 * 11 / 10);
            // The estimate comes from the list, which has no bearing on a file system that already
            // exists, so only this mode compares it with the free space.
            if (mode == kWriteRecording && estimate > check.freeBytes &&
                Message(QMessageBox::Question,
                        Tr("Disc has too small capacity for estimated video size. Continue ?"),
                        QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
                return;
            StartExport(mode, burnerIndex);
        });
}

// Starts the export the operator asked for with `mode` on the drive
// `burnerIndex` (the one that was checked).
void CDvdExportDlg::StartExport(int mode, int burnerIndex)
{
    if (IsExporting())
        return;
    // Each export gets a new engine, created before SetExportingState, whose handlers ask whether
    // an export is running.
    m_engine = std::make_unique<DVDExport>();
    m_cancelPending = false;
    SetExportingState(true);
    m_closeButton->setText(Tr("Cancel"));
    {
        // Puts the shared progress back before the engine can report. m_changed is set so that the
        // first report fills in the activity text.
        std::scoped_lock lock(m_progressLock);
        m_changed = true;
        m_phase = 0;
        m_index = -1;
        m_overall = m_item = 0;
    }
    ResetProgress();
    // The controls are read into m_settings only now, before Prepare, so that the engine gets what
    // the operator sees.
    m_settings.m_burn = mode != kCreateFileSystem;
    m_settings.m_burnerIndex = burnerIndex;
    m_settings.m_burnLabel = m_labelCheck->isChecked() ? m_label->text().toStdString() : std::string();
    m_settings.m_createFiles = mode != kWriteFileSystem;
    m_settings.m_createMenu = m_menuCheck->isChecked();
    m_settings.m_createIntro = m_introCheck->isChecked();
    m_settings.m_createGoodbye = m_closingCheck->isChecked();
    m_settings.m_introFile = m_introFile->text().toStdString();
    m_settings.m_goodbyeFile = m_closingFile->text().toStdString();
    m_settings.m_overlay.tag = m_overlayCheck->isChecked() ? 7 : 0;
    m_settings.m_resolution = m_pal->isChecked() ? 1 : m_ntsc->isChecked() ? 2 : 0;
    if (!m_engine->Prepare(m_settings))
    {
        // The text has to be copied before the engine that holds it is dropped.
        const QString text = QString::fromStdString(m_engine->GetErrorText());
        m_engine.reset();
        SetExportingState(false);
        m_closeButton->setText(Tr("Close"));
        Message(QMessageBox::Critical, Tr("Export process failed.") + "\n" + text, QMessageBox::Ok);
        return;
    }
    // Set before Start, so that no early report is missed.
    m_engine->SetListener(this);
    if (!m_engine->Start())
    {
        m_engine.reset();
        SetExportingState(false);
        m_closeButton->setText(Tr("Close"));
    }
}

// Only raises a flag and posts HandleProgress, which then restarts the clock, so that burning gets
// a time estimate of its own.
void CDvdExportDlg::OnBurnStart()
{
    {
        std::scoped_lock lock(m_progressLock);
        m_resetPending = true;
    }
    QPointer<CDvdExportDlg> self(this);
    QMetaObject::invokeMethod(
        this,
        [self]
        {
            if (self)
                self->HandleProgress();
        },
        Qt::QueuedConnection);
}

// Stores the latest report and posts HandleProgress to the GUI thread. Reports may overtake the
// display; older values are then simply replaced.
void CDvdExportDlg::OnProgress(int phase, int index, double overall, double item)
{
    {
        std::scoped_lock lock(m_progressLock);
        // Only ever set here and cleared in HandleProgress, so a change of phase or index is not
        // lost when further reports come in before the display catches up.
        if (phase != m_phase || index != m_index)
            m_changed = true;
        m_phase = phase;
        m_index = index;
        m_overall = overall;
        m_item = item;
    }
    QPointer<CDvdExportDlg> self(this);
    QMetaObject::invokeMethod(
        this,
        [self]
        {
            if (self)
                self->HandleProgress();
        },
        Qt::QueuedConnection);
}

void CDvdExportDlg::HandleProgress()
{
    int phase, index;
    double overall;
    bool changed, reset;
    {
        // Copies and clears everything in one go. The lock is released before the widgets and
        // message boxes below, so the engine's callbacks do not wait for the operator.
        std::scoped_lock lock(m_progressLock);
        phase = m_phase;
        index = m_index;
        overall = m_overall;
        changed = m_changed;
        m_changed = false;
        reset = m_resetPending;
        m_resetPending = false;
    }
    // Calls posted before the end can still arrive after the engine was dropped; they have nothing
    // to show.
    if (!m_engine)
        return;
    if (reset)
        ResetProgress();
    if (phase == 3)
    {
        // The operator is being asked whether to cancel: the outcome is
        // told once the question is answered.
        if (m_asking)
        {
            m_finishedWhileAsking = true;
            return;
        }
        // Cancel state and messages are taken before the flag is cleared and the engine goes.
        // Stop(true) waits for the engine's work to end before it is destroyed.
        const bool cancelled = m_cancelPending;
        const std::vector<ExportMessage> errors = m_engine->GetErrorMessages();
        m_engine->Stop(true);
        m_engine.reset();
        // Takes back the wait cursor that reject set; override cursors stack, so each set needs
        // one restore.
        if (cancelled)
            QApplication::restoreOverrideCursor();
        m_cancelPending = false;
        if (cancelled || !errors.empty())
            RemoveMadeFolders();
        m_madeFolders.clear();
        // The dialog is made usable again before any of the messages below, because their boxes
        // run an event loop of their own.
        SetExportingState(false);
        m_closeButton->setEnabled(true);
        m_closeButton->setText(Tr("Close"));
        if (cancelled)
            Message(QMessageBox::Information, Tr("Exporting stopped."), QMessageBox::Ok);
        else if (errors.empty())
        {
            m_activity->setText(Tr("Finishing"));
            // Written outright, since the last progress report need not have reached the full
            // value.
            m_progress->setValue(kProgressRange);
            m_percent->setText("100.00%");
            SaveSettings();
            Message(QMessageBox::Information, Tr("Export process succeeded."), QMessageBox::Ok);
        }
        else
        {
            QString text;
            for (const ExportMessage& m : errors)
            {
                // Translated with the placeholder still in it, as the translation is looked up by
                // the whole text; the argument goes in afterwards.
                QString line = Tr(m.m_text.c_str());
                line.replace("%s", QString::fromStdString(m.m_argument));
                text += (text.isEmpty() ? "" : "\r\n") + line;
            }
            Message(QMessageBox::Critical, Tr("Export process failed.") + "\n" + text, QMessageBox::Ok);
        }
        return;
    }
    if (phase != 1 && phase != 2)
        return;
    if (changed)
    {
        if (phase == 1)
        {
            // The index counts the intro, then the recordings, then the closing chapter. With an
            // intro and three recordings, 0 is the intro, 1 to 3 are entries 0 to 2, and 4 is the
            // closing chapter, as 4 - 1 reaches 3.
            const int intro = m_settings.m_createIntro ? 1 : 0;
            const int files = static_cast<int>(m_settings.m_files.size());
            QString name;
            if (intro && index == 0)
                name = m_introFile->text();
            else if (index - intro >= files)
                name = m_closingFile->text();
            else
                name = QString::fromStdString(m_settings.m_files[static_cast<size_t>(index - intro)].m_path);
            m_activity->setText(Tr("Transcoding :") + QFileInfo(name).fileName());
            // The chapters have no row in the list, so the selection is cleared for them.
            if ((intro && index == 0) || index - intro >= files)
                m_list->clearSelection();
            else
                m_list->selectRow(index - intro);
        }
        else
            m_activity->setText(Tr("Burning"));
    }
    // Keeps the percentage and the bar at their full value should the engine report more than 1.
    const double f = std::min(1.0, overall);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const double elapsed = (now - m_timingStart) / 1000.0;
    if (f > 0)
    {
        // Assumes an even pace: 120 seconds at 0.25 give 480 in total and 360 remaining. Fractions
        // of 0 are left out to avoid the division.
        const double estimate = elapsed / f;
        // Keeps the display steady: a new estimate is shown only after 30 seconds or when it is
        // off by more than a tenth. With 480 shown, 500 waits while 530 replaces it, as 50 is more
        // than 48.
        if (now - m_estimateShownAt > 30000 || std::abs(estimate - m_shownEstimate) > m_shownEstimate / 10)
        {
            m_shownEstimate = estimate;
            m_estimateShownAt = now;
        }
        m_estimated->setText(Seconds(m_shownEstimate));
        // Once the elapsed time passes the shown estimate, 0 is displayed instead of a negative
        // time.
        m_remaining->setText(Seconds(m_shownEstimate > elapsed ? m_shownEstimate - elapsed : 0));
    }
    m_percent->setText(QString::asprintf("%.2f%%", f * 100));
    m_progress->setValue(static_cast<int>(f * kProgressRange));
}

void CDvdExportDlg::RemoveMadeFolders()
{
    // Goes from the deepest folder up, since rmdir removes only empty folders and a parent is
    // empty only after its child is gone. A folder with content stays.
    for (const QString& f : m_madeFolders)
        QDir().rmdir(f);
    m_madeFolders.clear();
}

// Without a running export this does nothing; wait tells the engine whether to return only after
// its work has ended.
void CDvdExportDlg::StopExport(bool wait)
{
    if (m_engine)
        m_engine->Stop(wait);
}

void CDvdExportDlg::PauseExport(bool on)
{
    if (m_engine)
        m_engine->Pause(on);
}

bool CDvdExportDlg::IsExportHeld() const
{
    return m_engine && m_engine->IsHeld();
}

// Asks before it cancels a running export; otherwise it only hides the dialog. Further calls are
// ignored while the question is open or a cancel is under way.
void CDvdExportDlg::reject()
{
    if (m_cancelPending || m_asking)
        return;
    if (IsExporting())
    {
        // The export waits for the answer rather than go on behind it.
        m_engine->Pause(true);
        // Set before the question, because its box keeps delivering posted calls: HandleProgress
        // sees the flag and puts off the end of the export.
        m_asking = true;
        const int answer = Message(QMessageBox::Question, Tr("Are you sure you want to cancel DVD export?"),
                                   QMessageBox::Yes | QMessageBox::No);
        m_asking = false;
        if (m_finishedWhileAsking)
        {
            // It ended before the answer (a burn is not held): nothing is
            // left to cancel, and the operator learns how it ended.
            m_finishedWhileAsking = false;
            // The stored phase is still 3 and m_asking is now false, so this call goes through the
            // ending that was put off.
            HandleProgress();
            return;
        }
        if (!IsExporting())
            return;
        if (answer != QMessageBox::Yes)
        {
            m_engine->Pause(false);
            return;
        }
        // Set before Stop, so that the ending in HandleProgress reports a stopped export rather
        // than a result.
        m_cancelPending = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Does not wait, so the dialog keeps reacting; the engine's report of phase 3 completes
        // the cancel. The button stays disabled until then.
        m_engine->Stop(false);
        m_closeButton->setEnabled(false);
        return;
    }
    // Hides instead of calling QDialog::reject, so the dialog keeps its list and settings and can
    // be shown again.
    hide();
}
