// Writer of fixture loop directories.
#include "tests/storage/support/LoopFixture.h"

#include "tests/support/TempDir.h"

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The documented scramble table, generated here on its own: word k is the
// (k+1)-th output of xorshift32 (13, 17, 5) from the seed 0x2545F491.
std::array<uint32_t, 128> ScrambleWords()
{
    std::array<uint32_t, 128> t{};
    // The seed must not be zero: xorshift maps zero to zero, and the whole table would be empty of
    // bits.
    uint32_t x = 0x2545F491u;
    for (auto& w : t)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return t;
}

void Scramble(uint32_t key, uint8_t* p, size_t n)
{
    // Built on the first call and shared by later ones, since the words depend on nothing but the
    // seed.
    static const std::array<uint32_t, 128> words = ScrambleWords();
    for (size_t i = 0; i < n; ++i)
    {
        // The table is read as 512 bytes, low byte of each word first, and repeats after that.
        // Byte 517 becomes position 5, which is word 1 shifted by 8.
        const uint8_t tableByte = static_cast<uint8_t>(words[(i % 512) / 4] >> (8 * (i % 4)));
        // Whole four-byte groups take the key's bytes in turn, low byte first; a tail shorter than
        // four bytes takes only the low byte. With n = 10, bytes 8 and 9 are such a tail.
        const uint8_t keyByte = (i / 4 < n / 4) ? static_cast<uint8_t>(key >> (8 * (i % 4))) : static_cast<uint8_t>(key);
        // XOR is its own inverse, so a second run with the same key restores the plain bytes.
        p[i] ^= tableByte ^ keyByte;
    }
}

// Stores the low byte first whatever the host's byte order: 4096 becomes 00 10 00 00. The vector
// must already reach at + 4 bytes, as nothing is appended.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // trunc discards an older, longer file, so no stale bytes stay behind the new ones. If the
    // open fails, the write does nothing and the stream converts to false.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Builds one database from scratch and keeps the first error. After an error Exec does nothing, so
// Build can issue a long run of statements and look at Error() once at the end.
class Db
{
public:
    explicit Db(const std::string& path)
    {
        // sqlite3_open would reuse an existing file, and CREATE TABLE would then fail on the
        // tables already in it.
        unlink(path.c_str());
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK)
            m_error = "cannot create " + path;
    }
    // SQLite hands out a handle even when opening fails, so it is closed in either case; closing a
    // null handle is harmless. A transaction still open here is rolled back.
    ~Db() { sqlite3_close(m_db); }
    void Exec(const std::string& sql)
    {
        if (!m_error.empty())
            return;
        // SQLite allocates the message, so it goes back through sqlite3_free, which accepts the
        // null left by a successful call.
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            m_error = sql + ": " + (message ? message : "?");
        sqlite3_free(message);
    }
    std::string Quote(const std::string& text)
    {
        // %Q adds the surrounding quotes and doubles those inside, so it's becomes 'it''s'.
        // Callers must not add quotes of their own.
        char* q = sqlite3_mprintf("%Q", text.c_str());
        std::string s = q;
        sqlite3_free(q);
        return s;
    }
    const std::string& Error() const { return m_error; }

private:
    sqlite3* m_db = nullptr;
    std::string m_error;
};

// Build fills T_FILES, T_CHAIN, T_BREAKS and others without naming columns, so their number and
// order here must match the values in those INSERT statements. The indexes come last because their
// tables must exist first.
const char* const kCurrentSchema[] = {
    "CREATE TABLE T_CHAIN(REC_ID\t\tINTEGER, BLOCK_NO\tINTEGER, FROM_SEC\tINTEGER, TO_SEC\t\tINTEGER, "
    "PRIMARY KEY(REC_ID,BLOCK_NO));",
    "CREATE TABLE T_CAMERA_NAME(CAM_ID\t INTEGER, CAM_NAME TEXT, PRIMARY KEY(CAM_ID));",
    "CREATE TABLE T_FILES(FILE_ID\tINTEGER, FILE_NAME\tTEXT, FILE_DESC\tTEXT, FILE_LEN_SECT\tINTEGER, "
    "START_TIME\t\tINTEGER, END_TIME\t\tINTEGER, CREATION_TIME\tINTEGER, EXPIRATION_PERIOD\tINTEGER, "
    "INDEX_TYPE\tTEXT, LOCKED\tINTEGER, PRIMARY KEY(FILE_ID));",
    "CREATE TABLE T_BREAKS(SECTOR_NO\tINTEGER, BREAK_TIME INTEGER, BREAK_REASON INTEGER, PRIMARY KEY(SECTOR_NO));",
    "CREATE TABLE T_TAGS(TAG_ID\tINTEGER, TAG_START_SECTOR_NO INTEGER, TAG_DESC TEXT, TAG_CREATION_TIME INTEGER, "
    "TAG_START_TIME INTEGER, TAG_END_TIME INTEGER, TAG_EXPIRATION_PERIOD\tINTEGER, TAG_INDEX_TYPE\tTEXT, "
    "TAG_HAS_ALARM BOOLEAN, TAG_ALARM_EVENT_TIME INTEGER, TAG_ALARM_EVENT_ON BOOLEAN, TAG_ALARM_CODE INTEGER, "
    "TAG_ALARM_ID INTEGER, TAG_ALARM_HAS_SENSOR BOOLEAN, TAG_ALARM_SENSOR_ID INTEGER, PRIMARY KEY(TAG_ID));",
    "CREATE TABLE T_FILE_ATTRIBS(ATTR_FILE_ID\tINTEGER, ATTR_FILE_SCH\tINTEGER, ATTR_CREATION_TIME\tINTEGER, "
    "ATTR_VAL\tTEXT);",
    "CREATE TABLE T_SCHEDULE(SCHED_COOKIE\tINTEGER, SCHED_START\tINTEGER, SCHED_END\t\tINTEGER, "
    "SCHED_COMMAND_TIME\t\tINTEGER, SCHED_EXPIRATION_PERIOD INTEGER, SCHED_INTERACTIVE\tBOOLEAN, "
    "SCHED_NAME\t\tTEXT, SCHED_DESC\t\tTEXT, SCHED_INDEX_TYPE\t\tTEXT, SCHED_TYPE\t\tINTEGER, SCHED_HAS_ALARM "
    "BOOLEAN, SCHED_ALARM_EVENT_TIME INTEGER, SCHED_ALARM_EVENT_ON INTEGER, SCHED_ALARM_CODE INTEGER, "
    "SCHED_ALARM_ID INTEGER, SCHED_ALARM_HAS_SENSOR BOOLEAN, SCHED_ALARM_SENSOR_ID INTEGER, SCHED_LOCKED "
    "INTEGER, SCHED_IGNORE_RESERVATION INTEGER, SCHED_MAX_LOOP_AGE INTEGER, SCHED_DETECT_GAPS INTEGER, "
    "PRIMARY KEY(SCHED_COOKIE));",
    "CREATE TABLE T_LOOP_INFO(INFO_PARAM TEXT, INFO_VALUE TEXT, PRIMARY KEY(INFO_PARAM));",
    "CREATE INDEX T_FILES_I1 ON T_FILES(START_TIME);",
    "CREATE INDEX T_TAGS_I1 ON T_TAGS(TAG_START_TIME);",
};

// Here the creation time has its own table, T_FILES has only six columns, and there are no camera
// or tag tables. Build therefore branches on previousGeneration wherever it touches these.
const char* const kPreviousSchema[] = {
    "CREATE TABLE T_CHAIN(REC_ID\t\tINTEGER, BLOCK_NO\tINTEGER, FROM_SEC\tINTEGER, TO_SEC\t\tINTEGER, "
    "PRIMARY KEY(REC_ID,BLOCK_NO));",
    "CREATE TABLE T_FILES(FILE_ID\tINTEGER, FILE_NAME\tTEXT, FILE_DESC\tTEXT, FILE_LEN_SECT\tINTEGER, "
    "START_TIME\t\tINTEGER, END_TIME\t\tINTEGER, PRIMARY KEY(FILE_ID));",
    "CREATE TABLE T_FILE_CREATION(FILE_ID\t\tINTEGER, CREATION_TIME\tINTEGER, PRIMARY KEY(FILE_ID));",
    "CREATE TABLE T_BREAKS(SECTOR_NO\tINTEGER, BREAK_TIME INTEGER, BREAK_REASON INTEGER, PRIMARY KEY(SECTOR_NO));",
    "CREATE TABLE T_FILE_ATTRIBS(ATTR_FILE_ID\tINTEGER, ATTR_FILE_SCH\tINTEGER, ATTR_CREATION_TIME\tINTEGER, "
    "ATTR_VAL\tTEXT);",
    "CREATE TABLE T_SCHEDULE(SCHED_COOKIE\tINTEGER, SCHED_START\tINTEGER, SCHED_END\t\tINTEGER, "
    "SCHED_INTERACTIVE\tBOOLEAN, SCHED_NAME\t\tTEXT, SCHED_DESC\t\tTEXT, PRIMARY KEY(SCHED_COOKIE));",
    "CREATE TABLE T_LOOP_INFO(INFO_PARAM TEXT, INFO_VALUE TEXT, PRIMARY KEY(INFO_PARAM));",
};

constexpr int64_t kDefaultFirstTime = 132592347670000000LL; // 2021-03-04 05:06:07 UTC

// Signed times are converted to unsigned on the way in, so a negative one prints as a huge number:
// -1 gives 18446744073709551615.
std::string U64(uint64_t v)
{
    return std::to_string(v);
}
} // namespace

const std::vector<uint8_t>& LoopFixture::EncodedVideo()
{
    // The clip is made once per process, and an empty result is kept as well. Without ffmpeg, or
    // when it fails, Build leaves the payloads as zeros.
    static const std::vector<uint8_t> video = [] {
        std::vector<uint8_t> out;
        if (!HaveTool("ffmpeg"))
            return out;
        TempDir dir;
        const std::string path = dir.File("clip.m4v");
        // Starts as a failure, so the clip is read only after a reported exit status of 0.
        int status = -1;
        // Three seconds at 10 pictures a second make 30 pictures, with at most 10 from one key
        // picture to the next.
        RunCommand("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 3 "
                   "-c:v mpeg4 -g 10 -f m4v " + path + " 2>&1",
                   &status);
        if (status != 0)
            return out;
        std::ifstream f(path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return out;
    }();
    return video;
}

// The recordings take sectors 180 to 239, then 245 to 299 and on through 0 to 34, then 45 to 84.
// With both gaps that is 205 of the 300 positions, so nothing is overwritten.
LoopFixtureSpec LoopFixture::Standard()
{
    LoopFixtureSpec spec;
    spec.sectorSize = 4096;
    spec.sectorCount = 300;
    spec.firstSector = 180; // the recorded span wraps from sector 299 to 0
    spec.video = EncodedVideo();
    auto add = [&](const char* name, uint32_t sectors, uint32_t gap, bool locked) {
        FixtureRecording r;
        r.name = name;
        r.description = std::string("Recording ") + name;
        r.indexType = "MPEG4";
        r.sectorCount = sectors;
        r.gapBefore = gap;
        r.locked = locked;
        // Ten million 100 ns ticks put the creation one second before the default first time.
        r.creationTime = kDefaultFirstTime - 10000000;
        spec.recordings.push_back(r);
    };
    add("cam1_morning", 60, 0, false);
    add("cam1_noon", 90, 5, true); // crosses the end of the ring
    // The last letter takes two bytes in UTF-8, so this name carries text beyond ASCII into the
    // catalogue.
    add("Kamera vchod \xC5\xBE", 40, 10, false);
    FixtureTag tag;
    // Lies inside the first recording, which covers 180 to 239.
    tag.startSector = 190;
    tag.description = "Delivery";
    spec.tags.push_back(tag);
    return spec;
}

// Lays out the sectors and their records in memory, then writes loop.dat, the control files and
// the databases. Returns an empty string on success, otherwise the first error. The spec is also
// an output: file ids, first sectors, times and plain payloads are filled in for tests to compare
// with. Gaps and sectors together should fit in sectorCount; past that, later sectors replace
// earlier ones whose chains still name them.
std::string LoopFixture::Build(const std::string& dir, LoopFixtureSpec& spec)
{
    // An existing directory is no error, and a failed creation shows up below when loop.dat cannot
    // be created.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const uint32_t n = spec.sectorCount;
    const uint32_t s = spec.sectorSize;
    // Both are needed further down: the sector count is a divisor of every ring position.
    if (n == 0 || s == 0)
        return "empty geometry";
    if (spec.firstTime == 0)
        spec.firstTime = kDefaultFirstTime;

    // A four-byte header, then 25 bytes per sector (mark, 16-byte stream id, 8-byte time), rounded
    // up to whole blocks of 16384 records. For 300 sectors that is one block, 409604 bytes.
    std::vector<uint8_t> secdat(4 + ((static_cast<uint64_t>(n) + 16383) / 16384) * 16384 * 25, 0);
    // The same layout with four-byte records in blocks of 65536: 300 sectors give 262148 bytes.
    std::vector<uint8_t> secref(4 + ((static_cast<uint64_t>(n) + 65535) / 65536) * 65536 * 4, 0);
    std::map<uint32_t, std::vector<uint8_t>> sectors; // sector -> stored bytes
    struct Break
    {
        uint32_t sector;
        int64_t time;
    };
    std::vector<Break> breaks;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> chains;

    uint64_t step = 0; // ring position counted from the first sector
    int64_t shift = 0; // added to every time from a requested start on
    // Follows the sector written most recently; the break rows and the cursor file both take their
    // end from it.
    uint32_t last = spec.firstSector;
    uint32_t highest = 0;
    for (size_t r = 0; r < spec.recordings.size(); ++r)
    {
        FixtureRecording& rec = spec.recordings[r];
        // The index serves as FILE_ID and also as REC_ID in T_CHAIN, which ties a recording to its
        // sectors.
        rec.fileId = static_cast<uint32_t>(r);
        // A gap uses up ring positions and therefore time as well, since both are derived from
        // step.
        step += rec.gapBefore;
        rec.firstSector = static_cast<uint32_t>((spec.firstSector + step) % n);
        // Computed from the unshifted time, so it replaces an earlier shift instead of adding to
        // it, and the start below comes out exactly as requested. Later recordings keep this shift
        // until another one asks for its own start.
        if (rec.requestedStartTime != 0)
            shift = rec.requestedStartTime - (spec.firstTime + static_cast<int64_t>(step) * spec.timePerSector);
        rec.startTime = spec.firstTime + static_cast<int64_t>(step) * spec.timePerSector + shift;
        rec.payload.assign(static_cast<size_t>(rec.sectorCount) * s, 0);
        // The clip repeats to fill the recording and starts 977 bytes later for each further one,
        // so their contents differ. The empty test also keeps the modulo from dividing by zero.
        for (size_t i = 0; i < rec.payload.size() && !spec.video.empty(); ++i)
            rec.payload[i] = spec.video[(i + r * 977) % spec.video.size()];
        // A T_BREAKS row names the last sector of a continuous run and its
        // time: the run before a gap ends here.
        if (rec.gapBefore > 0 && r > 0 && spec.writeBreaks)
            breaks.push_back({last, spec.recordings[r - 1].endTime});
        // Collects the recording's runs of consecutive sectors as first and last pairs.
        std::vector<std::pair<uint32_t, uint32_t>> chain;
        for (uint32_t k = 0; k < rec.sectorCount; ++k, ++step)
        {
            const uint32_t sector = static_cast<uint32_t>((spec.firstSector + step) % n);
            const int64_t time = spec.firstTime + static_cast<int64_t>(step) * spec.timePerSector + shift;
            // A copy, because Scramble works in place and rec.payload has to stay plain.
            std::vector<uint8_t> bytes(rec.payload.begin() + static_cast<ptrdiff_t>(k) * s,
                                       rec.payload.begin() + static_cast<ptrdiff_t>(k + 1) * s);
            if (spec.scrambled)
                Scramble(sector, bytes.data(), bytes.size());
            sectors[sector] = std::move(bytes);
            // Records are indexed by sector, not by writing order: sector 245 starts at 4 + 245 *
            // 25 = 6129.
            uint8_t* d = &secdat[4 + static_cast<size_t>(sector) * 25];
            d[0] = 1;
            // The first four id bytes hold the stream key, or the recording's number from 1 when
            // none is set, low byte first. The other twelve are fixed, 0x55 to 0x60, so recordings
            // differ only in the key.
            for (int b = 0; b < 16; ++b)
                d[1 + b] = static_cast<uint8_t>(b < 4 ? (rec.streamKey ? rec.streamKey : r + 1) >> (8 * b) : 0x51 + b);
            for (int b = 0; b < 8; ++b)
                d[17 + b] = static_cast<uint8_t>(static_cast<uint64_t>(time) >> (8 * b));
            // Mark 1, a reference count of 1 stored low byte first, then the flags: bit 0 for in
            // use, bit 1 for scrambled.
            uint8_t* f = &secref[4 + static_cast<size_t>(sector) * 4];
            f[0] = 1;
            f[1] = 1;
            f[2] = 0;
            f[3] = static_cast<uint8_t>(0x01 | (spec.scrambled ? 0x02 : 0));
            // Only a directly following sector extends the run. At the ring's end 299 + 1 is not
            // 0, so cam1_noon gets two runs, 245 to 299 and 0 to 34.
            if (!chain.empty() && chain.back().second + 1 == sector)
                chain.back().second = sector;
            else
                chain.push_back({sector, sector});
            last = sector;
            // Ends up in the header of both record files. It is the largest sector number, not the
            // latest: 299 in the standard loop, although writing ends at 84.
            highest = std::max(highest, sector);
            // The time of the last sector itself, not the moment that sector ends.
            rec.endTime = time;
        }
        chains.push_back(chain);
    }
    // The loop adds a break only when a later gap follows, so the final run gets its row here.
    if (spec.writeBreaks && !spec.recordings.empty())
        breaks.push_back({last, spec.recordings.back().endTime});
    Put32(secdat, 0, highest);
    Put32(secref, 0, highest);

    // loop.dat
    {
        const std::string path = dir + "/loop.dat";
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0)
            return "cannot create loop.dat";
        // Gives the file its full size at once; parts not written afterwards read as zeros.
        bool ok = ftruncate(fd, static_cast<off_t>(n) * s) == 0;
        // Without sparse, the unused sectors are filled with 0xEE, so reading one by mistake gives
        // bytes that differ from zeros.
        if (!spec.sparse)
        {
            const std::vector<uint8_t> filler(s, 0xEE);
            for (uint32_t i = 0; i < n && ok; ++i)
                if (!sectors.count(i))
                    ok = pwrite(fd, filler.data(), s, static_cast<off_t>(i) * s) == static_cast<ssize_t>(s);
        }
        // Once ok is false no further sector is written, and a short write counts as a failure.
        for (const auto& [sector, bytes] : sectors)
            ok = ok && pwrite(fd, bytes.data(), s, static_cast<off_t>(sector) * s) == static_cast<ssize_t>(s);
        // Closed before the result is looked at, so the error return does not leak the descriptor.
        close(fd);
        if (!ok)
            return "cannot write loop.dat";
    }
    std::vector<uint8_t> fsPar(16, 0);
    Put32(fsPar, 0, 3);
    Put32(fsPar, 4, s);
    Put32(fsPar, 8, n);
    Put32(fsPar, 12, spec.pendingMarkOrder);
    // The first two words name the oldest and the newest sector; for a loop without recordings
    // both stay zero.
    std::vector<uint8_t> cursor(512, 0);
    if (!spec.recordings.empty())
    {
        Put32(cursor, 0, spec.firstSector);
        Put32(cursor, 4, last);
    }
    if (!WriteAll(dir + "/fs.par", fsPar) || !WriteAll(dir + "/loopcursor.par", cursor) ||
        !WriteAll(dir + "/secdat.bin", secdat) || !WriteAll(dir + "/secref.bin", secref))
        return "cannot write a control file";

    {
        // The enclosing block closes this database before the motion store is built.
        Db db(dir + "/fsdata.sdb");
        if (spec.previousGeneration)
            for (const char* sql : kPreviousSchema)
                db.Exec(sql);
        else
            for (const char* sql : kCurrentSchema)
                db.Exec(sql);
        // One transaction spares a commit per row. If a statement fails, Exec skips the COMMIT
        // too, and closing the database drops the rows.
        db.Exec("BEGIN;");
        for (const auto& rec : spec.recordings)
        {
            if (spec.previousGeneration)
            {
                db.Exec("INSERT INTO T_FILES VALUES(" + std::to_string(rec.fileId) + "," + db.Quote(rec.name) + "," +
                        db.Quote(rec.description) + "," + std::to_string(rec.sectorCount) + ",'" +
                        U64(rec.startTime) + "','" + U64(rec.endTime) + "');");
                db.Exec("INSERT INTO T_FILE_CREATION VALUES(" + std::to_string(rec.fileId) + ",'" +
                        U64(rec.creationTime) + "');");
            }
            else
            {
                // All ten columns in schema order. The quoted times still end up as integers,
                // because SQLite converts numeric text in INTEGER columns.
                db.Exec("INSERT INTO T_FILES VALUES(" + std::to_string(rec.fileId) + "," + db.Quote(rec.name) + "," +
                        db.Quote(rec.description) + "," + std::to_string(rec.sectorCount) + ",'" +
                        U64(rec.startTime) + "','" + U64(rec.endTime) + "','" + U64(rec.creationTime) + "','0'," +
                        db.Quote(rec.indexType) + "," + (rec.locked ? "1" : "0") + ");");
            }
            db.Exec("INSERT INTO T_FILE_ATTRIBS VALUES(" + std::to_string(rec.fileId) + ",0,'" +
                    U64(rec.creationTime) + "','attr of " + std::to_string(rec.fileId) + "');");
        }
        // A row without sectors, which every open of the catalogue drops.
        const std::string empty = std::to_string(spec.recordings.size() + 40);
        if (spec.previousGeneration)
            db.Exec("INSERT INTO T_FILES VALUES(" + empty + ",'empty','',0,'0','0');");
        else
            db.Exec("INSERT INTO T_FILES VALUES(" + empty + ",'empty','',0,'0','0','0','0','',0);");
        // BLOCK_NO keeps the order of the runs, which the sector numbers alone would not show:
        // cam1_noon gets block 0 for 245 to 299 and block 1 for 0 to 34.
        for (size_t r = 0; r < chains.size(); ++r)
            for (size_t b = 0; b < chains[r].size(); ++b)
                db.Exec("INSERT INTO T_CHAIN VALUES(" + std::to_string(r) + "," + std::to_string(b) + "," +
                        std::to_string(chains[r][b].first) + "," + std::to_string(chains[r][b].second) + ");");
        for (const auto& br : breaks)
            db.Exec("INSERT INTO T_BREAKS VALUES(" + std::to_string(br.sector) + ",'" + U64(br.time) + "',0);");
        // The older schema lacks both tables, so the tags of the spec are left out there.
        if (!spec.previousGeneration)
        {
            db.Exec("INSERT INTO T_CAMERA_NAME VALUES(1,'Entrance');");
            int tagId = 0;
            // The columns are named here because the alarm, expiration and index type fields are
            // left NULL.
            for (const auto& tag : spec.tags)
                db.Exec("INSERT INTO T_TAGS (TAG_ID,TAG_START_SECTOR_NO,TAG_DESC,TAG_CREATION_TIME,TAG_START_TIME,"
                        "TAG_END_TIME) VALUES(" +
                        std::to_string(tagId++) + "," + std::to_string(tag.startSector) + "," +
                        db.Quote(tag.description) + ",'" + U64(spec.firstTime) + "','" + U64(tag.startTime) + "','" +
                        U64(tag.endTime) + "');");
        }
        db.Exec("INSERT INTO T_LOOP_INFO VALUES('LOOP_NAME'," + db.Quote(spec.loopName) + ");");
        db.Exec("INSERT INTO T_LOOP_INFO VALUES('LOOP_INFO'," + db.Quote(spec.loopInfo) + ");");
        db.Exec("INSERT INTO T_LOOP_INFO VALUES('LOOP_ID','" + std::to_string(spec.loopId) + "');");
        db.Exec("COMMIT;");
        // One check covers all statements above, and the text is copied out before db is
        // destroyed.
        if (!db.Error().empty())
            return db.Error();
    }
    if (spec.withMotionStore)
    {
        Db db(dir + "/mddata.sdb");
        db.Exec("CREATE TABLE T_MOTION_DATA(EVENT_TYPE\tINTEGER, MOTION_TIME\tINTEGER, SECTOR_NO\tINTEGER, "
                "MOTION_STATUS\tINTEGER, MOTION_AMOUNT\tINTEGER, MINUTE_SCOPE\tINTEGER, HOUR_SCOPE\tINTEGER);");
        db.Exec("CREATE TABLE T_MOTION_INFO(ITEM_NAME\tINTEGER, VALUE\tINTEGER);");
        db.Exec("CREATE INDEX minute_scope_index ON T_MOTION_DATA(MINUTE_SCOPE);");
        db.Exec("CREATE INDEX hour_scope_index ON T_MOTION_DATA(HOUR_SCOPE);");
        db.Exec("CREATE INDEX motion_time_index ON T_MOTION_DATA(MOTION_TIME);");
        db.Exec("CREATE INDEX sector_no_index ON T_MOTION_DATA(SECTOR_NO);");
        // Leaves MINUTE_SCOPE and HOUR_SCOPE as NULL for this event.
        db.Exec("INSERT INTO T_MOTION_DATA (EVENT_TYPE,MOTION_TIME,SECTOR_NO,MOTION_STATUS,MOTION_AMOUNT) "
                "VALUES (1,1614834367,181,1,40);");
        // ITEM_NAME is declared INTEGER, but SQLite keeps text that is not a number as text, so
        // the name survives.
        db.Exec("INSERT INTO T_MOTION_INFO (ITEM_NAME,VALUE) VALUES('LASTSTORE_TIMESTAMP',1614834367);");
        // The time above rounded down to a whole minute: 1614834367 less 7 seconds.
        db.Exec("INSERT INTO T_MOTION_INFO (ITEM_NAME,VALUE) VALUES('LASTSTORE_TIMESTAMP_MINUTE',1614834360);");
        db.Exec("INSERT INTO T_MOTION_INFO (ITEM_NAME,VALUE) VALUES('LASTSTORE_TIMESTAMP_HOUR',-5);");
        if (!db.Error().empty())
            return db.Error();
    }
    return std::string();
}

// Also lengthens a file that is shorter than length, filling with zeros. A missing file gives
// false.
bool LoopFixture::Truncate(const std::string& path, uint64_t length)
{
    return truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

bool LoopFixture::Overwrite(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    // No O_CREAT or O_TRUNC: the file must exist, and bytes outside the written range keep their
    // values.
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                    static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

// Copies a file beside itself under a name built from both arguments: fs.par with 60 becomes
// fs.par.60.bck. A negative cutTo keeps the whole copy, while 0 empties it. Returns the new path,
// or an empty string if copying fails.
std::string LoopFixture::AddBackup(const std::string& dir, const std::string& name, uint32_t seconds, int64_t cutTo)
{
    const std::string target = dir + "/" + name + "." + std::to_string(seconds) + ".bck";
    std::error_code ec;
    std::filesystem::copy_file(dir + "/" + name, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return std::string();
    if (cutTo >= 0)
        Truncate(target, static_cast<uint64_t>(cutTo));
    return target;
}

std::vector<std::pair<std::string, std::string>> LoopFixture::HashFolder(const std::string& dir)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Sorting fixes the order, so the results of two calls can be compared directly, and -r gives
    // no output for a folder without files. Subfolders are not entered. The folder path must not
    // contain a single quote.
    std::istringstream lines(RunCommand("cd '" + dir + "' && find . -maxdepth 1 -type f | sort | xargs -r sha256sum"));
    std::string hash, name;
    // Splits at white space, so file names must not contain any. Names keep the ./ that find puts
    // in front.
    while (lines >> hash >> name)
        out.emplace_back(name, hash);
    return out;
}
