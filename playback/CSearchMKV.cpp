// The search pool, the walk of one search and the match of one file.
#include "playback/CSearchMKV.h"

#include "audit/CAuditTrailReader.h"
#include "audit/XAuditTrail.h"
#include "base/LCTime.h"
#include "base/SafeAppLog.h"
#include "media/CMatroskaVerifier.h"
#include "playback/WildcardFind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <utility>

namespace
{
// Held while the pool is looked up, made or taken out of g_instance, so two callers cannot each
// create one.
std::mutex g_instanceLock;
// A plain pointer without a reference: the pool lives only as long as somebody holds an SPtr to
// it, and its destructor clears the entry.
CSearchMKV* g_instance = nullptr; // guarded by g_instanceLock

// Gives the reason listed for a skipped file. TryFile asks only after the tail read has failed, so
// MkvTailOk needs no case.
const char* TailFailureText(int result)
{
    switch (result)
    {
    case MkvTailCannotOpen:
        return "cannot be opened";
    case MkvTailNotEbml:
        return "not a Matroska file";
    case MkvTailCannotSeek:
        return "cannot be read";
    default:
        return "no audit trail";
    }
}

// The directory-entry attributes a file of this kind has; 0 for kinds the
// walk never opens (pipes, sockets, devices), so that no mask selects them.
uint32_t AttributesOf(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return CSearchMKV::kAttributeDirectory;
    // Two bits, so a mask that names either of them selects the file.
    if (S_ISREG(st.st_mode))
        return CSearchMKV::kAttributeArchive | CSearchMKV::kAttributeNormal;
    return 0;
}

// Closes a directory stream when its scope ends.
struct DirCloser
{
    // Closing the stream also closes the descriptor that dirfd returned for it, so that descriptor
    // must not be used after a reset.
    void operator()(DIR* dir) const
    {
        if (dir)
            closedir(dir);
    }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;
} // namespace

// Lets a reader fetch just the groups it does not have yet, by passing the number it already
// holds. A `first` at or beyond the count gives an empty list.
std::vector<std::shared_ptr<const SearchResultGroup>> CSearchMKV::ResultMKV::CopyGroups(size_t first) const
{
    std::scoped_lock lock(CTaskExecutor::GetLock());
    std::vector<std::shared_ptr<const SearchResultGroup>> out;
    // Stops at the count of the last snapshot so the groups agree with it. With 5 groups stored,
    // groupCount 3 and `first` 1, the groups at 1 and 2 are returned.
    const size_t count = std::min(groupCount, groups.size());
    // Copies pointers, not records; the groups are const once stored, so they can be read after
    // the lock is released.
    for (size_t i = first; i < count; ++i)
        out.push_back(groups[i]);
    return out;
}

// False has two meanings, told apart by `reason`: with a text the trail could not be parsed and
// the file is listed as skipped, without one it simply does not match.
bool MatchAuditTrail(XAuditTrail& document, const std::string& trail, const CSearchMKV::TaskMKV& task,
                     int64_t wantedStart, int64_t wantedEnd, SearchResultRecord& record, std::string& reason)
{
    reason.clear();
    if (!document.Parse(trail.c_str()))
    {
        reason = "damaged audit trail";
        return false;
    }
    return MatchAuditFile(document.m_data.m_file, task, wantedStart, wantedEnd, record);
}

bool MatchAuditFile(const XAuditFile& file, const CSearchMKV::TaskMKV& task, int64_t wantedStart,
                    int64_t wantedEnd, SearchResultRecord& record)
{
    const XAuditIdentity* camera = file.m_cameras.First();
    // Id 0 asks for any camera. A file that names no camera passes only when neither an id nor a
    // name is asked for.
    if (task.cameraId != 0 &&
        (camera == nullptr || static_cast<uint32_t>(camera->m_id.GetValue()) != task.cameraId))
        return false;
    if (!task.cameraName.empty() &&
        (camera == nullptr ||
         !WildcardFindUtf8(camera->m_name.GetValueUtf8(), task.cameraName, false, false, true)))
        return false;
    const int64_t begin = file.m_videoInfo.m_videoBegin.GetValue();
    const int64_t end = file.m_videoInfo.m_materialEnd.GetValue();
    // Both ranges include their ends. For a wanted range of 100 to 200, material from 200 to 300
    // matches, since 200 > 200 is false, while material from 201 on does not.
    if (begin > wantedEnd || end < wantedStart)
        return false;
    // Filled only after all tests have passed, so a file that does not match leaves the record as
    // it was.
    record.cameraId = camera ? camera->m_id.GetValue() : 0;
    record.cameraName = camera ? camera->m_name.GetValueUtf8() : std::string();
    record.start = UnixTimeToFileTime(begin);
    record.end = UnixTimeToFileTime(end);
    return true;
}

// One running search.
class CSearchMKV::ExecutorMKV : public CTaskExecutor
{
public:
    // The search works on its own copy of the task, so the caller may change or drop the one it
    // passed. The result is shared with the caller.
    ExecutorMKV(void* owner, const TaskMKV& task, SPtr<ResultMKV> result)
        : CTaskExecutor(owner), m_task(new TaskMKV(task)), m_result(std::move(result))
    {
        SetLevel(1);
        m_wantedStart = m_task->start == 0 ? 0 : FileTimeToUnixTime(static_cast<int64_t>(m_task->start));
        // An end of 0 means open and must not be converted: as a file time it is the year 1601,
        // and MatchAuditFile would turn down recordings made after that.
        m_wantedEnd = m_task->end == 0 ? kOpenEnd : FileTimeToUnixTime(static_cast<int64_t>(m_task->end));
    }

    void Run() override;

    // With the pool lock held: copies the counters and the folder into the result.
    void Snapshot()
    {
        // The counters are raised without the lock, so they can be ahead of the groups. groupCount
        // is taken over as last published and not recounted here.
        ResultMKV& r = *m_result;
        r.groupCount = m_groupCount;
        r.found = m_found.load();
        r.examined = m_examined.load();
        r.currentFolder = m_displayPath;
    }

    // With the pool lock held: a search that never started ends stopped.
    void EndUnstarted()
    {
        ResultMKV& r = *m_result;
        // Set here because Run, which otherwise sets them, will not run for this task.
        r.finished = r.stopped = true;
        m_displayPath.clear();
        Snapshot();
        ClearFlags(FlagQueued | FlagKeepRunning);
        SetFlags(FlagFinished);
    }

    void PostProgress()
    {
        // The sink is copied under the lock and called without it, so it may ask for the progress
        // itself without a deadlock. The copy also keeps it alive during the call.
        std::shared_ptr<ProgressSinkIfc> sink;
        {
            std::scoped_lock lock(GetLock());
            sink = m_result->sink;
        }
        if (sink)
            sink->PostProgress(GetId());
    }

    SPtr<ResultMKV> Result() const { return m_result; }

private:
    struct Level
    {
        DirHandle dir;
        std::vector<std::string> names; // the folder's entries in name order
        size_t next = 0;                // the entry to look at next
        // CloseFolder needs the full path; afterwards ScanTree cuts m_path back to this length.
        size_t pathLength = 0;          // of m_path before this folder was appended
        std::vector<SearchResultRecord> found;
    };

    void ScanTree(const std::string& root);
    // Opens the folder `m_path` names; false when it cannot be read or was
    // searched already (a link back into the tree).
    bool OpenFolder(Level& level);
    void CloseFolder(Level& level);
    void TryFile(const std::string& name, Level& level);
    void Skip(const std::string& path, const char* reason);

    SPtr<TaskMKV> m_task;
    SPtr<ResultMKV> m_result;
    XAuditTrail m_document;            // reused for every file; this worker only
    CAuditTrailReader m_auditDatabase; // this worker only
    std::string m_trail;               // this worker only
    std::vector<uint8_t> m_tail;       // the tail read last; this worker only
    std::string m_path;                // working path; this worker only
    std::string m_displayPath;         // folder being searched; guarded by the pool lock
    int64_t m_wantedStart = 0;
    int64_t m_wantedEnd = kOpenEnd;
    // Atomic because the worker counts without the lock while GetProgress reads from another
    // thread.
    std::atomic<uint32_t> m_found{0};
    std::atomic<uint32_t> m_examined{0};
    size_t m_groupCount = 0; // guarded by the pool lock
    uint32_t m_lastProgress = 0;
    // Device and inode identify a folder whatever path led to it. The set is kept for the whole
    // search, so a folder below two of the task's roots is searched once.
    std::set<std::pair<dev_t, ino_t>> m_visited; // folders searched; this worker only
};

void CSearchMKV::ExecutorMKV::Run()
{
    m_lastProgress = GetSystemTick32();
    PostProgress();
    for (const std::string& folder : m_task->folders)
    {
        if (!KeepRunning())
            break;
        {
            std::scoped_lock lock(GetLock());
            m_displayPath.clear();
        }
        m_path.clear();
        ScanTree(folder);
    }
    {
        std::scoped_lock lock(GetLock());
        ResultMKV& r = *m_result;
        r.finished = true;
        r.stopped = !KeepRunning();
        m_displayPath.clear();
        // Publishes the groups added since the last progress message; without it the final
        // snapshot would leave them out.
        m_groupCount = r.groups.size();
        Snapshot();
        SetFlags(FlagFinished);
    }
    // After the block above, because PostProgress takes the lock itself and the sink should find
    // the finished state.
    PostProgress();
}

bool CSearchMKV::ExecutorMKV::OpenFolder(Level& level)
{
    level.dir.reset(opendir(m_path.c_str()));
    if (!level.dir)
    {
        Skip(m_path, "folder cannot be read");
        return false;
    }
    struct stat st = {};
    // Taken from the open stream, so the identity is that of the folder really opened. A pair
    // already in the set makes insert report false, and the folder is left without a skip entry,
    // since its files were dealt with before.
    if (fstat(dirfd(level.dir.get()), &st) != 0 || !m_visited.insert({st.st_dev, st.st_ino}).second)
    {
        level.dir.reset();
        return false;
    }
    // Entries in name order, as the recorders' own file systems list them,
    // so that results come in the same order on every machine.
    while (dirent* entry = readdir(level.dir.get()))
        level.names.emplace_back(entry->d_name);
    // Sorted by bytes, so "B" comes before "a". The list still holds "." and "..", which ScanTree
    // passes over.
    std::sort(level.names.begin(), level.names.end());
    // Taken only after the folder has been read, so a slow disk does not hold up the other users
    // of the pool lock.
    std::scoped_lock lock(GetLock());
    m_displayPath = m_path;
    return true;
}

void CSearchMKV::ExecutorMKV::CloseFolder(Level& level)
{
    level.dir.reset();
    {
        std::scoped_lock lock(GetLock());
        // A folder's hits appear as one group when it closes, hence after those of its subfolders.
        // Once the search is cancelled they are dropped.
        if (!level.found.empty() && KeepRunning())
        {
            auto group = std::make_shared<SearchResultGroup>();
            // m_path still names this folder, because ScanTree shortens it only after this method
            // returns.
            group->folder = m_path;
            group->records = std::move(level.found);
            m_result->groups.push_back(std::move(group));
        }
    }
    level.found.clear();
    const uint32_t now = GetSystemTick32();
    // Limits the messages to one per interval however quickly folders close. Groups added in
    // between stay unseen until the next message or the end of the search.
    if (TickDifference(now, m_lastProgress) > kProgressIntervalMs)
    {
        {
            std::scoped_lock lock(GetLock());
            m_groupCount = m_result->groups.size();
        }
        m_lastProgress = now;
        PostProgress();
    }
}

// Depth first with an explicit stack: pool workers have small stacks and
// trees can be deep.
void CSearchMKV::ExecutorMKV::ScanTree(const std::string& root)
{
    m_path = root;
    // "/rec//" becomes "/rec", while "/" alone is kept.
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
    // The first level has pathLength 0, so closing the root leaves m_path empty.
    std::vector<Level> stack(1);
    if (!OpenFolder(stack.back()))
        return;
    while (!stack.empty())
    {
        Level& level = stack.back();
        // A cancelled search leaves by the same way as a finished folder: each open level is
        // closed and popped until the stack is empty.
        if (!KeepRunning() || level.next >= level.names.size())
        {
            CloseFolder(level);
            m_path.resize(level.pathLength);
            stack.pop_back();
            if (!stack.empty())
            {
                std::scoped_lock lock(GetLock());
                m_displayPath = m_path;
            }
            continue;
        }
        ++m_examined;
        // The index moves on before any of the tests, so each `continue` below goes to the next
        // entry.
        const std::string name = level.names[level.next++];
        struct stat st = {};
        // Looked up relative to the open folder. Flags of 0 follow symbolic links, so a link to a
        // folder counts as a folder, and m_visited is what stops a circle. An entry that has
        // vanished or a dangling link is passed over.
        if (fstatat(dirfd(level.dir.get()), name.c_str(), &st, 0) != 0)
            continue;
        const uint32_t attributes = AttributesOf(st);
        // Applies to folders too: without the directory bit in the mask only the root itself is
        // searched.
        if ((attributes & m_task->attributeMask) == 0)
            continue;
        if (attributes & kAttributeDirectory)
        {
            // Drops "." and "..", and with them folders whose names start with a dot. Files with
            // such names are not affected.
            if (name.empty() || name[0] == '.')
                continue;
            Level next;
            // From "/rec" and "a" the path becomes "/rec/a" with pathLength 4; below "/" no second
            // slash is added. A folder that cannot be opened is cut off again at once.
            next.pathLength = m_path.size();
            if (m_path.empty() || m_path.back() != '/')
                m_path += '/';
            m_path += name;
            if (OpenFolder(next))
                stack.push_back(std::move(next));
            else
                m_path.resize(next.pathLength);
            continue;
        }
        TryFile(name, level);
    }
}

void CSearchMKV::ExecutorMKV::TryFile(const std::string& name, Level& level)
{
    // The name is tested first, since it costs no access to the file.
    if (!WildcardFindUtf8(name, m_task->pattern, true, false, true))
        return;
    const size_t length = m_path.size();
    if (m_path.empty() || m_path.back() != '/')
        m_path += '/';
    m_path += name;
    SearchResultRecord record;
    const int tail = ReadMkvAuditTrail(m_path, m_trail, nullptr, nullptr, &m_tail);
    std::string reason;
    bool matched = false;
    if (tail == MkvTailOk)
    {
        matched = MatchAuditTrail(m_document, m_trail, *m_task, m_wantedStart, m_wantedEnd, record, reason);
    }
    else
    {
        // A recording without a trail of its own is described by the
        // recorder's audit database above it, as the audit-trail reader
        // finds it.
        CXAuditDataWrapper data;
        // Asked only when the file's own trail could not be read; a trail that was read but is
        // damaged is not replaced from here. If the database knows the file but it does not match,
        // no reason is set and it is not listed as skipped.
        if (m_auditDatabase.ReadFromDatabase(m_path, data) == CAuditTrailReader::Found)
            matched = MatchAuditFile(data.m_file, *m_task, m_wantedStart, m_wantedEnd, record);
        else
            reason = TailFailureText(tail);
    }
    if (matched)
    {
        record.fileName = name;
        level.found.push_back(std::move(record));
        // Counted at once, while the record becomes visible only when its folder closes.
        ++m_found;
    }
    else if (!reason.empty())
        Skip(m_path, reason.c_str());
    // Takes the file name off again, since the walk goes on with the folder's path.
    m_path.resize(length);
}

void CSearchMKV::ExecutorMKV::Skip(const std::string& path, const char* reason)
{
    // Logged before the lock is taken, so writing the log does not hold up other threads.
    LogIfAppLog(1, "Search> skipped %s: %s", path.c_str(), reason);
    std::scoped_lock lock(GetLock());
    ResultMKV& r = *m_result;
    // Counts every skip, while the list stops at kMaxSkippedListed, so the count can be larger
    // than the list.
    ++r.skipped;
    if (r.skippedFiles.size() < kMaxSkippedListed)
        r.skippedFiles.push_back({path, reason});
}

CSearchMKV::CSearchMKV() = default;

CSearchMKV::~CSearchMKV()
{
    {
        // Tested because GetInstance may already have put a newer pool in place while this one was
        // ending. The lock is released before Stop, so callers of GetInstance do not wait for the
        // tasks.
        std::scoped_lock lock(g_instanceLock);
        if (g_instance == this)
            g_instance = nullptr;
    }
    // The tasks use only what they hold, but stop them before the pool goes.
    Stop();
}

SPtr<CSearchMKV> CSearchMKV::GetInstance()
{
    std::scoped_lock lock(g_instanceLock);
    // The pointer may lead to a pool whose last reference is just gone but whose destructor still
    // waits for the lock. AddRefIfAlive refuses that one, and a new pool is made below.
    if (g_instance != nullptr && CLCReferenceCounter::AddRefIfAlive(g_instance))
    {
        SPtr<CSearchMKV> existing(g_instance);
        // Gives back the reference from AddRefIfAlive, and only now that `existing` holds its own;
        // in the other order the pool could end in between.
        CLCReferenceCounter::Release(g_instance);
        return existing;
    }
    SPtr<CSearchMKV> pool(new CSearchMKV);
    pool->Start();
    g_instance = pool.Get();
    return pool;
}

uint32_t CSearchMKV::AddSearch(const TaskMKV& task, SPtr<ResultMKV> result)
{
    SPtr<ExecutorMKV> executor(new ExecutorMKV(this, task, std::move(result)));
    // Read before the task is handed over. A worker may start it at once, so progress for this id
    // can arrive before the caller has it.
    const uint32_t id = executor->GetId();
    AddTask(SPtr<CTaskExecutor>(executor));
    return id;
}

void CSearchMKV::CancelSearch(uint32_t taskId)
{
    // Keeps the task alive after the lock is released, for the message below.
    SPtr<ExecutorMKV> unstarted;
    {
        std::scoped_lock lock(CTaskExecutor::GetLock());
        // An unknown id gives null here as well, as dynamic_cast of a null pointer is null.
        auto* task = dynamic_cast<ExecutorMKV*>(FindTask(taskId));
        if (task == nullptr)
            return;
        const uint32_t flags = task->GetFlags();
        if ((flags & (CTaskExecutor::FlagRunning | CTaskExecutor::FlagFinished)) == 0)
        {
            // The flags are tested and the task ended under one hold of the lock, so its state
            // cannot change in between.
            task->EndUnstarted();
            unstarted = task;
        }
    }
    // Posted without the lock, as the sink may call back into the pool. A search that has started
    // goes to CancelTask instead and posts its last message from Run.
    if (unstarted)
        unstarted->PostProgress();
    else
        CancelTask(taskId);
}

void CSearchMKV::ReleaseSearch(uint32_t taskId)
{
    // Clears the flags without marking the search finished or posting a message, so it suits a
    // caller that no longer wants the result.
    std::scoped_lock lock(CTaskExecutor::GetLock());
    if (CTaskExecutor* task = FindTask(taskId))
        task->ClearFlags(CTaskExecutor::FlagQueued | CTaskExecutor::FlagKeepRunning);
}

SPtr<CSearchMKV::ResultMKV> CSearchMKV::GetProgress(uint32_t taskId)
{
    std::scoped_lock lock(CTaskExecutor::GetLock());
    auto* task = dynamic_cast<ExecutorMKV*>(FindTask(taskId));
    if (task == nullptr)
        return nullptr;
    // Refreshes the result and hands out that same shared object, not a copy: the next call
    // changes it for all who hold it. An unknown id gives null.
    task->Snapshot();
    return task->Result();
}
