// Cutting a time range out of the loop into catalogued recordings, whose
// sectors the writer then passes over, and tagging a time range.
#include "storage/CMetaFileSystem2.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "storage/LoopCutRequest.h"
#include "storage/StorageErrors.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <vector>

namespace
{
constexpr uint64_t kNeighbourWindow = 100000000; // 10 s
// The test is a strict less-than, so a piece spanning exactly this much is kept.
constexpr uint64_t kShortPiece = kFileTimePerSecond - 1; // below one second
constexpr uint64_t kSplitGap = 300000000;        // 30 s
// A lower bound for the configured reserve: a setting of 3 still leaves 10 sectors, a setting of
// 50 stays 50.
constexpr int32_t kMinimumReserve = 10;

// Uses the steady clock, so a change of the system time during a cut does not distort the logged
// durations.
int64_t ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// Gives 0 to 32767. The engine is shared by all callers and changes with each draw, hence the
// lock. AddTag adds one before its first probe, so the ids it tries start between 1 and 32768.
int32_t RandomTagBase()
{
    static std::mutex lock;
    static std::mt19937 engine{std::random_device{}()};
    std::scoped_lock guard(lock);
    return static_cast<int32_t>(engine() % 32768u);
}
} // namespace

// A sector kept by the scan, with its records as they were then.
struct CMetaFileSystem2::CutCandidate
{
    CSectorData data;
    uint32_t sector = 0;
    // The count as the scan saw it. FillCutRecordings uses it to tell whether taking the sector
    // uses up an unreferenced one, even after the stored count has been raised.
    uint16_t references = 0;
    bool inUse = false;
    bool scrambled = false;
};

// The attribute row a scheduled cut leaves for the recordings it makes.
struct CMetaFileSystem2::CutAttribute
{
    // Stays false when the cut has no schedule or the schedule has no row; EndCutRecording then
    // writes no attribute.
    bool present = false;
    std::string creationTime;
    std::string value;
};

// The recording a cut is filling, and what the whole cut has done so far.
struct CMetaFileSystem2::CutRecording
{
    CutRecording(LoopCutRequest& cutRequest, const CutAttribute& scheduleAttribute)
        : request(cutRequest), attribute(scheduleAttribute)
    {
    }

    // Held by reference, as is the attribute, so both must outlive this object. CutLoop keeps them
    // for the whole call.
    LoopCutRequest& request;
    const CutAttribute& attribute;
    SPtr<CChain2> chain;
    uint32_t id = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    // True from the creation of the catalogue entry until EndCutRecording is called to store the
    // chain and fill in the entry.
    bool open = false;
    // Raised in EndCutRecording, so it is still 0 while the first recording is filled and 1 when
    // the second is named.
    int recordings = 0; // recordings begun
    // Points into the vector of kept candidates, which must not be changed while recordings are
    // filled.
    const CutCandidate* previousAdded = nullptr;
};

// Scans for candidates, drops pieces that are too short, then fills recordings from the rest, all
// under m_fsLock so the counts seen by the scan still hold when sectors are taken. If sectors were
// refused and no recording was made, the result is kStorageNothingToDo, not kStorageSomeRefused.
int CMetaFileSystem2::CutLoop(LoopCutRequest& request)
{
    std::scoped_lock fsLock(m_fsLock);
    if (!IsRunning())
        return kStorageNotRunning;
    if (request.startTime > request.endTime)
        return kStorageBadArgument;

    // Committed on every exit: rows written before a failure stay with the
    // reference counts already raised.
    CDBTransaction transaction(&m_catalogue, true, "CutLoop");
    request.sectorsTaken = 0;
    request.sectorsRefused = 0;
    const auto started = std::chrono::steady_clock::now();

    CutAttribute attribute;
    // The row is taken before the scan, so it is removed from the schedule even when the cut then
    // finds nothing to do.
    if (request.scheduleId)
        if (int result = TakeScheduleAttribute(static_cast<uint32_t>(*request.scheduleId), attribute))
            return result;

    // Sectors from n upwards have no record on file, so the scan must not go past the smaller of
    // the two counts.
    const uint32_t n = std::min(m_fsPar.sectorCount, m_sectorData.GetFileRecordCount());
    if (n == 0)
        return kStorageNothingToDo;

    const std::vector<CutCandidate> ordered = ScanCutCandidates(request, n);
    const int64_t scanMs = ElapsedMs(started);
    const std::vector<CutCandidate> kept = KeepWholePieces(ordered);

    CutRecording recording(request, attribute);
    bool refused = false;
    if (int result = FillCutRecordings(recording, kept, refused))
        return result;

    m_sectorRefs.Flush(false);
    AppLog().Log(recording.recordings > 0 ? LogLevel::Debug : LogLevel::Warning,
                 "FS> %d recordings created in %lld ms (%lld)", recording.recordings,
                 static_cast<long long>(ElapsedMs(started)), static_cast<long long>(scanMs));
    if (recording.recordings > 0)
        return refused ? kStorageSomeRefused : kStorageOk;
    return kStorageNothingToDo;
}

// Moves the row out of the table: its values are copied, then it is deleted, and EndCutRecording
// writes them back under each new recording's id. Having no row is a success and leaves present
// false.
int CMetaFileSystem2::TakeScheduleAttribute(uint32_t scheduleId, CutAttribute& attribute)
{
    CDBRecord select(&m_catalogue);
    if (select.Query("SELECT * FROM T_FILE_ATTRIBS WHERE ATTR_FILE_SCH=1 AND ATTR_FILE_ID=%u;", scheduleId) !=
        kDBOk)
        return kStorageNotRunning;
    if (select.IsEmpty())
        return 0;
    attribute.present = true;
    attribute.creationTime = select.GetField("ATTR_CREATION_TIME").AsString();
    attribute.value = select.GetField("ATTR_VAL").AsString();
    CDBRecord remove(&m_catalogue);
    if (remove.Query("DELETE FROM T_FILE_ATTRIBS WHERE ATTR_FILE_ID=%u AND ATTR_FILE_SCH=1;", scheduleId) !=
        kDBOk)
        return kStorageNotRunning;
    return 0;
}

// Visits the sectors by number, which is not time order once the loop has wrapped. The map sorts
// the accepted ones by time and then by sector number.
std::vector<CMetaFileSystem2::CutCandidate> CMetaFileSystem2::ScanCutCandidates(LoopCutRequest& request,
                                                                                uint32_t n)
{
    // The sectors of the range, the examined sector just before the first
    // of a run and the one just after its last, when close enough; in time
    // order.
    std::map<std::pair<uint64_t, uint32_t>, CutCandidate> candidates;
    // An entry already in the map is left as it is. A sector that follows one run and also
    // precedes the next is offered twice but kept once.
    auto addCandidate = [&](const CutCandidate& c)
    { candidates.emplace(std::make_pair(uint64_t{c.data.m_time}, c.sector), c); };
    bool havePrevious = false;
    CutCandidate previous;
    bool previousAccepted = false;
    for (uint32_t i = 1; i < n; ++i)
    {
        CSectorRef ref;
        CSectorData data;
        if (ReadSectorRecords(i, nullptr, &ref) != 0)
            continue;
        // Neither in the loop nor in a recording, so there is nothing to cut here. Such a sector
        // is passed over without becoming the previous one, so neighbours are sought across it.
        if (ref.m_refCount == 0 && !ref.IsInUse())
            continue;
        if (ReadSectorRecords(i, &data, nullptr) != 0)
            continue;
        CutCandidate c{data, i, ref.m_refCount, ref.IsInUse(), ref.IsScrambled()};
        const uint64_t time = data.m_time;
        // Both ends of the range are inclusive. A sector held by no recording must also be newer
        // than oldestFreeTime; a referenced one is exempt from that.
        const bool inRange = (ref.m_refCount != 0 || time > request.oldestFreeTime) &&
                             request.startTime <= time && time <= request.endTime;
        if (inRange)
        {
            // A rejected sector leaves previousAccepted as it was. When it follows an accepted
            // one, it is therefore not brought back as the neighbour of the next accepted sector.
            if (!request.filter || request.filter(&data, request.filterContext, 0))
            {
                // Adds the sector just before a run, so the recording can begin slightly ahead of
                // the range. One 5 s earlier is 50000000 units away and is added; one exactly 10 s
                // earlier is not. The first time comparison keeps the unsigned subtraction from
                // wrapping.
                if (havePrevious && !previousAccepted && previous.data.m_time < time &&
                    time - previous.data.m_time < kNeighbourWindow)
                    addCandidate(previous);
                addCandidate(c);
                previousAccepted = true;
            }
        }
        else
        {
            // Only the first sector past the end can be added, because the flag is cleared right
            // after.
            if (previousAccepted && time > request.endTime && time - request.endTime < kNeighbourWindow)
                addCandidate(c);
            previousAccepted = false;
        }
        previous = c;
        havePrevious = true;
    }
    // One last call after the scan, with 1 as the final argument. A filter must expect null for
    // both the data and the context here.
    if (request.filter)
        request.filter(nullptr, nullptr, 1);
    std::vector<CutCandidate> ordered;
    ordered.reserve(candidates.size());
    for (const auto& [key, c] : candidates)
        ordered.push_back(c);
    return ordered;
}

// A sector in the loop is looked up among the loop's break sectors. One that only recordings still
// hold is judged by the block ends of their chains.
bool CMetaFileSystem2::IsCutBoundary(const CutCandidate& c)
{
    if (c.inUse)
        return m_breakSectors.count(c.sector) != 0;
    return m_chains.IsBlockEnd(c.sector);
}

// Splits the candidates into pieces that each end with a boundary sector, that sector included,
// and keeps a piece only if it spans enough time. An empty input skips the loop, so size() - 1
// below cannot wrap.
std::vector<CMetaFileSystem2::CutCandidate>
CMetaFileSystem2::KeepWholePieces(const std::vector<CutCandidate>& ordered)
{
    // Pieces shorter than a second between boundaries make no recording.
    std::vector<CutCandidate> kept;
    for (size_t q = 0; q < ordered.size();)
    {
        size_t p = q + 1;
        // The search starts after q, so a boundary at q itself does not end the piece.
        while (p < ordered.size() && !IsCutBoundary(ordered[p]))
            ++p;
        // No further boundary was found, so the last candidate closes the piece. A single sector
        // left over gives p equal to q, a span of 0, and is dropped.
        if (p >= ordered.size())
            p = ordered.size() - 1;
        // The first comparison guards the unsigned subtraction. A piece running from 12.0 s to
        // 12.8 s is dropped, one from 12.0 s to 15.0 s is kept.
        const bool tooShort = ordered[p].data.m_time < ordered[q].data.m_time ||
                              ordered[p].data.m_time - ordered[q].data.m_time < kShortPiece;
        if (!tooShort)
            kept.insert(kept.end(), ordered.begin() + static_cast<std::ptrdiff_t>(q),
                        ordered.begin() + static_cast<std::ptrdiff_t>(p) + 1);
        q = p + 1;
    }
    return kept;
}

// Takes the candidates in time order. Each one may first close the open recording, then open a new
// one, and is then referenced and appended. Refusal concerns only sectors that no recording holds
// yet.
int CMetaFileSystem2::FillCutRecordings(CutRecording& recording, const std::vector<CutCandidate>& kept,
                                        bool& refused)
{
    LoopCutRequest& request = recording.request;
    const int32_t reserve = std::max(m_sectorReserve.load(), kMinimumReserve);
    for (const CutCandidate& c : kept)
    {
        // Once the reserve is reached, refusal lasts for the rest of the cut. Sectors already
        // referenced are still taken, as they use up none of the unreferenced ones.
        if (refused && c.references == 0)
        {
            ++request.sectorsRefused;
            continue;
        }
        const int32_t unreferenced = m_unreferencedSectors.load();
        // A count of -1 switches the reserve test off, as does force. With a reserve of 10, the
        // test refuses at 10 unreferenced sectors and still accepts at 11.
        if (!request.force && !refused && unreferenced != -1 && unreferenced <= reserve && c.references == 0)
        {
            refused = true;
            continue;
        }
        const CutCandidate* previousAdded = recording.previousAdded;
        // The boundary belongs to the recording it ends, so the sector added before is tested, not
        // the current one. An open recording has had a sector added, so the pointer is set. With
        // splitAtGaps, a step of 31 s starts a new recording and one of exactly 30 s does not.
        if (recording.open && (IsCutBoundary(*previousAdded) ||
                               (request.splitAtGaps && c.data.m_time > previousAdded->data.m_time &&
                                c.data.m_time - previousAdded->data.m_time > kSplitGap)))
        {
            recording.open = false;
            if (int result = EndCutRecording(recording))
                return result;
        }
        if (!recording.open)
        {
            recording.chain = new CChain2();
            recording.start = c.data.m_time;
            // The first recording takes the plain name and later ones a number: "Gate", "Gate
            // (fragment 2)", "Gate (fragment 3)".
            const std::string name =
                recording.recordings == 0
                    ? request.name
                    : StringFormat("%s (fragment %d)", request.name.c_str(), recording.recordings + 1);
            // The entry comes first because it supplies the id under which the chain is stored.
            // Its size and times are filled in when the recording ends.
            if (int result = CreateRecordingEntry(name, &request.description, &request.indexType,
                                                  recording.id, static_cast<int64_t>(request.creationTime),
                                                  request.expirationPeriod, request.locked != 0))
                return result;
            recording.open = true;
        }
        if (c.references == 0)
        {
            // A known count drops by one, say from 12 to 11. One already below 1 cannot drop
            // further and becomes -1, which ends the reserve test.
            if (unreferenced != -1)
                m_unreferencedSectors.store(unreferenced < 1 ? -1 : unreferenced - 1);
            ++request.sectorsTaken;
        }
        {
            CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, c.sector);
            if (!ref.Get())
                return kStorageRecordUpdateFailed;
            // Raised for a sector that was already referenced too, since each recording holding it
            // counts as one.
            ++ref->m_refCount;
            ref.SetModified();
        }
        recording.chain->Append(c.sector);
        recording.end = c.data.m_time;
        recording.previousAdded = &c;
    }
    // The loop closes a recording only when a further sector arrives, so the last one is closed
    // here.
    if (recording.open)
        if (int result = EndCutRecording(recording))
            return result;
    return 0;
}

// Stores the chain first, then completes the catalogue entry, then adds the attribute row. A
// failure at one step leaves the earlier ones in place and goes back to the caller.
int CMetaFileSystem2::EndCutRecording(CutRecording& recording)
{
    LoopCutRequest& request = recording.request;
    ++recording.recordings;
    recording.chain->CloseBlock();
    if (recording.chain->GetCount() < 1)
        return 0;
    if (int result = m_chains.StoreChain(recording.id, recording.chain, request.locked))
        return result;
    // Read back so that only the size and times change and the other fields keep what
    // CreateRecordingEntry wrote.
    CFileRecord row;
    if (int result = GetFileRecord(recording.id, row))
        return result;
    row.sectorCount = recording.chain->GetCount();
    row.startTime = static_cast<int64_t>(recording.start);
    row.endTime = static_cast<int64_t>(recording.end);
    if (int result = WriteFileRecord(recording.id, row))
        return result;
    // Overwritten by each recording, so after a cut into several the request holds the range of
    // the last one.
    request.resultStart = recording.start;
    request.resultEnd = recording.end;
    if (recording.attribute.present && request.scheduleId)
    {
        CDBRecord insert(&m_catalogue);
        if (insert.Query(
                "INSERT INTO T_FILE_ATTRIBS (ATTR_FILE_ID,ATTR_FILE_SCH, ATTR_CREATION_TIME,ATTR_VAL) "
                "VALUES (%d,0,%Q,%Q)",
                static_cast<int>(recording.id), recording.attribute.creationTime.c_str(),
                recording.attribute.value.c_str()) != kDBOk)
            return kStorageNotRunning;
    }
    return 0;
}

// Looks for the fragment that holds the start time, finds the sector there, and stores the tag
// under an unused id. m_dataSetLock is held throughout, so the fragments cannot change under the
// search by anyone who takes that lock.
int CMetaFileSystem2::AddTag(const TagRequest& request)
{
    std::scoped_lock dataSets(m_dataSetLock);
    if (m_fragments.empty())
        return kStorageFail;
    const uint32_t count = m_fsPar.sectorCount;
    uint64_t start = request.startTime;
    const CVideoFragment& first = *m_fragments.front();
    // A tag that begins before the oldest fragment is moved up to its start. One that also ends
    // before it has nothing to refer to and fails.
    if (start < first.m_start)
    {
        if (request.endTime < first.m_start)
            return kStorageFail;
        start = first.m_start;
    }
    for (const auto& fragment : m_fragments)
    {
        // A start in a gap moves to the next fragment. With fragments 10:00 to 10:10 and 10:20 to
        // 10:30, a start of 10:15 becomes 10:20. This relies on the fragments being in time order.
        if (start < fragment->m_start)
            start = fragment->m_start;
        if (!(fragment->m_start <= start && start <= fragment->m_end))
            continue;
        uint32_t stop = fragment->m_first;
        // Stops at the first sector later than the start, or at the fragment's last sector,
        // wrapping at the end of the store.
        while (stop != fragment->m_last && GetSectorTime(stop) <= start)
            stop = count ? (stop + 1) % count : 0;
        uint32_t startSector = stop;
        // Steps back to the last sector not later than the start, with sector 0 preceded by count
        // - 1. For times 10, 20, 30, 40 and a start of 25, the search stops at 30 and the tag gets
        // the sector at 20.
        if (stop != fragment->m_first && stop != fragment->m_last)
            startSector = stop == 0 ? count - 1 : stop - 1;

        int32_t id = RandomTagBase();
        // Counts up from the random base until an id has no row, so an existing tag is not reused.
        // A failed query ends the search instead of passing for a free id.
        for (;;)
        {
            ++id;
            CDBRecord probe(&m_catalogue);
            if (probe.Query("SELECT * FROM T_TAGS WHERE TAG_ID=%d;", id) != kDBOk)
                return kStorageFail;
            if (probe.IsEmpty())
                break;
        }
        // The 64-bit times and the alarm id are turned into text here and go into the statement as
        // quoted strings.
        const std::string creation =
            StringFormat("%llu", static_cast<unsigned long long>(request.creationTime));
        const std::string startText = StringFormat("%llu", static_cast<unsigned long long>(start));
        const std::string endText = StringFormat("%llu", static_cast<unsigned long long>(request.endTime));
        const std::string expiration = StringFormat("%u", request.expirationPeriod);
        const std::string eventTime =
            StringFormat("%llu", static_cast<unsigned long long>(request.alarmEventTime));
        const std::string alarmId = StringFormat("%llu", static_cast<unsigned long long>(request.alarmId));
        CDBRecord insert(&m_catalogue);
        if (insert.Query(
                "INSERT INTO T_TAGS (TAG_ID, TAG_START_SECTOR_NO, TAG_DESC, TAG_CREATION_TIME, "
                "TAG_START_TIME, TAG_END_TIME, TAG_EXPIRATION_PERIOD, TAG_INDEX_TYPE, TAG_HAS_ALARM, "
                "TAG_ALARM_EVENT_TIME, TAG_ALARM_EVENT_ON, TAG_ALARM_CODE, TAG_ALARM_ID, "
                "TAG_ALARM_HAS_SENSOR, TAG_ALARM_SENSOR_ID) VALUES "
                "(%d,%d,%Q,%Q,%Q,%Q,%Q,%Q,%d,%Q,%d,%d,%Q,%d,%d);",
                id, static_cast<int>(startSector), request.description.c_str(), creation.c_str(),
                startText.c_str(), endText.c_str(), expiration.c_str(), request.indexType.c_str(),
                request.hasAlarm, eventTime.c_str(), request.alarmEventOn, request.alarmCode, alarmId.c_str(),
                request.hasSensor, request.sensorId) != kDBOk)
        {
            AppLog().Log(LogLevel::Error, "FS> Cannot write the tag at sector %u", startSector);
            return kStorageFail;
        }
        // The sector joins the set only once the row is stored, so a failed insert leaves no trace
        // in memory. This lock is taken while m_dataSetLock is held, and other code needing both
        // must keep that order.
        std::scoped_lock tags(m_tagSectorsLock);
        m_tagStartSectors.insert(startSector);
        return 0;
    }
    // Reached when the start lies after the end of the last fragment.
    return kStorageFail;
}
