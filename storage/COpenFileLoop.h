// The reader of a loop's ring of sectors: the whole loop, or one break
// segment of it, as one stream of in-use sectors. Its position lives in
// the file system's open-cursor map (ReadCursor), so that the writer can
// move the end of every whole-loop cursor when it appends a sector.
#pragma once

#include "storage/COpenFileBase.h"

struct ReadCursor;

class COpenFileLoop : public COpenFileBase
{
public:
    COpenFileLoop(CMetaFileSystem2* fileSystem, int32_t id, int32_t ageLimitSeconds, uint8_t raw)
        : COpenFileBase(fileSystem, id, ageLimitSeconds, 0, raw)
    {
    }

    int GetType() override { return kTypeLoop; }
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
    // The reader's cursor, or null; under the file-system lock.
    ReadCursor* Cursor();
    // The common opening of the positioning operations: validity, an empty
    // loop (-1), a missing cursor (-10, logged with `what`).
    int Enter(const char* what, ReadCursor*& cursor);
    bool InUse(uint32_t sector);
    uint64_t TimeOf(uint32_t sector);
    uint32_t Next(uint32_t sector) const;
    uint32_t Previous(uint32_t sector) const;
    int TimeAtBound(int64_t& time, bool end);
};
