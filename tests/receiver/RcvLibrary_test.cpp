// The receiver library as the program loads it: its exports, its version and
// message, creation and deletion, displays and the answers of entry points
// that need no recording.
#include "media/StreamFrame.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/media/support/FakePictureDb.h"
#include "tests/receiver/support/CoreLibrary.h"
#include "tests/receiver/support/RecordingSetDb.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Owns copies of the tag and text, so a line stays readable after the callback that delivered it
// has returned.
struct LogLine
{
    uint32_t kind;
    uint32_t level;
    std::string tag;
    std::string text;
};

std::mutex g_logLock;
std::vector<LogLine> g_log; // guarded by g_logLock

// The callback given to CreateReceiver. It has no user pointer, so the lines go to a global list
// under g_logLock. A null tag or text becomes an empty string, because building a std::string from
// a null pointer is undefined.
void CollectLog(uint32_t kind, uint32_t level, const char* tag, const char* text)
{
    std::scoped_lock lock(g_logLock);
    g_log.push_back({kind, level, tag ? tag : "", text ? text : ""});
}

// Swaps the list for an empty one under the lock, so each line is handed out once. Calling it and
// ignoring the result just clears the log.
std::vector<LogLine> TakeLog()
{
    std::scoped_lock lock(g_logLock);
    return std::exchange(g_log, {});
}

struct SinkCounts
{
    std::atomic<int> presented{0};
    std::atomic<int> cleared{0};
    std::atomic<int> detached{0};
};

// Releases the frame at once and so never holds up the presenter. HoldingSink below does the
// opposite and keeps what it gets.
void SinkPresent(void*, PemoFrame* frame)
{
    frame->release(frame);
}
void SinkClear(void* user)
{
    static_cast<SinkCounts*>(user)->cleared++;
}
void SinkDetached(void* user)
{
    static_cast<SinkCounts*>(user)->detached++;
}

// The sink carries a bare pointer to the counts. They must outlive every display added with it,
// since clear and detached write through that pointer.
PemoFrameSinkOps MakeSink(SinkCounts* counts)
{
    PemoFrameSinkOps ops{};
    ops.struct_size = sizeof ops;
    ops.version = PEMO_SINK_VERSION;
    ops.accepted_formats = PEMO_PIX_NATIVE;
    ops.user = counts;
    ops.present = SinkPresent;
    ops.clear = SinkClear;
    ops.detached = SinkDetached;
    return ops;
}

// Gives each test its own loaded library and one receiver. The handle is 0 whenever there is no
// receiver to delete, so a test that deletes the receiver itself must set m_handle back to 0.
class ReceiverLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which
        // is why TearDown checks the handle before deleting.
        ASSERT_TRUE(m_lib.IsOpen()) << CCoreLibrary::Path();
        const uint32_t record[2] = {0, 1};
        m_handle = m_lib.CreateReceiver(record, PEMO_RCV_INTERFACE_VERSION, CollectLog);
        ASSERT_NE(m_handle, 0u);
    }
    void TearDown() override
    {
        if (m_handle != 0)
        {
            EXPECT_EQ(m_lib.DeleteReceiver(m_handle), 0);
        }
        // g_log lives as long as the process, so it is emptied here to keep one test's lines out
        // of the next.
        TakeLog();
    }

    CCoreLibrary m_lib;
    PemoRcvHandle m_handle = 0;
};
} // namespace

TEST(ReceiverLibraryExports, EveryBoundNameResolves)
{
    CCoreLibrary lib;
    ASSERT_TRUE(lib.IsOpen()) << CCoreLibrary::Path();
    // Pins the length of the list itself. The loop below would still pass if a name were dropped
    // from the list.
    EXPECT_EQ(CoreBoundNames().size(), 70u);
    for (const auto& name : CoreBoundNames())
        EXPECT_NE(lib.Symbol(name), nullptr) << "PemoRcv" << name;
    for (const auto& name : CoreExtensionNames())
        EXPECT_NE(lib.Symbol(name), nullptr) << "PemoRcv" << name;
}

TEST(ReceiverLibraryExports, ExportsNothingButItsEntryPoints)
{
    QB_REQUIRE_TOOLS("nm");
    int status = 0;
    std::string out = RunCommand(std::string("nm -D --defined-only ") + CCoreLibrary::Path(), &status);
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> expected;
    for (const auto& name : CoreBoundNames())
        expected.insert("PemoRcv" + name);
    for (const auto& name : CoreExtensionNames())
        expected.insert("PemoRcv" + name);
    // Each nm line has a value, a type letter and a name, such as "0000000000001a30 T
    // PemoRcvGetVersion". A line with fewer than three fields leaves the name empty and is
    // skipped.
    std::set<std::string> exported;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string value, type, name;
        fields >> value >> type >> name;
        if (name.empty() || type == "A") // version nodes
            continue;
        exported.insert(name);
    }
    // Comparing whole sets catches both directions: a listed entry point that is not exported, and
    // a stray symbol that is.
    EXPECT_EQ(exported, expected);
}

TEST(ReceiverLibraryExports, VersionAndMessage)
{
    CCoreLibrary lib;
    ASSERT_TRUE(lib.IsOpen());
    EXPECT_EQ(lib.GetVersion(), 70);
    EXPECT_EQ(lib.GetIdentifyingMessage(), 0xC0DE);
}

TEST(ReceiverLibraryCreate, RefusesOtherVersionsAndNullRecord)
{
    CCoreLibrary lib;
    ASSERT_TRUE(lib.IsOpen());
    const uint32_t record[2] = {0, 1};
    EXPECT_EQ(lib.CreateReceiver(nullptr, 70, nullptr), 0u);
    // Only an exact match with 70, the number GetVersion answers, gets a handle. One below and one
    // above both give 0, which is the failure value here because handles are nonzero.
    EXPECT_EQ(lib.CreateReceiver(record, 69, nullptr), 0u);
    EXPECT_EQ(lib.CreateReceiver(record, 71, nullptr), 0u);
    PemoRcvHandle h = lib.CreateReceiver(record, 70, nullptr); // no log callback is fine
    ASSERT_NE(h, 0u);
    EXPECT_EQ(lib.AddDisplayEx(h, 1000, nullptr, PEMO_TARGET_HEADLESS), 0);
    EXPECT_EQ(lib.DeleteReceiver(h), 0);
    // A deleted handle finds nothing and breaks nothing.
    EXPECT_NE(lib.AddDisplayEx(h, 1000, nullptr, PEMO_TARGET_HEADLESS), 0);
    // GetOptFlags answers 1 when it finds the display and 0 when it does not, so 0 is the miss
    // here, unlike the calls around it where 0 means success.
    EXPECT_EQ(lib.GetOptFlags(h, 1000, nullptr, nullptr), 0);
    EXPECT_NE(lib.DeleteReceiver(h), 0);
}

TEST_F(ReceiverLibraryTest, GlobalKeyOfZerosIsAcceptedAndIgnored)
{
    // Symbol gives an untyped address. The decltype takes the signature from the header's
    // declaration without evaluating it, so the test needs no link to the function, and a changed
    // declaration changes the cast with it.
    auto setKey = reinterpret_cast<decltype(&PemoRcvSetGlobalKey)>(m_lib.Symbol("SetGlobalKey"));
    uint8_t key[32] = {};
    EXPECT_EQ(setKey(key), 0);
    for (uint8_t byte : key)
        EXPECT_EQ(byte, 0);
}

TEST_F(ReceiverLibraryTest, UnimplementedEntryLogsItsFirstCallOnly)
{
    // Drops what creating the receiver may have logged, so that the lines taken below come from
    // the two calls only.
    TakeLog();
    EXPECT_EQ(m_lib.SetActiveControlMode(m_handle, 1), 7);
    EXPECT_EQ(m_lib.SetActiveControlMode(m_handle, 1), 7);
    auto lines = TakeLog();
    int mentions = 0;
    for (const auto& line : lines)
    {
        if (line.text.find("SetActiveControlMode") == std::string::npos)
            continue;
        ++mentions;
        EXPECT_EQ(line.kind, 0u);
        EXPECT_EQ(line.level, 0u);
        EXPECT_EQ(line.tag, "LOG0000");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. For handle 5 the text must begin with "RCV5 "; the trailing space keeps "RCV51 "
        // from passing.
        EXPECT_EQ(line.text.rfind("RCV" + std::to_string(m_handle) + " ", 0), 0u) << line.text;
    }
    EXPECT_EQ(mentions, 1);
}

TEST_F(ReceiverLibraryTest, FixedAnswers)
{
    struct Row
    {
        const char* name;
        int32_t result;
        int32_t expected;
    };
    ASSERT_EQ(m_lib.AddDisplayEx(m_handle, 1000, nullptr, PEMO_TARGET_HEADLESS), 0);
    auto connect = m_lib.ConnectDisplay;
    auto asyncConnect =
        reinterpret_cast<decltype(&PemoRcvAsyncConnectDisplay)>(m_lib.Symbol("AsyncConnectDisplay"));
    // The calls run while this array is built, and a braced list is evaluated from left to right,
    // so the rows are a sequence and not independent cases. Display 1000 exists and has nothing
    // loaded throughout, while 1001 was never added. The loop below only compares the stored
    // answers.
    const Row rows[] = {
        {"ConnectDisplay", connect(m_handle, 1000, nullptr, 0), 36},
        {"AsyncConnectDisplay", asyncConnect(m_handle, 1000, nullptr, 0), 36},
        {"ImageMotion unloaded", m_lib.ImageMotion(m_handle, 1000, PEMO_MOTION_PLAY, 0), 24},
        {"JogMotion unloaded", m_lib.JogMotion(m_handle, 1000, 200, 0), 24},
        {"ImageFrame unloaded", m_lib.ImageFrame(m_handle, 1000, 1), 24},
        {"ImageAbsolute unloaded", m_lib.ImageAbsolute(m_handle, 1000, 1), 24},
        {"ImageMotion unknown display", m_lib.ImageMotion(m_handle, 1001, PEMO_MOTION_PLAY, 0), 2},
        {"DisconnectDisplay idle", m_lib.DisconnectDisplay(m_handle, 1000), 0},
        {"DisconnectDisplay unknown", m_lib.DisconnectDisplay(m_handle, 1001), 2},
        {"DelDisplay unknown", m_lib.DelDisplay(m_handle, 1001), 2},
        {"SetOptFlags unknown", m_lib.SetOptFlags(m_handle, 1001, 1), 2},
        {"SetZoom below 1", m_lib.SetZoom(m_handle, 1000, 0.5, 0, 0), 11},
        {"SetZoom above 16", m_lib.SetZoom(m_handle, 1000, 16.5, 0, 0), 11},
        {"SetZoom", m_lib.SetZoom(m_handle, 1000, 2.0, -10, 5), 0},
        {"SetZoom unknown", m_lib.SetZoom(m_handle, 1001, 2.0, 0, 0), 2},
        {"SetOverlayFormat null", m_lib.SetOverlayFormat(m_handle, 1000, 0, nullptr), 11},
        {"SetOverlayText too long",
         m_lib.SetOverlayText(m_handle, 1000, 0, std::string(5000, 'x').c_str(), 5000), 11},
        {"SetOverlayText", m_lib.SetOverlayText(m_handle, 1000, 0, "#oflName ", 9), 0},
        {"SetVideoProcessingOptions null", m_lib.SetVideoProcessingOptions(m_handle, 1000, nullptr), 11},
        {"SetPlaybackNotify unknown", m_lib.SetPlaybackNotify(m_handle, 1001, nullptr, nullptr), 2},
        {"SetPlaybackNotify clear", m_lib.SetPlaybackNotify(m_handle, 1000, nullptr, nullptr), 0},
        {"LogDiagnostics", m_lib.LogDiagnostics(m_handle, 1000, 0), 0},
        {"FindConnectedDisplay nothing", m_lib.FindConnectedDisplay(m_handle, "/nowhere.rec"), 0},
        {"GetSnapshot nothing shown", m_lib.GetSnapshot(m_handle, 1000, 0, nullptr, 1), -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, row.expected);
    }
}

TEST_F(ReceiverLibraryTest, LoadAnswersForWhatCannotPlay)
{
    ASSERT_EQ(m_lib.AddDisplayEx(m_handle, 1000, nullptr, PEMO_TARGET_HEADLESS), 0);
    TempDir dir;
    // The end is passed by pointer, so null means no end was given, while this value passes an end
    // with every bit set. Both must lead to the same answer for a missing file.
    const int64_t allOnes = -1;
    struct Row
    {
        const char* name;
        int32_t id;
        const char* file;
        const int64_t* end;
        int32_t expected;
    };
    // The rows keep only the c_str pointer, so this string has to live until the loop is done.
    const std::string missing = dir.File("missing.rec");
    const Row rows[] = {
        {"missing file", 1000, missing.c_str(), nullptr, 30},
        {"missing file, open end of all ones", 1000, missing.c_str(), &allOnes, 30},
        {"a recorder stream without a port", 1000, "selvo://host/camera", nullptr, 30},
        {"null name", 1000, nullptr, nullptr, 11},
        {"empty name", 1000, "", nullptr, 11},
        {"unknown display", 1001, missing.c_str(), nullptr, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(m_lib.LoadRecording(m_handle, row.id, row.file, nullptr, row.end), row.expected);
    }
    // A failed load leaves the display idle.
    EXPECT_EQ(m_lib.ImageMotion(m_handle, 1000, PEMO_MOTION_PLAY, 0), 24);
}

TEST_F(ReceiverLibraryTest, OptionFlagsDefaultAndStore)
{
    ASSERT_EQ(m_lib.AddDisplayEx(m_handle, 1000, nullptr, PEMO_TARGET_HEADLESS), 0);
    // The starting values differ from the expected 4 and 7, so a call that reported success
    // without writing its outputs would be noticed.
    uint32_t flags = 99, mask = 0;
    EXPECT_EQ(m_lib.GetOptFlags(m_handle, 1000, &flags, &mask), 1);
    EXPECT_EQ(flags, 4u);
    EXPECT_EQ(mask, 7u);
    EXPECT_EQ(m_lib.SetOptFlags(m_handle, 1000, 0x101), 0); // an unknown bit is kept
    EXPECT_EQ(m_lib.GetOptFlags(m_handle, 1000, &flags, &mask), 1);
    // 0x101 is bits 0 and 8. The mask of 7 covers bits 0 to 2 only, so the set bit 8 shows that
    // the value is stored whole and not cut down to the mask.
    EXPECT_EQ(flags, 0x101u);
    EXPECT_EQ(m_lib.GetOptFlags(m_handle, 1001, &flags, &mask), 0);
}

TEST_F(ReceiverLibraryTest, AddDisplayChecksItsTarget)
{
    SinkCounts counts;
    PemoFrameSinkOps good = MakeSink(&counts);
    // Each bad sink is a copy of the good one with a single field changed, so a refusal can only
    // come from that field.
    PemoFrameSinkOps noPresent = good;
    noPresent.present = nullptr;
    PemoFrameSinkOps noDetached = good;
    noDetached.detached = nullptr;
    PemoFrameSinkOps small = good;
    small.struct_size = 8;
    PemoFrameSinkOps oldVersion = good;
    oldVersion.version = 0;
    struct Row
    {
        const char* name;
        int32_t id;
        const void* target;
        uint32_t kind;
        int32_t expected;
    };
    // Here the calls are made in the loop, in row order, and later rows depend on earlier ones.
    // The refused rows use id 1001, which must still be free when the good sink is added to it.
    // The last row needs 1000 to be headless already, so that offering it a sink is a conflict and
    // gives 8.
    const Row rows[] = {
        {"headless", 1000, nullptr, PEMO_TARGET_HEADLESS, 0},
        {"window", 1001, &good, 1, 7},
        {"unknown kind", 1001, &good, 3, 11},
        {"sink without present", 1001, &noPresent, PEMO_TARGET_SINK, 11},
        {"sink without detached", 1001, &noDetached, PEMO_TARGET_SINK, 11},
        {"sink too small", 1001, &small, PEMO_TARGET_SINK, 11},
        {"sink of version 0", 1001, &oldVersion, PEMO_TARGET_SINK, 11},
        {"null sink", 1001, nullptr, PEMO_TARGET_SINK, 11},
        {"id 0", 0, nullptr, PEMO_TARGET_HEADLESS, 11},
        {"negative id", -5, nullptr, PEMO_TARGET_HEADLESS, 11},
        {"sink", 1001, &good, PEMO_TARGET_SINK, 0},
        {"same sink again", 1001, &good, PEMO_TARGET_SINK, 0},
        {"another sink for the id", 1000, &good, PEMO_TARGET_SINK, 8},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(m_lib.AddDisplayEx(m_handle, row.id, row.target, row.kind), row.expected);
    }
    // Deleted inside the test because counts is a local: TearDown runs after it is gone, and the
    // detached call would then write to dead memory.
    EXPECT_EQ(m_lib.DelDisplay(m_handle, 1001), 0);
    // The sink was added to 1001 twice with success, yet is detached once, so the repeated add did
    // not count as a second attachment.
    EXPECT_EQ(counts.detached.load(), 1);
    EXPECT_EQ(m_lib.DelDisplay(m_handle, 1001), 2);
    EXPECT_EQ(counts.detached.load(), 1);
}

TEST_F(ReceiverLibraryTest, SixteenDisplaysAtMost)
{
    SinkCounts counts;
    PemoFrameSinkOps sink = MakeSink(&counts);
    for (int32_t id = 1; id <= 16; ++id)
        ASSERT_EQ(m_lib.AddDisplayEx(m_handle, id, &sink, PEMO_TARGET_SINK), 0) << id;
    EXPECT_EQ(m_lib.AddDisplayEx(m_handle, 17, &sink, PEMO_TARGET_SINK), 18);
    // Frees one of the sixteen places, after which the id just refused with 18 is accepted. The
    // limit is on displays present at one time, not on ids used so far.
    EXPECT_EQ(m_lib.DelDisplay(m_handle, 5), 0);
    EXPECT_EQ(m_lib.AddDisplayEx(m_handle, 17, &sink, PEMO_TARGET_SINK), 0);
    // Deleting the receiver detaches every sink left, once each.
    EXPECT_EQ(m_lib.DeleteReceiver(m_handle), 0);
    m_handle = 0;
    // All displays share one sink and one counter: 1 for display 5, deleted earlier, and 16 for
    // those still present when the receiver went.
    EXPECT_EQ(counts.detached.load(), 17);
}

namespace
{
// Keeps every frame it is given without releasing it, which leaves the test as the owner of the
// frames and lets it decide when they go back.
struct HoldingSink
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PemoFrame*> held; // guarded by mutex
    int detached = 0;             // guarded by mutex

    static void Present(void* user, PemoFrame* frame)
    {
        auto* self = static_cast<HoldingSink*>(user);
        {
            std::scoped_lock lock(self->mutex);
            self->held.push_back(frame);
        }
        // Notified after the lock is dropped, so the woken test does not run straight into a mutex
        // still held here.
        self->changed.notify_all();
    }
    static void Clear(void*) {}
    static void Detached(void* user)
    {
        auto* self = static_cast<HoldingSink*>(user);
        std::scoped_lock lock(self->mutex);
        ++self->detached;
    }
};
} // namespace

// Tears things down in the order display, receiver, library while three frames are still held,
// then reads and releases them. The sink is declared before the library object, so it is still
// there for any callback made during the teardown.
TEST(ReceiverLibraryLifecycle, FramesHeldOutliveDisplayReceiverAndLibrary)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 25, 12, stream, ""));
    const std::string path = dir.File("recording.mkv");
    ASSERT_TRUE(WriteMkvRecording(path, stream, CodecMpeg4));

    HoldingSink sink;
    PemoFrameSinkOps ops{};
    ops.struct_size = sizeof ops;
    ops.version = PEMO_SINK_VERSION;
    ops.accepted_formats = PEMO_PIX_NATIVE;
    ops.user = &sink;
    ops.present = HoldingSink::Present;
    ops.clear = HoldingSink::Clear;
    ops.detached = HoldingSink::Detached;

    auto lib = std::make_unique<CCoreLibrary>();
    ASSERT_TRUE(lib->IsOpen());
    const uint32_t record[2] = {0, 1};
    PemoRcvHandle h = lib->CreateReceiver(record, 70, nullptr);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(lib->AddDisplayEx(h, 1000, &ops, PEMO_TARGET_SINK), 0);
    ASSERT_EQ(lib->LoadRecording(h, 1000, path.c_str(), nullptr, nullptr), 0);
    {
        // Playing at 100 %: the sink holds three frames, then the presenter
        // waits for a release that does not come.
        std::unique_lock lock(sink.mutex);
        // The wait gives up the mutex while it sleeps, which lets Present add frames. The 60
        // seconds only bound a hang.
        ASSERT_TRUE(
            sink.changed.wait_for(lock, std::chrono::seconds(60), [&] { return sink.held.size() >= 3; }));
    }
    // The lock above must be gone by now. Detached takes the same mutex, so deleting the display
    // with it held could block for good.
    ASSERT_EQ(lib->DelDisplay(h, 1000), 0);
    EXPECT_EQ(lib->DeleteReceiver(h), 0);
    lib.reset(); // dlclose: the library stays mapped
    std::vector<PemoFrame*> held;
    {
        std::scoped_lock lock(sink.mutex);
        EXPECT_EQ(sink.detached, 1);
        // The frames are moved out under the lock and released outside it, so no library code runs
        // while the sink's mutex is held.
        held.swap(sink.held);
    }
    // Exactly three, though the recording has 25 pictures: an unreleased frame holds back the next
    // one rather than being replaced by it.
    ASSERT_EQ(held.size(), 3u);
    for (PemoFrame* frame : held)
    {
        // The pixels are still there to read.
        EXPECT_EQ(frame->width, 176);
        // The volatile read cannot be optimised away, so the pixel memory really is touched; if it
        // had been unmapped, the test would crash here.
        volatile uint8_t first = frame->planes[0][0];
        (void)first;
        // The frame brings its own release function. It is called after the library was closed, so
        // its code has to be mapped still, not just the pixels.
        frame->release(frame);
    }
}

namespace
{
// Status records of one display, as the player window gets them.
struct StatusLog
{
    // m_status is a plain copy of the record, and its text pointer is only relied on during the
    // callback. Tests read m_text, which owns its characters.
    struct Entry
    {
        ReceiverStatus m_status;
        std::string m_text;
    };
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries; // guarded by m_lock

    // Finds its log through the user pointer given to SetPlaybackNotify. A null text is stored as
    // an empty string.
    static int Notify(uint32_t, const ReceiverStatus* status)
    {
        auto* self = static_cast<StatusLog*>(status->user);
        {
            std::scoped_lock lock(self->m_lock);
            self->m_entries.push_back({*status, status->text ? status->text : ""});
        }
        self->m_changed.notify_all();
        return 0;
    }
    size_t Count()
    {
        std::scoped_lock lock(m_lock);
        return m_entries.size();
    }
    // The first record after `from` that `ready` accepts; a guard of a
    // minute against a hang, not a deadline.
    bool WaitFor(size_t from, const std::function<bool(const Entry&)>& ready, Entry* found)
    {
        std::unique_lock lock(m_lock);
        // The condition is checked before sleeping and again at each wake, so a record that came
        // before the wait began is still found. Take `from` with Count() before making the call
        // whose effect is awaited. On a timeout the result is false and *found is left as it was.
        return m_changed.wait_for(lock, std::chrono::seconds(60),
                                  [&]
                                  {
                                      // `ready` runs with m_lock held, so it must not call Count()
                                      // or Entries(), which would lock the same mutex again.
                                      for (size_t i = from; i < m_entries.size(); ++i)
                                          if (ready(m_entries[i]))
                                          {
                                              *found = m_entries[i];
                                              return true;
                                          }
                                      return false;
                                  });
    }
    // Returns a copy, since Notify may add to the vector, and so move its elements, while a caller
    // goes through them.
    std::vector<Entry> Entries()
    {
        std::scoped_lock lock(m_lock);
        return m_entries;
    }
};
} // namespace

// All three files hold the same stream, so the pictures cannot tell which member is playing. The
// member is judged by the file name in each status record, and the gap by its flag.
TEST_F(ReceiverLibraryTest, RecordingSetOfThreeMembersWithAGap)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sqlite3");
    // One four-second recording in three copies; the rows show its first
    // second from the first copy, nothing in the second, the third second
    // from the second copy and the fourth from the third.
    constexpr int64_t kSecond = 10000000;
    // The step from one picture to the next: 10000000 / 400000 gives 25 pictures per second, so
    // the 100 pictures are numbered 0 to 99 and fill four seconds.
    constexpr int64_t kPeriod = 400000;
    // Turns file time, in units of 100 ns from 1601, into Unix seconds by subtracting the file
    // time of 1970 and dividing.
    constexpr uint32_t kStartUt = static_cast<uint32_t>((kTestStart - 116444736000000000LL) / kSecond);
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 100, 25, stream));
    const std::string names[3] = {dir.File("a.rec"), dir.File("b.rec"), dir.File("c.rec")};
    for (const auto& name : names)
        ASSERT_TRUE(WriteRecImage(name, RecImageSpec{}, stream));
    const std::string db = dir.File("recset.dat");
    std::vector<RecordingSetEntry> members;
    // The second that each member's row covers, used as both its first and its last time. No row
    // has second 1, and that is what makes the gap.
    const uint32_t seconds[3] = {0, 2, 3};
    for (int i = 0; i < 3; ++i)
        members.push_back({names[i], kStartUt + seconds[i], kStartUt + seconds[i]});
    ASSERT_TRUE(WriteRecordingSetDb(db, members)) << "sqlite3 could not write the recording set";

    constexpr int32_t kId = 1000;
    StatusLog log;
    ASSERT_EQ(m_lib.AddDisplayEx(m_handle, kId, nullptr, PEMO_TARGET_HEADLESS), 0);
    ASSERT_EQ(m_lib.SetPlaybackNotify(m_handle, kId, &StatusLog::Notify, &log), 0);
    RecordingSetDescriptor set{};
    set.path = db.c_str();
    set.begin = kTestStart;
    // The end is the last unit inside the fourth second, 39999999 after the start. A seek past the
    // end must land on exactly this value.
    set.end = kTestStart + 4 * kSecond - 1;
    ASSERT_EQ(m_lib.LoadRecordingSet(m_handle, kId, 0, &set), 0);
    StatusLog::Entry first;
    ASSERT_TRUE(log.WaitFor(0, [](const StatusLog::Entry&) { return true; }, &first));
    EXPECT_EQ(first.m_status.state, static_cast<uint32_t>(PEMO_STATE_PLAYING));
    EXPECT_EQ(first.m_status.begin_ut, kStartUt);
    EXPECT_EQ(first.m_status.end_ut, kStartUt + 4);
    EXPECT_EQ(first.m_text, names[0]);

    // Who shows a time: the member's name, and in the gap the first one's.
    auto expectedText = [&](int64_t t)
    {
        // The latest member is tested first, so 3.5 s gives the third name and 2.5 s the second.
        if (t >= kTestStart + 3 * kSecond)
            return names[2];
        if (t >= kTestStart + 2 * kSecond)
            return names[1];
        return names[0];
    };
    // The gap, and the time line's end past the last picture.
    auto inGap = [&](int64_t t)
    { return (t >= kTestStart + kSecond && t < kTestStart + 2 * kSecond) || t > kTestStart + 99 * kPeriod; };

    // Counted before the call, so that a record sent before the wait starts is not missed.
    size_t from = log.Count();
    // A speed of 0 pauses. The seeks below need this, because a playing clock would move off the
    // time each row expects.
    ASSERT_EQ(m_lib.JogMotion(m_handle, kId, 0, 0), 0);
    StatusLog::Entry paused;
    ASSERT_TRUE(log.WaitFor(
        from, [](const StatusLog::Entry& e) { return e.m_status.state == PEMO_STATE_PAUSED; }, &paused));
    struct Row
    {
        const char* name;
        int64_t target;
        int64_t shown; // the status time
    };
    // Inside a member a seek falls back to the picture at or before the target: 10 * 400000 + 1000
    // = 4001000 shows 4000000. In the gap there is no picture to fall back to, so 15000000 stays
    // as it is. Targets outside the set are pulled to its ends: 90000000 becomes 39999999, and 5 s
    // before the start becomes the start.
    const Row rows[] = {
        {"between pictures of the first member", kTestStart + 10 * kPeriod + 1000, kTestStart + 10 * kPeriod},
        {"in the gap: the clock's time", kTestStart + kSecond + kSecond / 2, kTestStart + kSecond + kSecond / 2},
        {"first picture of the second member", kTestStart + 2 * kSecond, kTestStart + 2 * kSecond},
        {"inside the second member", kTestStart + 2 * kSecond + 3 * kPeriod, kTestStart + 2 * kSecond + 3 * kPeriod},
        {"the third member", kTestStart + 3 * kSecond + kPeriod / 2, kTestStart + 3 * kSecond},
        {"past the end: blank at the time line's end", kTestStart + 9 * kSecond, kTestStart + 4 * kSecond - 1},
        {"before the begin: the first picture", kTestStart - 5 * kSecond, kTestStart},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        from = log.Count();
        ASSERT_EQ(m_lib.ImageAbsolute(m_handle, kId, row.target), 0);
        StatusLog::Entry e;
        ASSERT_TRUE(log.WaitFor(
            from,
            [&](const StatusLog::Entry& x)
            { return (x.m_status.event_flags & PEMO_STATUS_SEEKING) == 0 && x.m_status.current_ft == row.shown; },
            &e));
        EXPECT_EQ(e.m_status.state, static_cast<uint32_t>(PEMO_STATE_PAUSED));
        EXPECT_EQ(e.m_text, inGap(row.shown) ? names[0] : expectedText(row.shown));
        EXPECT_EQ((e.m_status.event_flags & PEMO_STATUS_GAP) != 0, inGap(row.shown));
        EXPECT_EQ(e.m_status.current_ut, static_cast<uint32_t>((row.shown - 116444736000000000LL) / kSecond));
        ReceiverStatus now{};
        // The caller states the size of its structure before the call. The polled status must then
        // agree with the one that was sent.
        now.size = sizeof now;
        ASSERT_EQ(m_lib.GetStatus(m_handle, kId, &now), 0);
        EXPECT_EQ(now.current_ft, row.shown);
    }

    // Played from the first member through the gap to the end: the times
    // never go back, each record names the member of its time and the gap
    // flag marks only gap times.
    from = log.Count();
    // Starts at picture 20, which is 0.8 s in, so pictures 20 to 24 of the first member are played
    // before the gap begins at 1 s.
    ASSERT_EQ(m_lib.ImageMotion(m_handle, kId, PEMO_MOTION_PLAY, kTestStart + 20 * kPeriod), 0);
    StatusLog::Entry end;
    ASSERT_TRUE(log.WaitFor(
        from,
        [](const StatusLog::Entry& e)
        { return e.m_status.state == PEMO_STATE_STOPPED && (e.m_status.event_flags & PEMO_STATUS_END) != 0; },
        &end));
    // Playing stops on the last picture, 39600000 after the start, and not at the set's end of
    // 39999999 that a seek can reach. inGap compares with a strict greater-than, so this final
    // record is no gap.
    EXPECT_EQ(end.m_status.current_ft, kTestStart + 99 * kPeriod);
    EXPECT_EQ(end.m_text, names[2]);
    auto entries = log.Entries();
    int64_t last = 0;
    std::set<std::string> texts;
    for (size_t i = from; i < entries.size(); ++i)
    {
        const ReceiverStatus& s = entries[i].m_status;
        SCOPED_TRACE(i);
        EXPECT_GE(s.current_ft, last);
        last = s.current_ft;
        texts.insert(entries[i].m_text);
        if ((s.event_flags & PEMO_STATUS_GAP) != 0)
        {
            // The clock runs on in the gap up to the next member's picture.
            EXPECT_GE(s.current_ft, kTestStart + kSecond);
            // Allows one picture period past the gap's end, up to 20400000 after the start, since
            // the clock may run slightly over before the next member's picture is shown.
            EXPECT_LE(s.current_ft, kTestStart + 2 * kSecond + kPeriod);
            EXPECT_EQ(entries[i].m_text, names[0]);
        }
        else
        {
            EXPECT_FALSE(inGap(s.current_ft));
            EXPECT_EQ(entries[i].m_text, expectedText(s.current_ft));
        }
    }
    EXPECT_EQ(texts.size(), 3u) << "every member was shown";
    EXPECT_EQ(m_lib.DelDisplay(m_handle, kId), 0);
}

// The program names the picture-database client library; the engine's own
// readers load that one (and only by absolute path) and play the database.
TEST_F(ReceiverLibraryTest, PictureDatabaseWithTheLibraryTheProgramNames)
{
    // The setter takes no receiver handle, so the path is not tied to one receiver or display.
    auto setLibrary =
        reinterpret_cast<decltype(&PemoRcvXSetPictureDbLibrary)>(m_lib.Symbol("XSetPictureDbLibrary"));
    ASSERT_NE(setLibrary, nullptr);
    EXPECT_EQ(setLibrary(nullptr), 11);
    EXPECT_EQ(setLibrary("libKDWrapper.so"), 11) << "never found by a search path";

    constexpr int64_t kFirst = 129000000000000000LL; // whole seconds
    constexpr int64_t kSecond = 10000000;
    std::vector<FakePicture> pictures;
    for (int i = 0; i < 3; ++i)
    {
        FakePicture p;
        p.gmt = p.local = kFirst + i * kSecond;
        p.id = i;
        // Each picture is a flat grey of 768 bytes, with the values 0, 40 and 80, so the three
        // differ from one another.
        const std::vector<uint8_t> rgb(16 * 16 * 3, uint8_t(40 * i));
        p.data = FakeRgbData(16, 16, rgb.data());
        pictures.push_back(std::move(p));
    }
    TempDir dir;
    const std::string db = dir.File("pictures.mhd");
    WriteFileBytes(db, FakePictureDbBytes(pictures, 1, "Gate"));

    constexpr int32_t kId = 1000;
    StatusLog log;
    ASSERT_EQ(m_lib.AddDisplayEx(m_handle, kId, nullptr, PEMO_TARGET_HEADLESS), 0);
    ASSERT_EQ(m_lib.SetPlaybackNotify(m_handle, kId, &StatusLog::Notify, &log), 0);
    // An absolute path is accepted without looking for the file. The missing library shows only
    // when a database is loaded, as answer 15.
    ASSERT_EQ(setLibrary("/nonexistent/libKDWrapper.so"), 0);
    EXPECT_EQ(m_lib.LoadRecording(m_handle, kId, db.c_str(), nullptr, nullptr), 15);
    ASSERT_EQ(setLibrary(QB_FAKE_KD_FULL), 0);
    // The same display and database now load, so the earlier failure left nothing behind that
    // blocks another try.
    ASSERT_EQ(m_lib.LoadRecording(m_handle, kId, db.c_str(), nullptr, nullptr), 0);
    StatusLog::Entry first;
    // Waiting from 0 takes the very first record, so one sent by the failed load would be the one
    // checked below.
    ASSERT_TRUE(log.WaitFor(0, [](const StatusLog::Entry&) { return true; }, &first));
    const uint32_t firstUt = static_cast<uint32_t>((kFirst - 116444736000000000LL) / kSecond);
    EXPECT_EQ(first.m_status.state, static_cast<uint32_t>(PEMO_STATE_PLAYING));
    EXPECT_EQ(first.m_status.begin_ut, firstUt);
    // The pictures lie one second apart at 0, 1 and 2, and the range ends at the time of the last
    // one, with nothing added for how long it is shown.
    EXPECT_EQ(first.m_status.end_ut, firstUt + 2);
    EXPECT_EQ(first.m_text, db);
    EXPECT_EQ(m_lib.DisconnectDisplay(m_handle, kId), 0);
    EXPECT_EQ(setLibrary(""), 0);
}
