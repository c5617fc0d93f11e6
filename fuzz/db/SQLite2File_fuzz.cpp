// The SQLite 2.1 reader over any bytes: the file is opened (its whole
// structure checked) and, when accepted, every table is walked, every row
// decoded and a few row numbers looked up. A refusal is fine; a crash, a
// hang or an endless walk is not. The input is padded to whole pages so
// that most inputs reach past the size check.
#include "db/SQLite2File.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize((size + sqlite2::kPageSize - 1) / sqlite2::kPageSize * sqlite2::kPageSize, 0);
    std::string error;
    auto file = sqlite2::File::FromBytes(std::move(bytes), error);
    if (!file)
        return 0;
    std::vector<uint8_t> payload;
    std::vector<sqlite2::Value> values;
    for (const sqlite2::SchemaObject& object : file->Schema())
    {
        if (object.type != "table")
            continue;
        sqlite2::Cursor cursor(*file, static_cast<uint32_t>(object.rootPage));
        for (bool ok = cursor.First(); ok && !cursor.Eof(); ok = cursor.Next())
        {
            uint32_t keySize = 0, dataSize = 0;
            int64_t rowid = 0;
            if (!cursor.Rowid(rowid) || !cursor.Payload(payload, keySize, dataSize) ||
                !file->DecodeRow(payload.data() + keySize, dataSize, object.columns.size(), values))
                break;
        }
        for (int64_t rowid : {int64_t(-1), int64_t(0), int64_t(1), int64_t(7), int64_t(2147483647)})
        {
            sqlite2::Cursor seek(*file, static_cast<uint32_t>(object.rootPage));
            if (seek.SeekRowid(rowid) && !seek.Eof())
            {
                uint32_t keySize = 0, dataSize = 0;
                seek.Payload(payload, keySize, dataSize);
            }
        }
    }
    return 0;
}
