// Dates and times as the operator is used to seeing them: the user locale's
// short-date and time pictures, turned once into strftime formats, format a
// time value as date, " - ", time in local time.
#pragma once

#include <QString>

#include <cstdint>

class CLocalTimeFormat
{
public:
    // Pictures of the user locale (QLocale::system()).
    CLocalTimeFormat();
    // Given pictures in the locale picture language (dd, MMM, yyyy, HH, tt...).
    CLocalTimeFormat(const QString& datePicture, const QString& timePicture);
    virtual ~CLocalTimeFormat() = default;

    // `time` in seconds since 1970 (64-bit, either side of 1970 and 2038)
    // as local date and time; empty when the conversion or formatting fails.
    QString FormatDateTime(int64_t time) const;

    const QString& DateFormat() const { return m_dateFormat; }
    const QString& TimeFormat() const { return m_timeFormat; }
    const QString& DateTimeFormat() const { return m_dateTimeFormat; }

    // A locale picture as a strftime format: runs of equal characters that
    // the picture table knows become their code, every other run stays as
    // it is (quotes and percent signs included).
    static QString LocalePictureToStrftime(const QString& picture);
    // A Qt date or time format in the locale picture language: Qt's AM/PM
    // marks become tt, its time-zone mark (which the pictures lack) goes.
    static QString PictureFromQtFormat(const QString& qtFormat);

private:
    void Build(const QString& datePicture, const QString& timePicture);

    QString m_dateFormat;
    QString m_timeFormat;
    QString m_dateTimeFormat;
};
