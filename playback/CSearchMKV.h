// The search of Matroska recordings by camera and time: each candidate
// file's embedded audit trail (or, for a recording without one, its row in
// the recorder's audit database above it) is read and its file record
// compared with the criteria. Searches run as tasks of one process-wide task pool; a search
// hands its results over folder by folder through a `ResultMKV` shared with
// the window that shows them, and tells that window of progress through a
// sink it supplies. No widget is touched here.
//
// Threads: the pool's calls from any thread (the GUI thread in the
// program); the walk on a pool worker. Everything a walk shares with other
// threads is guarded by the pool's one lock (`CTaskExecutor::GetLock`).
#pragma once

#include "base/CTasksExecutor.h"
#include "base/SPtr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One matching file.
struct SearchResultRecord
{
    std::string fileName; // the name only, UTF-8
    int32_t cameraId = 0;
    std::string cameraName; // UTF-8
    int64_t start = 0;      // 100 ns since 1601
    int64_t end = 0;        // 100 ns since 1601
};

// A folder and the matching files found directly in it.
struct SearchResultGroup
{
    std::string folder; // full path, UTF-8
    std::vector<SearchResultRecord> records;
};

// A file that matched the name pattern but could not be searched.
struct SearchSkippedFile
{
    std::string path;   // UTF-8
    std::string reason; // untranslated text, e.g. "no audit trail"
};

class CSearchMKV : public CTasksExecutor, public CLCReferenceCounter
{
public:
    // Directory-entry attribute bits the mask of a task selects from.
    enum EAttribute : uint32_t
    {
        kAttributeDirectory = 0x10,
        kAttributeArchive = 0x20,
        kAttributeNormal = 0x80,
    };
    static constexpr uint32_t kDefaultAttributeMask = 0xB0;
    static constexpr const char* kDefaultPattern = "*.mkv";
    // The latest wanted second of a search without an end.
    static constexpr int64_t kOpenEnd = 2147483647;
    // At most this many skipped files are listed; the count goes on.
    static constexpr size_t kMaxSkippedListed = 1000;
    static constexpr uint32_t kProgressIntervalMs = 1000;

    // The criteria of one search. Copying copies every field.
    struct TaskMKV : public CLCReferenceCounter
    {
        std::string name;                 // name of the saved search, UTF-8
        uint32_t cameraId = 0;            // 0: any
        std::string cameraName;           // pattern found anywhere in the camera's name; empty: any
        uint64_t start = 0;               // 100 ns since 1601; 0: open
        uint64_t end = 0;                 // 100 ns since 1601; 0: open
        std::vector<std::string> folders; // each searched with all its subfolders
        std::string pattern = kDefaultPattern;
        uint32_t attributeMask = kDefaultAttributeMask;

        void Reset() { *this = TaskMKV(); }
    };

    // Where a search tells of its progress. Called on a pool worker with
    // no lock held; the implementation only posts to its window.
    class ProgressSinkIfc
    {
    public:
        virtual ~ProgressSinkIfc() = default;
        virtual void PostProgress(uint32_t taskId) = 0;
    };

    // What one search has produced, shared between the walk and its window.
    // Every member is guarded by the pool lock.
    struct ResultMKV : public CLCReferenceCounter
    {
        std::vector<std::shared_ptr<const SearchResultGroup>> groups; // in the order found
        bool finished = false;
        bool stopped = false; // ended because it was cancelled
        // Snapshot taken by GetProgress: groups handed over, counters and
        // the folder being searched.
        size_t groupCount = 0;
        uint32_t found = 0;
        uint32_t examined = 0;
        std::string currentFolder;
        // Files that matched the pattern but could not be read or parsed.
        uint32_t skipped = 0;
        std::vector<SearchSkippedFile> skippedFiles; // the first kMaxSkippedListed
        std::shared_ptr<ProgressSinkIfc> sink;       // none: progress is not posted

        // The groups from `first` up to the snapshot's count; takes the lock.
        std::vector<std::shared_ptr<const SearchResultGroup>> CopyGroups(size_t first) const;
    };

    class ExecutorMKV;

    // The pool, created and started when none exists; it lives while a
    // reference to it does.
    static SPtr<CSearchMKV> GetInstance();
    ~CSearchMKV() override;

    // Queues a search of `task` into `result`; the task id (never 0).
    // The task is copied: later changes of the caller's task do not reach
    // the search.
    uint32_t AddSearch(const TaskMKV& task, SPtr<ResultMKV> result);
    // The walk stops at its next directory entry. A search still waiting
    // for a worker ends at once, finished and stopped, and says so to its
    // sink. Id 0 or an unknown id does nothing.
    void CancelSearch(uint32_t taskId);
    // Lets the pool forget the task once it is no longer running.
    void ReleaseSearch(uint32_t taskId);
    // Copies the task's counters, folder and group count into its result
    // and returns it; none for an unknown id.
    SPtr<ResultMKV> GetProgress(uint32_t taskId);

private:
    CSearchMKV();
};

// Matches one file's audit trail (UTF-8 XML) against a task: fills `record`
// (all but the file name) and returns true when the first camera and the
// recorded time range fit. `reason` gets why a trail could not be used
// (empty when it parsed). The wanted range is in seconds since 1970.
class XAuditTrail;
bool MatchAuditTrail(XAuditTrail& document, const std::string& trail, const CSearchMKV::TaskMKV& task,
                     int64_t wantedStart, int64_t wantedEnd, SearchResultRecord& record, std::string& reason);
// The same test on a file record, wherever it was read from (a recording
// without an embedded trail has its record in the recorder's audit
// database).
class XAuditFile;
bool MatchAuditFile(const XAuditFile& file, const CSearchMKV::TaskMKV& task, int64_t wantedStart,
                    int64_t wantedEnd, SearchResultRecord& record);
