// Language packs are files anyone can drop beside the program: the version
// line is read from any bytes, and a pack whose line reads is loaded whole
// (version check, then the translation table) from a file as at start-up.
#include "app/CTranslator.h"
#include "app/LanguagePack.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
// The folder of the pack file, with its closing slash.
std::string PackFolder()
{
    return ScratchFolder() + "/";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string firstLine = text.substr(0, text.find('\n'));
    uint64_t version = 0;
    if (!ParseLanguagePackVersion(firstLine, version))
        return 0;

    const std::string path = WriteInput("QBRes_Fuzz.txt", text.data(), text.size());
    if (path.empty())
        return 0;
    CTranslator translator;
    LoadLanguagePack("Fuzz", version, {PackFolder()}, translator);
    LoadLanguagePack("Fuzz", version + 1, {PackFolder()}, translator);
    std::remove(path.c_str());
    return 0;
}
