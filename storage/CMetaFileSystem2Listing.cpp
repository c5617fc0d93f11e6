// Listing a loop's items page by page (tags, recordings, break segments,
// pending extractions) and the listing entry of one item by name.
#include "storage/CMetaFileSystem2.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "db/CDBRecord.h"
#include "storage/COpenFileRec.h"
#include "storage/LoopFileListEntry.h"
#include "storage/StorageErrors.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <list>

// The function-local static is built on the first call and shared by all callers, who receive a
// reference and must not delete it.
FileListAnyFilter& FileListAnyFilter::Shared()
{
    static FileListAnyFilter filter;
    return filter;
}

namespace
{
// Holds the times of one locked recording, which the listing phases cut out of their own entries.
struct TimeRange
{
    uint64_t start;
    uint64_t end;
};

// The segment offset of a listing: the break key of the next segment to
// examine, second and order in one 64-bit value.
uint64_t EncodeKey(const BreakKey& key)
{
    // The first half of the key fills the upper 32 bits, so numeric order follows key order: (5,
    // 2) becomes 21474836482.
    return (static_cast<uint64_t>(key.first) << 32) | key.second;
}

// Offset 0, the value at the start of a phase, decodes to (0, 0), from which a lower_bound search
// reaches the first segment.
BreakKey DecodeKey(uint64_t offset)
{
    return BreakKey(static_cast<uint32_t>(offset >> 32), static_cast<uint32_t>(offset));
}

// (part × counter ÷ whole) sectors in bytes; the whole counter when the
// whole span is empty.
uint64_t ScaledSize(uint64_t part, uint64_t counter, uint64_t whole, uint64_t sectorSize)
{
    if (whole == 0)
        return counter * sectorSize;
    // Multiplying before dividing keeps the fraction: part 30 of whole 40 with counter 10 gives
    // 300 / 40 = 7 whole sectors, where dividing first would give 0. The result is rounded down to
    // whole sectors before it becomes bytes.
    return part * counter / whole * sectorSize;
}

std::string LocalTimeText(uint64_t fileTime)
{
    // File times are converted to Unix seconds first, so fractions of a second do not show in the
    // text.
    const time_t seconds = static_cast<time_t>(FileTimeToUnixTime(static_cast<int64_t>(fileTime)));
    struct tm local = {};
    localtime_r(&seconds, &local);
    char text[128] = {};
    strftime(text, sizeof text, "%c", &local);
    return text;
}

// Offers built entries to the request's filter and collects those returned.
class EntrySink
{
public:
    EntrySink(std::vector<std::unique_ptr<LoopFileListEntry>>& out, RecordingListRequest& request)
        : m_out(out), m_request(request)
    {
    }
    // True when the entry was returned (appended).
    bool Offer(std::unique_ptr<LoopFileListEntry>& entry)
    {
        // A rejected entry does not count towards skip. With skip 2, the first two accepted
        // entries are counted but dropped and the third is returned. The counters start at zero in
        // each sink, so skip applies within one call of EnumRecordings.
        if (!m_request.filter->Accept(*entry))
            return false;
        if (++m_accepted <= m_request.skip)
            return false;
        ++m_returned;
        // The move leaves the caller's pointer null, which is why ListingPass allocates a new
        // entry after a successful offer.
        m_out.push_back(std::move(entry));
        return true;
    }
    // The count is read through the request reference, so it must stay the page limit until all
    // phases have run.
    bool Room() const { return m_returned < m_request.count; }
    uint32_t Returned() const { return m_returned; }
    LoopFileListEntry* Last() { return m_out.back().get(); }

private:
    std::vector<std::unique_ptr<LoopFileListEntry>>& m_out;
    RecordingListRequest& m_request;
    uint32_t m_accepted = 0;
    uint32_t m_returned = 0;
};

// Enters a phase: a phase number that differs from the stored one starts
// it at offset 0.
void EnterPhase(RecordingListRequest& request, int32_t phase)
{
    if (request.phase != phase)
    {
        // Phase and offset change together because the offset means something different in each
        // phase: rows consumed for tags and recordings, an encoded break key for segments, a
        // command identifier for extractions.
        request.phase = phase;
        request.offset = 0;
    }
}

// Asks for at least 100 rows, since locked ranges, the filter and skip can drop many of them: 250
// entries left give 250, 20 left give 100. Call it while the sink has room, or the subtraction
// gains nothing to fetch.
uint32_t PageLimit(const RecordingListRequest& request, const EntrySink& sink)
{
    const uint32_t left = request.count - sink.Returned();
    return left > 100 ? left : 100;
}
} // namespace

// What the phases of one listing share: the request, the sink, the locked
// ranges to leave out, the entry being built and the sector size.
struct CMetaFileSystem2::ListingPass
{
    ListingPass(std::vector<std::unique_ptr<LoopFileListEntry>>& out, RecordingListRequest& listRequest,
                uint64_t size)
        : request(listRequest), sink(out, listRequest), sectorSize(size)
    {
    }
    // Offers the entry being built; the entry when it was returned, else
    // null. Either way `fresh` is an empty entry afterwards.
    LoopFileListEntry* Offer()
    {
        // The address is taken before the move. Ownership passes to the output vector but the
        // object stays where it is, so callers can still complete the entry through the returned
        // pointer.
        LoopFileListEntry* entry = fresh.get();
        if (sink.Offer(fresh))
        {
            fresh = std::make_unique<LoopFileListEntry>();
            return entry;
        }
        *fresh = LoopFileListEntry();
        return nullptr;
    }

    RecordingListRequest& request;
    EntrySink sink;
    // Stays empty when locked recordings are listed too, which turns the trimming loops of the
    // phases into no-ops.
    std::vector<TimeRange> lockedRanges;
    std::unique_ptr<LoopFileListEntry> fresh = std::make_unique<LoopFileListEntry>();
    const uint64_t sectorSize;
};

// Fills one page by running the phases in a fixed order: tags, recordings, segments, pending
// extractions. The request carries phase and offset from call to call, so a caller passes the same
// request back, with count set again, to get the next page.
int CMetaFileSystem2::EnumRecordings(std::vector<std::unique_ptr<LoopFileListEntry>>& out,
                                     RecordingListRequest& request)
{
    if (!IsRunning())
        return kStorageNotRunning;
    // With both groups excluded no entry can qualify, so the page is empty and the phase is left
    // as it was.
    if (!request.includeLocked && !request.includeOthers)
    {
        request.count = 0;
        return 0;
    }
    // The scheduler's list lock ranks below the file-system lock: the write
    // path takes it inside (CheckPending), and a command runs only after
    // the list lock is released. So the snapshot may be taken under either;
    // it is taken first to keep the file-system lock for the catalogue.
    const std::vector<SPtr<CLoopExtractionCmd>> pending =
        request.includeOthers ? PendingForListing() : std::vector<SPtr<CLoopExtractionCmd>>();
    std::scoped_lock lock(m_fsLock);
    ListingPass pass(out, request, m_fsPar.sectorSize);
    if (!request.includeLocked)
        if (int result = CollectLockedRanges(pass); result != 0)
            return result;

    // The comparisons with <= let a resumed listing skip finished phases and then fall through to
    // the later ones, which requires phase constants that ascend in this order. Once the page is
    // full, later phases are not entered and the stored phase marks where to resume.
    if (request.phase <= RecordingListRequest::kTags && request.includeOthers && request.includeTags)
        if (int result = ListTags(pass); result != 0)
            return result;
    if (request.phase <= RecordingListRequest::kRecordings && pass.sink.Room())
        if (int result = ListCatalogued(pass); result != 0)
            return result;
    if (request.phase <= RecordingListRequest::kSegments && pass.sink.Room() && request.includeOthers &&
        request.includeSegments && !m_loopName.empty())
        ListSegments(pass);
    if (request.phase <= RecordingListRequest::kPendingExtractions && pass.sink.Room() &&
        request.includeOthers)
        ListPendingExtractions(pass, pending);

    // A page that is not full means that the phases ran out of entries. A page filled exactly
    // keeps its phase, and the following call finds nothing more and finishes. This test must come
    // before count is overwritten with the number returned.
    if (pass.sink.Returned() < request.count)
        request.phase = RecordingListRequest::kFinished;
    request.count = pass.sink.Returned();
    return 0;
}

std::vector<SPtr<CLoopExtractionCmd>> CMetaFileSystem2::PendingForListing()
{
    // Ordered by identifier: a resumed listing starts after the identifier
    // of the last command listed, and the scheduler hands identifiers out
    // at random.
    std::vector<SPtr<CLoopExtractionCmd>> pending;
    // Commands whose end is the largest 64-bit value are left out of the listing.
    for (auto& command : m_scheduler.GetCommands())
        if (command->m_end != std::numeric_limits<uint64_t>::max())
            pending.push_back(std::move(command));
    std::stable_sort(pending.begin(), pending.end(),
                     [](const SPtr<CLoopExtractionCmd>& a, const SPtr<CLoopExtractionCmd>& b)
                     { return a->m_cookie < b->m_cookie; });
    return pending;
}

// Reads the times of all locked recordings once per call, so the phases can compare against them
// without further queries. A failure ends the whole listing, because entries could not be trimmed.
int CMetaFileSystem2::CollectLockedRanges(ListingPass& pass)
{
    CDBRecord rows(&m_catalogue);
    if (rows.Query("SELECT * FROM T_FILES WHERE LOCKED=1;") != kDBOk)
        return kStorageFail;
    for (; !rows.IsEmpty(); rows.Next())
        pass.lockedRanges.push_back({static_cast<uint64_t>(rows.GetField("START_TIME").AsInt64()),
                                     static_cast<uint64_t>(rows.GetField("END_TIME").AsInt64())});
    return 0;
}

// Reads the tag table in batches, each starting at the number of rows consumed so far, until a
// batch comes back empty or the page is full.
int CMetaFileSystem2::ListTags(ListingPass& pass)
{
    RecordingListRequest& request = pass.request;
    EntrySink& sink = pass.sink;
    EnterPhase(request, RecordingListRequest::kTags);
    bool more = true;
    while (more && sink.Room())
    {
        CDBRecord rows(&m_catalogue);
        if (rows.Query("SELECT * FROM T_TAGS ORDER BY TAG_START_TIME LIMIT %u OFFSET %u;",
                       PageLimit(request, sink), static_cast<uint32_t>(request.offset)) != kDBOk)
        {
            AppLog().Log(LogLevel::Error, "FS> Cannot list the tags of the loop");
            return kStorageFail;
        }
        if (rows.IsEmpty())
            break;
        for (; !rows.IsEmpty() && sink.Room(); rows.Next())
        {
            // Advances before any test, so a row that is skipped or rejected is still consumed and
            // the next batch or page starts after it.
            ++request.offset;
            const auto start = static_cast<uint64_t>(rows.GetField("TAG_START_TIME").AsInt64());
            bool skipped = false;
            // Both ends count as inside: with a locked range of 100 to 200, a tag starting at
            // exactly 200 is left out.
            for (const TimeRange& range : pass.lockedRanges)
                if (range.start <= start && start <= range.end)
                    skipped = true;
            if (skipped)
                continue;
            const auto creation = static_cast<uint64_t>(rows.GetField("TAG_CREATION_TIME").AsInt64());
            const auto startSector = static_cast<uint32_t>(rows.GetField("TAG_START_SECTOR_NO").AsInt64());
            LoopFileListEntry& e = *pass.fresh;
            e.kind = LoopFileListEntry::kTag;
            // The name carries start time, creation time and start sector, which GetRecordingInfo
            // parses back out of it to find the tag again.
            e.name = MakeTagName(static_cast<int64_t>(start), static_cast<int64_t>(creation), startSector);
            e.description = rows.GetField("TAG_DESC").AsString();
            e.indexType = rows.GetField("TAG_INDEX_TYPE").AsString();
            e.expirationPeriod = static_cast<int32_t>(rows.GetField("TAG_EXPIRATION_PERIOD").AsLong());
            e.startTime = start;
            e.endTime = static_cast<uint64_t>(rows.GetField("TAG_END_TIME").AsInt64());
            e.creationTime = creation;
            e.size = 0;
            if (request.collectStreams)
            {
                CSectorData data;
                // The stream comes from the tag's start sector alone. If that cannot be read, the
                // tag is still listed, without a stream.
                if (ReadSectorRecords(startSector, &data, nullptr) == 0)
                    e.streams.push_back(data);
            }
            if (rows.GetField("TAG_HAS_ALARM").AsBool())
            {
                LoopFileAlarm alarm;
                alarm.eventTime = static_cast<uint64_t>(rows.GetField("TAG_ALARM_EVENT_TIME").AsInt64());
                alarm.eventOn = static_cast<int32_t>(rows.GetField("TAG_ALARM_EVENT_ON").AsLong());
                alarm.code = static_cast<int32_t>(rows.GetField("TAG_ALARM_CODE").AsLong());
                alarm.alarmId = static_cast<uint64_t>(rows.GetField("TAG_ALARM_ID").AsInt64());
                alarm.hasSensor = rows.GetField("TAG_ALARM_HAS_SENSOR").AsBool() ? 1 : 0;
                alarm.sensorId = static_cast<int32_t>(rows.GetField("TAG_ALARM_SENSOR_ID").AsLong());
                e.alarms.push_back(alarm);
            }
            pass.Offer();
        }
        more = sink.Room();
    }
    return 0;
}

// Lists the rows of T_FILES in start-time order, cut to what lies outside the locked ranges, with
// their attributes and, on request, their streams.
int CMetaFileSystem2::ListCatalogued(ListingPass& pass)
{
    RecordingListRequest& request = pass.request;
    EntrySink& sink = pass.sink;
    EnterPhase(request, RecordingListRequest::kRecordings);
    // Loaded once and keyed by file identifier, which saves a query per recording. A file may have
    // several attributes, hence the multimap.
    std::multimap<uint32_t, FileAttribute> attributes;
    {
        CDBRecord rows(&m_catalogue);
        if (rows.Query("SELECT * FROM T_FILE_ATTRIBS WHERE ATTR_FILE_SCH=0;") != kDBOk)
        {
            // Unlike a failed tag query, a failed query in this phase also stores kFailed in
            // m_state.
            m_state.store(kFailed);
            return kStorageFail;
        }
        for (; !rows.IsEmpty(); rows.Next())
            attributes.emplace(static_cast<uint32_t>(rows.GetField("ATTR_FILE_ID").AsInt64()),
                               FileAttribute{rows.GetField("ATTR_CREATION_TIME").AsInt64(),
                                             rows.GetField("ATTR_VAL").AsString()});
    }
    // Excluding others implies that locked ones are wanted, since EnumRecordings returned early
    // when both were off. The offset counts rows of the chosen query, so these flags must stay the
    // same between the pages of one listing.
    const char* query =
        request.includeOthers
            ? (request.includeLocked
                   ? "SELECT * FROM T_FILES ORDER BY START_TIME LIMIT %u OFFSET %u;"
                   : "SELECT * FROM T_FILES WHERE LOCKED=0 ORDER BY START_TIME LIMIT %u OFFSET %u;")
            : "SELECT * FROM T_FILES WHERE LOCKED=1 ORDER BY START_TIME LIMIT %u OFFSET %u;";
    while (sink.Room())
    {
        CDBRecord rows(&m_catalogue);
        if (rows.Query(query, PageLimit(request, sink), static_cast<uint32_t>(request.offset)) != kDBOk)
        {
            m_state.store(kFailed);
            return kStorageFail;
        }
        if (rows.IsEmpty())
            break;
        for (; !rows.IsEmpty() && sink.Room(); rows.Next())
        {
            ++request.offset;
            const auto id = static_cast<uint32_t>(rows.GetField("FILE_ID").AsInt64());
            CFileRecord record;
            record.FromRow(rows);
            bool skipped = false;
            // With a locked range of 100 to 200, a recording of 120 to 180 is skipped, 150 to 300
            // becomes 200 to 300, and 50 to 150 becomes 50 to 100. One that encloses the range,
            // such as 50 to 300, stays whole. Times are read again for each range, so cuts add up.
            for (const TimeRange& range : pass.lockedRanges)
            {
                const auto start = static_cast<uint64_t>(record.startTime);
                const auto end = static_cast<uint64_t>(record.endTime);
                if (range.start <= start && end <= range.end)
                    skipped = true;
                else if (range.start <= start && start < range.end)
                    record.startTime = static_cast<int64_t>(range.end);
                else if (range.start < end && end <= range.end)
                    record.endTime = static_cast<int64_t>(range.start);
            }
            if (skipped)
                continue;
            LoopFileListEntry& e = *pass.fresh;
            e.kind = LoopFileListEntry::kRecording;
            e.name = record.name;
            e.description = record.description;
            e.creationTime = static_cast<uint64_t>(record.creationTime);
            e.indexType = record.indexType;
            e.expirationPeriod = static_cast<int32_t>(record.expirationPeriod);
            e.locked = record.locked ? 1 : 0;
            // A recording without sectors keeps the times and size of an empty entry.
            if (record.sectorCount > 0)
            {
                e.startTime = static_cast<uint64_t>(record.startTime);
                e.endTime = static_cast<uint64_t>(record.endTime);
                e.size = record.sectorCount * pass.sectorSize;
            }
            if (request.collectStreams && record.sectorCount > 0 && FindFileInfo(id))
            {
                SPtr<COpenFileBase> reader(new COpenFileRec(this, id, 0, 0));
                // Walks the sectors in order and stores a record when the stream differs from the
                // last one stored, so streams A A B B A yield A, B, A. A read error ends the walk,
                // but the recording is listed with what was gathered.
                for (uint32_t i = 0; i < record.sectorCount; ++i)
                {
                    CSectorData data;
                    CSectorRef ref;
                    if (reader->GetRdData(i, data, ref) != 0)
                        break;
                    if (e.streams.empty() || !e.streams.back().IsSameStream(data))
                        e.streams.push_back(data);
                }
            }
            for (auto [it, last] = attributes.equal_range(id); it != last; ++it)
                e.attributes.push_back(it->second);
            pass.Offer();
        }
    }
    return 0;
}

// Walks the break map from the stored key and offers each segment, or its pieces around locked
// ranges. It also removes very short segments from the map on the way.
void CMetaFileSystem2::ListSegments(ListingPass& pass)
{
    RecordingListRequest& request = pass.request;
    const uint64_t sectorSize = pass.sectorSize;
    EnterPhase(request, RecordingListRequest::kSegments);
    // Taken while m_fsLock is held, the same order as in GetRecordingInfo; taking them the other
    // way round elsewhere could deadlock.
    std::scoped_lock breaks(m_breakLock);
    // The stored key need not exist any more: lower_bound then continues with the next segment
    // after it.
    auto it = m_breaks.lower_bound(DecodeKey(request.offset));
    while (it != m_breaks.end() && pass.sink.Room())
    {
        BreakSegment& segment = it->second;
        // A copy, because erasing the segment below destroys the map's own key while the resume
        // offset still needs it.
        const BreakKey key = it->first;
        uint64_t spanStart = segment.firstTime;
        uint64_t spanEnd = segment.lastTime;
        const uint64_t wholeSpan = segment.lastTime - segment.firstTime;
        bool skipped = false;
        // Pieces of one segment share its name and differ in their times; the creation time is the
        // start of the piece.
        auto buildEntry = [&](LoopFileListEntry& e, uint64_t start, uint64_t end)
        {
            e.kind = LoopFileListEntry::kSegment;
            e.name = MakeFragmentName(static_cast<int64_t>(key.first) * kFileTimePerSecond);
            e.description = m_loopDescription;
            e.startTime = e.creationTime = start;
            e.endTime = end;
        };
        // The segment's own entry and its pieces around locked ranges get
        // the segment's changed flag and stream records when returned.
        auto returned = [&](LoopFileListEntry& e)
        {
            // The flag is reported once and then cleared. It is done here, after the offer, so a
            // segment that the filter or skip held back keeps its flag for a later listing.
            e.isNew = segment.changed;
            segment.changed = 0;
            if (request.collectStreams)
                e.streams = segment.streams;
        };
        // Each range covers the span, trims one end, or splits it. For a segment of 0 to 1000 with
        // counter 100 and a range of 400 to 500, the piece 0 to 400 is offered with 400 * 100 /
        // 1000 = 40 sectors, and 500 to 1000 remains for the next range or the final entry.
        for (const TimeRange& range : pass.lockedRanges)
        {
            if (range.start <= spanStart && spanEnd <= range.end)
            {
                skipped = true;
                break;
            }
            if (range.start <= spanStart && spanStart < range.end)
                spanStart = range.end;
            else if (range.start < spanEnd && spanEnd <= range.end)
                spanEnd = range.start;
            else if (spanStart < range.start && range.end < spanEnd)
            {
                buildEntry(*pass.fresh, spanStart, range.start);
                pass.fresh->size =
                    ScaledSize(range.start - spanStart, segment.sectorCounter, wholeSpan, sectorSize);
                if (LoopFileListEntry* piece = pass.Offer())
                    returned(*piece);
                spanStart = range.end;
            }
        }
        // Fetched before a possible erase, which invalidates the current iterator but leaves this
        // one usable.
        auto next = std::next(it);
        // The length tested is that of the whole segment, not of the trimmed span. The last
        // segment in the map is exempt, so it is listed however short it is.
        if (!skipped && next != m_breaks.end() &&
            (segment.lastTime < segment.firstTime ||
             segment.lastTime - segment.firstTime < static_cast<uint64_t>(kFileTimePerSecond - 1)))
        {
            AppLog().Log(LogLevel::Warning, "Too short recording will be skipped. Start %s duration %llu ms",
                         LocalTimeText(segment.firstTime).c_str(),
                         static_cast<unsigned long long>((segment.lastTime - segment.firstTime) / 10000));
            // The comparison comes before the erase. If the first segment goes, m_firstBreakKey
            // must move to the new first one, because GetRecordingInfo looks segments up by it.
            const bool wasFirst = key == m_firstBreakKey;
            m_breaks.erase(it);
            if (wasFirst && !m_breaks.empty())
                m_firstBreakKey = m_breaks.begin()->first;
        }
        else if (!skipped)
        {
            buildEntry(*pass.fresh, spanStart, spanEnd);
            pass.fresh->size = segment.sectorCounter * sectorSize;
            if (LoopFileListEntry* entry = pass.Offer())
            {
                returned(*entry);
                // Runs after the offer, on the entry already in the output. In the example above
                // the remainder 500 to 1000 started later than the segment, so its size becomes
                // 500 * 100 / 1000 = 50 sectors.
                if (entry->startTime > segment.firstTime)
                    entry->size = ScaledSize(entry->endTime - entry->startTime, segment.sectorCounter,
                                             entry->endTime - segment.firstTime, sectorSize);
            }
        }
        // A resumed listing starts after the segment examined last.
        request.offset = next == m_breaks.end() ? EncodeKey(key) + 1 : EncodeKey(next->first);
        it = next;
    }
}

// Works on the snapshot taken before the file-system lock. It must be sorted by ascending
// identifier, since the offset holds the last identifier examined and smaller ones are passed
// over.
void CMetaFileSystem2::ListPendingExtractions(ListingPass& pass,
                                              const std::vector<SPtr<CLoopExtractionCmd>>& pending)
{
    RecordingListRequest& request = pass.request;
    EnterPhase(request, RecordingListRequest::kPendingExtractions);
    for (const auto& command : pending)
    {
        if (!pass.sink.Room())
            break;
        // The sign test comes first, because a negative identifier cast to unsigned would look
        // larger than any offset.
        if (command->m_cookie < 0 || static_cast<uint64_t>(command->m_cookie) <= request.offset)
            continue;
        // Stored before the offer, so a command that the filter rejects is not examined again on
        // the next page.
        request.offset = static_cast<uint64_t>(command->m_cookie);
        LoopFileListEntry& e = *pass.fresh;
        e.kind = LoopFileListEntry::kPendingExtraction;
        e.name = command->GetPendingName();
        e.description = command->m_description;
        e.startTime = command->m_start;
        e.endTime = command->m_end;
        pass.Offer();
    }
}

// Tries the name as a tag, then as a catalogued recording; a loop name is looked up among the
// break segments instead. The entry is replaced before the lookup, so after an error it may be
// empty or half filled and the return code must be checked first.
int CMetaFileSystem2::GetRecordingInfo(const std::string& name, std::unique_ptr<LoopFileListEntry>& entry,
                                       bool collectStreams, bool changesOnly)
{
    if (!IsRunning())
        return kStorageNotRunning;
    std::scoped_lock lock(m_fsLock);
    entry = std::make_unique<LoopFileListEntry>();
    LoopFileListEntry& e = *entry;
    if (!IsLoopName(name))
    {
        int64_t startTime = 0, creationTime = 0;
        uint32_t startSector = 0;
        if (ParseTagName(name, startTime, creationTime, startSector))
        {
            const std::string start = std::to_string(static_cast<uint64_t>(startTime));
            const std::string creation = std::to_string(static_cast<uint64_t>(creationTime));
            CDBRecord row(&m_catalogue);
            // A failed query and a missing row give the same result, an unknown name.
            if (row.Query("SELECT TAG_END_TIME FROM T_TAGS WHERE TAG_START_TIME=%Q AND TAG_CREATION_TIME=%Q;",
                          start.c_str(), creation.c_str()) != kDBOk ||
                row.IsEmpty())
                return kStorageUnknownName;
            e.kind = LoopFileListEntry::kTag;
            e.name = name;
            e.startTime = static_cast<uint64_t>(startTime);
            e.endTime = static_cast<uint64_t>(row.GetField("TAG_END_TIME").AsInt64());
            if (collectStreams)
            {
                CSectorData data;
                // The sector number comes from the parsed name, not from the catalogue row.
                if (ReadSectorRecords(startSector, &data, nullptr) == 0)
                    e.streams.push_back(data);
            }
            return 0;
        }
        uint32_t id = 0;
        if (int result = GetFileIdByName(name, id))
            return result;
        CFileRecord record;
        if (int result = GetFileRecord(id, record))
            return result;
        e.kind = LoopFileListEntry::kRecording;
        e.name = name;
        e.description = record.description;
        if (record.sectorCount > 0)
        {
            e.startTime = static_cast<uint64_t>(record.startTime);
            e.endTime = static_cast<uint64_t>(record.endTime);
        }
        if (collectStreams && record.sectorCount > 0)
        {
            SPtr<COpenFileBase> reader(new COpenFileRec(this, id, 0, 0));
            for (uint32_t i = 0; i < record.sectorCount; ++i)
            {
                CSectorData data;
                CSectorRef ref;
                // Here a read error is returned to the caller, whereas the listing keeps the
                // recording with the streams read so far.
                if (int result = reader->GetRdData(i, data, ref))
                    return result;
                // For sector streams A A B, changesOnly stores A, B; without it one record per
                // sector is stored, A, A, B.
                if (!changesOnly || e.streams.empty() || !e.streams.back().IsSameStream(data))
                    e.streams.push_back(data);
            }
        }
        GetFileAttributes(e.attributes, id);
        return 0;
    }

    std::scoped_lock breaks(m_breakLock);
    if (m_breaks.empty())
        return kStorageUnknownName;
    e.kind = LoopFileListEntry::kSegment;
    e.name = name;
    e.description = m_loopDescription;
    auto nameOf = [&](const BreakKey& key)
    { return MakeFragmentName(static_cast<int64_t>(key.first) * kFileTimePerSecond); };
    // The segment at m_firstBreakKey is tried first, by comparing names, before the number is
    // parsed out of the name.
    auto it = m_breaks.find(m_firstBreakKey);
    if (it == m_breaks.end() || nameOf(it->first) != name)
    {
        it = m_breaks.end();
        uint32_t number = 0;
        if (ParseFragmentName(name, nullptr, &number) == 0)
        {
            // Finds the lowest key with this number. lower_bound may land on a later number when
            // there is none, so the match is checked.
            it = m_breaks.lower_bound(BreakKey(number, 0));
            if (it != m_breaks.end() && it->first.first != number)
                it = m_breaks.end();
        }
        // A loop name that matches no segment is answered with the first one in the map, and the
        // entry takes that segment's name so the caller can see which was used.
        if (it == m_breaks.end())
        {
            it = m_breaks.begin();
            e.name = nameOf(it->first);
        }
    }
    e.startTime = it->second.firstTime;
    e.endTime = it->second.lastTime;
    if (collectStreams)
        e.streams = it->second.streams;
    return 0;
}
