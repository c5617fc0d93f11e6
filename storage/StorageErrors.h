// Result codes of the recording storage, shared by every class of the loop
// file system: 0 success, E_FAIL for a general failure, small negative
// numbers for the specific ones.
#pragma once

#include <cstdint>

enum StorageResult : int32_t
{
    kStorageOk = 0,
    kStorageFail = static_cast<int32_t>(0x80004005u), // E_FAIL
    kStorageUnknownId = -1,         // an id nobody has, or a cache file that cannot be opened
    kStorageBadArgument = -2,       // missing or bad argument; cache not attached
    kStorageNothingEvictable = -3,  // every cache block in use; write buffer not emptied in time
    kStorageWriteBackFailed = -4,   // a cache block could not be written back
    kStorageReleaseWithoutGet = -5, // release without a get; the loop's own name for a recording
    kStorageNotFound = -6,          // file, loop or recording missing or not openable
    kStorageAlreadyAttached = -7,
    kStorageNothingToDo = -8,        // empty loop
    kStorageUnknownName = -9,        // a name the catalogue does not hold
    kStorageRecordUpdateFailed = -11,
    kStorageNoFreeSector = -12,
    kStorageNotRunning = -15,
    kStorageNotFormatted = -17, // zero sector size or count
    kStorageSystemCallFailed = -18,
    kStorageFsParCorrupt = -19,
    kStorageFailedEarlier = -22,
    kStorageReadOnly = -26,
    kStorageCheckFoundErrors = -1001,
    kStorageCheckGaveUp = -1002,
};

// A short English text for a result code, for logs and error reports.
const char* StorageResultText(int32_t result);
