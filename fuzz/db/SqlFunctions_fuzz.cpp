// The program's own SQL functions over hostile arguments: any statement a
// settings row, a grid's query or a catalogue may carry can call them with
// any values. One function of either set (engine generation 2 or 3) is
// called with arguments made from the input, and the two aggregates run
// over them as rows. `regexp` has a target of its own and `md5_file` reads
// the files it names, so both are left out here.
//
// Input: a byte picking the set and the function, then fields separated by
// zero bytes, one per argument (at most 6). A field's first byte picks its
// SQL type: 'i' integer, 'r' real, 'b' blob of the rest, 'n' NULL, anything
// else a text of the whole field.
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/DBDefs.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
const char* const kFunctions[] = {
    "strlocaltime", "lo32", "hi32", "pk_index", "pk_name", "randstrex", "index_column", "index_count",
    "index_column_count", "set_event", "reset_event", "pulse_event", "get_event_state", "sync_object",
    "pop_last_mod_query", "get_user", "get_ipaddress", "get_timestamp", "change_pass", "convert_id", "format",
    "format_opt", "scratch", "getvolume", "open_listener", "info", "md5", "utf8upper", "utf8lower", "dwc_cmp",
    "to_dwc", "encrypt_aes",
};
constexpr size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

CDBLocalLink* Link(int engine)
{
    static CDBLocalLink* links[2] = {};
    CDBLocalLink*& link = links[engine == kDBEngineV2 ? 0 : 1];
    if (link == nullptr)
    {
        link = new CDBLocalLink();
        if (!link->Open(":memory:", false, 3000, engine))
            std::abort();
        CDBRecord record(link);
        record.Query("CREATE TABLE pk (id INTEGER PRIMARY KEY, v);"
                     "CREATE TABLE nopk (a, b, u UNIQUE, PRIMARY KEY (a, b));"
                     "CREATE INDEX ixab ON nopk (a, b);");
    }
    return link;
}

std::string Literal(const std::string& field)
{
    if (!field.empty() && field[0] == 'i')
        return std::to_string(std::strtoll(field.c_str() + 1, nullptr, 10));
    if (!field.empty() && field[0] == 'r')
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", std::strtod(field.c_str() + 1, nullptr));
        // inf and nan are no SQL literals.
        return text[0] == 'i' || text[0] == 'n' || text[1] == 'i' || text[1] == 'n' ? "0.5" : text;
    }
    if (!field.empty() && field[0] == 'n')
        return "NULL";
    if (!field.empty() && field[0] == 'b')
    {
        static const char kHex[] = "0123456789ABCDEF";
        std::string blob = "X'";
        for (size_t i = 1; i < field.size(); ++i)
        {
            blob += kHex[static_cast<uint8_t>(field[i]) >> 4];
            blob += kHex[static_cast<uint8_t>(field[i]) & 15];
        }
        return blob + "'";
    }
    std::string quoted = "'";
    for (char c : field)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int engine = (data[0] & 0x80) != 0 ? kDBEngineV3 : kDBEngineV2;
    const char* function = kFunctions[(data[0] & 0x7F) % kFunctionCount];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> arguments;
    size_t start = 0;
    while (size > 1 && start <= input.size() && arguments.size() < 6)
    {
        size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        arguments.push_back(Literal(input.substr(start, end - start)));
        start = end + 1;
    }
    std::string call = std::string("SELECT ") + function + "(";
    std::string rows;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        call += (i ? "," : "") + arguments[i];
        rows += (i ? " UNION ALL SELECT " : "SELECT ") + arguments[i] + (i ? "" : " AS x");
    }
    call += ")";
    CDBLocalLink* link = Link(engine);
    {
        CDBRecord record(link);
        if (record.Query("%s", call.c_str()) == kDBOk && !record.IsEmpty())
            record.GetValue(0);
    }
    if (!rows.empty())
    {
        const std::string aggregates = "SELECT maxstr(x), md5sum(x), maxstr(x, x) FROM (" + rows + ") AS t(x)";
        CDBRecord record(link);
        if (record.Query("%s", aggregates.c_str()) == kDBOk && !record.IsEmpty())
            record.GetValue(0);
    }
    return 0;
}
