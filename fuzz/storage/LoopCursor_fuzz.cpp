// Fuzzes the check of "loopcursor.par" by its backup container.
#include "fuzz/FuzzSupport.h"
#include "storage/CBackupContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    const std::string path = WriteInput("loopcursor.par", data, size);
    CFileBySizeBackupContainer container;
    container.SetExpectedSize(512);
    container.Init(path, std::nullopt, false);
    std::string used;
    container.Resolve(used, false);
    return 0;
}
