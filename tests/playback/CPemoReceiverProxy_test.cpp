// The receiver proxy and its commands against stand-in libraries (what each
// command calls and posts, refusals, the bounded queue, shutting down with
// commands queued) and the binding against the real engine.
#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/ProxyEvents.h"
#include "playback/RxErrorText.h"
#include "tests/playback/FakePemoReceiver.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <thread>

bool LoadFakeRcvControls(void* handle, FakeRcvControls& c)
{
    auto get = [handle](const char* name) { return dlsym(handle, name); };
    c.reset = reinterpret_cast<decltype(c.reset)>(get("FakeRcvReset"));
    c.setResult = reinterpret_cast<decltype(c.setResult)>(get("FakeRcvSetResult"));
    c.copyCalls = reinterpret_cast<decltype(c.copyCalls)>(get("FakeRcvCopyCalls"));
    c.hold = reinterpret_cast<decltype(c.hold)>(get("FakeRcvHold"));
    c.waitHeld = reinterpret_cast<decltype(c.waitHeld)>(get("FakeRcvWaitHeld"));
    c.release = reinterpret_cast<decltype(c.release)>(get("FakeRcvRelease"));
    c.liveReceivers = reinterpret_cast<decltype(c.liveReceivers)>(get("FakeRcvLiveReceivers"));
    c.emitLog = reinterpret_cast<decltype(c.emitLog)>(get("FakeRcvEmitLog"));
    c.setAsync = reinterpret_cast<decltype(c.setAsync)>(get("FakeRcvSetAsync"));
    c.lastRequest = reinterpret_cast<decltype(c.lastRequest)>(get("FakeRcvLastRequest"));
    return c.reset && c.setResult && c.copyCalls && c.hold && c.waitHeld && c.release && c.liveReceivers &&
           c.emitLog && c.setAsync && c.lastRequest;
}

namespace
{
constexpr int64_t kHandle = 0x5eed; // the stand-in's receiver handle
// The fence is a plain QEvent with no class of its own to cast to, so the log knows it by this
// type alone. No event of the proxy may share it.
const QEvent::Type kFenceType = AppMessageEventType(0x3ff);

// One posted event in comparable form. Fields that an event does not carry keep their defaults, so
// a code of 0 and an empty name mark an event that is not a failure.
struct Seen
{
    QEvent::Type type;
    int32_t display = 0;
    int32_t code = 0;
    std::string name;
    bool operator==(const Seen&) const = default;
};

// Lets a failed comparison print the events themselves instead of their raw bytes.
std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    return os << "{type " << s.type << ", display " << s.display << ", code " << s.code << ", " << s.name << "}";
}

// The main window's stand-in: keeps every event the proxy posts.
class EventLog : public QObject
{
public:
    bool event(QEvent* e) override
    {
        // The failure is tested first because it carries a code and a name. An event that also
        // matched the display cast below would otherwise be logged without them.
        if (auto* failed = dynamic_cast<ReceiverCommandFailedEvent*>(e))
            m_seen.push_back({e->type(), failed->DisplayId(), failed->Code(), failed->CommandName().toStdString()});
        else if (auto* display = dynamic_cast<ReceiverDisplayEvent*>(e))
            m_seen.push_back({e->type(), display->DisplayId(), 0, {}});
        else if (e->type() == kFenceType)
            m_seen.push_back({e->type(), 0, 0, "fence"});
        else
            return QObject::event(e);
        return true;
    }
    // Delivers posted events until `count` have arrived; no time limit.
    void WaitFor(size_t count)
    {
        // Counts the events held now, not those ever received: after Take has emptied the log,
        // WaitFor(1) waits for a new one. Waiting for more events blocks instead of spinning, so
        // an expected event that is not posted shows up as a hanging test.
        while (m_seen.size() < count)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    std::vector<Seen> Take()
    {
        // The swap leaves the log empty, so the next wait and the next comparison start from
        // nothing.
        std::vector<Seen> out;
        out.swap(m_seen);
        return out;
    }
    size_t Count() const { return m_seen.size(); }

private:
    std::vector<Seen> m_seen;
};

// A command that calls nothing and posts a fence event: once it arrives,
// everything queued before it has run and posted.
class FenceCommand : public CRxCmdBase
{
public:
    // The fence runs as display 0, while the tests' commands use displays 1000 to 1005. Since a
    // display that waits for an answer holds back its own commands alone, the fence does not wait
    // for such a display. Tests therefore give the outstanding answers first and drain afterwards.
    explicit FenceCommand(CPemoReceiverProxy* proxy) : CRxCmdBase(proxy, 0, "Fence") {}
    // A result of 0 counts as success and so leads to OnSuccess, which posts the fence.
    int32_t Execute() override { return 0; }
    void OnSuccess() override { Post(new QEvent(kFenceType)); }
};

// Runs everything queued so far and returns what it posted, fence left out.
std::vector<Seen> Drain(CPemoReceiverProxy& proxy, EventLog& log)
{
    std::vector<std::unique_ptr<CRxCmdBase>> fence;
    fence.push_back(std::make_unique<FenceCommand>(&proxy));
    EXPECT_TRUE(proxy.Queue(std::move(fence)));
    std::vector<Seen> seen;
    for (;;)
    {
        // Events can arrive in several batches, so batches are taken until one holds the fence.
        // Whatever follows the fence in that batch is not returned.
        log.WaitFor(1);
        for (Seen& s : log.Take())
        {
            if (s.type == kFenceType)
                return seen;
            seen.push_back(std::move(s));
        }
    }
}

// The event of a successful disconnect. A load or connect queues its disconnect first, so this one
// comes ahead of the loaded or connected event.
Seen Disconnected(int32_t id)
{
    return {ReceiverDisconnectedEvent::kType, id, 0, {}};
}
// The name is the one the command reports under, which can differ from the method that queued it:
// JogMotion reports as Pause.
Seen Failed(int32_t id, int32_t code, const std::string& name)
{
    return {ReceiverCommandFailedEvent::kType, id, code, name};
}

// Compares names, numbers and texts in order. A fatal failure in here leaves this function but not
// the test that called it, so the caller goes on with its next line.
void ExpectCalls(const std::vector<FakeRcvCall>& got, const std::vector<FakeRcvCall>& want)
{
    // Must come before the loop, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE("call " + std::to_string(i) + " " + want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].ints, want[i].ints);
        EXPECT_EQ(got[i].text, want[i].text);
    }
}

// A stand-in library opened by the test for its controls; the proxy opens
// the same module again.
class FakeLibrary
{
public:
    // Opening a module that is already loaded gives the same module with the same variables. That
    // is how a result set through these controls reaches the calls made by the proxy, which opens
    // the path on its own.
    explicit FakeLibrary(const char* path) : m_path(path), m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        m_ok = m_handle != nullptr && LoadFakeRcvControls(m_handle, m_controls);
        // The calls are recorded in the module and not in this object, so whatever an earlier user
        // of the module left there is cleared first.
        if (m_ok)
            m_controls.reset();
    }
    ~FakeLibrary()
    {
        // Gives back this object's reference only. Until then the module stays loaded even after
        // the proxy has closed its own, so the recorded calls and the live count can still be read
        // after Terminate.
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    bool Ok() const { return m_ok; }
    const std::string& Path() const { return m_path; }
    FakeRcvControls& operator*() { return m_controls; }
    FakeRcvControls* operator->() { return &m_controls; }

private:
    std::string m_path;
    void* m_handle;
    FakeRcvControls m_controls{};
    bool m_ok = false;
};

// A proxy started on the complete stand-in with the calls of its start
// forgotten.
class ProxyOnFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // controls and the proxy without checking them again.
        ASSERT_TRUE(m_fake.Ok()) << dlerror();
        ASSERT_EQ(m_proxy.Initialize(&m_log, m_fake.Path()), kPemoInitOk) << m_proxy.GetLoadError();
        // Starting records CreateReceiver and SetGlobalKey. Clearing them here lets a test list
        // just the calls it causes itself.
        m_fake->reset();
    }

    // Members are destroyed in reverse order, so the proxy goes first, while the window it posts
    // to and the library it calls still exist. Keep it last.
    FakeLibrary m_fake{QB_FAKE_RCV_FULL};
    EventLog m_log;
    CPemoReceiverProxy m_proxy;
};

// ---------------------------------------------------------------- binding

struct InitRow
{
    const char* label;
    const char* path;
    int result;
    // The version the proxy reports after the refusal. It stays 0 when no library could be opened,
    // but is known when the library was opened and then refused.
    int32_t version;
    const char* error; // exact text of GetLoadError, or null: not checked
};

class Binding : public ::testing::TestWithParam<InitRow>
{
};

TEST_P(Binding, InitializeRefusesWhatIsNotTheEngine)
{
    const InitRow& row = GetParam();
    FakeLibrary own(row.path != nullptr && std::strstr(row.path, "qb_fake") ? row.path : QB_FAKE_RCV_FULL);
    EventLog log;
    CPemoReceiverProxy proxy;
    const int result = proxy.Initialize(&log, row.path);
    EXPECT_EQ(result, row.result) << proxy.GetLoadError();
    EXPECT_EQ(proxy.GetVersion(), row.version);
    if (row.error != nullptr)
    {
        EXPECT_EQ(proxy.GetLoadError(), row.error);
    }
    EXPECT_EQ(proxy.GetReceiver(), nullptr);
    EXPECT_FALSE(proxy.IsRunning());
    if (own.Ok())
    {
        // A refusal may not leave a receiver behind, at whatever stage it happened.
        EXPECT_EQ(own->liveReceivers(), 0);
    }
    // Nothing of the refused library runs a command, and the caller is told.
    EXPECT_FALSE(proxy.Play(1000, 0));
    // Play posts its refusal to the log, and a posted event needs one pass of the event loop to
    // arrive.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.Take(), (std::vector<Seen>{Failed(1000, kRxResultNoEngine, "Play")}));
    // Terminate must be harmless on a proxy that did not start, and harmless again when repeated.
    proxy.Terminate();
    proxy.Terminate();
}

// One row for each stage at which starting can stop: opening the library, finding its names,
// checking its version and creating the receiver. The missing names are listed together in one
// message, with their PemoRcv prefix, so one attempt shows them all.
INSTANTIATE_TEST_SUITE_P(
    Libraries, Binding,
    ::testing::Values(
        InitRow{"absent", "/nonexistent/libPemoReceiver.so", kPemoInitNoLibrary, 0, nullptr},
        InitRow{"missing", QB_FAKE_RCV_MISSING, kPemoInitMissingNames, 70,
                "Receiver library lacks PemoRcvSetZoom, PemoRcvAsyncDelDisplay"},
        InitRow{"v69", QB_FAKE_RCV_V69, kPemoInitWrongVersion, 69,
                "Receiver library has interface version 69, not 70"},
        InitRow{"nocreate", QB_FAKE_RCV_NOCREATE, kPemoInitNoReceiver, 70, "Receiver library created no receiver"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BindingStart, InitializeCreatesOneReceiverAndTerminateDeletesIt)
{
    FakeLibrary fake(QB_FAKE_RCV_FULL);
    ASSERT_TRUE(fake.Ok());
    EventLog log;
    CPemoReceiverProxy proxy;
    ASSERT_EQ(proxy.Initialize(&log, fake.Path()), kPemoInitOk);
    // The second start must be refused without touching the first. The live count of 1 shows this,
    // and so does the call list at the end, which holds a single CreateReceiver.
    EXPECT_EQ(proxy.Initialize(&log, fake.Path()), kPemoInitAlreadyStarted);
    EXPECT_EQ(fake->liveReceivers(), 1);
    EXPECT_EQ(proxy.GetVersion(), 70);
    EXPECT_EQ(PemoIdentifyingMessage(), 0xC123);
    ASSERT_NE(proxy.GetReceiver(), nullptr);
    for (int slot = 0; slot < kPemoEntryPointCount; ++slot)
        EXPECT_TRUE(proxy.GetReceiver()->IsBound(slot)) << PemoEntryPointName(slot);
    proxy.Terminate();
    // The list is exact, so it also shows that the second Initialize and the queries between made
    // no recorded call. CreateReceiver's numbers are the record {0, 1} and the interface version
    // 70, the same values the next test passes by hand.
    ExpectCalls(fake->calls(), {{"CreateReceiver", {0, 1, 70}, ""},
                                {"SetGlobalKey", {0}, ""},
                                {"DeleteReceiver", {kHandle}, ""}});
    EXPECT_EQ(fake->liveReceivers(), 0);
    EXPECT_EQ(proxy.GetReceiver(), nullptr);
}

TEST(BindingStart, AWrapperOnAPartialLibraryAnswersNotImplementedAndNamesTheSlot)
{
    FakeLibrary fake(QB_FAKE_RCV_MISSING);
    ASSERT_TRUE(fake.Ok());
    // The test drives the wrapper without the proxy here, so it needs a reference of its own to
    // the module and must close it after the wrapper has gone.
    void* module = dlopen(fake.Path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    // These are the bare slot names. The proxy's load error puts PemoRcv in front of them, as in
    // PemoRcvSetZoom.
    EXPECT_EQ(MissingPemoEntryPoints(module), (std::vector<std::string>{"SetZoom", "AsyncDelDisplay"}));
    {
        const uint32_t record[2] = {0, 1};
        std::unique_ptr<CPemoReceiver> rx = CreatePemoReceiver(module, record, 70, nullptr);
        ASSERT_NE(rx, nullptr);
        // The slot is searched by name, so the test survives a change of slot order. It stays -1
        // when the name has gone, which the assertion below catches before it is used as an index.
        int zoomSlot = -1;
        for (int slot = 0; slot < kPemoEntryPointCount; ++slot)
            if (std::string(PemoEntryPointName(slot)) == "SetZoom")
                zoomSlot = slot;
        ASSERT_GE(zoomSlot, 0);
        EXPECT_FALSE(rx->IsBound(zoomSlot));
        EXPECT_EQ(rx->BoundName(zoomSlot), "");
        // Calling an unbound slot must return kPemoRcvNotBound and not jump through a null
        // pointer. The call also records the slot's name: BoundName is empty before it and SetZoom
        // after it, though the slot is still not bound.
        EXPECT_EQ(rx->SetZoom(1000, 2.0, 0, 0), kPemoRcvNotBound);
        EXPECT_EQ(rx->BoundName(zoomSlot), "SetZoom");
        // One missing entry point does not disable the others.
        EXPECT_EQ(rx->ImageFrame(1000, 1), 0);
    }
    // The block above has ended, so the wrapper is destroyed and has deleted its receiver. This
    // has to happen before the module is closed.
    EXPECT_EQ(fake->liveReceivers(), 0);
    dlclose(module);
}

#if defined(QB_PEMO_RECEIVER_PATH) && defined(QB_MAKE_SAMPLE_REC)
// Brings the engine's answers from the display's notify callback to the
// proxy on the main thread, as the player window does.
class AnswerRelay : public QObject
{
public:
    explicit AnswerRelay(CPemoReceiverProxy& proxy) : m_proxy(proxy) {}
    static int Notify(uint32_t, const ReceiverStatus* status)
    {
        // The callback receives plain status records as well as answers, through the same pointer
        // type. The size field tells them apart, so the cast below is made only for a record as
        // large as an answer.
        if (status->size != sizeof(PemoAsyncAnswer))
            return 0;
        auto* self = static_cast<AnswerRelay*>(status->user);
        // Copied by value, because the call runs later from the event loop, when the engine's
        // record may be gone. As the call is tied to self, Qt runs it in the relay's thread and
        // drops it if the relay has been destroyed by then.
        const PemoAsyncAnswer answer = *reinterpret_cast<const PemoAsyncAnswer*>(status);
        QMetaObject::invokeMethod(self, [self, answer] { self->m_proxy.TakeAnswer(answer); }, Qt::QueuedConnection);
        return 0;
    }

private:
    CPemoReceiverProxy& m_proxy;
};

TEST(RealEngine, BindsEveryNameInSlotOrderAndLoadsThroughTheQueue)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    void* module = dlopen(QB_PEMO_RECEIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    // A fatal failure here ends the test before anything has been opened that would need closing.
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_TRUE(MissingPemoEntryPoints(module).empty());
    // The wrapper's slot names are the library's declared names, in order.
    for (int slot = 0; slot < kPemoEntryPointCount; ++slot)
        EXPECT_NE(dlsym(module, (std::string("PemoRcv") + PemoEntryPointName(slot)).c_str()), nullptr);

    // The sample maker's image, small and short.
    TempDir dir;
    const std::string clip = dir.File("sample.rec");
    int status = 0;
    // The command's status is checked below, so a sample that could not be made fails here and is
    // not mistaken for a fault of the engine.
    RunCommand(std::string(QB_MAKE_SAMPLE_REC) + " --seconds 2 --size 176x144 --output " + clip, &status);
    ASSERT_EQ(status, 0);

    EventLog log;
    CPemoReceiverProxy proxy;
    ASSERT_EQ(proxy.Initialize(&log, QB_PEMO_RECEIVER_PATH), kPemoInitOk) << proxy.GetLoadError();
    EXPECT_EQ(proxy.GetVersion(), 70);
    EXPECT_EQ(PemoIdentifyingMessage(), PEMO_RCV_IDENTIFYING_MESSAGE);
    // The headless target needs no window, hence the null. Display 1003 alone is added; the play
    // on 1004 further down relies on that display being unknown.
    ASSERT_EQ(proxy.GetReceiver()->AddDisplayEx(1003, nullptr, PEMO_TARGET_HEADLESS), 0);
    // Declared after the proxy it refers to, so it is destroyed first.
    AnswerRelay relay(proxy);
    // Must be set before the first load. The answers arrive through this callback alone, and
    // without it the display's lane would wait without end.
    ASSERT_EQ(proxy.GetReceiver()->SetPlaybackNotify(1003, &AnswerRelay::Notify, &relay), 0);

    // Loads answer later, through the display's callback.
    EXPECT_TRUE(proxy.LoadRecording(1003, dir.File("absent.rec"), nullptr, nullptr));
    // Two events are due: the disconnect that precedes a load, then the load's own failure with
    // code 30.
    log.WaitFor(2);
    EXPECT_EQ(log.Take(), (std::vector<Seen>{Disconnected(1003), Failed(1003, 30, "LoadRecording")}));
    EXPECT_TRUE(proxy.LoadRecording(1003, clip, nullptr, nullptr));
    // Display 1004 was not added, so the engine refuses with 2, Object is not registered. Its lane
    // is free, so the failure is posted at once, while the answers for 1003 still have to come
    // through the event loop. That is why it stands first in the expected list although it was
    // queued last.
    EXPECT_TRUE(proxy.Play(1004, 0));
    log.WaitFor(3);
    // The three events waited for are still in the log, and Drain returns them together with
    // anything unexpected that came after.
    const std::vector<Seen> seen = Drain(proxy, log);
    EXPECT_EQ(seen, (std::vector<Seen>{Failed(1004, 2, "Play"), Disconnected(1003),
                                       {ReceiverLoadedEvent::kType, 1003, 0, {}}}));
    EXPECT_STREQ(GetReceiverErrorText(30), "Unknown recording");

    // The image starts at 2026-01-01 12:00:00 UTC, at the size asked.
    ReceiverRecordingInfo info{};
    ASSERT_EQ(proxy.GetReceiver()->GetRecordingInfo(clip.c_str(), &info, nullptr, nullptr, 0), 0);
    // Times count units of 100 ns since 1601. The first number is the distance from 1601 to 1970,
    // and 1767268800 is 2026-01-01 12:00:00 UTC in seconds since 1970, with 10000000 units to the
    // second. The sum is 134117424000000000.
    const int64_t start = 116444736000000000LL + 1767268800LL * 10000000LL;
    EXPECT_EQ(info.begin, start);
    EXPECT_GT(info.end, start);
    // Two seconds were asked for. The end is allowed up to three, so the test does not depend on
    // how the last frame's duration is counted.
    EXPECT_LE(info.end, start + 3 * 10000000LL);
    EXPECT_EQ(info.width, 176u);
    EXPECT_EQ(info.height, 144u);
    // The callback holds a pointer to the relay, which lives on this function's stack, so it is
    // taken off before the display is deleted and the relay goes.
    EXPECT_EQ(proxy.GetReceiver()->SetPlaybackNotify(1003, nullptr, nullptr), 0);
    EXPECT_EQ(proxy.GetReceiver()->DelDisplay(1003), 0);
    proxy.Terminate();
    // Closed last, after Terminate has deleted the receiver whose code lives in this module.
    dlclose(module);
}
#endif

// ---------------------------------------------------------------- commands

struct CommandRow
{
    const char* label;
    // Queues the command and returns what the proxy answered: true when it was accepted.
    std::function<bool(CPemoReceiverProxy&)> queue;
    // The calls expected at the library, in order. The first number is the receiver handle, the
    // second, where there is one, the display.
    std::vector<FakeRcvCall> calls;
    // Empty for commands whose success is silent, such as Play or SeekTime. Loads, connects and
    // disconnects report success with an event.
    std::vector<Seen> posted;
};

// Times are in units of 100 ns, so the end lies 100,000,000 units or 10 s after the begin, and the
// place below falls between the two.
const PemoRcvTime kBegin = 133'000'000'000'000'000LL;
const PemoRcvTime kEnd = 133'000'000'100'000'000LL;
const PemoRcvTime kZero = 0;
const PemoRcvTime kPlace = kBegin + 64'400'000; // 6.44 s in

// Play, Stop and SlowForward share one entry point, ImageMotion, and differ in the motion number
// 3, 1 or 4. NextFrame and PreviousFrame share ImageFrame with 1 and 0. JogMotion takes the time
// before the speed but hands them on the other way round: (1003, kEnd, -200) is recorded as 1003,
// -200, kEnd.
std::vector<CommandRow> CommandRows()
{
    ConnectDescriptor descriptor{};
    descriptor.bytes[0] = 0xAB;
    descriptor.bytes[731] = 0xCD;
    return {
        {"LoadRecordingWithoutRange", [](auto& p) { return p.LoadRecording(1003, "/rec/a.rec", nullptr, nullptr); },
         {{"DisconnectDisplay", {kHandle, 1003}, ""}, {"LoadRecording", {kHandle, 1003, -1, -1}, "/rec/a.rec"}},
         {Disconnected(1003), {ReceiverLoadedEvent::kType, 1003, 0, {}}}},
        {"LoadRecordingZeroBeginCountsAsNone",
         [](auto& p) { return p.LoadRecording(1000, "x\\cam 1", &kZero, &kEnd); },
         {{"DisconnectDisplay", {kHandle, 1000}, ""}, {"LoadRecording", {kHandle, 1000, -1, kEnd}, "x\\cam 1"}},
         {Disconnected(1000), {ReceiverLoadedEvent::kType, 1000, 0, {}}}},
        {"LoadRecordingWithRange", [](auto& p) { return p.LoadRecording(1005, "b.mkv", &kBegin, &kEnd); },
         {{"DisconnectDisplay", {kHandle, 1005}, ""}, {"LoadRecording", {kHandle, 1005, kBegin, kEnd}, "b.mkv"}},
         {Disconnected(1005), {ReceiverLoadedEvent::kType, 1005, 0, {}}}},
        {"LoadRecordingSet",
         [](auto& p)
         {
             // The set is a local of the lambda and is gone before the command may run, so the
             // proxy has to take over what it needs while LoadRecordingSet is being called.
             RecordingSetDescriptor set{};
             set.kind = 0;
             set.path = "/run/user/1/recAB12.dat";
             set.zero[0] = 7; // rebuilt as zeros, whatever the caller left
             set.begin = kBegin;
             set.end = kEnd;
             return p.LoadRecordingSet(1001, set);
         },
         {{"DisconnectDisplay", {kHandle, 1001}, ""},
          {"LoadRecordingSet", {kHandle, 1001, 0, 0, 0, 0, 0, kBegin, kEnd}, "/run/user/1/recAB12.dat"}},
         {Disconnected(1001), {ReceiverSetLoadedEvent::kType, 1001, 0, {}}}},
        // An engine that cannot open at a place loads, and is sought there
        // at once, before any other command of the display.
        {"LoadRecordingAtAPlaceOnAnEngineWithoutIt",
         [](auto& p) { return p.LoadRecording(1004, "c.rec", nullptr, &kEnd, kPlace); },
         {{"DisconnectDisplay", {kHandle, 1004}, ""},
          {"LoadRecording", {kHandle, 1004, -1, kEnd}, "c.rec"},
          {"ImageAbsolute", {kHandle, 1004, kPlace}, ""}},
         {Disconnected(1004), {ReceiverLoadedEvent::kType, 1004, 0, {}}}},
        {"LoadRecordingSetAtAPlaceOnAnEngineWithoutIt",
         [](auto& p)
         {
             // The seek that follows this load succeeds silently, so the window sees the same two
             // events as for a load without a place.
             RecordingSetDescriptor set{};
             set.path = "/run/user/1/recAB12.dat";
             set.begin = kBegin;
             set.end = kEnd;
             return p.LoadRecordingSet(1001, set, kPlace);
         },
         {{"DisconnectDisplay", {kHandle, 1001}, ""},
          {"LoadRecordingSet", {kHandle, 1001, 0, 0, 0, 0, 0, kBegin, kEnd}, "/run/user/1/recAB12.dat"},
          {"ImageAbsolute", {kHandle, 1001, kPlace}, ""}},
         {Disconnected(1001), {ReceiverSetLoadedEvent::kType, 1001, 0, {}}}},
        {"ConnectDisplay", [descriptor](auto& p) { return p.ConnectDisplay(1002, descriptor); },
         {{"DisconnectDisplay", {kHandle, 1002}, ""}, {"ConnectDisplay", {kHandle, 1002, 0xAB, 0xCD, 0}, ""}},
         {Disconnected(1002), {ReceiverConnectedEvent::kType, 1002, 0, {}}}},
        {"DisconnectDisplay", [](auto& p) { return p.DisconnectDisplay(1004); },
         {{"DisconnectDisplay", {kHandle, 1004}, ""}},
         {Disconnected(1004)}},
        {"Play", [](auto& p) { return p.Play(1000, kBegin); }, {{"ImageMotion", {kHandle, 1000, 3, kBegin}, ""}}, {}},
        {"Stop", [](auto& p) { return p.Stop(1001, 0); }, {{"ImageMotion", {kHandle, 1001, 1, 0}, ""}}, {}},
        {"SlowForward", [](auto& p) { return p.SlowForward(1002, 0); },
         {{"ImageMotion", {kHandle, 1002, 4, 0}, ""}},
         {}},
        {"JogMotion", [](auto& p) { return p.JogMotion(1003, kEnd, -200); },
         {{"JogMotion", {kHandle, 1003, -200, kEnd}, ""}},
         {}},
        {"NextFrame", [](auto& p) { return p.NextFrame(1004); }, {{"ImageFrame", {kHandle, 1004, 1}, ""}}, {}},
        {"PreviousFrame", [](auto& p) { return p.PreviousFrame(1005); }, {{"ImageFrame", {kHandle, 1005, 0}, ""}}, {}},
        {"SeekTime", [](auto& p) { return p.SeekTime(1000, kBegin); }, {{"ImageAbsolute", {kHandle, 1000, kBegin}, ""}},
         {}},
        {"SetVideoProcessingOptions",
         [](auto& p)
         {
             // Five different numbers, so two options passed in the wrong order would show in the
             // recorded call.
             VideoProcessingOptions options{1, 2, 3, 4, 5, "fisheye 180"};
             return p.SetVideoProcessingOptions(1001, options);
         },
         {{"SetVideoProcessingOptions", {kHandle, 1001, 1, 2, 3, 4, 5}, "fisheye 180"}},
         {}},
    };
}

// The parameter is an index into CommandRows. WithParamInterface adds it without a second
// ::testing::Test base, which TestWithParam would bring in beside the one of ProxyOnFake.
class Commands : public ProxyOnFake, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(Commands, CallTheirEntryPointAndPostTheirOutcome)
{
    // Copied on purpose: the vector is a temporary that dies at the end of this statement, and a
    // reference into it would dangle.
    const CommandRow row = CommandRows()[GetParam()];
    SCOPED_TRACE(row.label);
    EXPECT_TRUE(row.queue(m_proxy));
    // Draining comes first, so the commands have run by the time the calls are read. The fence
    // makes no library call and so does not appear among them.
    EXPECT_EQ(Drain(m_proxy, m_log), row.posted);
    ExpectCalls(m_fake->calls(), row.calls);
}

// The range takes its size from the table, so a new row is run without a change here. Its label
// becomes the test name and must be unique, with no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, Commands, ::testing::Range<size_t>(0, CommandRows().size()),
                         [](const auto& info) { return std::string(CommandRows()[info.param].label); });

// The engine's answer to the request the stand-in gave last, as the
// display's notify callback brings it to the main thread.
PemoAsyncAnswer AnswerOf(int32_t display, uint32_t request, int32_t result = 0)
{
    PemoAsyncAnswer answer{};
    answer.size = sizeof answer;
    answer.display_id = display;
    answer.request = request;
    answer.result = result;
    return answer;
}

TEST_F(ProxyOnFake, CommandsKeepTheirOwnCopiesOfTextsTheCallerFrees)
{
    // Answers now come later, through TakeAnswer. This keeps the load and the options waiting
    // until the caller's texts are gone.
    m_fake->setAsync(1);
    uint32_t disconnect = 0;
    {
        std::string path = "/run/user/1/recset.dat";
        std::string dewarp = "dewarp text";
        RecordingSetDescriptor set{};
        set.path = path.c_str();
        VideoProcessingOptions options{1, 0, 0, 0, 0, dewarp.c_str()};
        ASSERT_TRUE(m_proxy.LoadRecordingSet(1001, set));
        // The disconnect has already gone to the engine, so this is its request. The load behind
        // it gets its own number when it is sent.
        disconnect = m_fake->lastRequest();
        ASSERT_TRUE(m_proxy.SetVideoProcessingOptions(1001, options));
        // Same length, so the old characters are overwritten where they stand. A command that had
        // kept the pointer would send a row of X or Y instead of the text.
        path.assign(path.size(), 'X');
        dewarp.assign(dewarp.size(), 'Y');
    }
    // The set's load and the options waited in the display's lane.
    m_proxy.TakeAnswer(AnswerOf(1001, disconnect));
    // The first answer let the load go out, so lastRequest now names the load. Its answer in turn
    // releases the options.
    m_proxy.TakeAnswer(AnswerOf(1001, m_fake->lastRequest()));
    Drain(m_proxy, m_log);
    const std::vector<FakeRcvCall> calls = m_fake->calls();
    // The disconnect is call 0, the load 1 and the options 2.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].text, "/run/user/1/recset.dat");
    EXPECT_EQ(calls[2].text, "dewarp text");
}

// An engine that opens at a place is given the place with the load, and
// no seek follows; without a place the plain load goes.
TEST_F(ProxyOnFake, ALoadAtAPlaceGoesWithItsPlaceToAnEngineThatOpensThere)
{
    RecordingSetDescriptor set{};
    set.path = "/run/user/1/recAB12.dat";
    set.begin = kBegin;
    set.end = kEnd;
    // Pairs each load with the one call expected after its disconnect. The set is captured by
    // reference, which is fine as it outlives the rows.
    const struct Row
    {
        const char* name;
        std::function<bool(CPemoReceiverProxy&)> queue;
        FakeRcvCall load;
    } rows[] = {
        {"a recording at a place", [](auto& p) { return p.LoadRecording(1000, "a.rec", &kBegin, nullptr, kPlace); },
         {"LoadRecordingAt", {kHandle, 1000, kBegin, -1, kPlace}, "a.rec"}},
        {"a recording from its begin", [](auto& p) { return p.LoadRecording(1000, "a.rec", nullptr, nullptr); },
         {"LoadRecording", {kHandle, 1000, -1, -1}, "a.rec"}},
        {"a set at a place", [&set](auto& p) { return p.LoadRecordingSet(1000, set, kPlace); },
         {"LoadRecordingSetAt", {kHandle, 1000, 0, 0, 0, 0, 0, kBegin, kEnd, kPlace}, "/run/user/1/recAB12.dat"}},
        {"a set from its begin", [&set](auto& p) { return p.LoadRecordingSet(1000, set); },
         {"LoadRecordingSet", {kHandle, 1000, 0, 0, 0, 0, 0, kBegin, kEnd}, "/run/user/1/recAB12.dat"}},
    };
    m_fake->setAsync(1);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The recorded calls pile up from row to row, so only those after this mark belong to the
        // current one.
        const size_t mark = m_fake->calls().size();
        ASSERT_TRUE(row.queue(m_proxy));
        // The same line twice, for two different requests: the first answers the disconnect, which
        // sends the load, and the second answers the load.
        m_proxy.TakeAnswer(AnswerOf(1000, m_fake->lastRequest()));
        m_proxy.TakeAnswer(AnswerOf(1000, m_fake->lastRequest()));
        Drain(m_proxy, m_log);
        const std::vector<FakeRcvCall> calls = m_fake->calls();
        // The minimum keeps the start inside the list should it be shorter than the mark.
        ExpectCalls({calls.begin() + static_cast<std::ptrdiff_t>(std::min(mark, calls.size())), calls.end()},
                    {{"DisconnectDisplay", {kHandle, 1000}, ""}, row.load});
        // Nothing is outstanding after two answers, so no seek was sent behind the load.
        EXPECT_FALSE(m_proxy.IsWaiting(1000));
    }
}

TEST_F(ProxyOnFake, ADisplayWaitingForItsLoadHoldsOnlyItsOwnCommands)
{
    m_fake->setAsync(1);
    ASSERT_TRUE(m_proxy.LoadRecording(1000, "slow.rec", nullptr, nullptr));
    const uint32_t disconnect = m_fake->lastRequest();
    // Returns true though the command has not run: it was accepted into the lane of display 1000,
    // behind the load.
    ASSERT_TRUE(m_proxy.Play(1000, 0));
    // Another display's pause goes to the engine at once.
    ASSERT_TRUE(m_proxy.JogMotion(1001, 0, 0));
    ExpectCalls(m_fake->calls(), {{"DisconnectDisplay", {kHandle, 1000}, ""}, {"JogMotion", {kHandle, 1001, 0, 0}, ""}});
    // The jog on 1001 was answered directly, so that display has nothing to wait for, even with
    // answers switched to come later.
    EXPECT_TRUE(m_proxy.IsWaiting(1000));
    EXPECT_FALSE(m_proxy.IsWaiting(1001));
    m_proxy.TakeAnswer(AnswerOf(1000, disconnect));
    // Read after the disconnect's answer, which is what sends the load. Read earlier, it would
    // still give the disconnect's number.
    const uint32_t load = m_fake->lastRequest();
    m_proxy.TakeAnswer(AnswerOf(1000, load));
    EXPECT_EQ(Drain(m_proxy, m_log), (std::vector<Seen>{Disconnected(1000), {ReceiverLoadedEvent::kType, 1000, 0, {}}}));
    const std::vector<FakeRcvCall> calls = m_fake->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].name, "LoadRecording");
    EXPECT_EQ(calls[3].name, "ImageMotion") << "the play waited for the load";
}

TEST_F(ProxyOnFake, ALaterLoadSupersedesTheWaitingOneAndItsStaleAnswerIsIgnored)
{
    m_fake->setAsync(1);
    ASSERT_TRUE(m_proxy.LoadRecording(1000, "first.rec", nullptr, nullptr));
    const uint32_t first = m_fake->lastRequest();
    ASSERT_TRUE(m_proxy.Play(1000, 0));
    // A new load makes what is waiting for its display pointless, so the first load and its play
    // are dropped unrun and without an event. Its own disconnect goes out at once, which leaves a
    // count of 1: the second load.
    ASSERT_TRUE(m_proxy.LoadRecording(1000, "second.rec", nullptr, nullptr));
    const uint32_t second = m_fake->lastRequest();
    EXPECT_EQ(m_proxy.QueuedCount(), 1u) << "the first load and its play were dropped";
    // The first request's answer (the engine's cancellation) is stale.
    m_proxy.TakeAnswer(AnswerOf(1000, first, PEMO_ASYNC_CANCELLED));
    // The same stale request once more, now with success. It must neither post an event nor send
    // the waiting load, as the lane goes by the request number and not by the result.
    m_proxy.TakeAnswer(AnswerOf(1000, first, 0));
    EXPECT_TRUE(m_proxy.IsWaiting(1000));
    m_proxy.TakeAnswer(AnswerOf(1000, second));
    // Fails the second load, to show that its outcome is the one reported, under its own code.
    m_proxy.TakeAnswer(AnswerOf(1000, m_fake->lastRequest(), 30));
    EXPECT_EQ(Drain(m_proxy, m_log), (std::vector<Seen>{Disconnected(1000), Failed(1000, 30, "LoadRecording")}));
    const std::vector<FakeRcvCall> calls = m_fake->calls();
    // Two disconnects and one load. The first recording was not sent to the engine at all.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].text, "second.rec");
}

// A load reads the recording's information first and is queued from that
// answer; a command asked for meanwhile (Space pressed while the display
// loads) belongs to the recording being loaded: it runs after the load
// instead of being superseded by it.
TEST_F(ProxyOnFake, ACommandAskedForWhileALoadReadsItsInformationRunsAfterTheLoad)
{
    m_fake->setAsync(1);
    // The callback runs inside TakeAnswer and queues the load from there, while the lane already
    // holds the jog. An ordinary later load would drop that jog; this one has to go in ahead of
    // it.
    ASSERT_TRUE(m_proxy.RecordingInfo(1000, "a.rec", std::nullopt, std::nullopt,
                                      [this](const PemoAsyncAnswer&)
                                      { m_proxy.LoadRecording(1000, "a.rec", nullptr, nullptr); }));
    const uint32_t info = m_fake->lastRequest();
    ASSERT_TRUE(m_proxy.JogMotion(1000, 0, 0));
    m_proxy.TakeAnswer(AnswerOf(1000, info));
    const uint32_t disconnect = m_fake->lastRequest();
    // A new request number shows that the callback did queue its load and that the disconnect has
    // gone out.
    ASSERT_NE(disconnect, info);
    m_proxy.TakeAnswer(AnswerOf(1000, disconnect));
    m_proxy.TakeAnswer(AnswerOf(1000, m_fake->lastRequest()));
    const std::vector<FakeRcvCall> calls = m_fake->calls();
    std::vector<std::string> names;
    for (const FakeRcvCall& call : calls)
        names.push_back(call.name);
    EXPECT_EQ(names, (std::vector<std::string>{"GetRecordingInfo", "DisconnectDisplay", "LoadRecording", "JogMotion"}));
    EXPECT_EQ(m_proxy.QueuedCount(), 0u);
}

TEST_F(ProxyOnFake, AFailedDisconnectStillLetsTheLoadRunInOrder)
{
    // Answers come directly here, as setAsync was not called, so the whole pair runs without
    // TakeAnswer. The display may simply have had nothing to disconnect, which is no reason to
    // withhold the load.
    m_fake->setResult("DisconnectDisplay", 2);
    ASSERT_TRUE(m_proxy.LoadRecording(1003, "a.rec", nullptr, nullptr));
    EXPECT_EQ(Drain(m_proxy, m_log), (std::vector<Seen>{Failed(1003, 2, "DisconnectDisplay"),
                                                         {ReceiverLoadedEvent::kType, 1003, 0, {}}}));
}

// Space pressed while a display loads asks for a pause; when the load
// fails, the operator reads that failure alone, not the pause's as well.
// Display settings waiting behind it still apply.
TEST_F(ProxyOnFake, AFailedLoadDropsTheCommandsWaitingForItsConnection)
{
    m_fake->setAsync(1);
    ASSERT_TRUE(m_proxy.LoadRecording(1000, "missing.rec", nullptr, nullptr));
    const uint32_t disconnect = m_fake->lastRequest();
    // The jog and the frame step need a picture from the connection, while the options belong to
    // the display. When the load fails, the first two are dropped without an event and the options
    // are still sent.
    ASSERT_TRUE(m_proxy.JogMotion(1000, 0, 0));
    ASSERT_TRUE(m_proxy.NextFrame(1000));
    const VideoProcessingOptions options{1, 0, 0, 0, 0, ""};
    ASSERT_TRUE(m_proxy.SetVideoProcessingOptions(1000, options));
    m_proxy.TakeAnswer(AnswerOf(1000, disconnect));
    m_proxy.TakeAnswer(AnswerOf(1000, m_fake->lastRequest(), 30));
    EXPECT_EQ(Drain(m_proxy, m_log), (std::vector<Seen>{Disconnected(1000), Failed(1000, 30, "LoadRecording")}));
    std::vector<std::string> names;
    for (const FakeRcvCall& call : m_fake->calls())
        names.push_back(call.name);
    EXPECT_EQ(names, (std::vector<std::string>{"DisconnectDisplay", "LoadRecording", "SetVideoProcessingOptions"}));
    EXPECT_EQ(m_proxy.QueuedCount(), 0u);
    // What is asked for afterwards goes to the engine again.
    ASSERT_TRUE(m_proxy.JogMotion(1000, 0, 0));
    EXPECT_EQ(m_fake->calls().back().name, "JogMotion");
}

// ---------------------------------------------------------------- failures

struct ErrorRow
{
    int32_t code;
    const char* text;
};

// The library's result texts as the operator reads them.
const ErrorRow kErrorRows[] = {
    {0, "Success"},
    {1, "Operation failed"},
    {9, "Low-level error"},
    {2, "Object is not registered"},
    {3, "Operation timeout"},
    {4, "Sending data failed"},
    {5, "Transaction was canceled"},
    {6, "Incorrect response"},
    {7, "Not implemented"},
    {8, "Cannot execute now"},
    {10, "Lock conflict"},
    {11, "Incorrect parameter"},
    {12, "Device is unknown"},
    {15, "Unsupported operation"},
    {16, "External device error"},
    {28, "Unclassified error"},
    {17, "Unknown error"},
    {18, "Capacity exceeded"},
    {19, "Device locked by the system"},
    {20, "Access is denied"},
    {21, "Bandwidth allocation error"},
    {22, "Command execution failed"},
    {23, "Connector is unknown"},
    {24, "No image media"},
    {25, "Not enough disc space"},
    {27, "Server is not ready"},
    {31, "Wrong connector type"},
    {32, "Wrong device type"},
    {13, "Preset locked in sequence"},
    {14, "Unknown preset shot"},
    {26, "Sequence is in use"},
    {29, "Unknown audio message"},
    {30, "Unknown recording"},
    {33, "Unknown transaction number"},
    {35, "Unknown sequence name"},
    {36, "Wrong connection type"},
    // Codes outside the table.
    {34, "Unknown error"},
    {37, "Unknown error"},
    {99, "Unknown error"},
    {-1, "Unknown error"},
    {static_cast<int32_t>(0x80070005), "Unknown error"},
};

// Compares the first 36 rows with the library's table, so their order matters; the rows behind
// them are for codes the table lacks. Code 17 is in the table with the text Unknown error, the
// same one unlisted codes get, so the text alone would not show whether it is listed.
TEST(ErrorTexts, TheTableHoldsThirtySixCodesInSearchOrder)
{
    ASSERT_EQ(kReceiverErrorCount, 36);
    for (int i = 0; i < kReceiverErrorCount; ++i)
        EXPECT_EQ(ReceiverErrorCodeAt(i), kErrorRows[i].code) << i;
}

TEST_F(ProxyOnFake, AFailingCommandPostsItsCodeUnderItsName)
{
    // The codes outside the table run too: the event must carry the number as the library returned
    // it, negative ones included, even where the text is just Unknown error.
    for (const ErrorRow& row : kErrorRows)
    {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(GetReceiverErrorText(row.code), row.text);
        // Holds until it is set again, so both results are renewed for each row.
        m_fake->setResult("ImageMotion", row.code);
        m_fake->setResult("JogMotion", row.code);
        ASSERT_TRUE(m_proxy.Play(1003, 0));
        ASSERT_TRUE(m_proxy.JogMotion(1004, 0, 0));
        const std::vector<Seen> seen = Drain(m_proxy, m_log);
        // Code 0 is success, and neither command reports success.
        if (row.code == 0)
            EXPECT_TRUE(seen.empty());
        else
            EXPECT_EQ(seen, (std::vector<Seen>{Failed(1003, row.code, "Play"), Failed(1004, row.code, "Pause")}));
    }
}

// ---------------------------------------------------------------- refusals

struct RefusalRow
{
    const char* label;
    std::function<bool(CPemoReceiverProxy&)> queue;
    // The name the failure event must carry. The label differs from it in one row, where JogMotion
    // reports as Pause.
    const char* name;
    int32_t display;
};

// Loads and ConnectDisplay queue a disconnect in front of themselves, yet a refusal is reported
// once, under the name of the command that was asked for. DisconnectDisplay appears as a name just
// where it was the request itself.
std::vector<RefusalRow> RefusalRows()
{
    return {
        {"LoadRecording", [](auto& p) { return p.LoadRecording(1003, "a.rec", nullptr, nullptr); }, "LoadRecording",
         1003},
        {"LoadRecordingSet",
         [](auto& p)
         {
             RecordingSetDescriptor set{};
             set.path = "s.dat";
             return p.LoadRecordingSet(1001, set);
         },
         "LoadRecordingSet", 1001},
        {"ConnectDisplay", [](auto& p) { return p.ConnectDisplay(1002, ConnectDescriptor{}); }, "ConnectDisplay",
         1002},
        {"DisconnectDisplay", [](auto& p) { return p.DisconnectDisplay(1004); }, "DisconnectDisplay", 1004},
        {"Play", [](auto& p) { return p.Play(1000, 0); }, "Play", 1000},
        {"Stop", [](auto& p) { return p.Stop(1000, 0); }, "Stop", 1000},
        {"SlowForward", [](auto& p) { return p.SlowForward(1000, 0); }, "SlowForward", 1000},
        {"SeekTime", [](auto& p) { return p.SeekTime(1000, kBegin); }, "SeekTime", 1000},
        {"JogMotion", [](auto& p) { return p.JogMotion(1005, 0, 50); }, "Pause", 1005},
        {"NextFrame", [](auto& p) { return p.NextFrame(1000); }, "NextFrame", 1000},
        {"PreviousFrame", [](auto& p) { return p.PreviousFrame(1000); }, "PreviousFrame", 1000},
        {"SetVideoProcessingOptions",
         [](auto& p) { return p.SetVideoProcessingOptions(1000, VideoProcessingOptions{}); },
         "SetVideoProcessingOptions", 1000},
    };
}

TEST(Refusal, CommandsWithoutAnEngineAreRefusedAtOnceWithAMessage)
{
    EventLog log;
    CPemoReceiverProxy proxy;
    // No library there: the proxy has no worker, yet still knows its window.
    ASSERT_EQ(proxy.Initialize(&log, "/nonexistent/libPemoReceiver.so"), kPemoInitNoLibrary);
    for (const RefusalRow& row : RefusalRows())
    {
        SCOPED_TRACE(row.label);
        EXPECT_FALSE(row.queue(proxy));
        EXPECT_EQ(proxy.QueuedCount(), 0u);
        QCoreApplication::processEvents();
        // One message for each refused request and no Disconnected event, since no part of a pair
        // has run.
        EXPECT_EQ(log.Take(), (std::vector<Seen>{Failed(row.display, kRxResultNoEngine, row.name)}));
    }
    // The operator reads the same text as for the library's code 8.
    EXPECT_STREQ(GetReceiverErrorText(kRxResultNoEngine), "Cannot execute now");
}

TEST_F(ProxyOnFake, TheLaneIsBoundedAndAPairIsQueuedWholeOrNotAtAll)
{
    m_fake->setAsync(1);
    // Sent at once and left unanswered, it keeps the lane waiting while the frames pile up. Being
    // out already, it takes no place in the count.
    ASSERT_TRUE(m_proxy.DisconnectDisplay(1001));
    const uint32_t disconnect = m_fake->lastRequest();
    // Makes the frames fail when they run, as a successful frame posts nothing and could not be
    // counted.
    m_fake->setResult("ImageFrame", 3);
    // Runs one time fewer than the limit: with a limit of 4 it would queue 3.
    for (size_t i = 0; i + 1 < CPemoReceiverProxy::kMaxQueuedCommands; ++i)
        ASSERT_TRUE(m_proxy.NextFrame(1001));
    // One place left: a pair does not fit, a single command does.
    std::vector<std::unique_ptr<CRxCmdBase>> pair;
    pair.push_back(std::make_unique<CRxNextFrame>(&m_proxy, 1001));
    pair.push_back(std::make_unique<CRxPreviousFrame>(&m_proxy, 1001));
    EXPECT_FALSE(m_proxy.Queue(std::move(pair)));
    EXPECT_TRUE(m_proxy.NextFrame(1001));
    EXPECT_EQ(m_proxy.QueuedCount(), CPemoReceiverProxy::kMaxQueuedCommands);
    EXPECT_FALSE(m_proxy.PreviousFrame(1001));
    QCoreApplication::processEvents();
    // The first message stands for the refused pair, which is reported once under its last
    // command, the second for the single one. Both were posted at the refusal, so no drain is
    // needed.
    EXPECT_EQ(m_log.Take(), (std::vector<Seen>{Failed(1001, kRxResultQueueFull, "PreviousFrame"),
                                               Failed(1001, kRxResultQueueFull, "PreviousFrame")}));
    m_proxy.TakeAnswer(AnswerOf(1001, disconnect));
    // The disconnect and one entry for each frame in the full lane. The refused commands add
    // nothing, neither to the events nor to the calls.
    const size_t expected = 1 + CPemoReceiverProxy::kMaxQueuedCommands;
    std::vector<Seen> seen = Drain(m_proxy, m_log);
    ASSERT_EQ(seen.size(), expected);
    EXPECT_EQ(seen[0], Disconnected(1001));
    // A failing frame does not drop those behind it, unlike a failing load.
    for (size_t i = 1; i < expected; ++i)
        EXPECT_EQ(seen[i], Failed(1001, 3, "NextFrame"));
    const std::vector<FakeRcvCall> calls = m_fake->calls();
    ASSERT_EQ(calls.size(), expected);
    for (size_t i = 1; i < expected; ++i)
        EXPECT_EQ(calls[i].name, "ImageFrame");
}

TEST_F(ProxyOnFake, TerminateLeavesWaitingCommandsUnrunAndDeletesTheReceiverLast)
{
    m_fake->setAsync(1);
    ASSERT_TRUE(m_proxy.LoadRecording(1000, "a.rec", nullptr, nullptr));
    ASSERT_TRUE(m_proxy.Play(1000, 0));
    // The load and the play; the disconnect has gone out and is not counted.
    EXPECT_EQ(m_proxy.QueuedCount(), 2u);
    m_proxy.Terminate();
    ExpectCalls(m_fake->calls(), {{"DisconnectDisplay", {kHandle, 1000}, ""}, {"DeleteReceiver", {kHandle}, ""}});
    EXPECT_EQ(m_fake->liveReceivers(), 0);
    EXPECT_EQ(m_proxy.QueuedCount(), 0u);
    EXPECT_EQ(m_proxy.GetReceiver(), nullptr);
    // After Terminate nothing is queued and nothing reaches the window.
    QCoreApplication::processEvents();
    // Discards whatever was posted before this point, so the count below covers the late Play
    // alone.
    m_log.Take();
    // After Terminate the refusal is silent. A proxy whose start failed does post one, because it
    // still has its window.
    EXPECT_FALSE(m_proxy.Play(1000, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_log.Count(), 0u);
    m_proxy.Terminate();
    // Still two calls: the second Terminate did not delete the receiver again.
    EXPECT_EQ(m_fake->calls().size(), 2u);
}

TEST_F(ProxyOnFake, TheEnginesLogLinesWithoutAnApplicationLogAreDropped)
{
    // Installed hub or not, the callback must not call back into the engine
    // nor fail: without a hub it does nothing.
    m_fake->emitLog(0, 3, "LOG0003", "RCV1000 a line");
    EXPECT_TRUE(m_fake->calls().empty());
}
} // namespace
