// Texts of the storage result codes.
#include "storage/StorageErrors.h"

const char* StorageResultText(int32_t result)
{
    switch (result)
    {
    case kStorageOk: return "success";
    case kStorageFail: return "general failure";
    case kStorageUnknownId: return "unknown id or cache file not openable";
    case kStorageBadArgument: return "missing or bad argument";
    case kStorageNothingEvictable: return "nothing evictable or write buffer full";
    case kStorageWriteBackFailed: return "write-back failed";
    case kStorageReleaseWithoutGet: return "release without a get";
    case kStorageNotFound: return "file, loop or recording missing or not openable";
    case kStorageAlreadyAttached: return "already attached";
    case kStorageNothingToDo: return "empty loop or nothing to do";
    case kStorageUnknownName: return "name not in the catalogue";
    case kStorageRecordUpdateFailed: return "file error while sector records were updated";
    case kStorageNoFreeSector: return "no free sector";
    case kStorageNotRunning: return "file system not running";
    case kStorageNotFormatted: return "loop not formatted";
    case kStorageSystemCallFailed: return "a file-system call failed";
    case kStorageFsParCorrupt: return "fs.par corrupt";
    case kStorageFailedEarlier: return "file system failed earlier";
    case kStorageReadOnly: return "loop opened read-only";
    case kStorageCheckFoundErrors: return "consistency check found errors";
    case kStorageCheckGaveUp: return "consistency check gave up";
    default: return "unknown result";
    }
}
