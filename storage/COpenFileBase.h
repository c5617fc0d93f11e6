// The common interface of the readers of an open loop: the whole loop or one
// break segment of it (COpenFileLoop), one catalogued recording
// (COpenFileRec) and the loop's video fragments one after another
// (COpenFileDataSet). Readers hand out whole sectors only: ReadFile queues
// sector reads into the caller's buffer and returns at once; the caller
// waits with CMetaFileSystem2::WaitForQueuedReads (the reader's id) before
// it touches the buffer.
//
// Threads: any. Every operation takes the file-system lock of its file
// system and holds it to the end. Readers are made only by the file system
// (OpenFile, OpenDataSet) and held through SPtr; dropping the last SPtr does
// not close a reader.
//
// Results: StorageResult codes: 0 success; kStorageEndReached (1) where a
// positioning ran to the end or the start of the stream (where stated);
// E_FAIL for an operation a reader does not support; E_NOTIMPL where stated.
#pragma once

#include "base/CLCReferenceCounter.h"
#include "storage/SectorRecords.h"
#include "storage/StorageErrors.h"

#include <cstdint>
#include <string>

class CMetaFileSystem2;

class COpenFileBase : public CLCReferenceCounter
{
public:
    enum Type
    {
        kTypeRecording = 0,
        kTypeLoop = 1,
        kTypeDataSet = 2,
    };
    // Milliseconds a CloseFile waits for the reader's queued reads.
    static constexpr int kCloseWaitMs = 30000;

    COpenFileBase(CMetaFileSystem2* fileSystem, int32_t id, int32_t ageLimitSeconds, uint8_t cyclic,
                  uint8_t raw)
        : m_id(id), m_ageLimit(ageLimitSeconds), m_cyclic(cyclic), m_raw(raw), m_fileSystem(fileSystem)
    {
    }
    ~COpenFileBase() override = default;
    COpenFileBase(const COpenFileBase&) = delete;
    COpenFileBase& operator=(const COpenFileBase&) = delete;

    virtual int GetType() = 0;
    // Positions at the n-th sector of the stream; `out` gets the position.
    virtual int SetRdPosition(uint32_t n, uint32_t& out) = 0;
    // Positions at the sector holding the data for `time`; `percent` tells
    // how far into that sector the time lies.
    virtual int SetRdPositionTime(int64_t time, uint32_t& ordinal, int32_t& percent) = 0;
    // Queues up to n sectors into `buffer` (n × the sector size bytes);
    // `count` gets the number queued.
    virtual int ReadFile(void* buffer, uint32_t n, int32_t& count) = 0;
    virtual int SetRdPositionRel(int64_t delta, uint32_t& out) = 0;
    virtual int SetRdPositionTimeRel(int64_t delta, uint32_t& ordinal) = 0;
    virtual int GetRdData(uint32_t n, CSectorData& data, CSectorRef& ref) = 0;
    virtual int CloseFile() = 0;
    virtual int GetPassCount(uint32_t& out) = 0;
    virtual int GetCurrentRdData(CSectorData& data, CSectorRef& ref) = 0;
    virtual int GetEndTime(int64_t& time, uint8_t flag) = 0;
    virtual int IsLocked(uint8_t& locked) = 0;
    virtual int GetDescription(std::string& description) = 0;
    // The stream's length in sectors.
    virtual int GetSize(uint32_t& sectors, uint8_t flag) = 0;
    virtual int GetStartTime(int64_t& time, uint8_t flag) = 0;
    // The loop sector at the position.
    virtual int GetRdSector(uint32_t& sector) = 0;
    virtual int GetRdPosition(uint32_t& position) = 0;
    virtual int Rewind(uint32_t& out) = 0;
    virtual int SetDescription(const std::string& description) = 0;
    virtual int GetLastSegmentTimes(int64_t& start, int64_t& end) = 0;

    // -1 when `checkId` is set and the file system does not know the id;
    // else -15 when the file system is not running; else 0. Logs nothing
    // itself. Called with the file-system lock held.
    int CheckValid(bool checkId);

    int32_t GetId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    CMetaFileSystem2* GetFileSystem() const { return m_fileSystem; }
    int32_t GetAgeLimit() const { return m_ageLimit; }
    uint8_t GetRaw() const { return m_raw; }

protected:
    // The age bound of the readers: now minus the age limit, or 0 without
    // a limit.
    int64_t AgeBound() const;

    std::string m_name;       // UTF-8
    const int32_t m_id;       // requester id of every read the reader queues
    const int32_t m_ageLimit; // seconds; 0 none
    const uint8_t m_cyclic;
    const uint8_t m_raw;
    CMetaFileSystem2* const m_fileSystem; // not owned; outlives its readers while they are in use
};
