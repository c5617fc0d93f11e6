// Translation texts come from language packs on disk: parse any bytes,
// with either separator, and look up what was stored.
#include "app/CTranslator.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CTranslator::Table table;
    CTranslator::ParseText(text, table, (data[0] & 1) != 0);
    CTranslator translator;
    translator.LoadFromResource(text.data(), text.size());
    for (const auto& [source, translation] : table)
        translator.Translate(source);
    return 0;
}
