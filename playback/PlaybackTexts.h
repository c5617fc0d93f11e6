// Texts that playback windows show go through the program's translator,
// which lives above this folder; the program installs it at start-up.
// Without one the English text is shown. Main thread.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

#include <functional>

using TextTranslator = std::function<QString(const char* english)>;

void SetPlaybackTranslator(TextTranslator translator);
// The translation of an English UTF-8 text.
QString PlaybackText(const char* english);

// Dates as the lists and date pickers show them: the user's short date
// format, its year always in four digits (a two-digit year is ambiguous in
// evidence). The locale given, else the user's.
QString LocaleDateFormat(const QLocale& locale);
QString LocaleDateFormat();
// A time (100 ns since 1601, UTC) as the user's local date, that format,
// and local time "HH:mm:ss".
QString LocaleDateTimeText(int64_t fileTime);
