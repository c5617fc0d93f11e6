// Texts that playback windows show go through the program's translator,
// which lives above this folder; the program installs it at start-up.
// Without one the English text is shown. Main thread.
#pragma once

#include <QString>

#include <functional>

using TextTranslator = std::function<QString(const char* english)>;

void SetPlaybackTranslator(TextTranslator translator);
// The translation of an English UTF-8 text.
QString PlaybackText(const char* english);
