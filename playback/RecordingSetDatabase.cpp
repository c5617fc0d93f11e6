// Recording-set databases of the synchronous-playback members.
#include "playback/RecordingSetDatabase.h"

#include "base/CLCLogger.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// Makes and removes the small SQLite files that describe a recording set, and the private folder
// they may need. MakeRecordingSetFile gets a folder from RecordingSetFolder and creates an empty
// file there, and CreateRecordingSetDatabase then fills it with one row. Files have to be removed
// before the folder, since rmdir takes an empty one only. The name of a folder made here is shared
// state guarded by g_ownLock.
const char* const kRecordingSetTableSql =
    "CREATE TABLE T_FILE_DATA (FD_ID INTEGER PRIMARY KEY,FD_NAME TEXT NOT NULL,FD_OWNER TEXT,FD_CREATION_PLACE "
    "TEXT,FD_SYSTEM_USER TEXT,FD_CAMERA_NAME TEXT,FD_CAMERA_ID INTEGER,FD_CREATION_TIME "
    "INTEGER,FD_V_MATERIAL_BEGIN INTEGER NOT NULL,FD_V_MATERIAL_END INTERGER,FD_ORIGIN_FILE TEXT,FD_DESCRIPTION "
    "TEXT,FD_TRIGER_ID INTEGER,FD_SENSOR_ID INTEGER,FD_ALARM_CODE INTEGER);";

namespace
{
constexpr int kBusyTimeoutMs = 3000;
constexpr int kEngineVersion = 2;

// A folder only this user may enter.
bool IsPrivateFolder(const char* path)
{
    struct stat st;
    // The mask 077 covers the group and other permission bits: mode 0700 passes, while 0750 fails
    // because 050 remains.
    return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}


std::mutex g_ownLock;
std::string g_own; // guarded by g_ownLock: the folder made with mkdtemp, if any
} // namespace

std::string RecordingSetFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsPrivateFolder(runtime))
        return runtime;
    std::scoped_lock guard(g_ownLock);
    std::string& own = g_own;
    // A folder made earlier is checked again on each call and replaced by a new one when it has
    // vanished or is no longer private.
    if (own.empty() || !IsPrivateFolder(own.c_str()))
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/quillbeam-XXXXXX";
        // mkdtemp writes the real name over the six X characters, so the pattern holds the
        // folder's path afterwards. The folder gets mode 0700.
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            AppLog().Log(LogLevel::Debug, "RecordingSetFolder> mkdtemp failed: %s", std::strerror(errno));
            return {};
        }
        own = pattern;
    }
    return own;
}

void RemoveRecordingSetFolder()
{
    std::scoped_lock guard(g_ownLock);
    // The name is empty when the runtime folder was used, so that folder is left alone.
    if (g_own.empty())
        return;
    if (::rmdir(g_own.c_str()) != 0)
        AppLog().Log(LogLevel::Debug, "RemoveRecordingSetFolder> %s stays: %s", g_own.c_str(), std::strerror(errno));
    // The name is forgotten even when rmdir failed; the next request for a folder of its own then
    // makes a fresh one.
    g_own.clear();
}

std::string MakeRecordingSetFile(int playerNumber)
{
    std::string folder = RecordingSetFolder();
    if (folder.empty())
        return {};
    std::string path = folder + "/recset" + std::to_string(playerNumber) + "-XXXXXX";
    // mkstemp creates the file itself, so the name stays taken after the descriptor is closed, and
    // SQLite accepts an empty file as a new database.
    int fd = ::mkstemp(path.data());
    if (fd < 0)
    {
        AppLog().Log(LogLevel::Debug, "MakeRecordingSetFile> mkstemp failed: %s", std::strerror(errno));
        return {};
    }
    ::close(fd);
    return path;
}

void RemoveRecordingSetFile(const std::string& path)
{
    if (path.empty())
        return;
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
}

bool CreateRecordingSetDatabase(const std::string& path, const std::string& file, uint32_t begin, uint32_t end)
{
    CDBLocalLink link;
    if (!link.Open(path, false, kBusyTimeoutMs, kEngineVersion))
        return false;
    bool changed = false;
    bool ok = link.EnsureObject(kRecordingSetTableSql, true, &changed);
    CDBRecord record(&link);
    // Clearing the table first leaves exactly one row when a path is written again. Each step runs
    // only if those before it succeeded, and the link is closed either way.
    ok = ok && record.Query("DELETE FROM T_FILE_DATA;") == kDBOk;
    ok = ok && record.Query("INSERT INTO T_FILE_DATA (FD_NAME,FD_CAMERA_ID,FD_V_MATERIAL_BEGIN,FD_V_MATERIAL_END) "
                            "VALUES (%Q, %u, %u, %u);",
                            file.c_str(), 0u, begin, end) == kDBOk;
    link.Close();
    return ok;
}
