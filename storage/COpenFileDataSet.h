// The reader of a loop's video fragments one after another, in the order of
// the file system's video fragment list. It can keep only the sectors of
// chosen streams, skip unreferenced data older than an age limit and skip
// sectors of locked recordings. Its cursor lives in the file system's
// data-set cursor map, so that cutting a sector out of the fragment list
// moves it.
//
// Positions count every sector of a fragment, from its first to its last,
// exactly as ReadFile delivers them, so a client's byte offsets agree with
// what it reads across fragment boundaries.
#pragma once

#include "storage/COpenFileBase.h"

#include <set>

struct DataSetCursor;

class COpenFileDataSet : public COpenFileBase
{
public:
    COpenFileDataSet(CMetaFileSystem2* fileSystem, int32_t id, uint8_t raw, const std::set<uint32_t>* filter,
                     int32_t ageLimitSeconds, uint8_t lockedOnly)
        : COpenFileBase(fileSystem, id, ageLimitSeconds, 0, raw), m_lockedOnly(lockedOnly)
    {
        if (filter)
            m_filter = *filter;
    }

    int GetType() override { return kTypeDataSet; }
    int SetRdPosition(uint32_t n, uint32_t& out) override;
    int SetRdPositionTime(int64_t time, uint32_t& ordinal, int32_t& percent) override;
    int ReadFile(void* buffer, uint32_t n, int32_t& count) override;
    int SetRdPositionRel(int64_t delta, uint32_t& out) override;
    int SetRdPositionTimeRel(int64_t delta, uint32_t& ordinal) override;
    int GetRdData(uint32_t n, CSectorData& data, CSectorRef& ref) override;
    int CloseFile() override;
    int GetPassCount(uint32_t& out) override;
    int GetCurrentRdData(CSectorData& data, CSectorRef& ref) override;
    int GetEndTime(int64_t& time, uint8_t flag) override;
    int IsLocked(uint8_t& locked) override;
    int GetDescription(std::string& description) override;
    int GetSize(uint32_t& sectors, uint8_t flag) override;
    int GetStartTime(int64_t& time, uint8_t flag) override;
    int GetRdSector(uint32_t& sector) override;
    int GetRdPosition(uint32_t& position) override;
    int Rewind(uint32_t& out) override;
    int SetDescription(const std::string& description) override;
    int GetLastSegmentTimes(int64_t& start, int64_t& end) override;

private:
    // The reader's cursor, or null; under the data-set lock.
    DataSetCursor* Cursor();
    // Whether the sector's stream key is in the filter (true without one).
    bool InFilter(uint32_t sector);
    // Moves the cursor one sector forward or back; false when it cannot.
    bool StepForward(DataSetCursor& cursor);
    bool StepBack(DataSetCursor& cursor);

    const uint8_t m_lockedOnly;
    std::set<uint32_t> m_filter; // stream keys; empty: every stream
};
