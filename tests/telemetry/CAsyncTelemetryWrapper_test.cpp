// The asynchronous telemetry front: bursts are cut to the last four
// requests, requests run in the order posted, nothing runs without a
// window, and a stop waits for the operation under way.
#include "telemetry/CAsyncTelemetryWrapper.h"

#include "telemetry/CDummyVideoMatrix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Generous bound on every wait: reaching it fails the test, it never paces it.
constexpr auto kBound = std::chrono::seconds(60);

// The simulated device, recording the pans it is moved to; a move to
// `blockPan` waits until released.
class CSlowDevice : public CDummyVideoMatrix
{
public:
    CSlowDevice() : CDummyVideoMatrix(1) {}
    bool SetCameraPos(const S_CAMERA_POSITION& record) override
    {
        std::unique_lock lock(m);
        moves.push_back(record.pan);
        changed.notify_all();
        if (record.pan == blockPan)
        {
            if (!changed.wait_for(lock, kBound, [&] { return released; }))
                return false;
            finishedBlocked = true;
        }
        lock.unlock();
        return CDummyVideoMatrix::SetCameraPos(record);
    }
    bool WaitMoves(size_t n)
    {
        std::unique_lock lock(m);
        return changed.wait_for(lock, kBound, [&] { return moves.size() >= n; });
    }
    void Release()
    {
        std::scoped_lock lock(m);
        released = true;
        changed.notify_all();
    }
    std::vector<int32_t> Moves()
    {
        std::scoped_lock lock(m);
        return moves;
    }

    std::mutex m;
    std::condition_variable changed;
    std::vector<int32_t> moves; // guarded by m
    int32_t blockPan = -1;
    bool released = false;        // guarded by m
    bool finishedBlocked = false; // guarded by m
};

class CResults : public IAsyncTelemetryTarget
{
public:
    void PostTelemetryResult(int32_t type, int32_t result) override
    {
        std::scoped_lock lock(m);
        results.emplace_back(type, result);
        changed.notify_all();
    }
    bool Wait(size_t n)
    {
        std::unique_lock lock(m);
        return changed.wait_for(lock, kBound, [&] { return results.size() >= n; });
    }
    std::vector<std::pair<int32_t, int32_t>> Results()
    {
        std::scoped_lock lock(m);
        return results;
    }

    std::mutex m;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, int32_t>> results; // guarded by m
};

S_CAMERA_POSITION Move(int32_t pan)
{
    S_CAMERA_POSITION r;
    r.mode = 1;
    r.cameraId = 1;
    r.pan = pan;
    return r;
}

using Results = std::vector<std::pair<int32_t, int32_t>>;
} // namespace

TEST(CAsyncTelemetryWrapper, SevenPostsDropTheThreeOldest)
{
    CSlowDevice device;
    CResults window;
    CAsyncTelemetryWrapper front;
    front.SetTargets(&device, &window);
    // Posted before the worker exists, so all seven wait for its first pass.
    for (int32_t pan = 1; pan <= 7; ++pan)
        front.PostSetCameraPos(Move(pan));
    ASSERT_TRUE(front.Start());
    ASSERT_TRUE(window.Wait(7));
    EXPECT_TRUE(front.Stop());
    EXPECT_EQ(window.Results(), (Results{{0, 0}, {0, 0}, {0, 0}, {3, 1}, {3, 1}, {3, 1}, {3, 1}}));
    EXPECT_EQ(device.Moves(), (std::vector<int32_t>{4, 5, 6, 7}));
}

TEST(CAsyncTelemetryWrapper, RequestsRunInPostingOrderAndReportTheirResult)
{
    CSlowDevice device;
    device.blockPan = 1;
    CResults window;
    CAsyncTelemetryWrapper front;
    front.SetTargets(&device, &window);
    ASSERT_TRUE(front.Start());
    EXPECT_TRUE(front.Start()); // already running

    S_CAMERA_POSITION preset;
    preset.cameraId = 1;
    ASSERT_TRUE(device.CreatePreset(preset)); // number 1 at pan 0

    front.PostSetCameraPos(Move(1));
    ASSERT_TRUE(device.WaitMoves(1));
    // Posted while the first move runs: they wait and keep their order.
    front.PostAuxState(S_AUX_STATE());
    S_CAMERA_POSITION missing = preset;
    missing.presetIndex() = 9;
    front.PostSetPreset(missing);
    front.PostSetPreset(preset);
    front.PostSetCameraPos(Move(2));
    device.Release();
    ASSERT_TRUE(window.Wait(5));
    EXPECT_TRUE(front.Stop());
    EXPECT_EQ(window.Results(), (Results{{3, 1}, {4, 1}, {1, 0}, {1, 1}, {3, 1}}));
    EXPECT_EQ(device.Moves(), (std::vector<int32_t>{1, 2}));
}

TEST(CAsyncTelemetryWrapper, WithoutAWindowNothingRuns)
{
    CSlowDevice device;
    CAsyncTelemetryWrapper front;
    front.SetTargets(&device, nullptr);
    front.PostSetCameraPos(Move(1));
    front.PostSetCameraPos(Move(2));
    ASSERT_TRUE(front.Start());
    EXPECT_TRUE(front.Stop());
    EXPECT_TRUE(device.Moves().empty());
}

TEST(CAsyncTelemetryWrapper, StopWaitsForTheOperationUnderWay)
{
    CSlowDevice device;
    device.blockPan = 1;
    CResults window;
    CAsyncTelemetryWrapper front;
    front.SetTargets(&device, &window);
    ASSERT_TRUE(front.Start());
    front.PostSetCameraPos(Move(1));
    ASSERT_TRUE(device.WaitMoves(1));
    front.PostSetCameraPos(Move(2));

    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
    std::thread stopper(
        [&]
        {
            front.Stop();
            std::scoped_lock lock(m);
            stopped = true;
            cv.notify_all();
        });
    // The stop is asked while the move is blocked: it must not return yet.
    for (auto until = std::chrono::steady_clock::now() + kBound; !front.StopRequested();)
    {
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::yield();
    }
    {
        std::scoped_lock lock(m);
        EXPECT_FALSE(stopped);
    }
    device.Release();
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, kBound, [&] { return stopped; }));
    }
    stopper.join();
    {
        std::scoped_lock lock(device.m);
        EXPECT_TRUE(device.finishedBlocked);
    }
    // The move under way finished; the one still queued never ran.
    EXPECT_EQ(device.Moves(), (std::vector<int32_t>{1}));
    EXPECT_EQ(window.Results(), (Results{{3, 1}}));
}
