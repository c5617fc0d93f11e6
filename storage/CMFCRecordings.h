// The registry of open loops: the entry point through which readers,
// exporters and the loop-file browser reach recordings inside recorder loop
// directories. It opens each loop directory at most once (one started,
// read-only CMetaFileSystem2 per directory path), counts its uses, and
// closes a loop once nobody has used it for the idle time. A recording is
// named by its loop directory and its name joined with a backslash; that
// name opens as a file view over the loop, any other path as the disk file.
//
// Each user keeps its own registry. Threads: any; every operation takes the
// registry lock, and opening a loop (checks and scans) runs under it on the
// caller's thread. An open view keeps its loop in use until it is closed or
// destroyed, so no purge closes a loop under it; views should be closed
// before their registry is destroyed, which stops every loop.
#pragma once

#include "base/SPtr.h"
#include "media/RecordingOpener.h"
#include "storage/CMFCLoopFileBase.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CMetaFileSystem2;

class CMFCRecordings : public RecordingOpenerIfc
{
public:
    static constexpr uint32_t kDefaultIdleMs = 600000;
    // Milliseconds of a rising 32-bit tick.
    using TickSource = std::function<uint32_t()>;

    CMFCRecordings();
    // Stops and frees every loop of the registry.
    ~CMFCRecordings() override;
    CMFCRecordings(const CMFCRecordings&) = delete;
    CMFCRecordings& operator=(const CMFCRecordings&) = delete;

    // For tests and special users: the idle time and the tick source.
    void SetIdleTimeMs(uint32_t ms);
    void SetTickSource(TickSource source);

    // True when the folder holds "loop.dat".
    static bool IsLoopDirectory(const std::string& folder);
    // True when base + name holds "loop.dat"; the base ends with a separator.
    static bool IsLoopDirectoryIn(const std::string& base, const std::string& name);
    // Splits "loop directory\recording" at its last backslash: true, with
    // the parts, when what comes before it is a loop directory; false for a
    // disk path (the parts are then left alone).
    static bool SplitLoopRecordingName(const std::string& name, std::string* folder, std::string* recording);

    // The loop's file system with one more use, opened and started when not
    // yet registered; null when it cannot be opened.
    SPtr<CMetaFileSystem2> OpenLoop(const std::string& folder);
    // Drops one use: the new use count, or -1 for a loop not registered.
    int ReleaseLoop(CMetaFileSystem2* fileSystem);
    // Closes the loops unused for longer than the idle time.
    void PurgeIdleLoops();
    // Use count of the loop registered for a folder; -1 when none.
    int GetUseCount(const std::string& folder);
    size_t GetLoopCount();

    // "loop directory\name" opens as a view over the loop (times are 100 ns
    // since 1601, none: the whole recording); any other path opens as the
    // disk file. Null on failure (logged). The caller owns the result.
    std::unique_ptr<CSimpleFile> OpenRecording(const std::string& path, std::optional<int64_t> start,
                                               std::optional<int64_t> end);
    // RecordingOpenerIfc: the same as OpenRecording.
    std::unique_ptr<CSimpleFile> OpenRecordingFile(const std::string& path, std::optional<int64_t> start,
                                                   std::optional<int64_t> end) override;

private:
    struct LoopEntry
    {
        std::string path; // ends with a separator
        SPtr<CMetaFileSystem2> fileSystem;
        int useCount = 0;
        uint32_t tick = 0; // when the use count last fell to 0
    };
    // What a view's use reaches back to; outlives the registry when a view
    // does, and then gives nothing back.
    struct Link
    {
        std::mutex lock;
        CMFCRecordings* registry = nullptr; // guarded by lock
    };
    class CViewUse;

    // Opens and starts a loop; null when a step failed (logged).
    SPtr<CMetaFileSystem2> OpenLoopFileSystem(const std::string& folder);
    static std::string LoopKey(const std::string& folder);
    uint32_t Now();

    std::recursive_mutex m_lock;    // the registry lock
    std::list<LoopEntry> m_entries; // guarded by m_lock; in the order the loops were opened
    uint32_t m_idleMs = kDefaultIdleMs; // guarded by m_lock
    TickSource m_tick;                  // guarded by m_lock
    std::shared_ptr<Link> m_link;
};
