// Fuzzes the reader of a loop's video fragments one after another over a
// loop the input describes (see FuzzLoop.h): with a stream filter, raw or
// not, an age limit and locked recordings only, as control bytes 13 to 15
// choose; read through in pieces, positioned by ordinal, by time and
// relatively, with its times, size and description asked.
#include "fuzz/storage/FuzzLoop.h"
#include "storage/CLoopFile2.h"
#include "storage/COpenFileBase.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SPtr<CMetaFileSystem2> fs = fuzz_loop::LoopFromInput(data, size);
    if (!fs)
        return 0;
    const uint8_t* c = data;
    const std::set<uint32_t> filter = {static_cast<uint32_t>(c[14] & 3)};
    const uint8_t raw = c[13] & 1;
    const int32_t ageLimit = (c[13] & 2) ? c[15] * 1000 : 0;
    const uint8_t lockedOnly = (c[13] >> 2) & 1;
    {
        CLoopFile2 stream;
        if (stream.OpenDataSet(*fs, (c[13] & 8) ? &filter : nullptr, raw, ageLimit, lockedOnly) == 0)
        {
            uint64_t length = 0;
            stream.GetSize(length, 0);
            std::vector<uint8_t> buffer(1 + c[10] * 37);
            uint32_t got = 0;
            for (int k = 0; k < 64 && stream.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got, 0) == 0 &&
                            got > 0;
                 ++k)
            {
            }
            stream.Seek(static_cast<int64_t>(c[11]) * 97, (c[13] >> 4) & 3);
            stream.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got, 0);
            if (SPtr<COpenFileBase> file = stream.GetOpenFile())
            {
                uint32_t out = 0, ordinal = 0;
                int32_t percent = 0;
                file->SetRdPosition(c[12] % (fuzz_loop::kSectors + 2), out);
                file->SetRdPositionTime(static_cast<int64_t>(fuzz_loop::kFirstTime) +
                                            static_cast<int64_t>(c[8]) * fuzz_loop::kSecond / 2,
                                        ordinal, percent);
                file->SetRdPositionRel(static_cast<int8_t>(c[9]), out);
                file->SetRdPositionTimeRel(static_cast<int8_t>(c[9]) * static_cast<int64_t>(fuzz_loop::kSecond), ordinal);
                CSectorData sector;
                CSectorRef ref;
                file->GetCurrentRdData(sector, ref);
                file->GetRdData(c[12] % (fuzz_loop::kSectors + 2), sector, ref);
                int64_t start = 0, end = 0;
                file->GetStartTime(start, 0);
                file->GetEndTime(end, 0);
                file->GetLastSegmentTimes(start, end);
                uint32_t count = 0;
                file->GetSize(count, 0);
                file->GetPassCount(count);
                file->GetRdSector(count);
                uint8_t locked = 0;
                file->IsLocked(locked);
                std::string description;
                file->GetDescription(description);
                file->Rewind(out);
                stream.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got, 0);
            }
        }
        stream.Close();
    }
    fs->Stop();
    return 0;
}
