/*
 * Two modal-style forms for the DVD export: one edits the look and titles of the chapter menu, the
 * other the time range and description of one recording. Both fill their widgets in the
 * constructor, let the operator change them freely, and take the values over only in accept(), so
 * Cancel leaves the earlier values alone. The menu form keeps the font in working fields beside
 * its read-only text. The recording form converts between 64-bit file times and local date and
 * time fields, where a start of 0 and an end of -1 stand for an unset limit.
 */
#include "export/ui/CDvdExportSubDlgs.h"

#include "export/DvdExportHelpers.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace
{
// File times count 100 ns ticks from 1601 in UTC; this is the tick count at 1970-01-01, where Unix
// seconds begin.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

// The parent owns the button. The caller still has to connect its click.
QPushButton* Browse(QWidget* parent, const char* id)
{
    auto* b = new QPushButton("...", parent);
    b->setObjectName(id);
    b->setFixedWidth(32);
    return b;
}
} // namespace

CDvdExportMenuDlg::CDvdExportMenuDlg(QWidget* parent, DvdExportSettings& settings, Translate translate,
                                     int dpi)
    : QDialog(parent), m_settings(settings), m_translate(std::move(translate)), m_dpi(dpi)
{
    setWindowTitle(Tr("Dialog"));
    setObjectName("CDvdExportMenuDlg");
    // Font choices collect in these working fields, because the font line edit shows only face and
    // point size and could not give back the weight or the exact pixel height.
    m_face = QString::fromStdString(settings.m_menuFontName);
    m_height = settings.m_menuFontHeight;
    m_weight = settings.m_menuFontWeight;
    auto* grid = new QGridLayout;
    m_font = new QLineEdit(this);
    m_font->setObjectName("c1026");
    m_font->setReadOnly(true);
    auto* fontButton = Browse(this, "c1027");
    m_background = new QLineEdit(QString::fromStdString(settings.m_backgroundFile), this);
    m_background->setObjectName("c1035");
    auto* backgroundButton = Browse(this, "c1015");
    m_introTitle = new QLineEdit(QString::fromStdString(settings.m_introTitle), this);
    m_introTitle->setObjectName("c1028");
    m_closingTitle = new QLineEdit(QString::fromStdString(settings.m_goodbyeTitle), this);
    m_closingTitle->setObjectName("c1029");
    grid->addWidget(new QLabel(Tr("Menu font:"), this), 0, 0);
    grid->addWidget(m_font, 0, 1);
    grid->addWidget(fontButton, 0, 2);
    grid->addWidget(new QLabel(Tr("Background image:"), this), 1, 0);
    grid->addWidget(m_background, 1, 1);
    grid->addWidget(backgroundButton, 1, 2);
    grid->addWidget(new QLabel(Tr("Copyright title:"), this), 2, 0);
    grid->addWidget(m_introTitle, 2, 1, 1, 2);
    grid->addWidget(new QLabel(Tr("Closing title:"), this), 3, 0);
    grid->addWidget(m_closingTitle, 3, 1, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    // The grid was made without a parent; adding it here hands it and the placing of its widgets
    // to the dialog's layout.
    layout->addLayout(grid);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(fontButton, &QPushButton::clicked, this, [this] { ChooseFont(); });
    connect(backgroundButton, &QPushButton::clicked, this, [this] { ChooseBackground(); });
    // FontText() reads the face, the height and the dpi, so this has to follow their assignment.
    m_font->setText(FontText());
    setMinimumWidth(420);
}

QString CDvdExportMenuDlg::FontText() const
{
    return QString("%1 %2").arg(m_face).arg(PixelsToPoints(m_height, m_dpi));
}

// Changes the working font and its shown text together; the settings keep the old font until
// accept(). A face name is cut to 31 characters here.
void CDvdExportMenuDlg::SetWorkingFont(const QString& face, int heightPixels, int weight)
{
    m_face = face.left(31);
    m_height = heightPixels;
    m_weight = weight;
    m_font->setText(FontText());
}

void CDvdExportMenuDlg::ChooseFont()
{
    QFont initial(m_face);
    // The stored height may be negative or 0, while Qt needs a pixel size above 0: -16 becomes 16,
    // and 0 becomes 1.
    initial.setPixelSize(std::max(1, std::abs(m_height)));
    bool ok = false;
    const QFont chosen =
        QFontDialog::getFont(&ok, initial, this, Tr("Menu font"), QFontDialog::ScalableFonts);
    if (!ok)
        return;
    // Qt reports a pixel size of -1 for a font set in points, so the height is then worked out
    // from the dpi and rounded: 12 pt at 96 dpi gives 12 * 96 / 72 + 0.5 = 16.5, cut to 16.
    const int pixels = chosen.pixelSize() > 0 ? chosen.pixelSize()
                                              : static_cast<int>(chosen.pointSizeF() * m_dpi / 72.0 + 0.5);
    SetWorkingFont(chosen.family(), pixels, chosen.weight());
}

void CDvdExportMenuDlg::ChooseBackground()
{
    // Qt takes the patterns from the last parentheses of each filter, so the translated label may
    // hold its own, comma-separated list without affecting the match.
    const QString file = QFileDialog::getOpenFileName(
        this, QString(), m_background->text(),
        Tr("Images (*.bmp,*.jpg,*.gif)") + " (*.bmp *.jpg *.gif);;" + Tr("All Files (*.*)") + " (*)");
    // Cancelling returns an empty name, which must not wipe the present background.
    if (!file.isEmpty())
        m_background->setText(file);
}

void CDvdExportMenuDlg::accept()
{
    m_settings.m_menuFontName = m_face.toStdString();
    m_settings.m_menuFontHeight = m_height;
    m_settings.m_menuFontWeight = m_weight;
    m_settings.m_backgroundFile = m_background->text().toStdString();
    m_settings.m_introTitle = m_introTitle->text().toStdString();
    m_settings.m_goodbyeTitle = m_closingTitle->text().toStdString();
    // The kind is derived from the settings, so it is computed after the new values are in them.
    m_settings.m_backgroundKind = BackgroundKindFor(m_settings);
    QDialog::accept();
}

// Whole seconds only; the fraction is dropped. 116444736015000000 lies 15000000 ticks after the
// epoch and gives second 1.
QDateTime FileTimeToLocal(int64_t fileTime)
{
    const int64_t seconds = (fileTime - kUnixEpochAsFileTime) / kTicksPerSecond;
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
}

// The inverse of FileTimeToLocal() to the second: Unix second 1 becomes 116444736010000000.
// Milliseconds in the time are left out.
int64_t LocalToFileTime(const QDate& date, const QTime& time)
{
    // The operator picks a local date and a local time: they make one local
    // moment, whatever day that is in UTC.
    const QDateTime local(date, QTime(time.hour(), time.minute(), time.second()), Qt::LocalTime);
    return local.toSecsSinceEpoch() * kTicksPerSecond + kUnixEpochAsFileTime;
}

CDvdExportFileDlg::CDvdExportFileDlg(QWidget* parent, const QString& description, int64_t start, int64_t end,
                                     Translate translate)
    : QDialog(parent), m_description(description), m_start(start), m_end(end)
{
    const auto tr = [&](const char* s) { return translate ? translate(s) : QString(s); };
    setWindowTitle(tr("DVD Export"));
    setObjectName("CDvdExportFileDlg");
    m_startCheck = new QCheckBox(tr("Start of export"), this);
    m_startCheck->setObjectName("c1032");
    m_endCheck = new QCheckBox(tr("End of export"), this);
    m_endCheck->setObjectName("c1033");
    m_startDate = new QDateEdit(this);
    // These object names also occur in the menu dialog on other widgets, so a lookup by name has
    // to start from the right dialog.
    m_startDate->setObjectName("c1028");
    m_startTime = new QTimeEdit(this);
    m_startTime->setObjectName("c1029");
    m_endDate = new QDateEdit(this);
    m_endDate->setObjectName("c1030");
    m_endTime = new QTimeEdit(this);
    m_endTime->setObjectName("c1031");
    for (QDateEdit* d : {m_startDate, m_endDate})
        d->setCalendarPopup(true);
    // Seconds are shown because accept() reads the limits to the second.
    for (QTimeEdit* t : {m_startTime, m_endTime})
        t->setDisplayFormat("HH:mm:ss");
    m_descriptionEdit = new QLineEdit(description, this);
    m_descriptionEdit->setObjectName("c1034");
    const QDateTime now = QDateTime::currentDateTime();
    // A limit of 0 or below has no moment to show, so the fields start at the current time;
    // converting it would give a date around 1601.
    const QDateTime s = start > 0 ? FileTimeToLocal(start) : now;
    const QDateTime e = end > 0 ? FileTimeToLocal(end) : now;
    m_startDate->setDate(s.date());
    m_startTime->setTime(s.time());
    m_endDate->setDate(e.date());
    m_endTime->setTime(e.time());
    m_startCheck->setChecked(true);
    m_endCheck->setChecked(true);
    auto* grid = new QGridLayout;
    grid->addWidget(m_startCheck, 0, 0);
    grid->addWidget(m_startDate, 0, 1);
    grid->addWidget(m_startTime, 0, 2);
    grid->addWidget(m_endCheck, 1, 0);
    grid->addWidget(m_endDate, 1, 1);
    grid->addWidget(m_endTime, 1, 2);
    grid->addWidget(new QLabel(tr("Description:"), this), 2, 0);
    grid->addWidget(m_descriptionEdit, 2, 1, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the boxes were checked: the fields are enabled from the start, which already
    // agrees with a checked box. Later toggles grey out the fields that accept() would ignore.
    connect(m_startCheck, &QCheckBox::toggled, this,
            [this](bool on)
            {
                m_startDate->setEnabled(on);
                m_startTime->setEnabled(on);
            });
    connect(m_endCheck, &QCheckBox::toggled, this,
            [this](bool on)
            {
                m_endDate->setEnabled(on);
                m_endTime->setEnabled(on);
            });
}

void CDvdExportFileDlg::accept()
{
    // An unchecked box gives the unset value whatever its greyed fields hold. The two differ: 0
    // for the start, -1 for the end.
    m_start = m_startCheck->isChecked() ? LocalToFileTime(m_startDate->date(), m_startTime->time()) : 0;
    m_end = m_endCheck->isChecked() ? LocalToFileTime(m_endDate->date(), m_endTime->time()) : -1;
    m_description = m_descriptionEdit->text();
    QDialog::accept();
}
