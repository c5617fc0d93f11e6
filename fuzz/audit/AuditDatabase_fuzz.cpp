// Fuzzes the reading of a recorder's audit database: the input is the
// database file found beside a recording, and every row it holds is
// turned into audit data.
#include "audit/CAuditTrailReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

const std::string& Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/fuzz-auditdb-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        return std::string(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string db = Folder() + "/ActivityLog.dat";
    FILE* f = std::fopen(db.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    CAuditTrailReader reader;
    CXAuditDataWrapper wrapper;
    const int result = reader.ReadFromDatabase(Folder() + "/cam1/a.mkv", wrapper);
    if (result < 0 || result > 2)
        std::abort();
    std::remove((db + "-journal").c_str());
    return 0;
}
