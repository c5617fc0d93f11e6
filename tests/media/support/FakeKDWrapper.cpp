// A stand-in for the picture-database client library, built for the tests
// only. Variant 1 (FAKE_VARIANT) has every entry point of interface 7 and
// serves the pictures of a file in the layout of FakePictureDb.h: one table
// "Pictures" in file order and one row of "VideoChannels", RGB pictures
// that its decompressor copies out, and a failure of one named entry point
// on request. The other variants differ only in what the binder checks: 2
// interface 6; 3 without "GetInterfaceVersion"; 4 without
// "KdErrCode_Selections" (the last one bound); 5 without "KDDS_Query".
// The entry points the reader never calls answer 0.
#include "media/KDWrapperApi.h"
#include "tests/media/support/FakePictureDb.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps the names unmangled and default visibility exports them, so the binder can look
// them up by their plain names.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_ENTRY(name)                                                                                     \
    FAKE_EXPORT int32_t name(void)                                                                           \
    {                                                                                                        \
        return 0;                                                                                            \
    }

namespace
{
constexpr int32_t kErrFailed = 7;

struct Picture
{
    FakePictureRecord record;
    std::vector<uint8_t> data;
};

// Everything read from one file, plus the count behind the requested failure. The data sets of a
// connection share it through a plain pointer, so they also share that count.
struct Database
{
    std::vector<Picture> pictures;
    int32_t channelId = 0;
    std::string channelText;
    std::string failEntry;
    uint32_t failAfter = 0;
    uint32_t failCalls = 0;
};

enum class Table
{
    None,
    Pictures,
    Channels,
};

// A cursor over the result of the last query. `at` is a zero-based row and is valid only below
// `rows`; `step` is how many rows one next or previous fetch moves. `db` is borrowed, not owned.
struct DataSet
{
    Database* db = nullptr;
    Table table = Table::None;
    size_t rows = 0;
    size_t at = 0;
    size_t step = 1;
};

std::atomic<int> s_initCount{0};
std::atomic<int> s_liveHandles{0};

// Whether `entry` answers failure this time.
bool Fails(Database* db, const char* entry)
{
    // No caller passes an empty name, so an empty failEntry makes nothing fail.
    if (!db || db->failEntry != entry)
        return false;
    // With failAfter 2 the first two calls see counts 0 and 1 and succeed; the third sees 2 and
    // fails, as does each later one. Callers test their handles before they ask, so a call refused
    // for a null handle is not counted.
    return db->failCalls++ >= db->failAfter;
}

// Loads the whole file, then walks it record by record. It answers false for a short file, a wrong
// magic or a picture cut off at the end; `db` may then be partly filled, and the caller has to
// discard it.
bool ReadDatabase(const char* fileName, Database* db)
{
    FILE* f = std::fopen(fileName, "rb");
    if (!f)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    if (bytes.size() < sizeof(FakePictureDbHeader))
        return false;
    FakePictureDbHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.magic, "MHD0", 4) != 0)
        return false;
    db->channelId = header.channelId;
    // The length is bounded by the field, so a text that fills it without a terminator is still
    // read correctly.
    db->channelText.assign(header.channelText, strnlen(header.channelText, sizeof header.channelText));
    db->failEntry.assign(header.failEntry, strnlen(header.failEntry, sizeof header.failEntry));
    db->failAfter = header.failAfter;
    size_t at = sizeof header;
    for (uint32_t i = 0; i < header.count; ++i)
    {
        Picture p;
        // `at` advances only after the remaining length was checked, so it never passes the end
        // and this unsigned subtraction cannot wrap.
        if (bytes.size() - at < sizeof p.record)
            return false;
        std::memcpy(&p.record, bytes.data() + at, sizeof p.record);
        at += sizeof p.record;
        // A negative size is refused before the conversion to size_t, which would turn it into a
        // huge number.
        if (p.record.dataSize < 0 || bytes.size() - at < size_t(p.record.dataSize))
            return false;
        p.data.assign(bytes.begin() + long(at), bytes.begin() + long(at) + p.record.dataSize);
        at += size_t(p.record.dataSize);
        db->pictures.push_back(std::move(p));
    }
    return true;
}

// The current picture, or null when the handle is null, the set is closed or not yet queried, the
// query was for a channel, or the position is past the last row. The pointer leads into the
// database and lives no longer than it.
const Picture* Row(DataSet* ds)
{
    if (!ds || ds->table != Table::Pictures || ds->at >= ds->rows)
        return nullptr;
    return &ds->db->pictures[ds->at];
}

// Shared body of the four fetch calls. The result is 1 when the cursor stands on the requested
// row; 0 with *error at 0 means there is no such row, and 0 with *error set means failure. With 20
// rows, step 10 and the cursor on 5, next goes to 15; a second next would need 25, so it answers 0
// and stays on 15.
int32_t Fetch(KDHandle handle, int32_t* error, const char* entry, long move, bool absoluteFirst,
              bool absoluteLast)
{
    auto* ds = static_cast<DataSet*>(handle);
    *error = 0;
    if (!ds || Fails(ds->db, entry))
    {
        *error = kErrFailed;
        return 0;
    }
    if (ds->rows == 0)
        return 0;
    if (absoluteFirst)
        ds->at = 0;
    else if (absoluteLast)
        ds->at = ds->rows - 1;
    else
    {
        // Computed in signed numbers so that a move before the first row shows as negative: row 3
        // with step 5 going back gives -2.
        const long to = long(ds->at) + move * long(ds->step);
        if (to < 0 || to >= long(ds->rows))
            return 0; // stays on its row
        ds->at = size_t(to);
    }
    return 1;
}

// Turns 100 ns units since 1601 into a calendar date and time of day. Anything below a millisecond
// is dropped.
void CivilOf(int64_t fileTime, KDSystemTime* t)
{
    const int64_t ms = fileTime / 10000;
    int64_t days = ms / 86400000 - 134774; // 1601-01-01 to 1970-01-01
    const int64_t inDay = ms % 86400000;
    // Howard Hinnant's civil_from_days.
    days += 719468;
    // The day count now starts at 1 March of year 0, and an era is 400 years or 146097 days. The
    // correction for negative counts makes the division round down instead of towards zero.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // For 1 January 1970 the shifted count is 719468, so the era is 4, doe 135080, yoe 369 and doy
    // 306. That gives mp 10 and d 1, hence month 1 of year 369 + 1600 + 1 = 1970.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // Years are counted from March here, which puts the leap day last; January and February
    // therefore belong to the next calendar year.
    t->year = uint16_t(yoe + era * 400 + (m <= 2));
    t->month = uint16_t(m);
    t->dayOfWeek = 0;
    t->day = uint16_t(d);
    t->hour = uint16_t(inDay / 3600000);
    t->minute = uint16_t(inDay / 60000 % 60);
    t->second = uint16_t(inDay / 1000 % 60);
    t->milliseconds = uint16_t(inDay % 1000);
}
} // namespace

#if FAKE_VARIANT != 3
FAKE_EXPORT int32_t GetInterfaceVersion(void)
{
    return FAKE_VARIANT == 2 ? 6 : 7;
}
#endif

// What the tests look at: KDDCI_Init calls not yet ended by KDDCI_Done,
// and database and data-set handles not yet released.
FAKE_EXPORT int32_t FakeKD_OpenInits(void)
{
    return s_initCount.load();
}
FAKE_EXPORT int32_t FakeKD_LiveHandles(void)
{
    return s_liveHandles.load();
}

FAKE_EXPORT void KDDCI_Init(void)
{
    ++s_initCount;
}
FAKE_EXPORT void KDDCI_Done(void)
{
    --s_initCount;
}

FAKE_EXPORT int32_t KDDB_ConnectFile(KDHandle* database, const char* fileName)
{
    *database = nullptr;
    auto* db = new Database;
    // The file is read first because the name of the failing entry point is stored in it. Each
    // connection starts its own count at zero, so a requested failure of this call shows only when
    // failAfter is 0.
    if (!fileName || !ReadDatabase(fileName, db) || Fails(db, "KDDB_ConnectFile"))
    {
        delete db;
        return kErrFailed;
    }
    ++s_liveHandles;
    *database = db;
    return 0;
}

// Data sets of this database are not ended here. They keep a bare pointer to it, so no query,
// fetch or value read on them may follow.
FAKE_EXPORT void KDDB_Disconnect(KDHandle database)
{
    if (!database)
        return;
    delete static_cast<Database*>(database);
    --s_liveHandles;
}

// A new set has no table and no rows; until a query succeeds it reports itself empty and its value
// reads fail. The last argument is ignored.
FAKE_EXPORT int32_t KDDS_CreateDataSet(KDHandle* dataSet, KDHandle database, int32_t)
{
    *dataSet = nullptr;
    auto* db = static_cast<Database*>(database);
    if (!db || Fails(db, "KDDS_CreateDataSet"))
        return kErrFailed;
    auto* ds = new DataSet;
    ds->db = db;
    ++s_liveHandles;
    *dataSet = ds;
    return 0;
}

// Drops the result but keeps the handle alive and tied to its database, so it can be queried
// again. KDDS_DestroyDataSet is still needed to release it.
FAKE_EXPORT void KDDS_CloseDataSet(KDHandle dataSet)
{
    if (auto* ds = static_cast<DataSet*>(dataSet))
    {
        ds->table = Table::None;
        ds->rows = ds->at = 0;
    }
}

FAKE_EXPORT void KDDS_DestroyDataSet(KDHandle dataSet)
{
    if (!dataSet)
        return;
    delete static_cast<DataSet*>(dataSet);
    --s_liveHandles;
}

#if FAKE_VARIANT != 5
// Knows two statements: the picture query, compared as a whole, and the channel query, compared up
// to the number that ends it. Any other text is an error.
FAKE_EXPORT int32_t KDDS_Query(KDHandle dataSet, int32_t* error, const char* sql)
{
    auto* ds = static_cast<DataSet*>(dataSet);
    *error = 0;
    if (!ds || !sql || Fails(ds->db, "KDDS_Query"))
    {
        *error = kErrFailed;
        return 0;
    }
    const char* channelQuery = "select VideoChText from VideoChannels where VideoChID = ";
    // Each query goes back to the first row and to step 1, so a step width has to be set after the
    // query, not before.
    ds->at = 0;
    ds->step = 1;
    if (std::strcmp(sql, "select * from Pictures") == 0)
    {
        ds->table = Table::Pictures;
        ds->rows = ds->db->pictures.size();
        return 1;
    }
    if (std::strncmp(sql, channelQuery, std::strlen(channelQuery)) == 0)
    {
        ds->table = Table::Channels;
        const long id = std::strtol(sql + std::strlen(channelQuery), nullptr, 10);
        // A channel id that does not match, or a channel without text, gives a successful query
        // with no rows. With channelId 3, asking for 3 finds one row and asking for 4 finds none;
        // the caller tells them apart with KDDS_IsEmpty.
        ds->rows = id == ds->db->channelId && !ds->db->channelText.empty() ? 1 : 0;
        return 1;
    }
    *error = kErrFailed;
    return 0;
}
#endif

FAKE_EXPORT int32_t KDDS_IsEmpty(KDHandle dataSet)
{
    auto* ds = static_cast<DataSet*>(dataSet);
    return !ds || ds->rows == 0;
}

// The four fetch calls pass their own names on, so a file can make one direction fail while the
// others work.
FAKE_EXPORT int32_t KDDS_FetchFirst(KDHandle dataSet, int32_t* error)
{
    return Fetch(dataSet, error, "KDDS_FetchFirst", 0, true, false);
}
FAKE_EXPORT int32_t KDDS_FetchLast(KDHandle dataSet, int32_t* error)
{
    return Fetch(dataSet, error, "KDDS_FetchLast", 0, false, true);
}
FAKE_EXPORT int32_t KDDS_FetchNext(KDHandle dataSet, int32_t* error)
{
    return Fetch(dataSet, error, "KDDS_FetchNext", 1, false, false);
}
FAKE_EXPORT int32_t KDDS_FetchPrev(KDHandle dataSet, int32_t* error)
{
    return Fetch(dataSet, error, "KDDS_FetchPrev", -1, false, false);
}

FAKE_EXPORT int32_t KDDS_SetStepWidth(KDHandle dataSet, int32_t rows, int32_t* error)
{
    auto* ds = static_cast<DataSet*>(dataSet);
    *error = 0;
    // A width below 1 is refused and the old one kept. With a step of 0 a next fetch would stay on
    // its row and still report success, and a loop over the rows would not end.
    if (!ds || rows < 1 || Fails(ds->db, "KDDS_SetStepWidth"))
    {
        *error = kErrFailed;
        return 0;
    }
    ds->step = size_t(rows);
    return 1;
}

FAKE_EXPORT int32_t KDDS_GetValue_time(KDHandle dataSet, const char* column, KDTimeValue* value,
                                       int32_t* error)
{
    auto* ds = static_cast<DataSet*>(dataSet);
    const Picture* p = Row(ds);
    *error = 0;
    // Cleared before any check, so the caller gets zeros and not leftovers when the read fails.
    std::memset(value, 0, sizeof *value);
    // Row is null for a null handle, and testing it first keeps `ds->db` from being followed in
    // that case.
    if (!p || Fails(ds->db, "KDDS_GetValue_time"))
    {
        *error = kErrFailed;
        return 0;
    }
    int64_t t;
    if (std::strcmp(column, "PicGMT") == 0)
        t = p->record.gmt;
    else if (std::strcmp(column, "PicTime") == 0)
        t = p->record.local;
    else
    {
        *error = kErrFailed;
        return 0;
    }
    std::memcpy(value->bytes + 8, &t, sizeof t); // the library's own layout
    return 1;
}

FAKE_EXPORT void KD_DBTimeAsSysTime(const KDTimeValue* value, KDSystemTime* time)
{
    int64_t t;
    // Must use the same offset as the write in KDDS_GetValue_time, since the value passes between
    // the two calls as opaque bytes.
    std::memcpy(&t, value->bytes + 8, sizeof t);
    CivilOf(t, time);
}

// VideoChID comes from the file header and is the same for each picture; the other three columns
// come from the current record.
FAKE_EXPORT int32_t KDDS_GetValue_i32(KDHandle dataSet, const char* column, int32_t* value, int32_t* error)
{
    auto* ds = static_cast<DataSet*>(dataSet);
    const Picture* p = Row(ds);
    *error = 0;
    *value = 0;
    if (!p || Fails(ds->db, "KDDS_GetValue_i32"))
    {
        *error = kErrFailed;
        return 0;
    }
    if (std::strcmp(column, "PicCompAlg") == 0)
        *value = p->record.algorithm;
    else if (std::strcmp(column, "PicTopField") == 0)
        *value = p->record.topField;
    else if (std::strcmp(column, "PicID") == 0)
        *value = p->record.id;
    else if (std::strcmp(column, "VideoChID") == 0)
        *value = ds->db->channelId;
    else
    {
        *error = kErrFailed;
        return 0;
    }
    return 1;
}

// Hands out a pointer to the stored bytes without copying them. The caller must not free it, and
// it ends with the database.
FAKE_EXPORT int32_t KDDS_GetValue_blob(KDHandle dataSet, const char* column, const uint8_t** data,
                                       int32_t* size, int32_t* error)
{
    auto* ds = static_cast<DataSet*>(dataSet);
    const Picture* p = Row(ds);
    *error = 0;
    *data = nullptr;
    *size = 0;
    if (!p || std::strcmp(column, "PicData") != 0 || Fails(ds->db, "KDDS_GetValue_blob"))
    {
        *error = kErrFailed;
        return 0;
    }
    *data = p->data.data();
    *size = int32_t(p->data.size());
    return 1;
}

// Serves the one text column, and only after a channel query that found its row. Unlike the blob,
// the text is a fresh malloc copy on each call that becomes the caller's.
FAKE_EXPORT int32_t KDDS_GetValue_str(KDHandle dataSet, const char* column, char** text, int32_t* length,
                                      int32_t* error)
{
    auto* ds = static_cast<DataSet*>(dataSet);
    *error = 0;
    *text = nullptr;
    *length = 0;
    if (!ds || ds->table != Table::Channels || ds->at >= ds->rows ||
        std::strcmp(column, "VideoChText") != 0 || Fails(ds->db, "KDDS_GetValue_str"))
    {
        *error = kErrFailed;
        return 0;
    }
    const std::string& s = ds->db->channelText;
    *text = static_cast<char*>(std::malloc(s.size() + 1));
    // The copy includes the terminator; the reported length does not.
    std::memcpy(*text, s.c_str(), s.size() + 1);
    *length = int32_t(s.size());
    return 1;
}

// Answers 0 when the picture was copied, 3 when it is well formed but not delivered, and 5 when
// the data or the algorithm is wrong. A caller can pass a null buffer first, read the sizes from
// `info` and call again with enough room.
FAKE_EXPORT int32_t KDDCI_DecompressImage(const uint8_t* data, int32_t size, uint8_t* rgb, int32_t rgbSize,
                                          int32_t algorithm, int32_t, KDImageInfo* info)
{
    std::memset(info, 0, sizeof *info);
    if (!data || size < kFakeRgbHeader || std::memcmp(data, kFakeRgbMagic, 4) != 0)
        return 5;
    int32_t width, height;
    std::memcpy(&width, data + 4, 4);
    std::memcpy(&height, data + 8, 4);
    // The limits keep the byte count within 32 bits: 8192 x 8192 x 3 is 201326592.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return 5;
    const int64_t bytes = int64_t(width) * height * 3;
    // Filled in before the remaining checks, so the dimensions are known even when the call then
    // answers 3.
    info->width = width;
    info->height = height;
    info->imageSize = int32_t(bytes);
    if (algorithm != kFakeAlgRgb && algorithm != kFakeAlgUnknown)
        return 5;
    if (size - kFakeRgbHeader != bytes)
        return 5;
    // A 2 x 1 picture has 6 bytes of pixels: a buffer of 5 gets 3 and stays untouched, one of 6
    // gets the copy.
    if (algorithm == kFakeAlgUnknown || !rgb || rgbSize < bytes)
        return 3;
    std::memcpy(rgb, data + kFakeRgbHeader, size_t(bytes));
    return 0;
}

// These exist so that their names can be found. They take no arguments and write nothing back, so
// an output variable passed to one keeps its old value.
FAKE_ENTRY(KDAPI_IsValid)
FAKE_ENTRY(KDAPI_SetFailure)
FAKE_ENTRY(KDDB_Connect)
FAKE_ENTRY(KDDB_IsConnected)
FAKE_ENTRY(KDDB_Reconnect)
FAKE_ENTRY(KDDS_Eod)
FAKE_ENTRY(KDDS_FetchNewest)
FAKE_ENTRY(KDDS_FetchNewestEx)
FAKE_ENTRY(KDDS_FetchNextEx)
FAKE_ENTRY(KDDS_FetchPrevEx)
FAKE_ENTRY(KDDS_GetValue_i64)
FAKE_ENTRY(KDDS_IsValid)
FAKE_ENTRY(KDDS_LocateWhere)
FAKE_ENTRY(KDDS_SetOptions)
FAKE_ENTRY(KD_SQLDateTimeStr)
FAKE_ENTRY(KDDS_AbortOperation)
FAKE_ENTRY(KDDS_Bod)
FAKE_ENTRY(KDBW_InitBackup)
FAKE_ENTRY(KDBW_DestroyBackup)
FAKE_ENTRY(KDBW_StoreDataSet)
FAKE_ENTRY(KDBW_AbortBackup)
FAKE_ENTRY(KDBW_SetCallback)
FAKE_ENTRY(KD_NativeTimeAsFileTime)
FAKE_ENTRY(KDDB_GetDatabaseInfo)
FAKE_ENTRY(KDDB_GetServerInfo)
#if FAKE_VARIANT != 4
FAKE_ENTRY(KdErrCode_Selections)
#endif
