// An existing "config.dat", which any user can replace, opened as the
// start-up opens it: the file is checked, its schema brought up to date and
// its rows seeded (or a memory database taken when the file is refused),
// then the settings are read, written back as the shut-down writes them and
// read again. The input is the whole file.
#include "app/CSettingsDatabase.h"
#include "app/CShellNotifier.h"
#include "app/SettingsRecords.h"
#include "base/CLCLogger.h"
#include "db/CDBLocalLink.h"

#include <cstdio>
#include <filesystem>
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

class CQuietNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string&, const std::string&) override {}
};

const std::string& Folder()
{
    static const std::string folder = []
    {
        char pattern[] = "/tmp/config-dat-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp") + "/";
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool logInstalled = []
    {
        SetAppLog(SPtr<CLCLogger>(new CSilentLogger()));
        return true;
    }();
    (void)logInstalled;
    const std::string path = Folder() + "config.dat";
    std::error_code ec;
    for (const char* leftover : {"config.dat-journal", "config.dat-wal", "config.dat-shm"})
        std::filesystem::remove(Folder() + leftover, ec);
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    else
        return 0;

    CDBLocalLink link;
    CQuietNotifier notifier;
    CSettingsDatabase database(link, notifier);
    if (!database.OpenSettingsDatabase(path))
        return 0;
    SSettingsValues values;
    SMainSettings main;
    LoadSettingsValues(&link, Folder(), values, main);
    ReadLanguage(&link);
    SaveMainSettings(&link, main);
    SaveOverlaySettings(&link, values.overlay);
    // A file may carry triggers or constraints of its own, so what was
    // written need not read back the same; reading must still be safe.
    SMainSettings again;
    LoadMainSettings(&link, again);
    link.Close();
    return 0;
}
