// Reads the records of a ".rec" image ahead, in file order, on a thread of
// its own, and unpacks them (decrypts, unscrambles) there or on the
// caller's thread, whichever comes to a record first: the thread takes the
// newest record read, the caller the oldest it is waiting for. Reading,
// unpacking and cutting pictures then share two cores, and a record is
// unpacked once, by one of them, in place in its own buffer.
//
// Threads: one caller thread (the recording reader's, under its reader
// lock) calls every member; the worker touches only the shared slots, each
// owned by one side at a time by its state. The file is a descriptor of
// the queue's own, read by offset, so the caller's reader is never used by
// two threads.
#pragma once

#include "base/CLCThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CRecRecordQueue
{
public:
    // Unpacks a record read whole (`length` bytes) in place; called on
    // either thread, for different records at the same time. What it
    // returns is handed back with the record (never negative).
    using Unpack = std::function<int(uint8_t* record, uint32_t length)>;
    // What the slots may hold together, and how many of them at most.
    static constexpr size_t kBufferBudget = 4u << 20;
    static constexpr int kMaxSlots = 16;
    static constexpr int kMinSlots = 3;

    CRecRecordQueue() = default;
    ~CRecRecordQueue();
    CRecRecordQueue(const CRecRecordQueue&) = delete;
    CRecRecordQueue& operator=(const CRecRecordQueue&) = delete;

    // Whether records of this size fit enough slots to be read ahead.
    static bool Fits(uint32_t recordSize);

    // Starts reading records of `recordSize` bytes at `position` from the
    // file at `path`, which must be the file `openedFd` has open (the same
    // device and inode): a name that leads elsewhere is not read. False
    // when nothing was started (the caller reads the records itself).
    bool Start(const std::string& path, int openedFd, int64_t position, uint32_t recordSize, Unpack unpack);
    // Stops the thread and forgets the records read ahead.
    void Stop();
    bool IsRunning() const { return m_shared != nullptr; }

    // The next record in file order, swapped into `record` (resized to the
    // record size): the bytes read, as a plain read would give them (0 at
    // the end of the file; less than a record at its end or where the file
    // cannot be read). `unpacked` gets what Unpack returned for a record
    // read whole, -1 for one read short, which is left as read. Nothing is
    // read behind a read short: the calls after it give 0.
    uint32_t Next(std::vector<uint8_t>& record, int* unpacked);

private:
    struct Shared;
    static int Run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared; // null while stopped
    CLCThread m_thread;
};
