// The translator hook of the playback windows.
#include "playback/PlaybackTexts.h"

#include "base/LCTime.h"

#include <QDateTime>
#include <QRegularExpression>

namespace
{
// The static inside the function is built on first use, so a translator can be set or asked for at
// any point of start-up.
TextTranslator& Translator()
{
    static TextTranslator translator;
    return translator;
}
} // namespace

void SetPlaybackTranslator(TextTranslator translator)
{
    Translator() = std::move(translator);
}

QString PlaybackText(const char* english)
{
    const TextTranslator& translator = Translator();
    return translator ? translator(english) : QString::fromUtf8(english);
}

QString LocaleDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // Any run of y (yy, yyy) becomes yyyy.
    static const QRegularExpression years(QStringLiteral("y+"));
    // The order and separators of the locale stay: "d/M/yy" becomes "d/M/yyyy".
    format.replace(years, QStringLiteral("yyyy"));
    return format;
}

QString LocaleDateFormat()
{
    return LocaleDateFormat(QLocale::system());
}

QString LocaleDateTimeText(int64_t fileTime)
{
    // Date and time are both taken from this one local value, so they cannot disagree around
    // midnight. The clock part is in 24 hours whatever the locale prefers.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(FileTimeToUnixTime(fileTime), Qt::LocalTime);
    return QLocale::system().toString(local.date(), LocaleDateFormat()) + QStringLiteral(" ") +
           local.time().toString(QStringLiteral("HH:mm:ss"));
}
