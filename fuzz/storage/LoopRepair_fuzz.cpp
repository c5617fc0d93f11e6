// Fuzzes the loop check with repair on: the loop the input describes (see
// FuzzLoop.h) is opened writable over a fresh copy of the catalogue and
// checked with repair (with the recordings' descriptions as control byte
// 13 bit 4 chooses), then opened again and checked once more without
// repair, as an operator's second check would.
#include "fuzz/storage/FuzzLoop.h"

#include <fstream>
#include <iterator>

namespace
{
std::vector<char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A repair rewrites the catalogue: each input starts from the one made
    // with the folder.
    static const std::vector<char> catalogue = ReadAll(fuzz_loop::Folder() + "/fsdata.sdb");
    if (catalogue.empty() || !fuzz_loop::WriteLoop(data, size))
        return 0;
    const std::string& dir = fuzz_loop::Folder();
    fuzz_loop::WriteBytes(dir + "/fsdata.sdb", catalogue.data(), catalogue.size());
    for (const char* leftover : {"/fsdata.sdb-journal", "/fsdata.sdb-wal", "/fsdata.sdb-shm"})
        std::remove((dir + leftover).c_str());
    std::vector<std::string> report;
    {
        SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
        if (!fuzz_loop::StartLoop(*fs, true))
            return 0;
        fs->CheckFileSystem(report, (data[13] & 16) != 0, true, true, nullptr);
        fs->Stop();
    }
    SPtr<CMetaFileSystem2> again(new CMetaFileSystem2());
    if (fuzz_loop::StartLoop(*again, true))
    {
        again->CheckFileSystem(report, false, false, true, nullptr);
        again->Stop();
    }
    return 0;
}
