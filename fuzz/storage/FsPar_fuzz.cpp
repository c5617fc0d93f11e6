// Fuzzes the reading of "fs.par": its backup container's check and the
// file system's own load.
#include "fuzz/FuzzSupport.h"
#include "storage/CMetaFileSystem2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    const std::string path = WriteInput("fs.par", data, size);
    CFS_PAR_BackupContainer container;
    container.Init(path, std::nullopt, false);
    std::string used;
    container.Resolve(used, false);
    CMetaFileSystem2 fs;
    fs.SetLoopDirectory(ScratchFolder(), std::nullopt, false);
    fs.ReadFsPar();
    return 0;
}
