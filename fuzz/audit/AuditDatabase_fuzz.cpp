// Fuzzes the reading of a recorder's audit database: the input is the
// database file found beside a recording, and every row it holds is
// turned into audit data.
#include "audit/CAuditTrailReader.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string db = WriteInput("ActivityLog.dat", data, size);
    if (db.empty())
        std::abort();
    CAuditTrailReader reader;
    CXAuditDataWrapper wrapper;
    const int result = reader.ReadFromDatabase(ScratchPath("cam1/a.mkv"), wrapper);
    if (result < 0 || result > 2)
        std::abort();
    RemoveScratch({"ActivityLog.dat-journal"});
    return 0;
}
