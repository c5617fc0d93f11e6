// Every storage result code has its own text, and a repeated number names
// each of its meanings.
#include "storage/StorageErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace
{
// Checks the texts that StorageResultText gives for the storage result codes. Each table row pairs
// a code with a word its text must contain, and the test walks the table while a map remembers
// which code first produced which text. Codes may repeat between rows, but two different codes may
// not share a text.
struct Row
{
    const char* name;
    int32_t code;
    const char* word; // a word the text must hold for this meaning
};

// Rows whose constants have the same number look up the same text, so that one text must contain
// the word of every such row. A new code needs a row here to be covered.
const Row kRows[] = {
    {"ok", kStorageOk, "success"},
    {"end reached", kStorageEndReached, "end"},
    {"already stopped", kStorageAlreadyStopped, "stopped"},
    {"listed", kStorageListed, "listed"},
    {"some refused", kStorageSomeRefused, "reserve"},
    {"fail", kStorageFail, "failure"},
    {"not implemented", kStorageNotImplemented, "implemented"},
    {"unknown id", kStorageUnknownId, "id"},
    {"bad argument", kStorageBadArgument, "argument"},
    {"nothing evictable", kStorageNothingEvictable, "evictable"},
    {"queue failed", kStorageQueueFailed, "queued"},
    {"write-back failed", kStorageWriteBackFailed, "write-back"},
    {"release without get", kStorageReleaseWithoutGet, "release"},
    {"own loop name", kStorageOwnLoopName, "loop's own name"},
    {"wait timeout", kStorageWaitTimeout, "timed out"},
    {"scheduler not running", kStorageSchedulerNotRunning, "scheduler"},
    {"not found", kStorageNotFound, "missing"},
    {"already attached", kStorageAlreadyAttached, "attached"},
    {"nothing open", kStorageNothingOpen, "nothing open"},
    {"still queued", kStorageStillQueued, "still queued"},
    {"nothing to do", kStorageNothingToDo, "empty"},
    {"unknown name", kStorageUnknownName, "catalogue"},
    {"sector not found", kStorageSectorNotFound, "sector"},
    {"not open", kStorageNotOpen, "not open"},
    {"record update failed", kStorageRecordUpdateFailed, "records"},
    {"no free sector", kStorageNoFreeSector, "free sector"},
    {"out of scope", kStorageOutOfScope, "outside"},
    {"past end", kStoragePastEnd, "past"},
    {"not running", kStorageNotRunning, "not running"},
    {"not formatted", kStorageNotFormatted, "formatted"},
    {"system call failed", kStorageSystemCallFailed, "call"},
    {"fs.par corrupt", kStorageFsParCorrupt, "fs.par"},
    {"failed earlier", kStorageFailedEarlier, "earlier"},
    {"read-only", kStorageReadOnly, "read-only"},
    {"check found errors", kStorageCheckFoundErrors, "found errors"},
    {"check gave up", kStorageCheckGaveUp, "gave up"},
};
} // namespace

TEST(StorageResultText, EveryMeaningIsNamedAndNumbersDiffer)
{
    // Keyed by text, so a text that turns up again leads back to the code that produced it first.
    std::map<std::string, int32_t> numberOfText;
    for (const Row& r : kRows)
    {
        SCOPED_TRACE(r.name);
        const std::string text = StorageResultText(r.code);
        EXPECT_NE(text, "unknown result");
        EXPECT_NE(text.find(r.word), std::string::npos) << text;
        // emplace leaves an existing entry alone, so the iterator points at the first code stored
        // for this text. A repeated code compares equal and passes; a different code with the same
        // text fails.
        const auto [it, inserted] = numberOfText.emplace(text, r.code);
        EXPECT_EQ(it->second, r.code) << "two numbers share the text " << text;
    }
    // A number without a meaning must get the fallback text that the loop forbids for the listed
    // codes.
    EXPECT_STREQ(StorageResultText(-16), "unknown result");
}
