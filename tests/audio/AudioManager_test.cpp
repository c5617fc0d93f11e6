// The audio manager: the device list merged by description, device
// selection, volume and mute reaching the workers, registrations made by the
// receiver library's audio sink and the state bits they give, the sampling
// rate, and the settings tables read back with sqlite3.
#include "audio/AudioManager.h"

#include "audio/AudioPlaybackOutput.h"
#include "audio/AudioSender.h"
#include "db/CDBLocalLink.h"
#include "db/DBDefs.h"
#include "tests/audio/support/FakeAudioDevices.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Device = FakeAudioDevices::Device;

// Puts the whole list into one string, for example "Speakers+out+in;Microphone+in;", so that a
// single comparison checks the names, the directions merged into each record and the order of the
// records.
std::string Describe(const std::vector<AudioDeviceRecord>& list)
{
    std::string out;
    for (const AudioDeviceRecord& r : list)
        out += r.name + (r.hasOutput ? "+out" : "") + (r.hasInput ? "+in" : "") + ";";
    return out;
}

// The position of the walk is kept in the manager, so each call rewinds first. A rewind that
// returns false gives an empty list.
std::vector<AudioClientKey> Clients(AudioManager& m)
{
    std::vector<AudioClientKey> out;
    AudioClientKey k;
    if (m.RewindClients())
        while (m.NextClient(&k))
            out.push_back(k);
    return out;
}

// The SQL stands in double quotes on the command line, so it may hold single-quoted text but no
// double quotes. Trailing newlines are cut, which leaves separators between rows only.
std::string Sqlite(const std::string& db, const std::string& sql)
{
    std::string out = RunCommand("sqlite3 '" + db + "' \"" + sql + "\"");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}
} // namespace

TEST(AudioManager, DeviceListMergesByDescription)
{
    struct Row
    {
        const char* name;
        // Each device is given as its name, whether it captures and, optionally, whether it passes
        // the probe.
        std::vector<Device> devices;
        std::string list;
        // Index into the merged list of the record expected to be selected, or -1 when no device
        // has that direction.
        int output;
        int input;
    };
    // In the second row record 0 has an input too, yet the selected input is record 1: the
    // microphone comes first among the capture devices, and that order decides, not the order of
    // the merged list.
    const Row rows[] = {
        {"one card's playback and capture give one record",
         {{"Card", false}, {"Card", true}},
         "Card+out+in;",
         0,
         0},
        {"capture-only device listed before the output device",
         {{"Speakers", false}, {"Microphone", true}, {"Speakers", true}},
         "Speakers+out+in;Microphone+in;",
         0,
         1},
        {"a device failing the probe is left out",
         {{"Broken", false, false}, {"Speakers", false}},
         "Speakers+out;",
         0,
         -1},
        {"no devices", {}, "", -1, -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeAudioDevices devices;
        devices.SetDevices(row.devices);
        AudioManager m(devices);
        EXPECT_EQ(Describe(m.GetDeviceList()), row.list);
        EXPECT_EQ(m.GetSelectedOutput(), row.output);
        EXPECT_EQ(m.GetSelectedInput(), row.input);
    }
}

TEST(AudioManager, RefreshKeepsTheSelectionOnItsDevice)
{
    FakeAudioDevices devices;
    devices.SetDevices({{"USB", false}, {"Speakers", false}});
    AudioManager m(devices);
    // Index 1 is Speakers in this enumeration and becomes index 0 in the next one, so a selection
    // kept as a bare number would end up on the wrong device or on none.
    ASSERT_TRUE(m.SelectDevice(1, AudioManager::DirectionOutput));
    m.SetDeviceVolume(80, 1, AudioManager::DirectionOutput);
    // The USB device went away and came back behind the speakers.
    devices.SetDevices({{"Speakers", false}});
    m.RefreshDevices(32000);
    EXPECT_EQ(Describe(m.GetDeviceList()), "Speakers+out;");
    EXPECT_EQ(m.GetSelectedOutput(), 0);
    // The volume was set at index 1 and is read at index 0: it follows the device, as the
    // selection does.
    EXPECT_EQ(m.GetDeviceVolume(0, AudioManager::DirectionOutput), 80.0);
    devices.SetDevices({{"Speakers", false}, {"USB", false}});
    m.RefreshDevices(32000);
    EXPECT_EQ(Describe(m.GetDeviceList()), "Speakers+out;USB+out;");
    // A device that comes back does not take the selection, although it was listed first at the
    // start.
    EXPECT_EQ(m.GetSelectedOutput(), 0);
}

TEST(AudioManager, DeviceVolumeAndMuteReachTheWorkers)
{
    FakeAudioDevices devices;
    devices.SetDevices({{"Speakers", false}, {"Mic", true}, {"Headset", false}, {"Headset", true}});
    AudioManager m(devices);
    // Output devices come first and capture-only ones after them, so Mic is record 2 although it
    // was enumerated second. The indices below rely on this order.
    ASSERT_EQ(Describe(m.GetDeviceList()), "Speakers+out;Headset+out+in;Mic+in;");
    const int out = AudioManager::DirectionOutput, in = AudioManager::DirectionInput;

    m.SetDeviceVolume(100, 1, out); // not the selected output: only stored
    // 0.5 is the factor of a volume of 50, which a device has until another is set.
    EXPECT_DOUBLE_EQ(m.Output().GetVolume(), 0.5);
    // The directions are bits, so one call selects the headset for both. The volume of 100 stored
    // above takes effect only now.
    ASSERT_TRUE(m.SelectDevice(1, out | in));
    EXPECT_DOUBLE_EQ(m.Output().GetVolume(), 1.0) << "volume 100 gives the factor 1.0";
    // The two directions of one device have different GUIDs although they share the name, so each
    // worker must be given the one made for its own direction.
    EXPECT_EQ(m.Output().OutputDevice(), AudioGuidFromName("Headset", false));
    EXPECT_EQ(m.Sender().CaptureDevice(), AudioGuidFromName("Headset", true));
    m.SetDeviceMute(true, 1, out);
    EXPECT_TRUE(m.Output().GetMute());
    EXPECT_FALSE(m.Sender().GetMute());
    m.SetDeviceVolume(30, 1, in);
    EXPECT_DOUBLE_EQ(m.Sender().GetVolume(), 0.3);

    struct Ignored
    {
        const char* name;
        double percent;
        int index;
    };
    // A rejected call must leave the stored value alone, hence the check that record 1 still has
    // the 100 set at the start. Index 7 is past the three records.
    for (const Ignored& row : {Ignored{"above 100", 101, 1}, Ignored{"below 0", -1, 1}, Ignored{"index", 50, 7}})
    {
        SCOPED_TRACE(row.name);
        m.SetDeviceVolume(row.percent, row.index, out);
        EXPECT_DOUBLE_EQ(m.GetDeviceVolume(1, out), 100.0);
    }
    // Valid indices are 0 to 2, so 3 is the first one out of range.
    EXPECT_FALSE(m.SelectDevice(3, out));
    EXPECT_TRUE(m.GetDeviceMute(9, out)) << "an index out of range reads as muted";
    EXPECT_EQ(m.GetDeviceVolume(9, out), 0.0);
    // The direction value 3 reads as 0.0 although record 1 holds 100 for its output and 30 for its
    // input.
    EXPECT_EQ(m.GetDeviceVolume(1, 3), 0.0);

    // The log is shared by the tests, so it is emptied to make sure that the messages found below
    // come from these calls.
    TestLog().Clear();
    // Record 0 exists but is output only, which is logged differently from an index with no record
    // at all, as 5 is below.
    m.SetDeviceMute(true, 0, in);
    EXPECT_TRUE(TestLog().Contains("There is currently no input audio device with ordinal number 0"));
    m.SetDeviceMute(true, 5, out);
    EXPECT_TRUE(TestLog().Contains("There are currently no audio devices with ordinal number 5"));
}

TEST(AudioManager, FirstBlockOfADisplayRegistersItOnce)
{
    FakeAudioDevices devices;
    devices.SetDevices({{"Speakers", false}});
    AudioManager m(devices);
    m.SetIdleTimeout(AudioManager::kIdleTimeoutMs);
    // 640 samples are 20 ms at the station rate of 32000 Hz.
    std::vector<int16_t> block(640, 100);
    EXPECT_EQ(OnReceiverAudioBlock(1002, 1, block.data(), 640), 1);
    ASSERT_EQ(Clients(m).size(), 1u);
    EXPECT_EQ(Clients(m)[0].clientId, 1002);
    // The state is a sum of bits: 1 for a send registration, 2 for a receive registration and 8
    // while the client is being mixed. The first block gives both 2 and 8.
    EXPECT_EQ(m.GetClientState(1002, 0), 2 | 8);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OnReceiverAudioBlock(1002, 1, block.data(), 640), 1);
    EXPECT_EQ(Clients(m).size(), 1u) << "later blocks do not register again";

    // This clears only bit 8. Bit 2 stays, so the next block finds the display registered and does
    // not register it anew, which would start the mixing again.
    m.SetClientReceiving({1002, 0}, false);
    EXPECT_EQ(m.GetClientState(1002, 0), 2);
    EXPECT_EQ(OnReceiverAudioBlock(1002, 1, block.data(), 640), 1) << "a muted display stays registered";
    EXPECT_EQ(m.GetClientState(1002, 0), 2) << "and is not mixed again";
    m.SetClientReceiving({1002, 0}, true);
    EXPECT_EQ(m.GetClientState(1002, 0), 10);

    struct Row
    {
        const char* name;
        int type;
        uint8_t result;
    };
    // The result is an unsigned byte, so -2 arrives as 256 - 2 = 254. In neither row may the block
    // register client 1004, hence the state 0.
    for (const Row& row : {Row{"type 3 is not mixed", 3, 1}, Row{"type 0 gives -2 as a byte", 0, 254}})
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(OnReceiverAudioBlock(1004, row.type, block.data(), 640), row.result);
        EXPECT_EQ(m.GetClientState(1004, 0), 0);
    }
    m.SetIdleTimeout(0);
}

TEST(AudioManager, RemovingRegistrationsByKind)
{
    struct Row
    {
        const char* name;
        int flags;
        int state;
    };
    // Bit 8 depends on the receive registration, so removing that clears 2 and 8 together and
    // leaves 11 - 10 = 1. Removing the send registration leaves 2 + 8 = 10.
    const Row rows[] = {
        {"flags 2 removes only the receive registration", 2, 1},
        {"flags 1 removes only the send registration", 1, 2 | 8},
        {"flags 3 removes all", 3, 0},
        {"flags 8 selects receive", 8, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeAudioDevices devices;
        AudioManager m(devices);
        // A local stream has address 0 and here the client's number as its port. The send stream
        // below has a network address and port instead.
        m.AddClientStream(1000, 0, 0, 1000, AudioManager::FlagReceive | AudioManager::FlagStartReceiving);
        // Detached registration: the send stream's entry is made for it.
        m.AddClientStream(1000, 0, 0x0100007f, 5004, AudioManager::FlagSend | AudioManager::FlagDetached);
        EXPECT_EQ(m.GetClientState(1000, 0), 1 | 2 | 8);
        m.RemoveClientStreams({1000, 0}, row.flags);
        EXPECT_EQ(m.GetClientState(1000, 0), row.state);
    }
}

TEST(AudioManager, ClientsAreListedOnceInKeyOrder)
{
    FakeAudioDevices devices;
    AudioManager m(devices);
    // Client 1003 is added twice with the same port, 1003, while 1000 and 1001 get ports one above
    // their number. The ids are out of order on purpose, since the listing must sort them.
    for (int id : {1003, 1000, 1003, 1001})
        m.AddClientStream(id, 0, 0, id + (id == 1003 ? 0 : 1), AudioManager::FlagReceive);
    m.AddClientStream(1003, 0, 0x0100007f, 6000, AudioManager::FlagSend | AudioManager::FlagDetached);
    std::vector<int> ids;
    for (const AudioClientKey& k : Clients(m))
        ids.push_back(k.clientId);
    // Client 1003 has a send registration besides its receive one, yet it is listed once: the
    // listing goes by client key and not by registration.
    EXPECT_EQ(ids, (std::vector<int>{1000, 1001, 1003}));
    EXPECT_TRUE(m.IsClientAttached({1003, 0}));
    EXPECT_FALSE(m.IsClientAttached({1009, 0}));
}

TEST(AudioManager, SamplingRateChangesOnlyWhenDifferent)
{
    FakeAudioDevices devices;
    AudioManager m(devices);
    std::vector<int> heard;
    m.SetRateListener([&](int rate) { heard.push_back(rate); });
    TestLog().Clear();
    // 32000 Hz is the rate the manager starts with, so the call returns false, only logs the rate
    // and does not call the listener.
    EXPECT_FALSE(m.SetSamplingRate(32000, 2));
    EXPECT_TRUE(TestLog().Contains("[Audio] Global sampling rate is 32000 Hz"));
    EXPECT_TRUE(m.SetSamplingRate(8000, 2));
    EXPECT_TRUE(TestLog().Contains("[Audio] Changing a sampling rate of station to 8000 Hz"));
    EXPECT_EQ(m.GetSamplingRate(), 8000);
    // Both workers must follow the manager's rate, or playback and capture would run at different
    // ones.
    EXPECT_EQ(m.Output().GetRate(), 8000);
    EXPECT_EQ(m.Sender().GetRate(), 8000);
    // A rate of 0 keeps the current one. The codec goes from 2 to 1, which is enough for the call
    // to return true.
    EXPECT_TRUE(m.SetSamplingRate(0, 1)) << "a codec change alone counts";
    EXPECT_EQ(m.GetSamplingRate(), 8000);
    // The listener hears the rate in force, so the codec change reports 8000 again and not the 0
    // that was passed.
    EXPECT_EQ(heard, (std::vector<int>{8000, 8000}));
}

TEST(AudioManager, SettingsRoundTripThroughConfigDat)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    const std::string path = dir.File("config.dat");
    FakeAudioDevices devices;
    devices.SetDevices({{"Speakers", false}, {"Headset", false}, {"Headset", true}});
    const std::string speakers = AudioGuidText(AudioGuidFromName("Speakers", false));
    const std::string headsetOut = AudioGuidText(AudioGuidFromName("Headset", false));
    const std::string headsetIn = AudioGuidText(AudioGuidFromName("Headset", true));
    {
        // The link is closed at the end of this block, before sqlite3 opens the same file. The
        // manager is declared after it and so is destroyed first.
        CDBLocalLink link;
        ASSERT_TRUE(link.Open(path, false, 3000, kDBEngineV2));
        AudioManager m(devices);
        ASSERT_TRUE(m.SelectDevice(1, AudioManager::DirectionOutput));
        // The volume is stored as a whole number with the fraction cut off: 72.9 gives 72, not 73.
        m.SetDeviceVolume(72.9, 1, AudioManager::DirectionOutput);
        m.SetDeviceMute(true, 0, AudioManager::DirectionOutput);
        m.SaveSettings(&link);
        m.SaveSettings(&link); // the tables exist the second time
    }
    // The headset has one row for each direction, and its input sorts before its output. Three
    // rows after two saves show that the second save replaced the rows and did not add to them.
    EXPECT_EQ(Sqlite(path, "SELECT AUDIO_NAME||'|'||AUDIO_GUID||'|'||AUDIO_TYPE||'|'||AUDIO_MUTE||'|'||AUDIO_VOLUME "
                           "FROM T_AUDIO_DEVICES ORDER BY AUDIO_NAME, AUDIO_TYPE;"),
              "Headset|" + headsetIn + "|input|0|50\nHeadset|" + headsetOut + "|output|0|72\nSpeakers|" + speakers +
                  "|output|1|50");
    // The input was never selected here: the headset is the only capture device, so the
    // enumeration chose it, and that choice is saved too.
    EXPECT_EQ(Sqlite(path, "SELECT AUDIO_TYPE||'|'||AUDIO_GUID FROM T_AUDIO_USED ORDER BY AUDIO_TYPE;"),
              "input|" + headsetIn + "\noutput|" + headsetOut);

    struct Row
    {
        const char* name;
        std::string sql;
        int output;
        double volume;
        bool logged;
    };
    // The rows work on the same file one after another, so each statement acts on what the row
    // before it left. None of them touches T_AUDIO_DEVICES, so the stored volumes and mutes stay
    // as saved.
    const Row rows[] = {
        {"the stored choice and volume come back", "", 1, 72.0, false},
        {"an unknown stored device falls back to the default, logged",
         "UPDATE T_AUDIO_USED SET AUDIO_GUID='{6B29FC40-CA47-1067-B31D-00DD010662DA}' WHERE AUDIO_TYPE='output';", 0,
         50.0, true},
        {"an empty T_AUDIO_USED keeps the enumeration's choice", "DELETE FROM T_AUDIO_USED;", 0, 50.0, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The statement runs before the link is opened, so that the manager loads the changed
        // tables.
        if (!row.sql.empty())
            Sqlite(path, row.sql);
        CDBLocalLink link;
        ASSERT_TRUE(link.Open(path, false, 3000, kDBEngineV2));
        AudioManager m(devices);
        TestLog().Clear();
        m.LoadSettings(&link, 8000);
        EXPECT_EQ(m.GetSelectedOutput(), row.output);
        // The headset's volume is restored whether or not it is the selected output. Only the
        // worker's factor below depends on the selection: 0.72 for the headset, 0.5 for the
        // speakers.
        EXPECT_EQ(m.GetDeviceVolume(1, AudioManager::DirectionOutput), 72.0);
        EXPECT_TRUE(m.GetDeviceMute(0, AudioManager::DirectionOutput));
        EXPECT_DOUBLE_EQ(m.Output().GetVolume(), row.volume * 0.01);
        // Only a stored GUID that matches no device is logged. An empty table is no error and
        // stays silent.
        EXPECT_EQ(TestLog().Contains("is not present; the default is used"), row.logged);
        EXPECT_EQ(m.GetSamplingRate(), 8000);
    }
    AudioManager none(devices);
    // Without a link nothing is loaded, not even the rate passed along: it stays 32000 and does
    // not become 8000.
    none.LoadSettings(nullptr, 8000);
    none.SaveSettings(nullptr);
    EXPECT_EQ(none.GetSamplingRate(), 32000);
}

TEST(AudioManager, InfoNodeListsRateAndDevices)
{
    FakeAudioDevices devices;
    devices.SetDevices({{"Speakers", false}, {"Mic", true}});
    AudioManager m(devices);
    InfoNode* info = m.DiagnosticNode().Child("info");
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->Refresh());
    EXPECT_EQ(info->GetAttributes().size(), 4u);
    EXPECT_EQ(info->AttributeText("deafult_sampling_rate"), "32000 Hz");
    // The number in the key is the index in the device list, and a dash stands for the direction
    // the device lacks.
    EXPECT_EQ(info->AttributeText("audio_device_1"), "Mic [-,IN]");
    EXPECT_NE(m.DiagnosticNode().Child("audio_in"), nullptr);
}

TEST(AudioManager, ADisplaysSoundReachesTheDevice)
{
    FakeAudioDevices devices;
    devices.SetDevices({{"Speakers", false}});
    AudioManager m(devices);
    // Volume 100 gives the factor 1.0. With the default of 50 the samples would be halved and the
    // exact search below could not find them.
    m.SetDeviceVolume(100, 0, AudioManager::DirectionOutput);
    ASSERT_TRUE(m.SelectDevice(0, AudioManager::DirectionOutput));
    m.SetIdleTimeout(AudioManager::kIdleTimeoutMs);
    std::vector<int16_t> silence(640, 0);
    // The first block registers the display and starts the receiver; the
    // pattern is sent once the worker's ring exists.
    EXPECT_EQ(OnReceiverAudioBlock(1001, 1, silence.data(), 640), 1);
    // The worker makes its ring on its own thread some time after the block above, so a size other
    // than 0 shows that it is running.
    for (int i = 0; i < 20000 && m.Output().RingSize() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(m.Output().RingSize(), 0) << "the receiver never started";
    std::vector<int16_t> pattern(640);
    // The values lie between -1500 and 1499, so 100 of them add up to at most 150,000 in
    // magnitude. That is far below the 1,000,000 at which the mix is scaled down, which would
    // change the samples.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<int16_t>((static_cast<int>(i) * 53) % 3000 - 1500);
    // A break first: the pattern starts the display's sound afresh, where
    // it comes. (Going on from the first block, which ended before the
    // mix began, its head would be late and left out.)
    EXPECT_EQ(OnReceiverAudioBlock(1001, 1, pattern.data(), 0), 1);
    EXPECT_EQ(OnReceiverAudioBlock(1001, 1, pattern.data(), 640), 1);
    // Every write to the device is kept: wait until the pattern is among
    // them (a generous bound ends a broken run).
    auto state = devices.Output();
    bool found = false;
    for (int i = 0; i < 2000 && !found; ++i)
    {
        {
            // The worker's thread appends to the written bytes while this one reads them, so the
            // copy and the search are done under the lock. The sleep below comes after it is
            // released, or the worker could not write.
            std::scoped_lock lock(state->lock);
            std::vector<int16_t> samples(state->written.size() / 2);
            if (!samples.empty())
                std::memcpy(samples.data(), state->written.data(), samples.size() * 2);
            // The pattern must appear whole and in one piece. What lies before and after it, such
            // as silence, does not matter.
            found = std::search(samples.begin(), samples.end(), pattern.begin(), pattern.end()) != samples.end();
        }
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found) << "the display's samples never reached the device unchanged";
    m.SetIdleTimeout(0);
}

// Stopping the workers waits for their threads, which close the sound
// device: meanwhile the manager answers the displays (here the device's
// stop, on the worker's thread, asks the manager something) instead of
// keeping them waiting until the stop is over.
TEST(AudioManager, StoppingTheWorkersKeepsNoOneWaiting)
{
    FakeAudioDevices devices;
    devices.SetDevices({{"Speakers", false}});
    AudioManager m(devices);
    m.SetDeviceVolume(100, 0, AudioManager::DirectionOutput);
    ASSERT_TRUE(m.SelectDevice(0, AudioManager::DirectionOutput));
    m.SetIdleTimeout(AudioManager::kIdleTimeoutMs);
    std::vector<int16_t> silence(640, 0);
    EXPECT_EQ(OnReceiverAudioBlock(1001, 1, silence.data(), 640), 1);
    for (int i = 0; i < 20000 && m.Output().RingSize() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Without a running worker StopAll would have no device to stop, and the question below would
    // never be asked.
    ASSERT_GT(m.Output().RingSize(), 0) << "the receiver never started";
    std::atomic<int> answered{0};
    auto state = devices.Output();
    {
        std::scoped_lock lock(state->lock);
        // Asked from a thread of its own, as a display would: the worker's
        // thread holds its own lock here, which the manager's comes before.
        state->onStop = [&]
        {
            // The get makes the worker's thread wait for the answer, so the stop cannot finish
            // before the manager has replied.
            if (std::async(std::launch::async, [&] { return m.GetSamplingRate(); }).get() ==
                AudioManager::kStationRate)
                ++answered;
        };
    }
    // The stop waits for the worker's thread, so the answer has come when
    // it returns (a manager that kept its lock would have given up waiting).
    m.StopAll();
    // Taken before anything else can stop a device, so that only the answer given during StopAll
    // counts.
    const int answeredDuringStop = answered.load();
    {
        std::scoped_lock lock(state->lock);
        // The callback refers to locals of this test, and the counter is destroyed before the
        // manager. It is removed so that no later stop can call it.
        state->onStop = nullptr;
    }
    EXPECT_EQ(answeredDuringStop, 1) << "the manager kept its lock while the worker stopped";
}
