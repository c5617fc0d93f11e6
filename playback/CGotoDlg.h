// "Set time cursor": the modal dialog in which the operator types a local
// date and time to seek to. The time is held in 64 bits, seconds since 1970,
// so dates before 1970 and after 2038 work as any other.
#pragma once

#include <QDialog>

#include <cstdint>

class QDateEdit;
class QTimeEdit;

class CGotoDlg : public QDialog
{
    Q_OBJECT
public:
    // A local calendar date and time of day.
    struct LocalDateTime
    {
        int year = 1970, month = 1, day = 1;
        int hour = 0, minute = 0, second = 0;
        bool operator==(const LocalDateTime&) const = default;
    };

    CGotoDlg(QWidget* parent, int64_t initialTime);

    // The time shown at the start, or the one confirmed with OK.
    int64_t Time() const { return m_time; }

    // Local time of `time` under the C library's zone; false when it has none.
    static bool SplitLocal(int64_t time, LocalDateTime& local);
    // Seconds since 1970 of a local date and time, daylight saving decided
    // by the C library; false when the time cannot be represented.
    static bool ComposeLocal(const LocalDateTime& local, int64_t& time);

public slots:
    void accept() override;

private:
    QDateEdit* m_date = nullptr;
    QTimeEdit* m_timeEdit = nullptr;
    int64_t m_time = 0;
};
