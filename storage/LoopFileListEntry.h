// The items a loop directory offers for playing, as its listing gives them:
// break segments of the loop, catalogued recordings, pending extractions
// and tags, with the request record through which a listing is resumed
// page by page.
#pragma once

#include "storage/CMetaFileSystem2.h"
#include "storage/SectorRecords.h"

#include <cstdint>
#include <string>
#include <vector>

// A tag's alarm data (T_TAGS columns TAG_ALARM_*).
struct LoopFileAlarm
{
    uint64_t eventTime = 0;
    int32_t eventOn = 0;
    int32_t code = 0;
    uint64_t alarmId = 0;
    uint8_t hasSensor = 0;
    int32_t sensorId = 0;
};

struct LoopFileListEntry
{
    enum Kind : int32_t
    {
        kSegment = 0,
        kRecording = 1,
        kPendingExtraction = 2,
        kTag = 3,
    };

    int32_t kind = kRecording;
    uint64_t startTime = 0; // 100 ns since 1601
    uint64_t endTime = 0;
    uint64_t creationTime = 0;
    int32_t expirationPeriod = 0;
    uint64_t size = 0; // bytes
    std::string name;  // what OpenFile and DeleteRecording find the item by
    std::string description;
    std::string indexType;
    int32_t locked = 0;
    std::vector<CSectorData> streams; // records of sectors where a stream begins
    uint8_t isNew = 0;                // a segment's changed flag when it was listed
    std::vector<FileAttribute> attributes;
    std::vector<LoopFileAlarm> alarms;
};

// Decides which built entries a listing returns. Called on the listing's
// thread.
class FileListFilter
{
public:
    virtual ~FileListFilter() = default;
    virtual bool Accept(const LoopFileListEntry& entry) = 0;
};

class FileListAnyFilter : public FileListFilter
{
public:
    bool Accept(const LoopFileListEntry&) override { return true; }
    // The one process-wide filter that accepts everything.
    static FileListAnyFilter& Shared();
};

// Read and updated by EnumRecordings, so that a later call resumes where
// the last one stopped. Owned by the caller.
struct RecordingListRequest
{
    enum Phase : int32_t
    {
        kNotStarted = 0,
        kTags = 1,
        kRecordings = 2,
        kSegments = 3,
        kPendingExtractions = 4,
        kFinished = 5,
    };

    uint8_t collectStreams = 0;
    uint8_t includeLocked = 1;
    uint8_t includeOthers = 1; // unlocked recordings, tags, segments, pending extractions
    uint8_t includeTags = 1;
    uint8_t includeSegments = 1;
    uint32_t skip = 0;           // accepted entries dropped before entries are returned
    uint32_t count = 0xFFFFFFFF; // in: the most to return; out: the number returned
    int32_t phase = kNotStarted;
    uint64_t offset = 0;                                   // position inside the phase
    FileListFilter* filter = &FileListAnyFilter::Shared(); // not owned
};
