// User-locale date and time formats for the C library's strftime.
#include "controls/CLocalTimeFormat.h"

#include <QLocale>

#include <ctime>
#include <iterator>

namespace
{
// Locale picture element -> strftime code, searched in this order with a
// case-sensitive comparison. Elements shown without leading zeros use
// glibc's '-' flag (strftime's own way of dropping the padding).
struct PictureCode
{
    const char* picture;
    const char* code;
};
// Rows are compared with a whole run of equal letters, so a short picture never shadows a longer
// one: "ddd" matches only its own row, not "d" or "dd".
constexpr PictureCode kPictureTable[] = {
    {"d", "%-d"},   {"dd", "%d"}, {"ddd", "%a"}, {"dddd", "%A"}, {"M", "%-m"},   {"MM", "%m"}, {"MMM", "%b"},
    {"MMMM", "%B"}, {"y", "%-y"}, {"tt", "%p"},  {"yy", "%y"},   {"yyyy", "%Y"}, {"h", "%-I"}, {"hh", "%I"},
    {"H", "%-H"},   {"HH", "%H"}, {"m", "%-M"},  {"mm", "%M"},   {"s", "%-S"},   {"ss", "%S"},
};
static_assert(std::size(kPictureTable) == 20);

// strftime's buffer, as the formatted text is shown in one line.
constexpr size_t kFormatBuffer = 128;
} // namespace

CLocalTimeFormat::CLocalTimeFormat()
{
    const QLocale locale = QLocale::system();
    // The long time format can carry a time-zone mark, which PictureFromQtFormat removes before
    // Build sees it.
    Build(PictureFromQtFormat(locale.dateFormat(QLocale::ShortFormat)),
          PictureFromQtFormat(locale.timeFormat(QLocale::LongFormat)));
}

CLocalTimeFormat::CLocalTimeFormat(const QString& datePicture, const QString& timePicture)
{
    Build(datePicture, timePicture);
}

void CLocalTimeFormat::Build(const QString& datePicture, const QString& timePicture)
{
    m_dateFormat = LocalePictureToStrftime(datePicture);
    m_timeFormat = LocalePictureToStrftime(timePicture);
    // The separator holds no picture letter, so it passes unchanged and keeps the end of the date
    // from forming a run with the start of the time: "M/d/yyyy" and "HH:mm" give "%-m/%-d/%Y -
    // %H:%M".
    m_dateTimeFormat = LocalePictureToStrftime(datePicture + QStringLiteral(" - ") + timePicture);
}

QString CLocalTimeFormat::LocalePictureToStrftime(const QString& picture)
{
    QString format;
    qsizetype i = 0;
    while (i < picture.size())
    {
        qsizetype end = i + 1;
        // Takes the whole run first, since its length picks the code: "M" is "%-m" but "MMMM" is
        // "%B". A run without a row, such as five d's, is copied as text.
        while (end < picture.size() && picture[end] == picture[i])
            ++end;
        const QString run = picture.mid(i, end - i);
        bool known = false;
        for (const PictureCode& row : kPictureTable)
        {
            if (run == QLatin1String(row.picture))
            {
                format += QLatin1String(row.code);
                known = true;
                break;
            }
        }
        if (!known)
            format += run;
        i = end;
    }
    return format;
}

QString CLocalTimeFormat::PictureFromQtFormat(const QString& qtFormat)
{
    QString picture;
    qsizetype i = 0;
    while (i < qtFormat.size())
    {
        const QChar c = qtFormat[i];
        if (c == u'\'')
        {
            // Quoted text goes through with its quotes, as in the pictures.
            qsizetype end = qtFormat.indexOf(u'\'', i + 1);
            // Without a closing quote the rest of the format counts as quoted, so its letters are
            // not read as marks.
            end = end < 0 ? qtFormat.size() : end + 1;
            picture += qtFormat.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == u'A' || c == u'a')
        {
            picture += QStringLiteral("tt");
            ++i;
            if (i < qtFormat.size() && (qtFormat[i] == u'P' || qtFormat[i] == u'p'))
                ++i;
            continue;
        }
        // Only a t of the Qt format arrives here; the tt written for AM/PM is never read again.
        // Blanks before the zone go with it, so "h:mm:ss AP t" ends up as "h:mm:ss tt".
        if (c == u't')
        {
            while (i < qtFormat.size() && qtFormat[i] == u't')
                ++i;
            while (picture.endsWith(u' '))
                picture.chop(1);
            continue;
        }
        picture += c;
        ++i;
    }
    return picture.trimmed();
}

QString CLocalTimeFormat::FormatDateTime(int64_t time) const
{
    static_assert(sizeof(time_t) == 8, "times past 2038 need a 64-bit time_t");
    const time_t t = static_cast<time_t>(time);
    struct tm local = {};
    if (!localtime_r(&t, &local))
        return QString();
    char buffer[kFormatBuffer];
    const QByteArray format = m_dateTimeFormat.toLocal8Bit();
    const size_t length = strftime(buffer, sizeof buffer, format.constData(), &local);
    // strftime returns 0 when the text and its terminator do not fit, and the buffer's content is
    // then unspecified, so it is not read.
    if (length == 0)
        return QString();
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}
