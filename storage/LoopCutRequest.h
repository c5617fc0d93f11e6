// The argument records of cutting a time range out of a loop into
// recordings and of tagging a time range, as the extraction scheduler
// fills them from its commands.
#pragma once

#include "storage/SectorRecords.h"

#include <cstdint>
#include <string>

// Decides whether a sector of the range goes into the recording. Called
// once more with no record, no context and `end` 1 after the scan.
using SectorFilterFn = bool (*)(const CSectorData* record, void* context, int end);

struct LoopCutRequest
{
    uint64_t startTime = 0; // 100 ns since 1601
    uint64_t endTime = 0;
    uint64_t oldestFreeTime = 0; // an unreferenced sector is cut only when later than this
    uint64_t creationTime = 0;
    uint8_t locked = 0;
    uint8_t force = 0; // take unreferenced sectors even below the free-sector reserve
    SectorFilterFn filter = nullptr;
    void* filterContext = nullptr;
    std::string name; // UTF-8
    std::string description;
    std::string indexType;
    uint32_t expirationPeriod = 0;
    const int32_t* scheduleId = nullptr; // the schedule row whose attribute moves to the recordings
    // Results.
    uint64_t resultStart = 0;
    uint64_t resultEnd = 0;
    uint32_t sectorsTaken = 0;
    uint32_t sectorsRefused = 0;
    uint8_t splitAtGaps = 0; // a new recording after more than 30 s without data
};

struct TagRequest
{
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    std::string description; // UTF-8
    std::string indexType;
    uint32_t expirationPeriod = 0;
    uint8_t hasAlarm = 0;
    uint8_t alarmEventOn = 0;
    uint64_t alarmEventTime = 0;
    int32_t alarmCode = 0;
    uint64_t alarmId = 0;
    uint8_t hasSensor = 0;
    int32_t sensorId = 0;
    uint64_t creationTime = 0;
};
