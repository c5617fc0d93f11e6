// The sender and its capture device: the capture format limits, the buffer
// of eight notifications, the capture opened with the station's format
// while the worker runs, the destination table (at most 255, only connected
// destinations kept), and a capture device that cannot open.
#include "audio/AudioSender.h"

#include "tests/audio/support/FakeAudioDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
// Runs AudioSender and AudioCapture against FakeAudioDevices, with the multicast connection
// replaced by a stub whose Connect answers from a flag fixed at construction, so neither a sound
// card nor a network is needed. CTestSender hands these stubs out through NewConnection, and
// CPickySender sets the flag per destination in OpenStream. Two of the sender tests call Init and
// Deinit directly on the test's thread; the last one lets the worker thread call Init and polls
// for the result.
class CFakeTx : public CMcastTx
{
public:
    explicit CFakeTx(bool connects) : CMcastTx(true), m_connects(connects) {}
    int Connect(const McastStreamParams&, double) override { return m_connects ? McastOpened : McastConnectFailed; }
    void Disconnect() override {}

private:
    bool m_connects;
};

class CTestSender : public AudioSender
{
public:
    explicit CTestSender(FakeAudioDevices& devices) : AudioSender(32000, devices) {}
    // The thread must end while this class's NewConnection override is still in place; once the
    // base destructor runs, virtual calls from a running worker would no longer reach it.
    ~CTestSender() override { StopThread(); }

protected:
    SPtr<CMcastTx> NewConnection() override { return SPtr<CMcastTx>(new CFakeTx(true)); }
};

// Refuses every destination whose port is odd.
class CPickySender : public CTestSender
{
public:
    using CTestSender::CTestSender;
    bool OpenStream(StreamEntry& entry) override
    {
        // Set before the base call, because the base asks NewConnection for the connection and
        // that reads the flag. Port 6001 gives 6001 % 2 = 1, so its stub reports
        // McastConnectFailed.
        m_nextConnects = entry.port % 2 == 0;
        return AudioSender::OpenStream(entry);
    }

protected:
    SPtr<CMcastTx> NewConnection() override { return SPtr<CMcastTx>(new CFakeTx(m_nextConnects)); }

private:
    bool m_nextConnects = true;
};
} // namespace

TEST(AudioCapture, FormatLimits)
{
    struct Row
    {
        const char* name;
        int rate, bits, channels;
        bool opens;
    };
    const Row rows[] = {
        {"48000 Hz is refused", 48000, 16, 1, false},
        {"44100 Hz, 16 bits, 2 channels", 44100, 16, 2, true},
        {"3 channels are refused", 32000, 16, 3, false},
        {"24 bits are refused", 32000, 24, 1, false},
        {"8000 Hz mono", 8000, 16, 1, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeAudioDevices devices;
        AudioCapture capture(devices);
        // Ready has three answers here: 2 before any Open, 1 after a successful one and 0 after a
        // refused one.
        EXPECT_EQ(capture.Ready(), 2);
        EXPECT_EQ(capture.Open(row.rate, row.bits, row.channels, nullptr, 4096), row.opens);
        EXPECT_EQ(capture.Ready(), row.opens ? 1 : 0);
        EXPECT_EQ(devices.CaptureOpens().size(), row.opens ? 1u : 0u) << "refused before the device is asked";
        if (row.opens)
            EXPECT_EQ(capture.BufferSize(), 32768u) << "eight notifications of 4096 bytes";
    }
}

TEST(AudioSender, InitOpensTheCaptureWithTheStationFormat)
{
    FakeAudioDevices devices;
    CTestSender sender(devices);
    const AudioDeviceGuid mic = AudioGuidFromName("Mic", true);
    sender.SetCaptureDevice(mic);
    sender.SetFormat(8000, AudioWorker::CodecPcmu);
    ASSERT_TRUE(sender.Init());
    // A fatal check, since the next line indexes the first entry.
    ASSERT_EQ(devices.CaptureOpens().size(), 1u);
    const auto open = devices.CaptureOpens()[0];
    EXPECT_EQ(open.guid, mic);
    EXPECT_EQ(open.rate, 8000);
    EXPECT_EQ(open.bits, 16);
    EXPECT_EQ(open.channels, 1);
    EXPECT_EQ(open.notifyBytes, 4096u);
    EXPECT_TRUE(sender.IsCapturing());
    EXPECT_TRUE(sender.Deinit());
    EXPECT_EQ(devices.OpenCaptures(), 0);

    sender.SetFormat(48000, AudioWorker::CodecPcmu);
    EXPECT_FALSE(sender.Init()) << "the capture refuses 48000 Hz";
    devices.SetOpenFails(true);
    // Back to a rate within the limits, so that only the failing device can make Init return
    // false.
    sender.SetFormat(32000, AudioWorker::CodecPcmu);
    EXPECT_FALSE(sender.Init()) << "no capture device";
    // Deinit is also called after a failed Init.
    sender.Deinit();
}

TEST(AudioSender, DestinationTableHoldsConnectedDestinationsUpTo255)
{
    struct Row
    {
        const char* name;
        bool picky;
        int destinations;
        int served;
    };
    // In the picky row the ports run from 6000 to 6009; the five even ones connect and the five
    // odd ones are dropped, which leaves 5.
    const Row rows[] = {
        {"every destination connects", false, 10, 10},
        {"refused connects are not kept", true, 10, 5},
        {"a 256th destination is not served", false, 256, 255},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeAudioDevices devices;
        std::unique_ptr<CTestSender> sender =
            row.picky ? std::make_unique<CPickySender>(devices) : std::make_unique<CTestSender>(devices);
        // Each port differs, so each call adds a new stream and not a second reference. No idle
        // timeout is set, so adding starts no worker and the Init below opens the table on this
        // thread.
        for (int i = 0; i < row.destinations; ++i)
            sender->AddStreamRef(0x0100007f, 6000 + i, AudioWorker::CodecPcmu, 0);
        ASSERT_TRUE(sender->Init());
        EXPECT_EQ(sender->DestinationCount(), row.served);
        sender->Deinit();
        EXPECT_EQ(sender->DestinationCount(), 0);
    }
}

TEST(AudioSender, RunsWhileADestinationIsAudible)
{
    FakeAudioDevices devices;
    CTestSender sender(devices);
    sender.SetVolume(0.5);
    // Must come before AddStreamRef: without an idle timeout the stream would not count as active
    // and no worker would start.
    sender.SetIdleTimeout(60000);
    sender.AddStreamRef(0x0100007f, 6000, AudioWorker::CodecPcmu, 0);
    EXPECT_TRUE(sender.IsWorkerRunning());
    // The capture is open once Init has run on the sender's thread.
    bool open = false;
    // Polls up to 20000 times with 1 ms sleeps, so a slow machine gets at least 20 seconds while a
    // fast one leaves early.
    for (int i = 0; i < 20000 && !open; ++i)
    {
        open = sender.IsCapturing() && sender.DestinationCount() == 1;
        if (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(open);
    // A new capture device makes the loop rebuild its destinations.
    sender.SetCaptureDevice(AudioGuidFromName("Other", true));
    sender.SetIdleTimeout(0);
    sender.StopWorker();
    // Waits for the thread to end, so that the count of open captures below is read after the
    // worker's cleanup.
    EXPECT_FALSE(sender.IsThreadAlive(20000));
    EXPECT_EQ(devices.OpenCaptures(), 0);
}
