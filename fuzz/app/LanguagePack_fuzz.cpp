// Language packs are files anyone can drop beside the program: the version
// line is read from any bytes, and a pack whose line reads is loaded whole
// (version check, then the translation table) from a file as at start-up.
#include "app/CTranslator.h"
#include "app/LanguagePack.h"
#include "base/CLCLogger.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
// The code under test logs; the run keeps its lines to itself.
class CSilentLogger : public CLCLogger
{
public:
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string&) override {}
};

// A private folder for the pack file, made once per run.
const std::string& PackFolder()
{
    static const std::string folder = [] {
        char name[] = "/tmp/qb_langpack_fuzzXXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp") + "/";
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool logInstalled = [] {
        SetAppLog(SPtr<CLCLogger>(new CSilentLogger()));
        return true;
    }();
    (void)logInstalled;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string firstLine = text.substr(0, text.find('\n'));
    uint64_t version = 0;
    if (!ParseLanguagePackVersion(firstLine, version))
        return 0;

    const std::string path = PackFolder() + "QBRes_Fuzz.txt";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    CTranslator translator;
    LoadLanguagePack("Fuzz", version, {PackFolder()}, translator);
    LoadLanguagePack("Fuzz", version + 1, {PackFolder()}, translator);
    std::remove(path.c_str());
    return 0;
}
