// The program's SQL functions. Two sets share one implementation: set 2
// behaves as the functions did on the SQLite 2.8 generation (numbers read
// with atoi, counters and index counts given as text, convert_id and
// dwc_cmp present), set 3 as on SQLite 3. Functions that were numeric on
// the typeless engine give integers, so comparisons with numbers hold.
#include "db/DBFunctions.h"

#include "base/CLCMD5.h"
#include "base/StringUtils.h"
#include "db/DBDefs.h"
#include "db/DBEngineOps.h"
#include "db/DBNamedEvents.h"

#include <re2/re2.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
// ---- helpers ----

DBEngineOps* Ops(sqlite3_context* ctx)
{
    // RegisterDBFunctions passes its ops pointer as the user data of each function, and this takes
    // it back. The object must therefore outlive the functions on that connection.
    return static_cast<DBEngineOps*>(sqlite3_user_data(ctx));
}

// A functionSet other than 2 counts as set 3, here as in RegisterDBFunctions.
bool Set2(sqlite3_context* ctx)
{
    return Ops(ctx)->functionSet == 2;
}

// Gives null for an SQL NULL. The pointer belongs to SQLite and holds for the running call at
// most, so text that must last longer has to be copied.
const char* Text(sqlite3_value* v)
{
    return reinterpret_cast<const char*>(sqlite3_value_text(v));
}

// Copies the argument, with SQL NULL turned into the fallback. With the default, a caller can no
// longer tell NULL from empty text.
std::string TextOr(sqlite3_value* v, const char* fallback = "")
{
    const char* t = Text(v);
    return t ? t : fallback;
}

// A number argument: atoi of the text on set 2, the engine's integer on set 3.
int64_t Int64Arg(sqlite3_context* ctx, sqlite3_value* v)
{
    if (Set2(ctx))
    {
        // The detour through text shows on large reals: 1e21 is rendered as "1.0e+21" and reads as
        // 1 here, while set 3 gives the largest 64-bit integer.
        const char* t = Text(v);
        return t ? std::atoll(t) : 0;
    }
    return sqlite3_value_int64(v);
}

int IntArg(sqlite3_context* ctx, sqlite3_value* v)
{
    if (Set2(ctx))
    {
        const char* t = Text(v);
        return t ? std::atoi(t) : 0;
    }
    // Set 3 keeps the low 32 bits of the engine's integer, so 4294967297 becomes 1.
    return static_cast<int>(sqlite3_value_int64(v));
}

void ResultText(sqlite3_context* ctx, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, which is needed
    // because callers pass locals and temporaries. The explicit length keeps zero bytes inside the
    // text.
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Set 2 gives these counters as text, set 3 as integers.
void ResultCount(sqlite3_context* ctx, int64_t value, bool asUnsigned)
{
    // The sign choice matters for text alone: a scratch counter at 4294967295 prints as such with
    // %u, but would print as -1 with %d.
    if (Set2(ctx))
        ResultText(ctx, asUnsigned ? StringFormat("%u", static_cast<unsigned>(value))
                                   : StringFormat("%d", static_cast<int>(value)));
    else
        sqlite3_result_int64(ctx, value);
}

void ResultError(sqlite3_context* ctx, const std::string& text)
{
    // SQLite copies the message. Even an empty message makes the statement fail, which RegexpFunc
    // relies on for NULL arguments.
    sqlite3_result_error(ctx, text.c_str(), -1);
}

// Runs a query on the function's own handle and collects its rows.
std::vector<std::vector<std::string>> Rows(sqlite3* db, const std::string& sql, bool* ok = nullptr)
{
    // A query that does not prepare gives no rows, which the schema functions below read in the
    // same way as an unknown table.
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    bool good = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
    while (good && sqlite3_step(stmt) == SQLITE_ROW)
    {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
        {
            const unsigned char* t = sqlite3_column_text(stmt, i);
            // A NULL column becomes empty text instead of being dropped, so that callers can
            // address columns by their position.
            row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        rows.push_back(std::move(row));
    }
    // After a failed prepare the statement is still null, and finalizing null does nothing.
    sqlite3_finalize(stmt);
    if (ok)
        *ok = good;
    return rows;
}

std::string QuotedName(const char* name)
{
    char* q = sqlite3_mprintf("\"%w\"", name ? name : "");
    std::string out = q ? q : "";
    // The buffer comes from SQLite's allocator and must go back to it. It is null when memory ran
    // out, which the line above allows for.
    sqlite3_free(q);
    return out;
}

// ---- schema functions ----

// Column of the table's INTEGER PRIMARY KEY: index and name, or -1; false
// for an unknown table.
bool IntegerPrimaryKey(sqlite3* db, const char* table, int& index, std::string& name)
{
    auto rows = Rows(db, "PRAGMA table_info(" + QuotedName(table) + ");");
    if (rows.empty())
        return false;
    index = -1;
    int keys = 0;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // cid, name, type, notnull, dflt_value, pk
        if (rows[i].size() < 6 || std::atoi(rows[i][5].c_str()) == 0)
            continue;
        ++keys;
        // The type must be exactly INTEGER in either case, as SQLite asks of a rowid alias; a key
        // declared INT leaves the index at -1.
        if (strcasecmp(rows[i][2].c_str(), "INTEGER") == 0)
        {
            index = static_cast<int>(i);
            name = rows[i][1];
        }
    }
    // With PRIMARY KEY(a, b) both columns carry a nonzero pk, so keys is 2 and the index goes back
    // to -1 even if one is INTEGER. The name may stay filled then, so callers must test the index
    // first.
    if (keys != 1)
        index = -1;
    return true;
}

// Gives the zero-based column position, -1 when the table has no single INTEGER key, and NULL for
// an unknown table.
void PkIndexFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    int index;
    std::string name;
    if (!IntegerPrimaryKey(sqlite3_context_db_handle(ctx), Text(argv[0]), index, name))
        return sqlite3_result_null(ctx);
    sqlite3_result_int(ctx, index);
}

void PkNameFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    int index;
    std::string name;
    // Unlike pk_index, this does not tell an unknown table from one without such a key: both give
    // NULL.
    if (!IntegerPrimaryKey(sqlite3_context_db_handle(ctx), Text(argv[0]), index, name) || index < 0)
        return sqlite3_result_null(ctx);
    ResultText(ctx, name);
}

// The automatic-index mark of an index: 0 CREATE INDEX; the generation-2
// set marks every constraint index 1, set 3 gives UNIQUE 1 and PRIMARY KEY 2.
int IndexKind(sqlite3_context* ctx, const std::string& origin)
{
    if (origin == "c")
        return 0;
    // Kind 1 therefore finds UNIQUE and PRIMARY KEY indexes alike on set 2, and asking for kind 2
    // finds nothing there.
    if (Set2(ctx))
        return 1;
    return origin == "pk" ? 2 : 1;
}

// Index list of a table (name, origin); false for an unknown table.
bool IndexList(sqlite3* db, const char* table, std::vector<std::pair<std::string, std::string>>& out)
{
    if (Rows(db, "PRAGMA table_info(" + QuotedName(table) + ");").empty())
        return false;
    for (auto& row : Rows(db, "PRAGMA index_list(" + QuotedName(table) + ");"))
        if (row.size() >= 4)
            out.emplace_back(row[1], row[3]); // seq, name, unique, origin, partial
    return true;
}

std::vector<std::string> IndexColumns(sqlite3* db, const std::string& index)
{
    // Columns come in index order. A member that is an expression has no name and gives empty
    // text, so later columns keep their positions.
    std::vector<std::string> columns;
    for (auto& row : Rows(db, "PRAGMA index_info(" + QuotedName(index.c_str()) + ");"))
        if (row.size() >= 3)
            columns.push_back(row[2]); // seqno, cid, name
    return columns;
}

bool FirstIndexOfKind(sqlite3_context* ctx, const char* table, int kind, std::string& index, bool& known)
{
    std::vector<std::pair<std::string, std::string>> list;
    known = IndexList(sqlite3_context_db_handle(ctx), table, list);
    for (auto& [name, origin] : list)
        if (IndexKind(ctx, origin) == kind)
        {
            index = name;
            return true;
        }
    return false;
}

void IndexColumnFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    std::string index;
    bool known;
    if (!FirstIndexOfKind(ctx, Text(argv[0]), IntArg(ctx, argv[1]), index, known))
        return sqlite3_result_null(ctx);
    auto columns = IndexColumns(sqlite3_context_db_handle(ctx), index);
    int i = IntArg(ctx, argv[2]);
    // The bounds are checked while the number is still signed; a negative one would turn huge in
    // the cast below. Positions start at 0.
    if (i < 0 || i >= static_cast<int>(columns.size()))
        return sqlite3_result_null(ctx);
    ResultText(ctx, columns[static_cast<size_t>(i)]);
}

void IndexCountFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    std::vector<std::pair<std::string, std::string>> list;
    // The return value is dropped on purpose of the result: an unknown table leaves the list empty
    // and counts 0, where index_column_count gives NULL.
    IndexList(sqlite3_context_db_handle(ctx), Text(argv[0]), list);
    ResultCount(ctx, static_cast<int64_t>(list.size()), false);
}

void IndexColumnCountFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    std::string index;
    bool known;
    bool found = FirstIndexOfKind(ctx, Text(argv[0]), IntArg(ctx, argv[1]), index, known);
    if (!known)
        return sqlite3_result_null(ctx);
    // A known table without an index of the kind counts 0. The column query runs only when an
    // index was found.
    int64_t count = found ? static_cast<int64_t>(IndexColumns(sqlite3_context_db_handle(ctx), index).size()) : 0;
    ResultCount(ctx, count, false);
}

// ---- numbers and times ----

void StrLocalTimeFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return ResultText(ctx, "");
    int64_t seconds = Int64Arg(ctx, argv[0]);
    // Zero stands for no time and gives empty text, as NULL does. Text that does not start with a
    // number reads as 0 and ends here too.
    if (seconds == 0)
        return ResultText(ctx, "");
    std::tm tm{};
    time_t t = static_cast<time_t>(seconds);
    // Negative times are refused before the conversion. localtime_r fills the caller's own
    // structure, so threads do not share a buffer, and it gives null when the year does not fit.
    if (seconds < 0 || !localtime_r(&t, &tm))
        return ResultError(ctx, "Incorrect argument.");
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. With the zone at UTC, 86400
    // gives "1970-01-02 00:00:00".
    ResultText(ctx, StringFormat("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec));
}

void HalfFunc(sqlite3_context* ctx, sqlite3_value* v, bool high)
{
    // Made unsigned so that the shift brings in zeros. 4294967298 is 1 * 2^32 + 2, so hi32 gives 1
    // and lo32 gives 2.
    uint64_t value = static_cast<uint64_t>(Int64Arg(ctx, v));
    uint32_t half = static_cast<uint32_t>(high ? value >> 32 : value);
    // The sets differ once the half's top bit is set: for -1 both halves are 4294967295 on set 2
    // and -1 on set 3.
    if (Set2(ctx))
        sqlite3_result_int64(ctx, half);
    else
        sqlite3_result_int(ctx, static_cast<int32_t>(half));
}

void Lo32Func(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    HalfFunc(ctx, argv[0], false);
}

void Hi32Func(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    HalfFunc(ctx, argv[0], true);
}

void RandStrExFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The upper bound is clamped to at least the lower one, so randstrex(5, 2, 1) gives 5
    // characters, and no result is longer than 999.
    int min = std::clamp(IntArg(ctx, argv[0]), 0, 999);
    int max = std::clamp(IntArg(ctx, argv[1]), min, 999);
    bool letters = IntArg(ctx, argv[2]) != 0;
    int length = min;
    if (max > min)
    {
        uint32_t r = 0;
        for (int i = 0; i < 4; ++i)
            r = (r << 8) | static_cast<uint32_t>(std::rand() % 256);
        int32_t s = static_cast<int32_t>(r);
        // Negating in unsigned arithmetic also works for the smallest int32, whose magnitude
        // 2147483648 has no signed form.
        uint32_t magnitude = s < 0 ? 0u - static_cast<uint32_t>(s) : static_cast<uint32_t>(s);
        // Both bounds are reachable: with min 3 and max 5 the remainder of 3 is 0 to 2, so the
        // length is 3 to 5.
        length = min + static_cast<int>(magnitude % static_cast<uint32_t>(max - min + 1));
    }
    std::string out;
    for (int i = 0; i < length; ++i)
    {
        if (letters)
            out += kLetters[std::rand() % 52];
        else
        {
            // The byte runs from 0 to 254. Line breaks are turned into spaces, so the result stays
            // on one line.
            char c = static_cast<char>((std::rand() + 1) % 255);
            out += (c == '\n' || c == '\r') ? ' ' : c;
        }
    }
    ResultText(ctx, out);
}

void ConvertIdFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // Mirrors the low `bits` bits and moves them to the top of a 31-bit field. For value 1 and 3
    // bits, bit 0 goes to bit 2, giving 4, and the shift by 28 makes it 0x40000000.
    auto reversed = [](uint32_t value, int bits) {
        // The clamp keeps both shift counts between 0 and 31, where shifting a 32-bit value is
        // defined. With 0 bits the result is 0.
        bits = std::clamp(bits, 0, 31);
        uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (value >> b & 1u)
                r |= 1u << (bits - 1 - b);
        return r << (31 - bits);
    };
    uint32_t base = static_cast<uint32_t>(IntArg(ctx, argv[0]));
    uint32_t x = reversed(static_cast<uint32_t>(IntArg(ctx, argv[1])), IntArg(ctx, argv[2]));
    uint32_t y = reversed(static_cast<uint32_t>(IntArg(ctx, argv[3])), IntArg(ctx, argv[4]));
    // The sum is unsigned and wraps modulo 2^32, so a y larger than base + x gives a large
    // positive number instead of a negative one.
    ResultText(ctx, StringFormat("%u", base + x - y));
}

// ---- named events ----

void EventFunc(sqlite3_context* ctx, const char* action, sqlite3_value* arg, int op)
{
    // Shared body of the four event functions; op is 0 to set, 1 to reset, 2 to pulse and anything
    // else to read the state. Results are text on both sets, with "-1" for an unknown event.
    DBEngineOps* ops = Ops(ctx);
    std::string name = TextOr(arg);
    auto event = FindDBNamedEvent(name);
    // Logged before the lookup result is tested, so requests for unknown events leave a trace as
    // well.
    DBLog(1, "%s '%s' received from %s on %s", action, name.c_str(), ops->clientUser.c_str(),
          ops->clientAddress.c_str());
    if (!event)
        return ResultText(ctx, "-1");
    switch (op)
    {
    case 0:
        event->Set();
        break;
    case 1:
        event->Reset();
        break;
    case 2:
        event->Set(); // a pulse releases the waiters of the moment
        event->Reset();
        break;
    default:
        // Returns directly, because here "1" means that the event is set, while below it means
        // that the action was done.
        return ResultText(ctx, event->IsSet() ? "1" : "0");
    }
    ResultText(ctx, "1");
}

void SetEventFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    EventFunc(ctx, "Set event", argv[0], 0);
}
void ResetEventFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    EventFunc(ctx, "Reset event", argv[0], 1);
}
void PulseEventFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    EventFunc(ctx, "Pulse event", argv[0], 2);
}
void GetEventStateFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    EventFunc(ctx, "Get state event", argv[0], 3);
}

void SyncObjectFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    DBEngineOps* ops = Ops(ctx);
    std::string id = TextOr(argv[0]);
    auto event = FindDBNamedEvent("SELVO_ASF_SYNC_OBJECT_EVENT");
    DBLog(1, "Sync object %s %s request received. ", id.find(':') != std::string::npos ? "" : "id.", id.c_str());
    // The notifier gets the id before the event is set, so whoever wakes on the event finds the
    // notification already made. It is called even when the event does not exist; "-1" then speaks
    // of the event alone.
    if (ops->syncNotifier)
        ops->syncNotifier(ops->syncContext, id.c_str());
    if (!event)
        return ResultText(ctx, "-1");
    event->Set();
    DBLog(1, "Event set. ");
    ResultText(ctx, "1");
}

// ---- client identity and hooks ----

void PopLastModQueryFunc(sqlite3_context* ctx, int, sqlite3_value**)
{
    // Despite the name nothing is removed: two calls in a row give the same text until the engine
    // side changes lastStatement.
    ResultText(ctx, Ops(ctx)->lastStatement);
}
void GetUserFunc(sqlite3_context* ctx, int, sqlite3_value**)
{
    ResultText(ctx, Ops(ctx)->clientUser);
}
void GetIpAddressFunc(sqlite3_context* ctx, int, sqlite3_value**)
{
    ResultText(ctx, Ops(ctx)->clientAddress);
}
void GetTimestampFunc(sqlite3_context* ctx, int, sqlite3_value**)
{
    // The time goes out as text on both sets, so comparing it with a literal number needs a cast.
    ResultText(ctx, StringFormat("%d", Ops(ctx)->clientTime));
}

void ChangePassFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    DBEngineOps* ops = Ops(ctx);
    if (!ops->passwordChanger)
        return ResultError(ctx, "Function not initialized.");
    // NULL arguments arrive as null pointers, which the changer has to handle. Its result code is
    // returned as a value, so a refused change does not fail the statement.
    int rc = ops->passwordChanger(ops->passwordContext, Text(argv[0]), Text(argv[1]), Text(argv[2]));
    ResultText(ctx, StringFormat("%d", rc));
}

void OpenListenerFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    DBEngineOps* ops = Ops(ctx);
    if (!ops->listenerStarter)
        return ResultError(ctx, "FATAL: User function not defined!");
    // The pointers belong to SQLite and end with this call, so the starter must copy what it wants
    // to keep. An SQL NULL is passed as a null pointer.
    std::vector<const char*> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(Text(argv[i]));
    ResultText(ctx, StringFormat("%d", ops->listenerStarter(ops->listenerContext, argc, args.data())));
}

// ---- digests ----

void Md5FileFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    DBEngineOps* ops = Ops(ctx);
    const char* arg = Text(argv[0]);
    std::string path = arg ? arg : "";
    if (path == "*")
    {
        // "*" stands for the connection's own main database. An in-memory or temporary database
        // has no file name, which gives the error below.
        const char* main = sqlite3_db_filename(sqlite3_context_db_handle(ctx), "main");
        if (!main || !*main)
            return ResultError(ctx, "Undefined database structure");
        path = main;
    }
    // Only a regular file is read: a device or pipe could block or never end.
    struct stat st{};
    // A path that cannot be examined is let through, so that fopen fails on it and the error
    // carries its errno.
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return sqlite3_result_null(ctx);
    FILE* file = arg ? std::fopen(path.c_str(), "rb") : nullptr;
    if (!file)
        return ResultError(ctx, StringFormat("Unable to open '%s' file. errno(%u)", arg ? path.c_str() : "(null)",
                                             static_cast<unsigned>(errno)));
    CLCMD5 md5;
    // Reading in blocks of 100 KB keeps memory use the same for a database of any size.
    std::vector<char> block(102400);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file)) > 0)
        md5.Update(block.data(), n);
    std::fclose(file);
    std::string digest = md5.FinalHex();
    // An empty client address marks a call that came from the program itself and not over a link.
    if (ops->clientAddress.empty())
        DBLog(0, "md5file_cmd> md5(localdb) = \"%s\" on local request.", digest.c_str());
    else
        DBLog(0, "md5file_cmd> md5(localdb) = \"%s\" on request of %s on %s", digest.c_str(),
              ops->clientUser.c_str(), ops->clientAddress.c_str());
    ResultText(ctx, digest);
}

void Md5Func(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    // Set 3 registers md5 for any argument count, so the count is tested here: md5() and md5(a, b)
    // give NULL there, while set 2 already refuses them when the statement is prepared.
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    // Text must be fetched before its length: sqlite3_value_bytes then counts the UTF-8 form just
    // made. Zero bytes inside the value are hashed too.
    const char* t = Text(argv[0]);
    ResultText(ctx, CLCMD5::DigestHex(t, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
}

void Md5SumStep(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    // SQLite gives each group zeroed raw memory and frees it without running destructors. It
    // therefore holds just a pointer, and null marks the first row of the group.
    auto** slot = static_cast<CLCMD5**>(sqlite3_aggregate_context(ctx, sizeof(CLCMD5*)));
    if (!slot)
        return;
    // The digest is created before NULLs are skipped, so a group of NULLs gives the digest of
    // empty input, whereas a group without rows gives NULL.
    if (!*slot)
        *slot = new CLCMD5();
    for (int i = 0; i < argc; ++i)
    {
        // Values run together without a separator, and NULL adds nothing: md5sum('ab', 'c') equals
        // md5sum('a', 'bc').
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            continue;
        const char* t = Text(argv[i]);
        (*slot)->Update(t, static_cast<size_t>(sqlite3_value_bytes(argv[i])));
    }
}

void Md5SumFinal(sqlite3_context* ctx)
{
    // Size 0 asks for the existing memory without allocating, so the result is null when no row
    // was seen.
    auto** slot = static_cast<CLCMD5**>(sqlite3_aggregate_context(ctx, 0));
    if (!slot || !*slot)
        return sqlite3_result_null(ctx);
    // SQLite also calls the final function when a statement is abandoned after some rows, so
    // freeing the object here covers that case as well.
    std::unique_ptr<CLCMD5> md5(*slot);
    *slot = nullptr;
    ResultText(ctx, md5->FinalHex());
}

void MaxStrStep(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    auto** slot = static_cast<std::string**>(sqlite3_aggregate_context(ctx, sizeof(std::string*)));
    // Tested before anything is stored, so a group of NULLs ends as NULL, unlike in md5sum.
    // Arguments after the first are accepted and ignored.
    if (!slot || argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    const unsigned char* t = sqlite3_value_text(argv[0]);
    std::string value(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    if (!*slot)
        *slot = new std::string(std::move(value));
    else if (value > **slot) // std::string compares bytes as unsigned characters
        **slot = std::move(value);
}

void MaxStrFinal(sqlite3_context* ctx)
{
    auto** slot = static_cast<std::string**>(sqlite3_aggregate_context(ctx, 0));
    if (!slot || !*slot)
        return sqlite3_result_null(ctx);
    // Takes over the string that MaxStrStep allocated; it is freed on return, after ResultText has
    // made SQLite copy it.
    std::unique_ptr<std::string> kept(*slot);
    *slot = nullptr;
    ResultText(ctx, *kept);
}

// ---- format and format_opt ----

// Counts the "%s" of a format; false (with the error text) for any other
// conversion.
bool CountConversions(const std::string& format, size_t& count, std::string& error)
{
    count = 0;
    for (size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] != '%')
            continue;
        // Looks at the character after the '%'. A lone '%' at the end falls through to the error,
        // so "100%" is refused and "%s of 100%%" counts 1.
        ++i;
        if (i < format.size() && format[i] == '%')
            continue;
        if (i < format.size() && format[i] == 's')
        {
            ++count;
            continue;
        }
        error = "Invalid argument type specifier. Only '%s' are allowed!";
        return false;
    }
    return true;
}

// Expects a format that CountConversions accepted and at least as many values as it counted, since
// `next` is not checked. "%%" comes out as one '%'.
std::string Fill(const std::string& format, sqlite3_value** texts)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size() && out.size() < 4095; ++i)
    {
        if (format[i] == '%' && i + 1 < format.size())
        {
            ++i;
            if (format[i] == 's')
            {
                const char* t = Text(texts[next++]);
                // A NULL value prints as "(null)" and does not make the whole result NULL.
                out += t ? t : "(null)";
                continue;
            }
        }
        out += format[i];
    }
    // The loop tests the size before each step, so one long value can overshoot the limit. The
    // excess is cut here to leave 4095 bytes.
    if (out.size() > 4095)
        out.resize(4095);
    return out;
}

void FormatFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string format = Text(argv[0]);
    size_t count;
    std::string error;
    if (!CountConversions(format, count, error))
        return ResultError(ctx, error);
    // Too few values would let Fill read past the arguments; surplus ones are refused as well.
    if (count != static_cast<size_t>(argc - 1))
        return ResultError(ctx, "Improper argument count in format string!");
    // Set 3 takes at most 62 arguments, the format included. Set 2 has no such limit here.
    if (!Set2(ctx) && argc >= 63)
        return ResultError(ctx, "Too many format operators!");
    ResultText(ctx, Fill(format, argv + 1));
}

void FormatOptFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc < 1)
        return sqlite3_result_null(ctx);
    // The last argument picks the option, counted from 1. NULL or text without a leading number
    // reads as 0 and is refused below.
    int number = IntArg(ctx, argv[argc - 1]);
    if (number == 0)
        return ResultError(ctx, "Option number must be grater than zero!");
    std::string all = TextOr(argv[0]);
    std::vector<std::string> options;
    // Splits at "@@" and keeps empty pieces: "a@@" gives "a" and "", and empty text gives one
    // empty option. The last piece ends the loop.
    for (size_t from = 0;;)
    {
        size_t at = all.find("@@", from);
        options.push_back(all.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 2;
    }
    if (options.size() > 63)
        return ResultError(ctx, "Options count grater than 64!");
    std::vector<size_t> counts;
    size_t total = 0;
    // Each option is checked, not just the chosen one, so a bad conversion in any of them fails
    // the call.
    for (auto& option : options)
    {
        size_t count;
        std::string error;
        if (!CountConversions(option, count, error))
            return ResultError(ctx, error);
        counts.push_back(count);
        total += count;
    }
    // The 2 stands for the options text and the number. format_opt('one %s@@%s of %s', 'a', 'b',
    // 'c', 2) has 3 conversions and 5 arguments.
    if (static_cast<size_t>(argc) != total + 2)
        return ResultError(ctx, "Improper argument count in format string!");
    if (number > static_cast<int>(options.size()))
        return ResultError(ctx, "Selected option number is greater than available options count!");
    if (number < 1)
        return ResultError(ctx, "Selected option number is incorrect!");
    // Values are listed for all options in order, so those of earlier options are skipped. In the
    // example above first becomes 1 + 1 = 2, and option 2 gives "b of c".
    size_t first = 1;
    for (int k = 0; k < number - 1; ++k)
        first += counts[static_cast<size_t>(k)];
    ResultText(ctx, Fill(options[static_cast<size_t>(number - 1)], argv + first));
}

// ---- regexp ----

void RegexpFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    DBEngineOps* ops = Ops(ctx);
    // SQLite turns X REGEXP Y into regexp(Y, X), so the pattern comes first. The direct call may
    // list several texts.
    if (argc < 2)
        return ResultError(ctx, "Invalid argument count for regexp function");
    if (!ops->regexpMatcher)
        return ResultError(ctx, "'regexp' not available");
    // A NULL pattern or text goes to the matcher too, which refuses it with
    // an empty error text: the statement fails.
    const char* pattern = Text(argv[0]);
    // One matching text is enough, and later ones are not looked at. An error on an earlier text
    // fails the call even if a later one would match.
    for (int i = 1; i < argc; ++i)
    {
        std::string error;
        int rc = ops->regexpMatcher(ops->regexpContext, pattern, Text(argv[i]), &error);
        if (rc < 0)
            return ResultError(ctx, error);
        if (rc == 1)
            return sqlite3_result_int(ctx, 1);
    }
    sqlite3_result_int(ctx, 0);
}

// ---- counters, volumes, parameters ----

std::atomic<uint32_t> g_scratch[2][128];

// Gives the counter's value from before the call. The counters belong to the process, so
// connections of the same set share them, while sets 2 and 3 have separate banks.
void ScratchFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc < 1)
        return sqlite3_result_null(ctx);
    int index = IntArg(ctx, argv[0]);
    if (index < 0 || index > 127)
        return ResultError(ctx, "Scratch index out of range.");
    std::atomic<uint32_t>& counter = g_scratch[Set2(ctx) ? 0 : 1][index];
    uint32_t old = counter.load();
    // With one argument, or a NULL second one, the counter is just read.
    if (argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL)
    {
        const char* op = Text(argv[1]);
        // Only the first letter counts, and it must be a capital; 'i' reads as the number 0 and is
        // stored. With the counter at 5, scratch(n, 'I') gives 5 and leaves 6.
        if (op[0] == 'I')
            old = counter.fetch_add(1);
        else if (op[0] == 'D')
            old = counter.fetch_sub(1);
        else
            old = counter.exchange(static_cast<uint32_t>(Int64Arg(ctx, argv[1])));
    }
    ResultCount(ctx, old, true);
}

void GetVolumeFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    std::string path = TextOr(argv[0]);
    // "C:\dir" gives "C:". What stands before the colon is not tested to be a letter.
    if (path.size() >= 2 && path[1] == ':')
        return ResultText(ctx, path.substr(0, 2));
    // Backslashes are tried first. The pair may stand anywhere in the path, and the name ends at
    // the next separator of the same sort: "\\server\share" gives "server".
    for (const char* twin : {"\\\\", "//"})
    {
        size_t at = path.find(twin);
        if (at == std::string::npos)
            continue;
        std::string rest = path.substr(at + 2);
        size_t end = rest.find(twin[0]);
        // A name without a closing separator, as in "//server", gives empty text, and so does an
        // empty name.
        if (end == std::string::npos || end == 0)
            return ResultText(ctx, "");
        return ResultText(ctx, rest.substr(0, std::min<size_t>(end, 255)));
    }
    ResultText(ctx, "");
}

struct InfoParameter
{
    int number;
    const char* name;
    const char* description;
};
// InfoFunc indexes this table by number - 1, so entries must stay in number order without gaps.
const InfoParameter kInfoParameters[] = {{1, "TCP_DB_TRANSFER", "Data transfer via TCP protocol"},
                                         {2, "CHANGES_COUNT", "Count of modification queries"}};
std::atomic<int> g_changesCount{0}; // never counted: stays 0

void InfoFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc < 1 || argc > 2)
        return ResultError(ctx, "Invalid argument count");
    // Names such as CHANGES_COUNT read as 0 here and go on to the option part below.
    int number = IntArg(ctx, argv[0]);
    if (number == 1 || number == 2)
    {
        if (argc < 2)
            return ResultError(ctx, "Second argument not specified");
        std::string what = TextOr(argv[1]);
        const InfoParameter& p = kInfoParameters[number - 1];
        if (strcasecmp(what.c_str(), "PARAM_NAME") == 0)
            return ResultText(ctx, p.name);
        if (strcasecmp(what.c_str(), "PARAM_DESCR") == 0)
            return ResultText(ctx, p.description);
        return ResultError(ctx, "Invalid argument");
    }
    std::string option = TextOr(argv[0]);
    // Set 2 ignores the case of option names and set 3 wants them exact; PARAM_NAME and
    // PARAM_DESCR ignore it on both.
    auto same = [&](const char* name) {
        return Set2(ctx) ? strcasecmp(option.c_str(), name) == 0 : option == name;
    };
    // A request for help, which an empty or NULL option also is, answers with the number of
    // entries in kInfoParameters.
    if (option.empty() || same("h") || same("?"))
        return sqlite3_result_int(ctx, 2);
    if (same("TCP_DB_TRANSFER"))
        return sqlite3_result_int(ctx, 1);
    if (same("CHANGES_COUNT"))
        return sqlite3_result_int(ctx, g_changesCount.load());
    ResultError(ctx, "Option is not supported.");
}

// ---- case mapping ----

struct CasePair
{
    uint16_t lower;
    uint16_t upper;
};
// Must be sorted by rising `lower`, because MapCase searches it by halves.
const CasePair kCaseTable[] = {
#include "db/DBCaseTable.inc"
};

char16_t MapCase(char16_t c, bool toUpper)
{
    if (toUpper)
    {
        auto it = std::lower_bound(std::begin(kCaseTable), std::end(kCaseTable), c,
                                   [](const CasePair& p, char16_t v) { return p.lower < v; });
        return it != std::end(kCaseTable) && it->lower == c ? it->upper : c;
    }
    // The table is not ordered by `upper`, so this direction goes through it in turn. When several
    // pairs share an upper form, the first one wins.
    for (const CasePair& p : kCaseTable)
        if (p.upper == c)
            return p.lower;
    return c;
}

void CaseFunc(sqlite3_context* ctx, sqlite3_value* arg, bool toUpper)
{
    if (sqlite3_value_type(arg) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    std::string text = Text(arg);
    if (text.empty())
        return ResultText(ctx, "");
    std::u16string wide = Utf8ToUtf16(text);
    // The input is not empty at this point, so an empty result can only mean that the conversion
    // failed. The way back is tested in the same manner.
    if (wide.empty())
        return ResultError(ctx, toUpper ? "utf8upper failed." : "utf8lower failed.");
    // Characters beyond U+FFFF are pairs of units from this range and stay as they are. Mapping
    // goes unit by unit, so the number of units does not change.
    for (char16_t& c : wide)
        if (c < 0xD800 || c > 0xDFFF)
            c = MapCase(c, toUpper);
    std::string out = Utf16ToUtf8(wide);
    if (out.empty())
        return ResultError(ctx, toUpper ? "utf8upper failed." : "utf8lower failed.");
    ResultText(ctx, out);
}

void Utf8UpperFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    CaseFunc(ctx, argv[0], true);
}
void Utf8LowerFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    CaseFunc(ctx, argv[0], false);
}

// ---- digit wildcards ----

const char* const kDwcPrefixes[] = {"contactcd.group.",
                                    "contactcd.vinput.",
                                    "contactcd.voutput.",
                                    "deviced.videointerface.video",
                                    "streamd.videoport.",
                                    "streamd.videostream.stream",
                                    "streamd.audiostream.out.",
                                    "streamd.audiostream.in.",
                                    "streamd.jpegstream.stream",
                                    "streamd.md.",
                                    "streamd.act.",
                                    "streamd.mpeg2.",
                                    "streamd.via.",
                                    "streamd.mjpeg.",
                                    "uploadd.channel.",
                                    "data"};

// Accepts ASCII digits whatever the locale, and bytes of a longer UTF-8 character do not count as
// digits.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

void ToDwcFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    std::string text = TextOr(argv[0]);
    std::string out;
    if (Set2(ctx))
    {
        // Set 2 replaces one run of digits, and only where the text before it is exactly a listed
        // prefix. "streamd.mpeg2.5" gives "streamd.mpeg2.$": at the 2 the prefix is not listed, at
        // the 5 it is.
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (IsDigit(text[i]))
            {
                std::string prefix = text.substr(0, i);
                bool known = std::any_of(std::begin(kDwcPrefixes), std::end(kDwcPrefixes),
                                         [&](const char* p) { return prefix == p; });
                if (known)
                {
                    size_t end = i;
                    while (end < text.size() && IsDigit(text[end]))
                        ++end;
                    out += '$';
                    // The rest is copied unchanged, later digits included, and the scan stops.
                    out += text.substr(end);
                    break;
                }
            }
            out += text[i];
        }
    }
    else
    {
        // Set 3 turns each run of digits into one '$' wherever it stands: "streamd.mpeg2.5" gives
        // "streamd.mpeg$.$".
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (!IsDigit(text[i]))
            {
                out += text[i];
                continue;
            }
            out += '$';
            while (i + 1 < text.size() && IsDigit(text[i + 1]))
                ++i;
        }
    }
    // The limit applies to the result, so a longer input passes if its digit runs shrink it to 511
    // bytes or fewer.
    if (out.size() > 511)
        return ResultError(ctx, "Out of buffer space in to_dwc function");
    ResultText(ctx, out);
}

// Tells whether the text fits a pattern in which '$' stands for a run of digits. NULL on either
// side is taken as empty text.
void DwcCmpFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    std::string pattern = TextOr(argv[0]);
    std::string text = TextOr(argv[1]);
    size_t i = 0, j = 0;
    while (i < pattern.size() && j < text.size())
    {
        if (pattern[i] == '$')
        {
            ++i;
            // The run is taken whole and not given back, so a digit right after '$' in the pattern
            // cannot match: "$5" does not fit "15". In the middle the run may be empty: "a$b" fits
            // "ab".
            while (j < text.size() && IsDigit(text[j]))
                ++j;
            if (i >= pattern.size() || j >= text.size())
                break;
        }
        if (pattern[i] != text[j])
            return sqlite3_result_int(ctx, 0);
        ++i;
        ++j;
    }
    // Both sides must be used up. "a$" fits "a1" but not "a", because the loop ends there with the
    // '$' still unread.
    sqlite3_result_int(ctx, i == pattern.size() && j == text.size() ? 1 : 0);
}

// ---- protected values ----

void EncryptAesFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    DBEngineOps* ops = Ops(ctx);
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    // The encoder hands over an array made with new[], which is released below once SQLite has its
    // copy. Having no encoder set counts as a failure.
    char* encoded = ops->valueEncoder
                        ? ops->valueEncoder(ops->valueEncoderContext, Text(argv[0]), IntArg(ctx, argv[1]), 1)
                        : nullptr;
    if (!encoded)
        return ResultError(ctx, Set2(ctx) ? "encrypt_aes failed." : "encrypt_aes_v3 failed.");
    ResultText(ctx, encoded);
    delete[] encoded;
}

// ---- registration ----

struct FunctionEntry
{
    // The counts go to SQLite as they are, where -1 means any number. Functions with a fixed count
    // read argv without testing argc, so a count here must match what the function reads.
    const char* name;
    int args2; // argument count on set 2; -2 when absent from the set
    int args3; // argument count on set 3; -2 when absent
    void (*func)(sqlite3_context*, int, sqlite3_value**);
};

// The order has no meaning. The aggregates maxstr and md5sum are not listed, since they need step
// and final functions; RegisterDBFunctions adds them itself.
const FunctionEntry kFunctions[] = {
    {"strlocaltime", 1, 1, StrLocalTimeFunc},
    {"lo32", 1, 1, Lo32Func},
    {"hi32", 1, 1, Hi32Func},
    {"pk_index", 1, 1, PkIndexFunc},
    {"pk_name", 1, 1, PkNameFunc},
    {"randstrex", 3, 3, RandStrExFunc},
    {"index_column", 3, 3, IndexColumnFunc},
    {"index_count", 1, 1, IndexCountFunc},
    {"index_column_count", 2, 2, IndexColumnCountFunc},
    {"set_event", 1, 1, SetEventFunc},
    {"reset_event", 1, 1, ResetEventFunc},
    {"pulse_event", 1, 1, PulseEventFunc},
    {"get_event_state", 1, 1, GetEventStateFunc},
    {"sync_object", 1, 1, SyncObjectFunc},
    {"pop_last_mod_query", 0, 0, PopLastModQueryFunc},
    {"get_user", 0, 0, GetUserFunc},
    {"get_ipaddress", 0, 0, GetIpAddressFunc},
    {"get_timestamp", 0, 0, GetTimestampFunc},
    {"md5_file", 1, 1, Md5FileFunc},
    {"change_pass", 3, 3, ChangePassFunc},
    {"convert_id", 5, -2, ConvertIdFunc},
    {"format", -1, -1, FormatFunc},
    {"regexp", -1, -1, RegexpFunc},
    {"format_opt", -1, -1, FormatOptFunc},
    {"scratch", -1, -1, ScratchFunc},
    {"getvolume", 1, 1, GetVolumeFunc},
    {"open_listener", -1, -1, OpenListenerFunc},
    {"info", -1, -1, InfoFunc},
    {"md5", 1, -1, Md5Func},
    {"utf8upper", 1, 1, Utf8UpperFunc},
    {"utf8lower", 1, 1, Utf8LowerFunc},
    {"dwc_cmp", 2, -2, DwcCmpFunc},
    {"to_dwc", 1, 1, ToDwcFunc},
    {"encrypt_aes", 2, 2, EncryptAesFunc},
};

// ---- the regular-expression cache ----

// A compiled pattern. Matching runs on RE2, whose time grows linearly with
// the text whatever the pattern, so a hostile pattern cannot hold a
// statement (and the link's lock) for good.
struct RegexEntry
{
    std::unique_ptr<re2::RE2> expression; // null when the pattern did not compile
    bool wordMarks = false;               // the pattern tests word starts or ends
    std::string error;                    // compile error, at most 99 characters
};

// The thread id in the key gives each thread its own copy of a pattern. The lock is thus needed
// for the map itself, but not while an entry is used for matching.
struct RegexCache
{
    std::mutex lock;
    std::map<std::pair<std::thread::id, std::string>, RegexEntry> entries; // guarded by lock
};

// Patterns a thread may keep compiled. Past it the thread's entries are
// dropped and compiled again when used: a statement that feeds a new
// pattern per row would otherwise grow the cache without end. Compiling is
// deterministic, so a dropped entry comes back with the same answer.
constexpr size_t kMaxCachedPatterns = 2048;

// Built on first use, which the language guarantees to happen once even when threads arrive
// together.
RegexCache& TheRegexCache()
{
    static RegexCache cache;
    return cache;
}

// RE2 has no look-around, so \< and \> cannot be zero-width tests there.
// For such a pattern the text gets a mark before every word and after it,
// the pattern's \< and \> consume that mark, and every other atom steps
// over one. U+FDD0 and U+FDD1 are noncharacters, kept for a program's
// internal use: no text carries them (one that does has them replaced).
constexpr char kWordStartUtf8[] = "\xEF\xB7\x90"; // U+FDD0
constexpr char kWordEndUtf8[] = "\xEF\xB7\x91";   // U+FDD1
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
// Three bytes and the terminator: WithWordMarks compares and steps over marks in units of three.
static_assert(sizeof kWordStartUtf8 == 4 && sizeof kWordEndUtf8 == 4);

// A word character of \w, \< and \>: a letter, a decimal digit or '_'.
constexpr const char* kWordClass = "\\p{L}\\p{Nd}_";

// Spencer's program size limit, measured on the pattern.
constexpr size_t kMaxPatternLength = 32766;

// One character as RE2 text: letters and digits as they are, everything
// else by its code point, so no character of the text is ever syntax.
void AppendCodePoint(std::string& out, wchar_t c)
{
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))
        out += static_cast<char>(c);
    else
        out += StringFormat("\\x{%x}", static_cast<unsigned>(c));
}

// Spencer's classes on wide characters, as members of an RE2 class.
constexpr std::pair<wchar_t, const char*> kSpencerClasses[] = {
    {L'm', "\\p{L}\\p{Nd}"},
    {L'a', "\\p{L}"},
    {L'b', " \\t"},
    {L'c', "\\p{Cc}"},
    {L'd', "0-9"},
    {L'g', "\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}"},
    {L'l', "\\p{Ll}"},
    {L'p', "\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}\\p{Zs}"},
    {L'n', "\\p{P}\\p{S}"},
    {L's', "\\t\\n\\v\\f\\r\\p{Z}"},
    {L'u', "\\p{Lu}"},
    {L'x', "0-9A-Fa-f"},
    {L'w', kWordClass}};

// Henry Spencer's syntax turned into RE2's, one pattern character (or
// bracket set, or escape) per step, with Spencer's compile errors. It
// tracks what Spencer checks: whether the last atom can match empty text
// (a repeat of one that can is refused) and, per open group, whether its
// branches all consume a character.
class CPatternTranslator
{
public:
    // With `marks`, the text searched will carry the word marks (above).
    CPatternTranslator(const std::wstring& in, bool marks, std::string& out)
        : m_in(in), m_marks(marks), m_skipMark(marks ? "[" + std::string(kMarkSet) + "]?" : ""), m_out(out)
    {
    }

    // False with the error text in `error`.
    bool Run(std::string& error);
    // Whether the pattern needs the word marks.
    bool UsesMarks() const { return m_usesMarks; }

private:
    // Bare members without brackets, so the same text can go into a positive or a negated class.
    static constexpr const char* kMarkSet = "\\x{fdd0}\\x{fdd1}";

    // branchWidth tells whether the branch being read has an atom that must consume a character;
    // allWidth whether the finished branches of the group all had one.
    struct Level
    {
        bool branchWidth = false;
        bool allWidth = true;
    };

    const char* Repeat(wchar_t c);
    const char* OpenGroup();
    const char* CloseGroup();
    void Alternate();
    const char* BracketSet(size_t& i);
    const char* Escape(size_t& i);
    void Literal(wchar_t c);
    // An atom that consumes one character; with marks, also a mark after it.
    void Atom(const std::string& text) { m_out += m_marks ? "(?:" + text + m_skipMark + ")" : text; }
    // Enters the previous atom into its branch. This has to wait for the next piece, because a '*'
    // or '?' after the atom can still take its width away.
    void EndPiece()
    {
        if (m_haveAtom && m_atomWidth)
            m_levels.back().branchWidth = true;
    }

    const std::wstring& m_in;
    const bool m_marks;
    const std::string m_skipMark;
    std::string& m_out;
    // The first level is the pattern outside any group. CloseGroup does not remove it, so back()
    // is valid throughout.
    std::vector<Level> m_levels = std::vector<Level>(1);
    int m_groups = 0;
    bool m_haveAtom = false;
    bool m_atomWidth = false;
    bool m_afterRepeat = false;
    bool m_usesMarks = false;
};

bool CPatternTranslator::Run(std::string& error)
{
    m_out.clear();
    if (m_in.size() > kMaxPatternLength)
        return error = "regexp too big", false;
    for (size_t i = 0; i < m_in.size(); ++i)
    {
        wchar_t c = m_in[i];
        // Repeats are handled before EndPiece, since they still change the atom that was just
        // read.
        if (c == L'*' || c == L'+' || c == L'?')
        {
            if (const char* failure = Repeat(c))
                return error = failure, false;
            continue;
        }
        EndPiece();
        m_afterRepeat = false;
        // Defaults for a piece that consumes one character. The cases below correct them where the
        // piece is an anchor, a group or a bar.
        m_haveAtom = true;
        m_atomWidth = true;
        const char* failure = nullptr;
        switch (c)
        {
        case L'(':
            failure = OpenGroup();
            break;
        case L')':
            failure = CloseGroup();
            break;
        case L'|':
            Alternate();
            break;
        case L'^':
            // A text that begins with a word begins with a mark, so "^foo" has to step over it.
            // The step is optional, which leaves the mark for a \< that follows.
            m_out += m_marks ? "(?:^" + m_skipMark + ")" : "^";
            m_atomWidth = false;
            break;
        case L'$':
            m_out += '$';
            m_atomWidth = false;
            break;
        case L'.':
            // The marks are not characters of the text, so in a marked text the dot must not match
            // one.
            Atom(m_marks ? "[^" + std::string(kMarkSet) + "]" : ".");
            break;
        case L'[':
            failure = BracketSet(i);
            break;
        case L'\\':
            failure = Escape(i);
            break;
        default:
            Literal(c);
        }
        if (failure)
            return error = failure, false;
    }
    // A level left beside the outermost one is a group that was not closed.
    if (m_levels.size() > 1)
        return error = "unmatched ()", false;
    return true;
}

const char* CPatternTranslator::Repeat(wchar_t c)
{
    // This also keeps "a+?" from reaching RE2, where it would be a valid lazy repeat.
    if (m_afterRepeat)
        return "nested *?+";
    if (!m_haveAtom)
        return "?+* follows nothing";
    // "(a*)*" and "^*" are refused here, while '?' is allowed on an operand that can be empty.
    if (!m_atomWidth && c != L'?')
        return "*+ operand could be empty";
    // '*' and '?' let the atom match nothing. After '+' it consumes as before.
    if (c != L'+')
        m_atomWidth = false;
    m_out += static_cast<char>(c);
    m_afterRepeat = true;
    return nullptr;
}

const char* CPatternTranslator::OpenGroup()
{
    // Counts the groups opened in the whole pattern, not the depth: a tenth '(' fails even if the
    // others are closed.
    if (++m_groups > 9)
        return "Too many ()";
    m_levels.emplace_back();
    m_out += "(?:";
    // Makes a repeat directly after the bracket fail with "follows nothing".
    m_haveAtom = false;
    return nullptr;
}

const char* CPatternTranslator::CloseGroup()
{
    if (m_levels.size() < 2)
        return "unmatched ()";
    Level inner = m_levels.back();
    m_levels.pop_back();
    // The last branch is not closed by a bar, so its own width is added here. In "(a|b*)" that
    // branch has none, so the group can be empty and "(a|b*)*" is refused, while "(a|b)*" is
    // accepted.
    m_atomWidth = inner.allWidth && inner.branchWidth;
    m_out += ')';
    return nullptr;
}

void CPatternTranslator::Alternate()
{
    // An empty branch counts as one without width, so "(|a)" can match nothing and may not be
    // repeated with '*' or '+'.
    if (!m_levels.back().branchWidth)
        m_levels.back().allWidth = false;
    m_levels.back().branchWidth = false;
    m_out += '|';
    m_haveAtom = false;
}

// `i` is at the '['; it is left at the closing ']'.
const char* CPatternTranslator::BracketSet(size_t& i)
{
    size_t j = i + 1;
    std::string set = "[";
    bool negated = j < m_in.size() && m_in[j] == L'^';
    if (negated)
    {
        set += '^';
        ++j;
    }
    // A ']' in first place, also after '^', is a member: "[]a]" holds ']' and 'a'. The backslash
    // is an ordinary member here, so "[\w]" holds the backslash and 'w'.
    bool first = true;
    while (j < m_in.size() && (first || m_in[j] != L']'))
    {
        wchar_t from = m_in[j];
        // A '-' makes a range only between two members. Before the closing bracket it stands for
        // itself, so "[a-]" holds 'a' and '-'.
        if (j + 2 < m_in.size() && m_in[j + 1] == L'-' && m_in[j + 2] != L']')
        {
            wchar_t to = m_in[j + 2];
            if (from > to)
                return "invalid [] range";
            AppendCodePoint(set, from);
            set += '-';
            AppendCodePoint(set, to);
            j += 3;
        }
        else
        {
            AppendCodePoint(set, from);
            ++j;
        }
        first = false;
    }
    if (j >= m_in.size())
        return "unmatched []";
    // Without this, a negated set would match a mark as if it were a character of the text.
    if (negated && m_marks)
        set += kMarkSet;
    Atom(set + "]");
    i = j;
    return nullptr;
}

// `i` is at the backslash; it is left at the escaped character.
const char* CPatternTranslator::Escape(size_t& i)
{
    if (i + 1 >= m_in.size())
        return "trailing \\";
    wchar_t e = m_in[++i];
    if (e == L'<' || e == L'>')
    {
        // The first translation is made without marks and merely learns here that they are needed;
        // CompileEntry then translates again.
        m_usesMarks = true;
        m_out += e == L'<' ? "\\x{fdd0}" : "\\x{fdd1}";
        // In Spencer's terms a word test consumes nothing, so "\<*" is refused, although the
        // translation does consume a mark.
        m_atomWidth = false;
        return nullptr;
    }
    for (auto& [letter, members] : kSpencerClasses)
    {
        // The capital letter is the negated class: \d gives [0-9] and \D gives [^0-9]. Note that
        // \n is the class of punctuation and symbols, not a line break.
        if (e == letter || e == static_cast<wchar_t>(std::towupper(letter)))
        {
            bool negatedClass = e != letter;
            Atom(std::string(negatedClass ? "[^" : "[") + members + (negatedClass && m_marks ? kMarkSet : "") + "]");
            return nullptr;
        }
    }
    // Any other escaped character stands for itself, so "\." matches a dot.
    Literal(e);
    return nullptr;
}

void CPatternTranslator::Literal(wchar_t c)
{
    std::string literal;
    AppendCodePoint(literal, c);
    Atom(literal);
}

// Henry Spencer's syntax turned into RE2's, with Spencer's compile errors.
// Returns false with the error text. With `marks`, the text searched will
// carry the word marks (above); `usesMarks` tells whether the pattern
// needs them.
bool TranslatePattern(const std::wstring& in, bool marks, std::string& out, bool& usesMarks, std::string& error)
{
    CPatternTranslator translator(in, marks, out);
    bool ok = translator.Run(error);
    usesMarks = translator.UsesMarks();
    return ok;
}

const re2::RE2::Options& MatchOptions()
{
    static const re2::RE2::Options options = [] {
        re2::RE2::Options o;
        o.set_encoding(re2::RE2::Options::EncodingUTF8);
        // The compile result is tested by CompileEntry and reported through the SQL error, so RE2
        // need not log it as well.
        o.set_log_errors(false);
        o.set_dot_nl(true); // Spencer's . is any character
        // Matching only answers yes or no, so captures would be wasted work.
        o.set_never_capture(true);
        o.set_case_sensitive(true);
        return o;
    }();
    return options;
}

// Compiles a pattern for the cache.
RegexEntry CompileEntry(const char* pattern)
{
    RegexEntry entry;
    // An undecodable pattern reads as an empty one, as the wide conversion
    // of the program has always given it.
    const std::wstring wide = Utf8StringToWString(pattern);
    std::string translated, compileError;
    bool usesMarks = false;
    // The first pass finds syntax errors and whether \< or \> occur. Patterns without them keep
    // this translation and spare each searched text the marking.
    bool ok = TranslatePattern(wide, false, translated, usesMarks, compileError);
    if (ok && usesMarks)
    {
        entry.wordMarks = true;
        ok = TranslatePattern(wide, true, translated, usesMarks, compileError);
    }
    if (ok)
    {
        auto expression = std::make_unique<re2::RE2>(translated, MatchOptions());
        if (expression->ok())
            entry.expression = std::move(expression);
        else
            compileError = "regexp too big"; // the translation is always valid RE2: only its size can fail
    }
    // A failed pattern is returned as an entry too, so the cache keeps its error and does not
    // compile it again on each row.
    if (!entry.expression)
        entry.error = compileError.substr(0, 99);
    return entry;
}

// The text with a mark before and after every word (see kWordStartUtf8).
std::string WithWordMarks(std::string_view text)
{
    // Uses the same class as \w, so that the marks fall exactly where \w begins and ends.
    static const re2::RE2 word(std::string("([") + kWordClass + "]+)", re2::RE2::Quiet);
    std::string clean;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Near the end fewer than three bytes are left to compare, and these do not equal a mark.
        // The loop's own step adds the third byte to the two skipped below.
        if (text.compare(i, 3, kWordStartUtf8) == 0 || text.compare(i, 3, kWordEndUtf8) == 0)
        {
            clean += kReplacementUtf8;
            i += 2;
        }
        else
            clean += text[i];
    }
    std::string out;
    out.reserve(clean.size() + clean.size() / 2);
    // The pieces and `copied` point into `clean`, which must not change from here on.
    re2::StringPiece rest(clean);
    re2::StringPiece run;
    const char* copied = clean.data();
    // "ab, c" becomes mark, ab, mark, comma and space, mark, c, mark. Each run is as long as
    // possible, so two marks are never adjacent, and stepping over one is enough for an atom.
    while (re2::RE2::FindAndConsume(&rest, word, &run))
    {
        out.append(copied, static_cast<size_t>(run.data() - copied));
        out += kWordStartUtf8;
        out.append(run.data(), run.size());
        out += kWordEndUtf8;
        copied = run.data() + run.size();
    }
    // The tail after the last word, or the whole text when it has no word.
    out.append(copied, static_cast<size_t>(clean.data() + clean.size() - copied));
    return out;
}
} // namespace

// Gives 1 for a match anywhere in the text, 0 for none and -1 on failure. A null pattern or text
// fails with the error text left empty.
int RegexpMatcher(void*, const char* pattern, const char* text, std::string* error)
{
    if (error)
        error->clear();
    if (!pattern || !text)
        return -1;
    RegexCache& cache = TheRegexCache();
    RegexEntry* entry;
    {
        // Held during compilation too, so other threads wait for a new pattern, but released
        // before the text is searched.
        std::scoped_lock lock(cache.lock);
        auto key = std::make_pair(std::this_thread::get_id(), std::string(pattern).substr(0, 511));
        auto it = cache.entries.find(key);
        if (it == cache.entries.end())
        {
            if (cache.entries.size() >= kMaxCachedPatterns)
            {
                // Only this thread's entries: no other thread uses them now.
                auto first = cache.entries.lower_bound(std::make_pair(key.first, std::string()));
                // The map sorts by thread first, and empty text sorts before any other, so the
                // thread's entries form one run that starts here.
                auto last = first;
                while (last != cache.entries.end() && last->first.first == key.first)
                    ++last;
                cache.entries.erase(first, last);
            }
            it = cache.entries.emplace(key, CompileEntry(pattern)).first;
        }
        // The entry belongs to this thread alone; map nodes do not move.
        entry = &it->second;
    }
    if (!entry->expression)
    {
        if (error)
            *error = entry->error;
        return -1;
    }
    // An undecodable text reads as an empty one, as the pattern does.
    std::string_view subject = IsValidUtf8(text) ? std::string_view(text) : std::string_view();
    // The mark expression fits only a marked text, so the text is marked anew on each call for
    // such patterns.
    if (entry->wordMarks)
        return re2::RE2::PartialMatch(WithWordMarks(subject), *entry->expression) ? 1 : 0;
    return re2::RE2::PartialMatch(subject, *entry->expression) ? 1 : 0;
}

// Adds the functions of the chosen set to one connection, and must be called for each connection
// that needs them. functionSet has to be filled in before this call.
void RegisterDBFunctions(sqlite3* db, DBEngineOps* ops)
{
    const bool set2 = ops->functionSet == 2;
    for (const FunctionEntry& f : kFunctions)
    {
        int args = set2 ? f.args2 : f.args3;
        if (args == -2)
            continue;
        // SQLITE_DETERMINISTIC is not given, so SQLite does not treat calls with constant
        // arguments as having one fixed result. randstrex, scratch and the event functions need
        // that.
        sqlite3_create_function(db, f.name, args, SQLITE_UTF8, ops, f.func, nullptr, nullptr);
    }
    // An aggregate is registered with a null scalar function and a step and final pair, the
    // reverse of the call above.
    sqlite3_create_function(db, "maxstr", -1, SQLITE_UTF8, ops, nullptr, MaxStrStep, MaxStrFinal);
    sqlite3_create_function(db, "md5sum", -1, SQLITE_UTF8, ops, nullptr, Md5SumStep, Md5SumFinal);
}
