// The file object under the loop store: every control file, "loop.dat"
// and the sector tables are reached through it. Beside the plain file it
// carries a test hook, CStoreFaults, that counts the reads, writes and
// syncs of every store file of the process and can make the Nth of them
// fail, so that tests walk each failure path of a run by counting
// (N = 1, 2, ... until the run completes). Disarmed, the hook costs one
// relaxed atomic load per operation.
//
// Threads: any. The counter is shared by all threads; a test arms it while
// the loop it examines is the only one in use.
#pragma once

#include "base/CSimpleFile.h"

#include <atomic>
#include <cstdint>

class CStoreFaults
{
public:
    enum Operation : unsigned
    {
        kRead = 1,
        kWrite = 2, // writes and length changes
        kSync = 4,
        kAll = 7,
    };

    // From now on counts the operations of the kinds in `operations` and
    // fails the `nth` of them (1 for the first; 0 fails none and only
    // counts); with `persistent`, every later one fails too (a disk that
    // stays gone).
    static void Arm(unsigned operations, uint64_t nth, bool persistent = false);
    static void Disarm();
    // Operations counted since the last Arm.
    static uint64_t Counted();
    // Operations made to fail since the last Arm.
    static uint64_t Failed();

    // True when the operation must fail; counts it while armed. Also the
    // hook of the catalogue's file layer in tests.
    static bool ShouldFail(Operation operation)
    {
        return s_armed.load(std::memory_order_relaxed) && CountAndDecide(operation);
    }

private:
    static bool CountAndDecide(Operation operation);
    static std::atomic<bool> s_armed;
};

class CStoreFile : public CSimpleFile
{
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    bool SetLength(int64_t length) override;
    bool Flush() override;
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count) const;
    int64_t WriteAt(int64_t offset, const void* buffer, int64_t count);
};
