// The registry of open loops.
#include "storage/CMFCRecordings.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "storage/CMFCRECLoopFile.h"
#include "storage/CMFCSimpleEBMLLoopFile.h"
#include "storage/CMetaFileSystem2.h"

#include <sys/stat.h>

#include <vector>

namespace
{
// Seconds since 1970 of an open parameter; 0 when not given.
int32_t ToOpenSeconds(std::optional<int64_t> time)
{
    if (!time)
        return 0;
    // The division drops the fraction: a time 12.9 seconds after the epoch becomes 12.
    return static_cast<int32_t>((*time - kFileTimeUnixEpoch) / kFileTimePerSecond);
}

bool EndsWithSeparator(const std::string& path)
{
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

bool IsExistingFile(const std::string& path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

// A view's use of its loop: given back to the registry when the view
// closes, unless the registry is gone by then.
class CMFCRecordings::CViewUse : public CLoopUse
{
public:
    CViewUse(std::shared_ptr<Link> link, SPtr<CMetaFileSystem2> fileSystem)
        : m_link(std::move(link)), m_fileSystem(std::move(fileSystem))
    {
    }
    ~CViewUse() override
    {
        // Holding the link's lock over the release keeps the registry from being destroyed halfway
        // through it. The order is the link's lock first, then the registry's own.
        std::scoped_lock lock(m_link->lock);
        if (m_link->registry)
            m_link->registry->ReleaseLoop(m_fileSystem.Get());
    }

private:
    // Shared with the registry, so the lock and the pointer behind it outlive the registry for
    // views that close later.
    std::shared_ptr<Link> m_link;
    SPtr<CMetaFileSystem2> m_fileSystem; // keeps the object alive while the view is
};

CMFCRecordings::CMFCRecordings() : m_tick(GetSystemTick32), m_link(std::make_shared<Link>())
{
    m_link->registry = this;
}

CMFCRecordings::~CMFCRecordings()
{
    {
        // Detaches the views first: a release already running finishes before this lock is
        // granted, and later ones find a null pointer and do nothing.
        std::scoped_lock lock(m_link->lock);
        m_link->registry = nullptr;
    }
    std::list<LoopEntry> entries;
    {
        std::scoped_lock lock(m_lock);
        entries.swap(m_entries);
        // Loops are stopped whatever their use count. A view still open keeps the file system
        // object alive, but not running.
        for (LoopEntry& entry : entries)
            entry.fileSystem->Stop();
    }
}

void CMFCRecordings::SetIdleTimeMs(uint32_t ms)
{
    std::scoped_lock lock(m_lock);
    m_idleMs = ms;
}

void CMFCRecordings::SetTickSource(TickSource source)
{
    std::scoped_lock lock(m_lock);
    m_tick = source ? std::move(source) : TickSource(GetSystemTick32);
}

uint32_t CMFCRecordings::Now()
{
    // Called with m_lock held, which also guards the tick source against being replaced meanwhile.
    return m_tick();
}

std::string CMFCRecordings::LoopKey(const std::string& folder)
{
    // Makes "/rec/a" and "/rec/a/" the same key, so one loop is not opened twice for the sake of a
    // trailing separator. Apart from that, keys are compared as plain text.
    return EndsWithSeparator(folder) ? folder : folder + "/";
}

bool CMFCRecordings::IsLoopDirectory(const std::string& folder)
{
    return !folder.empty() && IsExistingFile(LoopKey(folder) + "loop.dat");
}

bool CMFCRecordings::IsLoopDirectoryIn(const std::string& base, const std::string& name)
{
    // Unlike the folder above, the base is used as it stands and has to bring its own trailing
    // separator.
    return IsExistingFile(base + name + "/loop.dat");
}

SPtr<CMetaFileSystem2> CMFCRecordings::OpenLoopFileSystem(const std::string& folder)
{
    SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
    fs->SetLoopDirectory(folder, std::nullopt, false);
    fs->SetLoopFile("loop.dat", false, 0, true, nullptr);
    // The file is checked before the start, so a refusal here needs no Stop; the failures from the
    // start onwards stop the file system before it is dropped.
    if (fs->CheckFileIntegrity(0) != 0)
    {
        AppLog().Log(LogLevel::Warning, "CMFCRecordings:integrity checking failed %s", folder.c_str());
        return nullptr;
    }
    if (fs->Start(false, 0, false, true) != 0)
    {
        AppLog().Log(LogLevel::Warning, "CMFCRecordings:Cannot start filesystem of loop %s", folder.c_str());
        fs->Stop();
        return nullptr;
    }
    std::vector<std::string> report;
    // A negative result is only logged, line by line, and the loop is opened all the same. Failing
    // to load the breaks or to build the video fragments, in contrast, refuses it.
    if (fs->CheckFileSystem(report, false, false, false, nullptr) < 0)
        for (const std::string& line : report)
            AppLog().Log(LogLevel::Warning, "%s", line.c_str());
    if (fs->LoadBreaks() != 0)
    {
        AppLog().Log(LogLevel::Warning, "CMFCRecordings:Finding fragments of loop failed %s", folder.c_str());
        fs->Stop();
        return nullptr;
    }
    if (fs->BuildVideoFragments() != 0)
    {
        AppLog().Log(LogLevel::Warning, "CMFCRecordings:Finding video fragments of loop failed %s",
                     folder.c_str());
        fs->Stop();
        return nullptr;
    }
    return fs;
}

SPtr<CMetaFileSystem2> CMFCRecordings::OpenLoop(const std::string& folder)
{
    if (folder.empty())
        return nullptr;
    const std::string key = LoopKey(folder);
    // Held throughout the opening, so two threads asking for the same folder cannot both open it;
    // the second waits and then finds the entry. Each non-null result has to be matched by one
    // ReleaseLoop.
    std::scoped_lock lock(m_lock);
    for (LoopEntry& entry : m_entries)
        if (entry.path == key)
        {
            // This also revives an idle loop: its count goes from 0 to 1 and it is used again
            // without being reopened.
            ++entry.useCount;
            return entry.fileSystem;
        }
    // Runs after the search, so an idle loop that is wanted again is found before it could be
    // purged.
    PurgeIdleLoops();
    SPtr<CMetaFileSystem2> fs = OpenLoopFileSystem(key);
    if (!fs)
        return nullptr;
    m_entries.push_back(LoopEntry{key, fs, 1, Now()});
    return fs;
}

int CMFCRecordings::ReleaseLoop(CMetaFileSystem2* fileSystem)
{
    std::scoped_lock lock(m_lock);
    for (LoopEntry& entry : m_entries)
        if (entry.fileSystem.Get() == fileSystem)
        {
            // Reaching 0 does not stop the loop; it only starts the idle time that PurgeIdleLoops
            // measures. A surplus release leaves the count at 0 and does not restart that time.
            if (entry.useCount > 0 && --entry.useCount == 0)
                entry.tick = Now();
            return entry.useCount;
        }
    return -1;
}

void CMFCRecordings::PurgeIdleLoops()
{
    // Declared before the lock, so the removed entries are destroyed after this function has given
    // up its lock.
    std::list<LoopEntry> idle;
    std::scoped_lock lock(m_lock);
    const uint32_t now = Now();
    for (auto it = m_entries.begin(); it != m_entries.end();)
    {
        // Only unused loops go, and only once idle for longer than m_idleMs; one idle for exactly
        // that time stays. The iterator is advanced before the splice moves its node to the other
        // list.
        if (it->useCount == 0 && TickDifference(now, it->tick) > m_idleMs)
            idle.splice(idle.end(), m_entries, it++);
        else
            ++it;
    }
    for (LoopEntry& entry : idle)
        entry.fileSystem->Stop();
}

int CMFCRecordings::GetUseCount(const std::string& folder)
{
    const std::string key = LoopKey(folder);
    std::scoped_lock lock(m_lock);
    for (const LoopEntry& entry : m_entries)
        if (entry.path == key)
            return entry.useCount;
    // Tells a loop that is not open from an idle one, which answers 0.
    return -1;
}

size_t CMFCRecordings::GetLoopCount()
{
    std::scoped_lock lock(m_lock);
    return m_entries.size();
}

std::unique_ptr<CSimpleFile> CMFCRecordings::OpenRecordingFile(const std::string& path, std::optional<int64_t> start,
                                                               std::optional<int64_t> end)
{
    return OpenRecording(path, start, end);
}

bool CMFCRecordings::SplitLoopRecordingName(const std::string& name, std::string* folder, std::string* recording)
{
    // Only a backslash separates the recording: "loops/cam1\rec5" gives the folder "loops/cam1"
    // and the recording "rec5", provided that folder holds a loop.dat. Otherwise the outputs are
    // left untouched.
    const size_t slash = name.rfind('\\');
    if (slash == std::string::npos || slash == 0 || !IsLoopDirectory(name.substr(0, slash)))
        return false;
    if (folder != nullptr)
        *folder = name.substr(0, slash);
    if (recording != nullptr)
        *recording = name.substr(slash + 1);
    return true;
}

std::unique_ptr<CSimpleFile> CMFCRecordings::OpenRecording(const std::string& path, std::optional<int64_t> start,
                                                           std::optional<int64_t> end)
{
    // OpenLoop and ReleaseLoop take the same lock again below, so it has to be a recursive one.
    std::scoped_lock lock(m_lock);
    std::string folder, recording;
    if (SplitLoopRecordingName(path, &folder, &recording))
    {
        // A path that names a loop is never retried as a disk file; if its loop cannot be opened,
        // the call fails.
        SPtr<CMetaFileSystem2> fs = OpenLoop(folder);
        if (!fs)
            return nullptr;
        LoopFileOpenParams params;
        params.fileSystem = fs.Get();
        params.name = recording;
        params.start = ToOpenSeconds(start);
        params.end = ToOpenSeconds(end);
        // Seconds cut off the fractions: a window inside one second (a
        // recording shorter than a second, asked for by its own times) would
        // become empty and refuse to open. It keeps the whole second.
        if (start && end && *end > *start && params.end == params.start)
            params.end = params.start + 1;
        params.integrity = 0;
        params.registry = this;
        // The EBML view is tried first, and the RFL2 view takes over when that one refuses the
        // recording, as a fresh object with nothing left from the first attempt.
        std::unique_ptr<CMFCLoopFileBase> view = std::make_unique<CMFCSimpleEBMLLoopFile>();
        if (view->OpenRecording(params) != 0)
        {
            view = std::make_unique<CMFCRECLoopFile>();
            if (view->OpenRecording(params) != 0)
            {
                AppLog().Log(LogLevel::Warning, "CMFCRecordings:Cannot open file inside loop %s",
                             path.c_str());
                // Neither failed view was given a loop use, so the one taken by OpenLoop has to be
                // returned here, exactly once.
                ReleaseLoop(fs.Get());
                return nullptr;
            }
        }
        // The use taken above stays with the view until it closes.
        view->HoldLoopUse(std::make_unique<CViewUse>(m_link, fs));
        view->SetFilePath(path);
        return view;
    }
    auto file = std::make_unique<CSimpleFile>();
    // Everything that does not split into a loop and a recording is opened as an ordinary file,
    // for reading only; the start and end times have no effect on it.
    if (!file->Open(path, CSimpleFile::modeRead | CSimpleFile::shareDenyWrite))
    {
        AppLog().Log(LogLevel::Warning, "CMFCRecordings:Cannot open disk file %s (error code: %d)",
                     path.c_str(), file->GetLastError());
        return nullptr;
    }
    return file;
}
