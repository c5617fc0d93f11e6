// An existing "config.dat", which any user can replace, opened as the
// start-up opens it: the file is checked, its schema brought up to date and
// its rows seeded (or a memory database taken when the file is refused),
// then the settings are read, written back as the shut-down writes them and
// read again. The input is the whole file.
#include "app/CSettingsDatabase.h"
#include "app/CShellNotifier.h"
#include "app/SettingsRecords.h"
#include "db/CDBLocalLink.h"
#include "fuzz/FuzzSupport.h"

#include <string>

namespace
{
class CQuietNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string&, const std::string&) override {}
};

// The settings folder, as the program names it: with a closing slash.
std::string Folder()
{
    return ScratchFolder() + "/";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    RemoveScratch({"config.dat-journal", "config.dat-wal", "config.dat-shm"});
    const std::string path = WriteInput("config.dat", data, size);
    if (path.empty())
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
