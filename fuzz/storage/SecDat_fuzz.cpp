// Fuzzes the validation and reading of "secdat.bin": the first two input bytes
// choose the record count asked for, the rest is the file.
#include "fuzz/FuzzSupport.h"
#include "storage/CBackupContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    if (size < 2)
        return 0;
    const uint32_t count = static_cast<uint32_t>(data[0] | (data[1] << 8));
    const std::string path = WriteInput("secdat.bin", data + 2, size - 2);
    CObjCacheBackupContainer<CSectorData> container;
    container.SetExpectedRecordCount(count);
    container.Init(path, std::nullopt, false);
    std::string used;
    container.Resolve(used, false);
    CObjCache<CSectorData> cache;
    if (cache.Attach(path, false, false, 0) == 0)
    {
        CSectorData* record = nullptr;
        for (uint32_t i = 0; i < count; i += 997)
            if (cache.GetRecord(i, &record) == 0)
            {
                (void)record->IsValid();
                cache.ReleaseRecord(i, false);
            }
    }
    return 0;
}
