// The consistency check of a loop that was not closed cleanly: recordings
// against their chains and sector records, the loop's own sectors, and the
// stored reference counts against the chains. It writes a readable report
// and, for a writable loop asked to, repairs what it can.
#include "storage/CMetaFileSystem2.h"

#include "base/CLCLogger.h"
#include "base/StringUtils.h"
#include "storage/StorageErrors.h"

#include <ctime>

namespace
{
// Compared with the running total, which already holds what CheckRecordings found. With 1000
// errors counted before, one uninitialised loop sector makes 1001 and CheckLoop gives up.
constexpr int kMaxLoopErrors = 1000;
// The first 100 time errors in the loop are written out in full, the 101st adds a single line
// saying there are more, and later ones are only counted.
constexpr int kReportedTimeErrors = 100;
// Limits how far one wrong high time can spread. If a sector says 5000 and the next ones 100, 101,
// 102 and so on, ten of them become 5001 to 5010. The eleventh keeps its 110, which becomes the
// new reference, and 111 after it is in order again.
constexpr int kCorrectionsInARow = 10;

// Calls the callback about once a second, looking at the clock only every
// hundred items.
class CheckProgress
{
public:
    explicit CheckProgress(CheckProgressCallback* callback) : m_callback(callback) {}
    void Item()
    {
        // Without a callback the counter is not even touched. With one, calls return here until
        // the count passes 100, so the clock is not read for each sector.
        if (!m_callback || ++m_count <= 100)
            return;
        m_count = 0;
        const std::time_t now = std::time(nullptr);
        // m_lastSecond starts at 0, so the first look at the clock reports at once. After that a
        // callback needs a different second.
        if (now != m_lastSecond)
        {
            m_lastSecond = now;
            m_callback->OnProgress();
        }
    }

private:
    CheckProgressCallback* m_callback;
    int m_count = 0;
    std::time_t m_lastSecond = 0;
};

// Times are in units of 100 ns, so dividing by 10000 gives milliseconds: 50000000 against 20000000
// gives 3000 msec. Both values are made signed first, so that a wrong time later than the previous
// one would show as negative instead of wrapping.
std::string TimeDifferenceLine(uint64_t previous, uint64_t wrong)
{
    return StringFormat("     Difference = %lld msec",
                        static_cast<long long>((static_cast<int64_t>(previous) - static_cast<int64_t>(wrong)) / 10000));
}
} // namespace

// Only writes the report block; the caller counts the error and adds its own detail lines after
// it. A null record stands for the loop itself, for which CheckLoop passes -1 as the id.
void CMetaFileSystem2::ReportFileError(std::vector<std::string>& report, const std::string& message, int id,
                                       const CFileRecord* record)
{
    report.push_back("---");
    report.push_back("Error: " + message);
    report.push_back(StringFormat("     ID = %d", id));
    if (record)
    {
        report.push_back("     name = \"" + record->name + "\"");
        report.push_back(StringFormat("     Size = %u", record->sectorCount));
    }
    else
    {
        report.push_back("     name = LOOP");
    }
}

// Runs the three passes under one hold of m_fsLock, adding to a shared error count. A negative
// result from a pass ends the check at once. Errors that were repaired still count, so a
// successful repair can also return kStorageCheckFoundErrors.
int CMetaFileSystem2::CheckFileSystem(std::vector<std::string>& report, bool checkDescription, bool repair,
                                      bool force, CheckProgressCallback* progress)
{
    std::scoped_lock lock(m_fsLock);
    report.clear();
    if (!IsRunning())
        return kStorageNotRunning;
    // A result of 0 with an empty report can therefore also mean that nothing was examined. Only
    // force makes a cleanly closed loop go through the passes.
    if (!force && WasClosedCleanly())
        return 0;
    // A loop opened read-only is only examined: not a byte of it changes.
    const bool fix = repair && m_writable;
    int errors = 0;
    AppLog().Log(LogLevel::Debug, "Checking filesystem content...");
    if (int result = CheckRecordings(report, checkDescription, fix, errors, progress); result < 0)
        return result;
    AppLog().Log(LogLevel::Debug, "Checking main loop file...");
    if (int result = CheckLoop(report, fix, errors, progress); result < 0)
        return result;
    AppLog().Log(LogLevel::Debug, "Looking for orphaned loop sectors...");
    // Has to come after CheckRecordings, which may shorten chains or drop ids. The references are
    // recounted from what is left, so sectors cut off there lose their count here.
    if (int result = CheckReferenceCounts(report, fix, errors, progress); result < 0)
        return result;
    FlushCaches(true);
    return errors > 0 ? kStorageCheckFoundErrors : 0;
}

// Walks each recording's chain in order and compares it with the sector records. A missing
// catalogue entry and a bad chain entry can be repaired; empty names, missing descriptions and
// time faults are only reported. Findings are gathered in found and added to errors on the way
// out.
int CMetaFileSystem2::CheckRecordings(std::vector<std::string>& report, bool checkDescription, bool repair,
                                      int& errors, CheckProgressCallback* progress)
{
    CheckProgress ticker(progress);
    int found = 0;
    // The ids are copied first because the repair below erases from m_filesById, which would
    // invalidate an iterator standing on the erased entry.
    std::vector<uint32_t> ids;
    for (const auto& [id, info] : m_filesById)
        ids.push_back(id);
    for (uint32_t id : ids)
    {
        ticker.Item();
        CFileRecord record;
        if (GetFileRecord(id, record) != 0)
        {
            report.push_back("---");
            report.push_back("Error: File without a corresponding file entry");
            report.push_back(StringFormat("     ID = %d", static_cast<int>(id)));
            ++found;
            if (repair)
            {
                report.push_back("Fixed: removed file from the filesystem");
                // The map is keyed by name, but no record was read to supply one, so the entry is
                // searched for by its id. The loop must stop right after the erase, since the
                // iterator is no longer valid.
                for (auto it = m_filesByName.begin(); it != m_filesByName.end(); ++it)
                    if (it->second == id)
                    {
                        m_filesByName.erase(it);
                        break;
                    }
                // The id leaves the map too, so that the later passes do not
                // look for a chain that is gone.
                m_filesById.erase(id);
                m_chains.DeleteChain(id);
            }
            continue;
        }
        if (record.name.empty())
        {
            ReportFileError(report, "File with empty name", static_cast<int>(id), &record);
            ++found;
        }
        if (checkDescription && record.description.empty())
        {
            ReportFileError(report, "File doesn't have \"info\" record", static_cast<int>(id), &record);
            ++found;
        }
        SPtr<CChain2> chain;
        if (int result = m_chains.LoadChain(id, chain))
        {
            // The findings so far are added before leaving, so they are not lost to the caller's
            // total.
            errors += found;
            return result;
        }
        bool cut = false;
        bool zeroReported = false;
        bool orderReported = false;
        uint64_t previous = 0;
        // Stays as it was read while record takes the new length. The walk is bounded by the old
        // count, and the report shows the size before the cut.
        const CFileRecord original = record;
        for (uint32_t l = 0; l < original.sectorCount; ++l)
        {
            const uint32_t sector = chain->SectorAt(l);
            CSectorData data;
            CSectorRef ref;
            ReadSectorRecords(sector, &data, &ref);
            const char* shrink = nullptr;
            const char* detail = nullptr;
            // Tested before the reference count, because a count in a record that was never
            // written means nothing. One unwritten record of the two is enough.
            if (data.m_written == 0 || ref.m_written == 0)
            {
                shrink = "Chain entry of file points to uninitialized sector";
                detail = "     First chain entry pointing to unused sector = %d";
            }
            else if (ref.m_refCount == 0)
            {
                shrink = "File contains a sector with reference counter < 1";
                detail = "     Relative sector number = %d";
            }
            // The first bad entry ends the recording, even if later entries are good. With 100
            // sectors and a bad entry at index 40, the repair leaves a sectorCount of 40, that is
            // indexes 0 to 39. The walk stops in either mode, so only one such error is reported
            // per recording.
            if (shrink)
            {
                ReportFileError(report, shrink, static_cast<int>(id), &original);
                // Both detail texts take the index within the recording, not the absolute sector
                // number.
                report.push_back(StringFormat(detail, static_cast<int>(l)));
                ++found;
                if (repair)
                {
                    report.push_back("Fixed: file shrunken");
                    m_chains.TruncateChain(id, l);
                    record.sectorCount = l;
                    cut = true;
                }
                break;
            }
            const uint64_t time = data.m_time;
            // Each zero time is counted, but only the first in a recording is written out. The
            // zero then becomes the previous time, so the sector after it is not also taken for a
            // step back.
            if (time == 0)
            {
                ++found;
                if (!zeroReported)
                {
                    ReportFileError(report, "File contains at least one sector with time = 0", static_cast<int>(id),
                                    &original);
                    report.push_back(StringFormat("     Relative sector number = %d", static_cast<int>(l)));
                    zeroReported = true;
                }
            }
            else if (time < previous)
            {
                ++found;
                if (!orderReported)
                {
                    ReportFileError(report, "Time in file doesn't increase monotonously", static_cast<int>(id),
                                    &original);
                    report.push_back(
                        StringFormat("     Relative index of sector with wrong time  = %d", static_cast<int>(l)));
                    report.push_back("     Previous sector time = " + FileTimeToLocalText(static_cast<int64_t>(previous)));
                    report.push_back("     Wrong sector time = " + FileTimeToLocalText(static_cast<int64_t>(time)));
                    report.push_back(TimeDifferenceLine(previous, time));
                    orderReported = true;
                }
            }
            // A wrong time becomes the reference as well, so one step back is one error: 10, 20,
            // 5, 6 is faulted at 5 only. Equal times pass.
            previous = time;
        }
        if (cut)
            WriteFileRecord(id, record);
    }
    errors += found;
    return 0;
}

// Works in two stages. The first walks from the oldest to the newest sector, checking that records
// are written and times do not fall. The second visits the sectors outside that stretch and looks
// for ones still flagged as in use. The second uses the cursors as the first left them.
int CMetaFileSystem2::CheckLoop(std::vector<std::string>& report, bool repair, int& errors,
                                CheckProgressCallback* progress)
{
    CheckProgress ticker(progress);
    const uint32_t count = m_fsPar.sectorCount;
    // Each step below is taken modulo count, so zero must leave here.
    if (count == 0)
        return 0;
    // Both cursors at 0 mean an empty loop, which has nothing to walk.
    if (m_oldestSector != 0 || m_newestSector != 0)
    {
        bool leading = true;
        bool haveValid = false;
        uint32_t lastValid = 0;
        bool uninitialised = false;
        uint32_t badSector = 0;
        uint64_t previous = 0;
        int timeErrors = 0;
        int correctedInARow = 0;
        const uint32_t newest = m_newestSector;
        // The stretch may wrap: with 100 sectors, oldest 98 and newest 2, it visits 98, 99, 0, 1,
        // 2. Counting the steps ends the walk even if the newest sector is never met.
        for (uint32_t s = m_oldestSector, walked = 0; walked < count; s = (s + 1) % count, ++walked)
        {
            ticker.Item();
            CObjCacheRecordLock<CSectorData> data(m_sectorData, s);
            CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, s);
            if (!data.Get() || !ref.Get() || data->m_written == 0 || ref->m_written == 0)
            {
                uninitialised = true;
                badSector = s;
                break;
            }
            // When repairing, sectors at the old end without the in-use flag are dropped by moving
            // the oldest cursor past them, one at a time. This stops at the first sector in use;
            // unused ones further in stay, and their times are not checked.
            if (repair && leading && !ref->IsInUse())
            {
                m_oldestSector = (s + 1) % count;
                WriteLoopCursor();
                if (s == newest)
                    break;
                continue;
            }
            leading = false;
            haveValid = true;
            lastValid = s;
            if (ref->IsInUse())
            {
                uint64_t time = data->m_time;
                if (time < previous)
                {
                    ++timeErrors;
                    if (timeErrors <= kReportedTimeErrors)
                    {
                        ReportFileError(report, "Time in loop doesn't increase monotonously", -1, nullptr);
                        report.push_back(StringFormat("     Index of sector with wrong time = %d", static_cast<int>(s)));
                        report.push_back("     Previous sector time = " +
                                         FileTimeToLocalText(static_cast<int64_t>(previous)));
                        report.push_back("     Wrong sector time = " + FileTimeToLocalText(static_cast<int64_t>(time)));
                        report.push_back(TimeDifferenceLine(previous, time));
                    }
                    else if (timeErrors == kReportedTimeErrors + 1)
                    {
                        report.push_back("More time errors in loop, fixing all of them...");
                    }
                    if (repair && correctedInARow < kCorrectionsInARow)
                    {
                        // One tick above the previous time is the smallest value that restores a
                        // rising order. The local copy changes too, so the next sector is compared
                        // with the corrected time, not the stored one.
                        time = previous + 1;
                        data->m_time = time;
                        data.SetModified();
                        ++correctedInARow;
                        if (timeErrors < kReportedTimeErrors)
                            report.push_back("Error corrected");
                    }
                }
                else
                {
                    correctedInARow = 0;
                }
                previous = time;
            }
            else
            {
                correctedInARow = 0;
            }
            if (s == newest)
                break;
        }
        if (uninitialised)
        {
            report.push_back("---");
            report.push_back("Error: There is an uninitialized sector in loop file");
            report.push_back(StringFormat("     Absolute sector number = %d", static_cast<int>(badSector)));
            if (repair)
            {
                // The loop is cut back to the last good sector before the gap. If none was
                // accepted, both cursors go to 0, the mark of an empty loop.
                if (haveValid)
                    m_newestSector = lastValid;
                else
                    m_oldestSector = m_newestSector = 0;
                SetDurableNewest();
                report.push_back("Fixed: loop file shrunken");
                WriteLoopCursor();
            }
            if (++errors > kMaxLoopErrors)
            {
                report.push_back("Too many errors encountered, aborting.");
                return kStorageCheckGaveUp;
            }
        }
        if (timeErrors >= kReportedTimeErrors)
            report.push_back(StringFormat("Total time errors in loop fixed = %d", timeErrors));
    }

    // Sectors outside the loop that still say they belong to it.
    const bool empty = m_oldestSector == 0 && m_newestSector == 0;
    const uint32_t stop = m_oldestSector;
    // For an empty loop stop is 0, so the walk covers 1 to count - 1. The modulo makes a store of
    // one sector start at 0 and end at once.
    uint32_t s = empty ? 1 % count : (m_newestSector + 1) % count;
    // The loop fills the whole store, for example oldest 5 and newest 4, so no sector lies outside
    // it.
    if (!empty && s == stop)
        return 0;
    int orphans = 0;
    while (s != stop)
    {
        ticker.Item();
        CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, s);
        if (ref.Get() && ref->m_written != 0)
        {
            if (ref->IsInUse())
            {
                ++orphans;
                if (repair)
                {
                    // Only the in-use bit is cleared. The other flags and the reference count
                    // stay, as a recording may still hold the sector.
                    ref->m_flags = static_cast<uint8_t>(ref->m_flags & ~CSectorRef::kInUse);
                    ref.SetModified();
                }
            }
        }
        else if (s > stop)
        {
            // Nothing was ever written from here to the end of the store.
            s = 0;
            // Skips the step below, since s already names the next sector to visit. With oldest
            // 10, newest 50 and sector 200 unwritten, the walk goes on at 0 and ends before 10. An
            // oldest sector of 0 ends it here.
            continue;
        }
        s = (s + 1) % count;
    }
    if (orphans > 0)
    {
        report.push_back("---");
        report.push_back(StringFormat("Error: There are %d \"loop\" sectors not within a loop file", orphans));
        if (repair)
            report.push_back("Errors corrected");
    }
    return 0;
}

// Counts how often each sector occurs in the recordings' chains and compares that with the stored
// count. The chains are taken as the truth, so a repair overwrites the stored count.
int CMetaFileSystem2::CheckReferenceCounts(std::vector<std::string>& report, bool repair, int& errors,
                                           CheckProgressCallback* progress)
{
    CheckProgress ticker(progress);
    const uint32_t n = std::min(m_fsPar.sectorCount, m_sectorData.GetFileRecordCount());
    if (n == 0)
        return 0;
    // One entry more than there are sectors, because the range check below lets a sector number
    // equal to n through.
    std::vector<uint16_t> counted(static_cast<size_t>(n) + 1, 0);
    for (const auto& [id, info] : m_filesById)
    {
        SPtr<CChain2> chain;
        // Leaving on a failed load comes before any stored count is changed. Comparing with a
        // partial tally would lower the counts of sectors that recordings still use.
        if (int result = m_chains.LoadChain(id, chain))
            return result;
        CFileRecord record;
        if (int result = GetFileRecord(id, record))
            return result;
        for (uint32_t l = 0; l < record.sectorCount; ++l)
        {
            ticker.Item();
            const uint32_t sector = chain->SectorAt(l);
            // Such an entry has no place in the tally, so the pass ends before the comparison and
            // leaves the stored counts alone.
            if (sector > n)
            {
                report.push_back("---");
                report.push_back("Unrecoverable error during free sector scanning");
                return 0;
            }
            // A sector shared by two recordings ends up with 2, so deleting one of them need not
            // free it.
            ++counted[sector];
        }
    }
    int mismatches = 0;
    for (uint32_t sector = 0; sector < n; ++sector)
    {
        ticker.Item();
        CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, sector);
        if (!ref.Get() || ref->m_refCount == counted[sector])
            continue;
        ++mismatches;
        if (repair)
        {
            ref->m_refCount = counted[sector];
            ref.SetModified();
        }
    }
    if (mismatches > 0)
    {
        report.push_back("---");
        report.push_back(StringFormat("FAT not consistent with chain files. Errors encountered: %d", mismatches));
        if (repair)
            report.push_back("Errors fixed!");
        // Each differing sector counts as one error, repaired or not.
        errors += mismatches;
    }
    return 0;
}
