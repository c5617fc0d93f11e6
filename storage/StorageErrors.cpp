// Texts of the storage result codes.
#include "storage/StorageErrors.h"

#include "base/CLCLogger.h"
#include "db/DBEngine.h"

// Returns string literals, so the pointer is never null and nobody frees it. Enumerators of equal
// value cannot both be case labels in one switch: a new meaning for a used number goes into the
// text of the existing case, not into a case of its own.
const char* StorageResultText(int32_t result)
{
    // Repeated numbers share a case; the enum says why they repeat.
    switch (result)
    {
    case kStorageOk: return "success";
    case kStorageEndReached: return "end or start of the stream reached, already stopped, or command listed";
    case kStorageSomeRefused: return "some sectors kept for the free-sector reserve";
    case kStorageFail: return "general failure";
    case kStorageNotImplemented: return "not implemented";
    case kStorageUnknownId: return "unknown id or cache file not openable";
    case kStorageBadArgument: return "missing or bad argument";
    // -3 is both kStorageNothingEvictable and kStorageQueueFailed, so the text joins the cache's
    // two meanings with the reader's one.
    case kStorageNothingEvictable: return "nothing evictable, write buffer full, or sector read not queued";
    case kStorageWriteBackFailed: return "write-back failed";
    case kStorageReleaseWithoutGet:
        return "release without a get, the loop's own name, queued reads timed out, or scheduler not running";
    case kStorageNotFound: return "file, loop or recording missing or not openable";
    case kStorageAlreadyAttached: return "already attached, nothing open, or reads still queued";
    case kStorageNothingToDo: return "empty loop or nothing to do";
    case kStorageUnknownName: return "name not in the catalogue, or no sector there";
    case kStorageNotOpen: return "not open";
    case kStorageRecordUpdateFailed: return "file error while sector records were updated";
    case kStorageNoFreeSector: return "no free sector";
    case kStorageOutOfScope: return "position outside the loop or nothing readable";
    case kStoragePastEnd: return "position past the end";
    case kStorageNotRunning: return "file system not running";
    case kStorageNotFormatted: return "loop not formatted";
    case kStorageSystemCallFailed: return "a file-system call failed";
    case kStorageFsParCorrupt: return "fs.par corrupt";
    case kStorageFailedEarlier: return "file system failed earlier";
    case kStorageReadOnly: return "loop opened read-only";
    case kStorageCheckFoundErrors: return "consistency check found errors";
    case kStorageCheckGaveUp: return "consistency check gave up";
    // Also catches values without an enumerator, such as 3 or -16, so a caller may pass an
    // unchecked number.
    default: return "unknown result";
    }
}

// False means only that the file was not recognised as SQLite 2; it does not promise that the file
// can be opened or written. The function just reports: the caller has to act on true.
bool RefuseSqlite2ForWriting(const std::string& path, const char* what)
{
    if (DetectDatabaseFile(path) != DBFileKind::SQLite2)
        return false;
    // Logged on every refusal, so a caller that tries again repeats the message.
    AppLog().Log(
        LogLevel::Error,
        "%s %s is an SQLite 2 database of a recorder: these files are read-only here, so the loop cannot "
        "be opened for writing.",
        what, path.c_str());
    return true;
}
