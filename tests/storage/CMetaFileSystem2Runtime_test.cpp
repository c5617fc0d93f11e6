// A running loop: start and stop, queued sector reads against dd slices of
// loop.dat, merging of consecutive requests, failed reads, the open marker
// and a worker that overruns its stop.
#include "storage/CMetaFileSystem2.h"

#include "storage/StorageErrors.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/storage/support/RunningLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace
{
// A file system whose worker can be held before a pass over the read
// queue, that records the runs it reads and can fail chosen runs.
class GatedFs : public CMetaFileSystem2
{
public:
    // Sets the caller's event after the stop has returned, which tells a waiting test that the
    // object is going. The event must outlive this object.
    ~GatedFs() override
    {
        // The worker calls the overrides below: it must end before this
        // part of the object goes.
        Stop();
        if (m_destroyed)
            m_destroyed->Set();
    }
    struct Run
    {
        uint32_t first;
        uint32_t count;
        // Lets whole vectors of runs be compared, so a test checks the order and the boundaries of
        // the reads in one step.
        bool operator==(const Run& o) const { return first == o.first && count == o.count; }
    };
    // The thread id tells whether the worker or a waiting reader did the read.
    struct ServedRun
    {
        Run run;
        std::thread::id thread;
    };
    // Returns a copy made under the lock, since the worker and several readers may be appending at
    // the same moment.
    std::vector<Run> Runs()
    {
        std::scoped_lock lock(m_runsLock);
        std::vector<Run> runs;
        for (const auto& served : m_runs)
            runs.push_back(served.run);
        return runs;
    }
    std::vector<ServedRun> ServedRuns()
    {
        std::scoped_lock lock(m_runsLock);
        return m_runs;
    }

    CEvent m_gate{true};       // holds the worker's passes while reset
    CEvent m_waiterGate{true}; // holds the passes of waiting readers while reset
    // When false, waiting readers decline to serve the queue and the worker has to do it.
    std::atomic<bool> m_waitersServe{true};
    // Set on entry to a pass, by the worker or by a waiting reader, before the gate is looked at.
    // A test can thus wait until somebody has arrived at a closed gate.
    CEvent m_entered;
    // When true, the worker waits for its gate alone and does not notice the stop event, which is
    // how an overrun is produced.
    std::atomic<bool> m_ignoreStop{false};
    // Runs are numbered from 0 in the order they are begun, so -1 matches none of them.
    std::atomic<int> m_failRun{-1}; // index of the run to fail
    CEvent* m_destroyed = nullptr;

protected:
    void ServeReadQueue() override
    {
        m_entered.Set();
        if (m_ignoreStop)
        {
            m_gate.Wait(-1);
        }
        else
        {
            // WaitAny returns the index of the event that ended the wait. Anything but 0 means
            // that the gate did not open, normally because of a stop, and the pass ends without
            // touching the queue. Without the stop event in the list a held worker would make a
            // stop run into its timeout.
            const CEvent* events[] = {&m_gate, &m_worker.StopEvent()};
            if (CEvent::WaitAny(events, 2, -1) != 0)
                return;
        }
        CMetaFileSystem2::ServeReadQueue();
    }
    // Called when a waiting reader would serve the queue itself. Returning false without calling
    // the base class leaves the queued requests where they are.
    bool ServeReadQueueFor(int32_t requester) override
    {
        m_entered.Set();
        if (!m_waitersServe)
            return false;
        // Watches the stop as well as the gate, so that a held reader can be released by Stop.
        const CEvent* events[] = {&m_waiterGate, &m_workerStop};
        if (CEvent::WaitAny(events, 2, -1) != 0)
            return false;
        return CMetaFileSystem2::ServeReadQueueFor(requester);
    }
    // Both serving paths end up here. The run is noted before it is read, so the list holds
    // attempts, including the one made to fail.
    int ReadQueuedRun(uint32_t first, void* buffer, uint32_t count, bool raw, bool scrambled) override
    {
        int index;
        {
            std::scoped_lock lock(m_runsLock);
            // Index and entry are taken under one lock, which keeps the index equal to the run's
            // place in the list. The lock is let go before the read, so recording does not force
            // the reads of different threads to follow one another.
            index = static_cast<int>(m_runs.size());
            m_runs.push_back({{first, count}, std::this_thread::get_id()});
        }
        if (index == m_failRun)
            return kStorageFail;
        return CMetaFileSystem2::ReadQueuedRun(first, buffer, count, raw, scrambled);
    }

private:
    std::mutex m_runsLock;
    std::vector<ServedRun> m_runs; // guarded by m_runsLock
};

// A ring of 64 sectors whose recording starts at 40 and wraps round. 24 sectors fill 40 to 63 and
// the other 26 fill 0 to 25, which leaves 26 to 39 outside the recording.
LoopFixtureSpec PatternSpec()
{
    LoopFixtureSpec spec;
    spec.sectorSize = 4096;
    spec.sectorCount = 64;
    spec.firstSector = 40;
    spec.video = PatternPayload();
    FixtureRecording r;
    r.name = "ring";
    r.sectorCount = 50; // 40 .. 63, then 0 .. 25
    spec.recordings.push_back(r);
    return spec;
}
} // namespace

TEST(CMetaFileSystem2Runtime, QueuedReadsEqualDdSlicesOfTheStore)
{
    struct Case
    {
        const char* name;
        bool scrambled;
        bool raw;
        uint32_t first;
        uint32_t count;
    };
    // The third case runs through 60 to 63 and goes on at 0 to 3. Sectors 30 to 35 lie in the part
    // no recording uses and still come back as stored. The last case asks for raw data, so
    // scrambled sectors must match the file byte for byte.
    const Case cases[] = {
        {"one sector", false, false, 45, 1},
        {"a run inside the ring", false, false, 41, 17},
        {"across the end of the store", false, false, 60, 8},
        {"unused sectors", false, false, 30, 6},
        {"scrambled delivered as stored", true, true, 50, 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopFixtureSpec spec = PatternSpec();
        spec.scrambled = c.scrambled;
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        CMetaFileSystem2 fs;
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        // Filled with a pattern first, so that a sector that was not delivered shows up in the
        // comparison.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.count) * 4096, 0xA5);
        std::vector<uint8_t> expected;
        for (uint32_t k = 0; k < c.count; ++k)
        {
            const uint32_t sector = (c.first + k) % 64;
            ASSERT_EQ(fs.QueueRead(buffer.data() + k * 4096, sector, -1, c.raw, c.scrambled), 0);
            // The expected bytes come from dd, independently of the code under test.
            const auto slice = DdSlice(dir.File("loop.dat"), 4096, sector, 1);
            expected.insert(expected.end(), slice.begin(), slice.end());
        }
        // The first argument is the requester, the second the timeout; -1 there waits without
        // limit.
        EXPECT_EQ(fs.WaitForQueuedReads(-1, -1), kWaitObject0);
        // Compared inside EXPECT_TRUE so that a failure does not print the contents of both
        // buffers.
        EXPECT_TRUE(buffer == expected);
        EXPECT_EQ(fs.GetState(), CMetaFileSystem2::kRunning);
    }
}

// The counterpart of the raw case above: with raw off and the scrambled flag on, the reader gets
// the recorded payload back, not the bytes in the file. The 30 sectors also cross the end of the
// store, 40 to 63 and then 0 to 5.
TEST(CMetaFileSystem2Runtime, ScrambledSectorsAreDeliveredAsRecorded)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    spec.scrambled = true;
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    std::vector<uint8_t> buffer(30 * 4096);
    for (uint32_t k = 0; k < 30; ++k)
        ASSERT_EQ(fs.QueueRead(buffer.data() + k * 4096, (40 + k) % 64, 3, 0, 1), 0);
    ASSERT_EQ(fs.WaitForQueuedReads(3, -1), kWaitObject0);
    // The test sets no payload itself; building the fixture left it in the specification.
    const auto& payload = spec.recordings[0].payload;
    // Compares as far as the buffer goes, the first 30 of the recording's 50 sectors.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), payload.begin()));
}

// Neighbouring requests are joined into one read when the requester and the scrambling are the
// same and both sectors and buffers follow on without a gap. The end of the store also breaks a
// run: 63 and 0 are neighbours on the ring but not in the file. In the last case the buffers are
// contiguous throughout, and the jump from sector 4 to 20 alone splits the run.
TEST(CMetaFileSystem2Runtime, ConsecutiveRequestsOfOneRequesterBecomeOneRead)
{
    struct Request
    {
        uint32_t sector;
        int32_t requester;
        int bufferSlot; // sector-sized slot of the requester's buffer
        uint8_t scrambled;
    };
    struct Case
    {
        const char* name;
        std::vector<Request> requests;
        std::vector<GatedFs::Run> runs;
    };
    const Case cases[] = {
        {"three consecutive sectors", {{7, -1, 0, 0}, {8, -1, 1, 0}, {9, -1, 2, 0}}, {{7, 3}}},
        {"two requesters interleaved", {{7, -1, 0, 0}, {8, -2, 1, 0}, {9, -1, 2, 0}}, {{7, 1}, {8, 1}, {9, 1}}},
        {"the last sector, then sector 0", {{63, -1, 0, 0}, {0, -1, 1, 0}}, {{63, 1}, {0, 1}}},
        {"buffers not contiguous", {{7, -1, 0, 0}, {8, -1, 2, 0}}, {{7, 1}, {8, 1}}},
        {"scrambling differs", {{7, -1, 0, 0}, {8, -1, 1, 1}}, {{7, 1}, {8, 1}}},
        {"two runs of one requester", {{3, -1, 0, 0}, {4, -1, 1, 0}, {20, -1, 2, 0}, {21, -1, 3, 0}},
         {{3, 2}, {20, 2}}},
    };
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GatedFs fs;
        // Closed before the start, so the worker cannot take the first requests while the others
        // are still being queued. Otherwise the run boundaries would depend on timing.
        fs.m_gate.Reset();
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        std::vector<uint8_t> first(4 * 4096), second(4 * 4096);
        for (const auto& r : c.requests)
        {
            // Each requester has its own buffer, so a slot means a different address for -1 than
            // for -2.
            uint8_t* base = r.requester == -1 ? first.data() : second.data();
            ASSERT_EQ(fs.QueueRead(base + r.bufferSlot * 4096, r.sector, r.requester, 0, r.scrambled), 0);
        }
        fs.m_gate.Set();
        EXPECT_EQ(fs.WaitForQueuedReads(-1, -1), kWaitObject0);
        // In the cases without requests from -2 this returns at once: a requester with nothing
        // outstanding counts as finished.
        EXPECT_EQ(fs.WaitForQueuedReads(-2, -1), kWaitObject0);
        EXPECT_EQ(fs.Runs(), c.runs);
    }
}

// Either thread may serve the queue, and both must give the same runs in the same order. Closing
// one path at a time shows which one did the work.
TEST(CMetaFileSystem2Runtime, QueuedReadsAreServedOnceInArrivalOrderByTheWaiterOrTheWorker)
{
    struct Case
    {
        const char* name;
        bool waiterServes; // else the waiter sleeps and the worker serves
    };
    const Case cases[] = {{"by the waiting reader, the worker held", true},
                          {"by the worker, the waiting reader asleep", false}};
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    const auto store = DdSlice(dir.File("loop.dat"), 4096, 0, 64);
    ASSERT_EQ(store.size(), 64u * 4096);
    // Requester -1 reads 7..9 and 30..31, -2 reads 20 and 21, interleaved.
    struct Request
    {
        uint32_t sector;
        int32_t requester;
        int slot;
    };
    const Request requests[] = {{7, -1, 0}, {8, -1, 1}, {9, -1, 2}, {20, -2, 0},
                                {30, -1, 3}, {31, -1, 4}, {21, -2, 1}};
    // Sectors 20 and 21 belong to one requester and have adjacent buffers, yet remain two reads
    // because requests of the other one arrived between them. Joining them would upset the order
    // of arrival.
    const std::vector<GatedFs::Run> arrivalOrder = {{7, 3}, {20, 1}, {30, 2}, {21, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GatedFs fs;
        fs.m_gate.Reset();
        fs.m_waitersServe = c.waiterServes;
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        std::vector<uint8_t> first(5 * 4096, 0xA5), second(2 * 4096, 0xA5);
        for (const auto& r : requests)
        {
            uint8_t* base = r.requester == -1 ? first.data() : second.data();
            ASSERT_EQ(fs.QueueRead(base + r.slot * 4096, r.sector, r.requester, 0, 0), 0);
        }
        if (c.waiterServes)
        {
            // The worker is held, so this thread must do the reading. On its way to its own 30 and
            // 31 it also serves sector 20 for requester -2, because that stands earlier in the
            // queue.
            ASSERT_EQ(fs.WaitForQueuedReads(-1, -1), kWaitObject0);
            // The waiter stopped at the run that completed it.
            const std::vector<GatedFs::Run> served(arrivalOrder.begin(), arrivalOrder.begin() + 3);
            EXPECT_EQ(fs.Runs(), served);
            // Sector 21 is still queued. With a timeout of 0 the call reports that and leaves the
            // reading to others.
            EXPECT_EQ(fs.WaitForQueuedReads(-2, 0), kWaitTimeout) << "a poll serves nothing";
            EXPECT_EQ(fs.WaitForQueuedReads(-2, -1), kWaitObject0);
            for (const auto& run : fs.ServedRuns())
                EXPECT_EQ(run.thread, std::this_thread::get_id());
            // The worker is let loose once the queue is empty; the checks below make sure that it
            // reads nothing again.
            fs.m_gate.Set();
        }
        else
        {
            // The waiters decline to serve in this case, so the gate has to open before the waits
            // or they would not end.
            fs.m_gate.Set();
            ASSERT_EQ(fs.WaitForQueuedReads(-1, -1), kWaitObject0);
            ASSERT_EQ(fs.WaitForQueuedReads(-2, -1), kWaitObject0);
            for (const auto& run : fs.ServedRuns())
                EXPECT_NE(run.thread, std::this_thread::get_id());
        }
        EXPECT_EQ(fs.Runs(), arrivalOrder);
        for (const auto& r : requests)
        {
            const uint8_t* got = (r.requester == -1 ? first.data() : second.data()) + r.slot * 4096;
            EXPECT_TRUE(std::equal(got, got + 4096, store.begin() + r.sector * 4096)) << "sector " << r.sector;
        }
        // After the stop the worker's passes are over, so the second comparison would catch a
        // repeated read that came late.
        EXPECT_EQ(fs.Stop(), 0);
        EXPECT_EQ(fs.Runs(), arrivalOrder) << "nothing is read twice";
    }
}

// Four readers with an id and a buffer each compete with the worker for one queue. Two totals are
// compared at the end: sectors queued and sectors read. Each reader also checks its own bytes.
TEST(CMetaFileSystem2Runtime, ReadersOnManyThreadsGetTheirOwnBytesOnce)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    const auto store = DdSlice(dir.File("loop.dat"), 4096, 0, 64);
    ASSERT_EQ(store.size(), 64u * 4096);
    GatedFs fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    constexpr int kReaders = 4;
    constexpr int kRequests = 150;
    std::atomic<uint64_t> queued{0};
    // Failures are counted across the threads and asserted once after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
    {
        readers.emplace_back([&, t] {
            const int32_t requester = -1 - t;
            // A different seed for each thread gives different but repeatable request patterns.
            // The generator below relies on unsigned arithmetic wrapping, which is well defined.
            uint32_t x = 12345u + static_cast<uint32_t>(t);
            std::vector<uint8_t> buffer(8 * 4096);
            for (int k = 0; k < kRequests; ++k)
            {
                x = x * 1664525u + 1013904223u;
                // The start lies in 0 to 63 and the count in 1 to 8, so a batch fits the buffer of
                // eight sectors. A batch that starts near the end wraps to sector 0.
                const uint32_t start = (x >> 8) % 64;
                const uint32_t count = 1 + (x >> 20) % 8;
                // Refilled each time, since bytes left from an earlier batch could otherwise pass
                // for delivered ones.
                std::fill(buffer.begin(), buffer.end(), 0xA5);
                for (uint32_t i = 0; i < count; ++i)
                    if (fs.QueueRead(buffer.data() + i * 4096, (start + i) % 64, requester, 0, 0) != 0)
                        ++failures;
                queued += count;
                if (fs.WaitForQueuedReads(requester, -1) != kWaitObject0)
                    ++failures;
                for (uint32_t i = 0; i < count; ++i)
                {
                    const uint32_t sector = (start + i) % 64;
                    if (!std::equal(buffer.begin() + i * 4096, buffer.begin() + (i + 1) * 4096,
                                    store.begin() + sector * 4096))
                        ++failures;
                }
            }
        });
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(failures.load(), 0);
    // Adds up sectors and not runs, because neighbouring requests may have been merged into one
    // run.
    uint64_t served = 0;
    for (const auto& run : fs.Runs())
        served += run.count;
    EXPECT_EQ(served, queued.load()) << "every queued sector is read exactly once";
    EXPECT_EQ(fs.GetState(), CMetaFileSystem2::kRunning);
}

// Whichever side wins the race, a reader must end in one of two states: success with all its bytes
// correct, or the not-running code. The rounds repeat the race to reach different timings.
TEST(CMetaFileSystem2Runtime, AStopDuringWaitsEndsEachWithItsBytesOrNotRunning)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    const auto store = DdSlice(dir.File("loop.dat"), 4096, 0, 64);
    ASSERT_EQ(store.size(), 64u * 4096);
    constexpr int kReaders = 4;
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        GatedFs fs;
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        std::mutex lock;
        std::condition_variable allQueued;
        int queuedReaders = 0;
        // Starts at 1, which neither accepted outcome uses, so a reader that stored no result
        // would be noticed. Each thread writes its own element, and the test reads them after the
        // joins.
        std::vector<int> results(kReaders, 1);
        std::vector<std::vector<uint8_t>> buffers(kReaders, std::vector<uint8_t>(6 * 4096, 0xA5));
        std::vector<std::thread> readers;
        for (int t = 0; t < kReaders; ++t)
        {
            readers.emplace_back([&, t] {
                const int32_t requester = -1 - t;
                // Reader t uses sectors 10t to 10t + 5, for instance 20 to 25 for t = 2. The
                // ranges do not overlap, so a read can be traced to its reader by the sector
                // number alone.
                for (uint32_t i = 0; i < 6; ++i)
                    EXPECT_EQ(fs.QueueRead(buffers[t].data() + i * 4096, 10 * t + i, requester, 0, 0), 0);
                {
                    std::scoped_lock guard(lock);
                    ++queuedReaders;
                }
                allQueued.notify_one();
                results[t] = fs.WaitForQueuedReads(requester, -1);
            });
        }
        {
            std::unique_lock guard(lock);
            // The stop must not begin before all readers have queued, because their calls to
            // QueueRead are expected to succeed. Whether they are already waiting is left open on
            // purpose of the race.
            allQueued.wait(guard, [&] { return queuedReaders == kReaders; });
        }
        EXPECT_EQ(fs.Stop(), 0);
        for (auto& reader : readers)
            reader.join();
        EXPECT_EQ(fs.GetState(), CMetaFileSystem2::kStopped);
        // Counts reads for each sector after the stop and the joins, when no more runs are being
        // added.
        std::vector<int> timesRead(64, 0);
        for (const auto& run : fs.Runs())
            for (uint32_t i = 0; i < run.count; ++i)
                ++timesRead[run.first + i];
        for (int t = 0; t < kReaders; ++t)
        {
            SCOPED_TRACE(t);
            for (uint32_t i = 0; i < 6; ++i)
                EXPECT_LE(timesRead[10 * t + i], 1) << "no sector is read twice";
            if (results[t] == kWaitObject0)
            {
                for (uint32_t i = 0; i < 6; ++i)
                    EXPECT_EQ(timesRead[10 * t + i], 1);
                // Success reported to a reader whose bytes had not arrived would fail here against
                // the pattern the buffer was filled with.
                EXPECT_TRUE(std::equal(buffers[t].begin(), buffers[t].end(), store.begin() + 10 * t * 4096));
            }
            else
            {
                EXPECT_EQ(results[t], kStorageNotRunning);
            }
        }
    }
}

// Reads queued while a stop runs, from its first step to its last: one
// thread queues without waiting, as fast as it can, so that its calls
// fall between every two steps of the stop; another queues runs and waits
// for them. Each queuing and each wait gives 0 with the bytes dd reads, or
// the stop's -15; none sees the sector count the stop resets.
TEST(CMetaFileSystem2Runtime, ReadsQueuedDuringAStopEndWithTheirBytesOrNotRunning)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    const auto store = DdSlice(dir.File("loop.dat"), 4096, 0, 64);
    ASSERT_EQ(store.size(), 64u * 4096);
    constexpr uint32_t kRun = 4;
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        GatedFs fs;
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        std::mutex lock;
        std::condition_variable started;
        int running = 0;
        // Called by each thread after its first round, so the stop below begins when both are
        // known to be at work.
        const auto announce = [&] {
            {
                std::scoped_lock guard(lock);
                ++running;
            }
            started.notify_one();
        };
        // The starting values differ from what is expected at the end, so a thread that left
        // without storing its result would be caught.
        int queuerEnd = 0;
        int queuerWait = 1;
        std::vector<int> waiterResults;
        uint32_t waiterBadBytes = 0;
        std::thread queuer([&] {
            // Nobody reads this buffer: it only takes the sectors of
            // whichever pass serves the queue, until the wait below.
            std::vector<uint8_t> sink(4096);
            // The loop has no limit of its own; it ends when the stop makes QueueRead refuse a
            // request.
            for (uint32_t k = 0;; ++k)
            {
                const int result = fs.QueueRead(sink.data(), k % 64, -1, 0, 0);
                if (k == 0)
                    announce();
                if (result != 0)
                {
                    queuerEnd = result;
                    break;
                }
            }
            // What was queued before may still be read by a pass the stop
            // has not yet ended.
            queuerWait = fs.WaitForQueuedReads(-1, -1);
        });
        std::thread waiter([&] {
            std::vector<uint8_t> buffer(kRun * 4096);
            for (uint32_t k = 0;; ++k)
            {
                // Steps through starts from 0 to 59, so the four sectors end at 62 at the latest
                // and do not wrap. For k = 9 the start is 63 % 60 = 3.
                const uint32_t first = (7 * k) % (64 - kRun);
                std::fill(buffer.begin(), buffer.end(), 0xA5);
                int result = 0;
                // Queuing ends at the first refusal, and the wait is then skipped. The value
                // recorded for the round is the one that ended it.
                for (uint32_t i = 0; i < kRun && result == 0; ++i)
                    result = fs.QueueRead(buffer.data() + i * 4096, first + i, -2, 0, 0);
                if (result == 0)
                    result = fs.WaitForQueuedReads(-2, -1);
                if (k == 0)
                    announce();
                waiterResults.push_back(result);
                if (result != kWaitObject0)
                    return;
                if (!std::equal(buffer.begin(), buffer.end(), store.begin() + first * 4096))
                    ++waiterBadBytes;
            }
        });
        {
            std::unique_lock guard(lock);
            started.wait(guard, [&] { return running == 2; });
        }
        EXPECT_EQ(fs.Stop(), 0);
        // The results are plain variables written by the threads, so both joins must come before
        // they are looked at.
        queuer.join();
        waiter.join();
        EXPECT_EQ(queuerEnd, kStorageNotRunning);
        // Both outcomes are allowed, since the last pass may or may not have finished the queued
        // sectors before the stop took hold.
        EXPECT_TRUE(queuerWait == kWaitObject0 || queuerWait == kStorageNotRunning) << queuerWait;
        ASSERT_FALSE(waiterResults.empty());
        // The waiter leaves its loop at the first result that is not a success, so the last entry
        // is the one the stop caused.
        EXPECT_EQ(waiterResults.back(), kStorageNotRunning);
        EXPECT_EQ(waiterBadBytes, 0u);
        EXPECT_EQ(fs.WaitForQueuedReads(-1, -1), kStorageNotRunning) << "the stop released the unserved reads";
        // A run computed with a wrong sector count could reach past sector 63.
        for (const auto& run : fs.Runs())
            EXPECT_LE(run.first + run.count, 64u) << "a read stays inside the loop";
    }
}

TEST(CMetaFileSystem2Runtime, AFailedReadIsReportedToItsRequesterOnly)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    GatedFs fs;
    // Held until all three requests are queued, so that 10 and 11 are certain to be merged.
    fs.m_gate.Reset();
    // Run 0 is the merged read of sectors 10 and 11, the first to arrive; sector 45 becomes run 1
    // and is read normally.
    fs.m_failRun = 0;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    std::vector<uint8_t> failing(2 * 4096), good(4096);
    ASSERT_EQ(fs.QueueRead(failing.data(), 10, -1, 0, 0), 0);
    ASSERT_EQ(fs.QueueRead(failing.data() + 4096, 11, -1, 0, 0), 0);
    ASSERT_EQ(fs.QueueRead(good.data(), 45, -2, 0, 0), 0);
    fs.m_gate.Set();
    // One failed run covers two requests, but the requester gets a single error for it.
    EXPECT_EQ(fs.WaitForQueuedReads(-1, -1), kStorageFailedEarlier);
    EXPECT_EQ(fs.WaitForQueuedReads(-2, -1), kWaitObject0);
    EXPECT_TRUE(good == DdSlice(dir.File("loop.dat"), 4096, 45, 1));
    // The failure marks the whole loop, even though the other requester's later read succeeded and
    // got its bytes.
    EXPECT_EQ(fs.GetState(), CMetaFileSystem2::kFailed);
    // The error is given once; later waits find nothing outstanding.
    EXPECT_EQ(fs.WaitForQueuedReads(-1, -1), kWaitObject0);
}

TEST(CMetaFileSystem2Runtime, TruncatedStoreGivesAnErrorStateAndNoData)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    // Leaves sectors 0 to 49 whole and 100 bytes of sector 50.
    ASSERT_TRUE(LoopFixture::Truncate(dir.File("loop.dat"), 4096 * 50 + 100));
    CMetaFileSystem2 fs;
    // The shortened store does not prevent the start; the damage shows when a sector beyond the
    // cut is read.
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    std::vector<uint8_t> inside(4096), cut(2 * 4096);
    // The last whole sector is read first, to show that the state is good until the cut is
    // reached.
    ASSERT_EQ(fs.QueueRead(inside.data(), 49, -1, 0, 0), 0);
    ASSERT_EQ(fs.WaitForQueuedReads(-1, -1), kWaitObject0);
    EXPECT_TRUE(inside == DdSlice(dir.File("loop.dat"), 4096, 49, 1));
    EXPECT_EQ(fs.GetState(), CMetaFileSystem2::kRunning);
    // Sector 50 is partly there and 51 not at all. A short read counts as a failure and is not
    // passed on as success.
    ASSERT_EQ(fs.QueueRead(cut.data(), 50, -2, 0, 0), 0);
    ASSERT_EQ(fs.QueueRead(cut.data() + 4096, 51, -2, 0, 0), 0);
    EXPECT_EQ(fs.WaitForQueuedReads(-2, -1), kStorageFailedEarlier);
    EXPECT_EQ(fs.GetState(), CMetaFileSystem2::kFailed);
}

TEST(CMetaFileSystem2Runtime, QueueReadChecksTheSectorNumber)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    std::vector<uint8_t> buffer(4096);
    // Before a start the loop has no sectors, so even number 0 is out of range.
    EXPECT_EQ(fs.QueueRead(buffer.data(), 0, -1, 0, 0), kStorageBadArgument) << "stopped: no sectors";
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    // Sectors run from 0 to 63, which makes 64 the first invalid number. The accepted 63 below
    // marks the other side of the limit.
    EXPECT_EQ(fs.QueueRead(buffer.data(), 64, -1, 0, 0), kStorageBadArgument);
    // With a timeout of 0 an outstanding request would give a timeout, so success proves that the
    // refused one left no trace in the queue.
    EXPECT_EQ(fs.WaitForQueuedReads(-1, 0), kWaitObject0) << "nothing was queued";
    EXPECT_EQ(fs.QueueRead(buffer.data(), 63, -1, 0, 0), 0);
    EXPECT_EQ(fs.WaitForQueuedReads(-1, -1), kWaitObject0);
}

TEST(CMetaFileSystem2Runtime, StartsAndStopsRepeatedly)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    const auto expected = DdSlice(dir.File("loop.dat"), 4096, 42, 3);
    CMetaFileSystem2 fs;
    // Stop returns 0 when it ended a running loop and 1 when there was nothing to stop.
    EXPECT_EQ(fs.Stop(), 1) << "a new object is stopped";
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        // In the second round the loop is started while it is running. The reads that follow show
        // that it works as after a normal start.
        if (round == 1)
        {
            ASSERT_EQ(fs.Start(false, 0, false, true), 0) << "a second start restarts the loop";
        }
        EXPECT_TRUE(fs.IsRunning());
        std::vector<uint8_t> buffer(3 * 4096);
        for (uint32_t k = 0; k < 3; ++k)
            ASSERT_EQ(fs.QueueRead(buffer.data() + k * 4096, 42 + k, -1, 0, 0), 0);
        ASSERT_EQ(fs.WaitForQueuedReads(-1, -1), kWaitObject0);
        EXPECT_TRUE(buffer == expected);
        EXPECT_EQ(fs.Stop(), 0);
        EXPECT_EQ(fs.Stop(), 1);
        EXPECT_EQ(fs.GetState(), CMetaFileSystem2::kStopped);
        // The stop also forgets the directory, so the next round has to supply it again.
        EXPECT_TRUE(fs.GetLoopDirectory().empty());
        // A stopped loop answers a poll with the not-running code, although nothing is
        // outstanding. The same poll on a running loop would give success.
        EXPECT_EQ(fs.WaitForQueuedReads(-1, 0), kStorageNotRunning);
    }
}

TEST(CMetaFileSystem2Runtime, StopReleasesWaitingReaders)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    GatedFs fs;
    // With both gates closed neither the worker nor the readers can serve, so the two requests
    // stay queued until the stop.
    fs.m_gate.Reset();
    fs.m_waiterGate.Reset();
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    std::vector<uint8_t> a(4096), b(4096);
    ASSERT_EQ(fs.QueueRead(a.data(), 1, -1, 0, 0), 0);
    ASSERT_EQ(fs.QueueRead(b.data(), 2, -2, 0, 0), 0);
    std::atomic<int> resultA{1}, resultB{1};
    std::thread readerA([&] { resultA = fs.WaitForQueuedReads(-1, -1); });
    std::thread readerB([&] { resultB = fs.WaitForQueuedReads(-2, -1); });
    // Returns once a thread has come to a gate, but does not say which. A reader that begins its
    // wait only after the stop must get the same result, so the test does not depend on it.
    fs.m_entered.Wait(-1);
    EXPECT_EQ(fs.Stop(), 0);
    readerA.join();
    readerB.join();
    EXPECT_EQ(resultA.load(), kStorageNotRunning);
    EXPECT_EQ(resultB.load(), kStorageNotRunning);
    // Ending the waits must not let the held threads go through to the queue.
    EXPECT_TRUE(fs.Runs().empty()) << "nothing is read after the stop";
}

// A worker that does not end within the stop's timeout still uses the object, so it has to hold a
// reference of its own. The test gives up its reference while the worker is held and then lets the
// worker finish.
TEST(CMetaFileSystem2Runtime, AWorkerThatOverrunsItsStopKeepsTheObjectAlive)
{
    TempDir dir;
    LoopFixtureSpec spec = PatternSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    // The overrun is reported in "victims.txt" of the current directory.
    const std::string previous = std::filesystem::current_path().string();
    // The current directory belongs to the whole process, so it is put back below for the tests
    // that follow.
    std::filesystem::current_path(dir.Path());
    // The event and the buffer are declared outside the inner block because the worker may still
    // use both after the test has given up its pointer.
    CEvent destroyed;
    std::vector<uint8_t> buffer(4096);
    {
        SPtr<GatedFs> fs(new GatedFs());
        fs->m_gate.Reset();
        fs->m_ignoreStop = true;
        fs->m_destroyed = &destroyed;
        // Kept very short so that the stop gives up on the held worker almost at once.
        fs->SetStopTimeoutMs(1);
        ASSERT_EQ(StartLoop(*fs, dir.Path(), false), 0);
        ASSERT_EQ(fs->QueueRead(buffer.data(), 45, -1, 0, 0), 0);
        EXPECT_EQ(fs->WaitForQueuedReads(-1, 0), kWaitTimeout) << "a poll calls the worker";
        // Makes sure that the worker is inside its pass before the stop begins. A worker still
        // idle would see the stop and end in time.
        fs->m_entered.Wait(-1);
        // The overrun is not reported through the return value; the sign of it is the entry in the
        // text file.
        EXPECT_EQ(fs->Stop(), 0);
        EXPECT_FALSE(fs->IsRunning());
        fs->m_gate.Set(); // from here the worker may finish at any time
    }
    // The last hold is the worker's; the object goes when the worker ends.
    destroyed.Wait(-1);
    std::filesystem::current_path(previous);
    EXPECT_NE(ReadFileText(dir.File("victims.txt")).find("Name of deadman: CMetaFileSystem2::m_Thread msg:0 R:StopFilesystem"),
              std::string::npos);
}

// A writable loop creates the marker at its start and removes it at its stop, including one it
// found there. A read-only loop neither creates nor removes it, so the sign of an unclean end is
// still there for the next writer. WasClosedCleanly reports what was found at the start, which is
// why it gives 1 while a writer's own marker exists.
TEST(CMetaFileSystem2Runtime, OpenMarker)
{
    struct Case
    {
        const char* name;
        bool writable;
        bool markerBefore;
        int cleanWhileRunning;
        bool markerWhileRunning;
        bool markerAfter;
    };
    const Case cases[] = {
        {"read-only, clean", false, false, 1, false, false},
        {"read-only, marker left by a writer", false, true, 0, true, true},
        {"writable, clean", true, false, 1, true, false},
        {"writable, marker left by a writer", true, true, 0, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopFixtureSpec spec = PatternSpec();
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        if (c.markerBefore)
            WriteFileText(dir.File("~loop.dat"), "");
        CMetaFileSystem2 fs;
        ASSERT_EQ(StartLoop(fs, dir.Path(), c.writable), 0);
        EXPECT_EQ(fs.WasClosedCleanly(), c.cleanWhileRunning);
        EXPECT_EQ(std::filesystem::exists(dir.File("~loop.dat")), c.markerWhileRunning);
        // Stopped explicitly, because the object is still in scope when the marker is checked.
        fs.Stop();
        EXPECT_EQ(std::filesystem::exists(dir.File("~loop.dat")), c.markerAfter);
    }
}

// The capacity is counted in sectors: 2 MiB / 4096 = 512. A size of 0 would give no sectors and is
// raised to the minimum of 3.
TEST(CMetaFileSystem2Runtime, WriteBufferHoldsAtLeastThreeSectors)
{
    struct Case
    {
        const char* name;
        int mib;
        int32_t capacity;
    };
    const Case cases[] = {{"default 2 MiB", 2, 512}, {"smaller than three sectors", 0, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopFixtureSpec spec = PatternSpec();
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        CMetaFileSystem2 fs;
        // Set before the start, where the size is turned into sectors; the capacity goes back to 0
        // at the stop.
        fs.SetWriteBufferMiB(c.mib);
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        EXPECT_EQ(fs.GetWriteBufferCapacity(), c.capacity);
        fs.Stop();
        EXPECT_EQ(fs.GetWriteBufferCapacity(), 0);
    }
}
