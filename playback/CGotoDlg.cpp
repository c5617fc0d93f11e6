// The time-cursor dialog.
#include "playback/CGotoDlg.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cerrno>
#include <ctime>

// Lets the operator pick a moment as a local date and time and turns it into seconds since 1970.
// The constructor splits the initial time into the two edit fields, and accept() joins them again
// and stores the result once the conversion has worked. Cancelling leaves the initial time stored.
// Both conversions follow the time zone of the process, so the same count shows differently in
// another zone.
static_assert(sizeof(time_t) == 8, "times past 2038 need a 64-bit time_t");

bool CGotoDlg::SplitLocal(int64_t time, LocalDateTime& local)
{
    const time_t t = static_cast<time_t>(time);
    struct tm parts = {};
    if (!localtime_r(&t, &parts))
        return false;
    // struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes
    // January 2024.
    local = LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
    return true;
}

// Leaves `time` untouched on failure.
bool CGotoDlg::ComposeLocal(const LocalDateTime& local, int64_t& time)
{
    struct tm parts = {};
    parts.tm_year = local.year - 1900;
    parts.tm_mon = local.month - 1;
    parts.tm_mday = local.day;
    parts.tm_hour = local.hour;
    parts.tm_min = local.minute;
    parts.tm_sec = local.second;
    // Lets mktime work out whether daylight saving applies on that date; a fixed 0 would put
    // summer times an hour off in zones that have it.
    parts.tm_isdst = -1;
    // -1 is also one second before 1970 in UTC; only errno tells a failure.
    errno = 0;
    const time_t t = mktime(&parts);
    if (t == static_cast<time_t>(-1) && errno != 0)
        return false;
    time = static_cast<int64_t>(t);
    return true;
}

CGotoDlg::CGotoDlg(QWidget* parent, int64_t initialTime) : QDialog(parent), m_time(initialTime)
{
    setWindowTitle(tr("Set time cursor"));
    m_date = new QDateEdit(this);
    m_date->setDisplayFormat(QStringLiteral("dd-MM-yyyy"));
    m_date->setCalendarPopup(true);
    m_date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_timeEdit = new QTimeEdit(this);
    m_timeEdit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_timeEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    LocalDateTime local;
    // When the split fails the fields keep Qt's defaults, while m_time still holds the initial
    // time.
    if (SplitLocal(initialTime, local))
    {
        m_date->setDate(QDate(local.year, local.month, local.day));
        m_timeEdit->setTime(QTime(local.hour, local.minute, local.second));
    }

    auto* form = new QFormLayout;
    form->addRow(tr("Date:"), m_date);
    form->addRow(tr("Time:"), m_timeEdit);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CGotoDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CGotoDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void CGotoDlg::accept()
{
    const QDate date = m_date->date();
    const QTime time = m_timeEdit->time();
    const LocalDateTime local{date.year(), date.month(),  date.day(),
                              time.hour(), time.minute(), time.second()};
    int64_t chosen = 0;
    if (!ComposeLocal(local, chosen))
        return; // the dialog stays open on a time the C library cannot hold
    // Stored before the base call, which closes the dialog and emits accepted(), so whoever reacts
    // to that finds the new time.
    m_time = chosen;
    QDialog::accept();
}
