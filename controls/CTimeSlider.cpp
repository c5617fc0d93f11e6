// Time labels of the time slider.
#include "controls/CTimeSlider.h"

#include <ctime>

// Turns slider positions into clock text: GetLabel adds the time base and FormatTime does the
// conversion.
CTimeSlider::CTimeSlider(Qt::Orientation orientation, QWidget* parent) : CLabeledSlider(orientation, parent)
{
}

QString CTimeSlider::FormatTime(int64_t seconds, bool duration)
{
    // Zero reads 00:00:00 in both modes, whatever the local zone.
    if (seconds == 0)
        return QStringLiteral("00:00:00");
    static_assert(sizeof(time_t) == 8, "times past 2038 need a 64-bit time_t");
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts = {};
    // gmtime_r adds no zone offset to a length; hours wrap after a day, so 90000 gives 01:00:00.
    if (!(duration ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)))
        return QString();
    char buffer[32];
    const size_t length = strftime(buffer, sizeof buffer, "%H:%M:%S", &parts);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(length));
}

QString CTimeSlider::GetLabel(int position) const
{
    return FormatTime(m_timeBase + position, m_durationMode);
}
