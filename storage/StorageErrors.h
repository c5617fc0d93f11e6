// Result codes of the recording storage, shared by every class of the loop
// file system, its readers, caches and streams.
//
// Convention at the folder's boundary: 0 success; a small positive value is
// a success with a note, only where a function says so (kStorageEndReached,
// kStorageAlreadyStopped, kStorageListed, kStorageSomeRefused); a negative
// value is a failure: E_FAIL for a general one, E_NOTIMPL for an operation a
// reader leaves out, small negative numbers for the specific ones. Callers
// test `< 0` for failure unless they want the note.
//
// Why a number repeats: the numbers are those the callers, the logs and the
// tests already know, and each class numbered its own results, so a few
// numbers carry different meanings in different classes (1, -3, -5, -7,
// -9). Each meaning has its own enumerator; the function that returns it
// fixes which one is meant (its comment names it), so a caller can always
// tell them apart by what it called. StorageResultText gives every meaning
// of a repeated number.
#pragma once

#include <cstdint>
#include <string>

enum StorageResult : int32_t
{
    kStorageOk = 0,

    // Successes with a note.
    kStorageEndReached = 1,     // readers: a positioning ran to the end or the start of the stream
    kStorageAlreadyStopped = 1, // the file system's Stop: nothing was running
    kStorageListed = 1,         // the extraction scheduler listed a new command
    kStorageSomeRefused = 2,    // a cut left out sectors that the free-sector reserve keeps

    kStorageFail = static_cast<int32_t>(0x80004005u),           // E_FAIL
    kStorageNotImplemented = static_cast<int32_t>(0x80004001u), // E_NOTIMPL: a reader leaves it out

    kStorageUnknownId = -1,   // an id nobody has, or a cache file that cannot be opened
    kStorageBadArgument = -2, // missing or bad argument (a seek origin too); cache not attached

    kStorageNothingEvictable = -3, // every cache block in use; write buffer not emptied in time
    kStorageQueueFailed = -3,      // readers: a sector read could not be queued

    kStorageWriteBackFailed = -4, // a cache block could not be written back

    kStorageReleaseWithoutGet = -5,   // the record cache: a release without a get
    kStorageOwnLoopName = -5,         // delete by name: the name is the loop's own
    kStorageWaitTimeout = -5,         // a stream's queued reads did not finish in time; they stay queued
    kStorageSchedulerNotRunning = -5, // the extraction scheduler is not running

    kStorageNotFound = -6, // file, loop or recording missing or not openable

    kStorageAlreadyAttached = -7, // the record cache is attached already
    kStorageNothingOpen = -7,     // a stream's Close: nothing is open
    kStorageStillQueued = -7,     // a reader's CloseFile: reads are still queued

    kStorageNothingToDo = -8, // empty loop

    kStorageUnknownName = -9,    // a name the catalogue does not hold; a cookie nobody listed
    kStorageSectorNotFound = -9, // readers: the recording has no sector there

    kStorageNotOpen = -10, // a reader without cursor or entry; a stream with nothing open or
                           // its file system not running
    kStorageRecordUpdateFailed = -11,
    kStorageNoFreeSector = -12,
    kStorageOutOfScope = -13, // a position outside the ring, or nothing readable
    kStoragePastEnd = -14,    // a data-set position past its end
    kStorageNotRunning = -15,
    kStorageNotFormatted = -17, // zero sector size or count
    kStorageSystemCallFailed = -18,
    kStorageFsParCorrupt = -19,
    kStorageFailedEarlier = -22,
    kStorageReadOnly = -26,
    kStorageCheckFoundErrors = -1001,
    kStorageCheckGaveUp = -1002,
};

// A short English text for a result code, for logs and error reports. A
// repeated number gets the texts of all its meanings.
const char* StorageResultText(int32_t result);

// True, with the reason logged at `level`, when `path` is an SQLite 2
// database: the recorders' own catalogues and motion stores are read here,
// never written, so a caller that would write one refuses with
// kStorageReadOnly. `what` names the file for the operator ("Loop
// catalogue").
bool RefuseSqlite2ForWriting(const std::string& path, const char* what);
