// The translator hook of the playback windows.
#include "playback/PlaybackTexts.h"

namespace
{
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
