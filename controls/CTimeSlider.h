// The labelled slider with times as positions, shown as "%H:%M:%S": a time
// of day in local time, or a length of time in duration mode. Positions are
// seconds counted from a time base (0, 1970, unless the owner sets one), so
// a slider of int positions can show any 64-bit time.
#pragma once

#include "controls/CLabeledSlider.h"

#include <cstdint>

class CTimeSlider : public CLabeledSlider
{
    Q_OBJECT
public:
    explicit CTimeSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    void SetDurationMode(bool duration) { m_durationMode = duration; }
    bool DurationMode() const { return m_durationMode; }
    // Seconds since 1970 that position 0 stands for.
    void SetTimeBase(int64_t base) { m_timeBase = base; }
    int64_t TimeBase() const { return m_timeBase; }

    QString GetLabel(int position) const override;
    // The text of a time in seconds (since 1970, or a length).
    static QString FormatTime(int64_t seconds, bool duration);

private:
    bool m_durationMode = false;
    int64_t m_timeBase = 0;
};
