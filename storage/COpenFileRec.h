// The reader of one catalogued recording of a loop: its chain lists the
// loop sectors that hold its data, in order, and the position is an index
// into that chain. Length, times, description and lock come from the
// recording's T_FILES row.
#pragma once

#include "storage/COpenFileBase.h"

#include "base/SPtr.h"

class CChain2;

class COpenFileRec : public COpenFileBase
{
public:
    COpenFileRec(CMetaFileSystem2* fileSystem, uint32_t fileId, uint8_t cyclic, uint8_t raw)
        : COpenFileBase(fileSystem, static_cast<int32_t>(fileId), 0, cyclic, raw)
    {
    }

    int GetType() override { return kTypeRecording; }
    int SetRdPosition(uint32_t n, uint32_t& out) override;
    int SetRdPositionTime(int64_t time, uint32_t& index, int32_t& percent) override;
    int ReadFile(void* buffer, uint32_t n, int32_t& count) override;
    int SetRdPositionRel(int64_t delta, uint32_t& out) override;
    int SetRdPositionTimeRel(int64_t delta, uint32_t& out) override;
    int GetRdData(uint32_t index, CSectorData& data, CSectorRef& ref) override;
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
    // The chain of an operation: the entry's, else one loaded for the call.
    // 0, -22 without an entry, or the load's code.
    int TakeChain(SPtr<CChain2>& chain);
    // The loop sector of chain index `index`. A chain shorter than the
    // recording has no sector there: -9, never sector 0 in its place.
    static int SectorAt(const CChain2& chain, uint32_t index, uint32_t& sector);

    uint32_t m_position = 0; // guarded by the file-system lock
    int32_t m_passes = 0;    // guarded by the file-system lock
};
