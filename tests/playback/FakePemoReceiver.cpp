// The stand-in receiver library (see FakePemoReceiver.h). FAKE_VARIANT picks
// what it gets wrong: 1 nothing, 2 it lacks PemoRcvSetZoom and
// PemoRcvAsyncDelDisplay, 3 it reports interface version 69, 4 it creates no
// receiver.
#include "tests/playback/FakePemoReceiver.h"

#include "receiver/include/PemoReceiver.h"

#include <condition_variable>
#include <map>
#include <mutex>

#ifndef FAKE_VARIANT
// A build that does not define FAKE_VARIANT gets the complete library. The value is read in two
// ways: the preprocessor leaves functions out for 2, while ordinary code changes an answer for 3
// and 4.
#define FAKE_VARIANT 1
#endif

namespace
{
// One lock for all the state below. The test and the caller of an entry point can be on different
// threads, and have to be while a call is held: its caller sleeps in Record until another thread
// releases it.
std::mutex g_lock;
// Signals both ways: Record announces that a call is waiting, FakeRcvRelease lets it go on. Each
// wait checks its own flag, so a wakeup meant for the other side does no harm.
std::condition_variable g_changed;
std::vector<FakeRcvCall> g_calls;          // guarded by g_lock
std::map<std::string, int32_t> g_results;  // guarded by g_lock
std::string g_holdName;                    // guarded by g_lock
bool g_holding = false;                    // guarded by g_lock: a held call waits
bool g_released = false;                   // guarded by g_lock
// Goes up in PemoRcvCreateReceiver and down in PemoRcvDeleteReceiver. FakeRcvReset leaves it
// alone, so a receiver that lives across a reset stays counted.
int g_live = 0;                            // guarded by g_lock
PemoLogCallback g_logCb = nullptr;         // guarded by g_lock
bool g_async = false;                      // guarded by g_lock: the XAsync entry points answer
uint32_t g_lastRequest = 0;                // guarded by g_lock
// Every created receiver gets this same handle. It must not be 0, which is the answer for "no
// receiver" in variant 4. The entry points record the handle they are given but do not check it.
constexpr PemoRcvHandle kHandle = 0x5eed;

// The common body of the recorded entry points: stores the call, waits if it is the one to hold,
// then answers the result set for its name, or 0 if none was set. Storing comes before the wait,
// so a test back from FakeRcvWaitHeld already finds the held call in the list.
int32_t Record(FakeRcvCall call)
{
    std::unique_lock lock(g_lock);
    // Copied first, because the call is moved into the list on the next line and the name is still
    // needed for the hold and the result.
    const std::string name = call.name;
    g_calls.push_back(std::move(call));
    if (!g_holdName.empty() && g_holdName == name)
    {
        // Cleared before waiting, so one FakeRcvHold stops one call: with "LoadRecording" held, a
        // second LoadRecording from another thread passes straight through.
        g_holdName.clear();
        g_holding = true;
        // Drops a release left from an earlier hold, or one sent before this call arrived; with
        // the flag still true the wait below would end at once. A release therefore counts only
        // once the call is waiting, which FakeRcvWaitHeld tells the test.
        g_released = false;
        g_changed.notify_all();
        // The wait gives up g_lock while it sleeps, so the test can still copy calls, set results
        // and release. It owns the lock again for the lookup below.
        g_changed.wait(lock, [] { return g_released; });
        g_holding = false;
    }
    // Looked up after the wait, so the test can choose the answer while the call is held. The
    // entry is not used up: it answers later calls of that name too, until it is replaced or
    // reset.
    auto it = g_results.find(name);
    return it != g_results.end() ? it->second : 0;
}

// Turns an optional time into a number for the list. A pointer to time 0 is recorded as 0 and so
// stays distinct from a null pointer, recorded as -1.
int64_t TimeOrNull(const PemoRcvTime* t)
{
    return t != nullptr ? *t : -1;
}
} // namespace

// C linkage keeps the names unmangled, so dlsym finds them by their plain text; default visibility
// exports them even from a build that hides its symbols.
#define FAKE_API extern "C" __attribute__((visibility("default")))

// Does not wake a call that is already waiting, so release that one first. The log callback and
// the last request id also outlive a reset.
FAKE_API void FakeRcvReset()
{
    std::scoped_lock lock(g_lock);
    g_calls.clear();
    g_results.clear();
    g_holdName.clear();
    g_async = false;
}

FAKE_API void FakeRcvSetAsync(int on)
{
    std::scoped_lock lock(g_lock);
    g_async = on != 0;
}

// Stays at 0 until a request has succeeded. A request that fails takes no id and leaves this value
// as it was.
FAKE_API uint32_t FakeRcvLastRequest()
{
    std::scoped_lock lock(g_lock);
    return g_lastRequest;
}

// The name is the recorded one, such as "LoadRecording". The XAsync entry points record under such
// names too, so one setting answers both forms of a call.
FAKE_API void FakeRcvSetResult(const char* name, int32_t result)
{
    std::scoped_lock lock(g_lock);
    g_results[name] = result;
}

// Copies out rather than returning the list: a C entry point returns no
// C++ type.
FAKE_API void FakeRcvCopyCalls(std::vector<FakeRcvCall>* out)
{
    std::scoped_lock lock(g_lock);
    *out = g_calls;
}

// There is one slot: a second name set before the first is reached replaces it, and an empty name
// holds nothing.
FAKE_API void FakeRcvHold(const char* name)
{
    std::scoped_lock lock(g_lock);
    g_holdName = name;
}

// Has no time limit. The hold must be set and the call must come from another thread, or this
// never returns. It returns at once if a call is already waiting.
FAKE_API void FakeRcvWaitHeld()
{
    std::unique_lock lock(g_lock);
    g_changed.wait(lock, [] { return g_holding; });
}

FAKE_API void FakeRcvRelease()
{
    std::scoped_lock lock(g_lock);
    // Set under the lock with which the waiting call checks it, so the wakeup cannot fall between
    // that check and its sleep.
    g_released = true;
    g_changed.notify_all();
}

FAKE_API int FakeRcvLiveReceivers()
{
    std::scoped_lock lock(g_lock);
    return g_live;
}

// Plays the library's part in logging: hands the line to the callback given at the latest
// creation. Without a receiver, before the first creation or after a deletion, nothing happens.
FAKE_API void FakeRcvEmitLog(uint32_t kind, uint32_t level, const char* tag, const char* text)
{
    PemoLogCallback cb;
    {
        std::scoped_lock lock(g_lock);
        // Copied under the lock but called after it is let go. A callback that came back into a
        // recorded entry point would otherwise block on g_lock, which is not recursive.
        cb = g_logCb;
    }
    if (cb != nullptr)
        cb(kind, level, tag, text);
}

// The entry points the proxy and its commands call, recorded.

int32_t PemoRcvGetVersion(void)
{
    return FAKE_VARIANT == 3 ? 69 : PEMO_RCV_INTERFACE_VERSION;
}

// Records the sum of the 32 bytes in place of the key: 32 bytes of value 2 are recorded as 64. The
// sum shows which values arrived, not their order. The pointer must give 32 readable bytes.
int32_t PemoRcvSetGlobalKey(const uint8_t* key32)
{
    int64_t sum = 0;
    for (int i = 0; i < 32; ++i)
        sum += key32[i];
    return Record({"SetGlobalKey", {sum}, {}});
}

// Reads the first two words of the record, so it needs at least that many. The call is recorded
// before variant 4 refuses it, so the attempt shows in the list. A result set for "CreateReceiver"
// is ignored.
PemoRcvHandle PemoRcvCreateReceiver(const uint32_t* record, uint32_t version, PemoLogCallback logCb)
{
    Record({"CreateReceiver", {record[0], record[1], version}, {}});
    if (FAKE_VARIANT == 4)
        return 0;
    // Taken only now, because Record locks g_lock itself and a std::mutex must not be locked twice
    // by one thread.
    std::scoped_lock lock(g_lock);
    ++g_live;
    g_logCb = logCb;
    return kHandle;
}

// Recorded first, so while a deletion is held the receiver still counts as live and can still log.
// The answer is 0 whatever result was set for the name.
int32_t PemoRcvDeleteReceiver(PemoRcvHandle h)
{
    Record({"DeleteReceiver", {static_cast<int64_t>(h)}, {}});
    std::scoped_lock lock(g_lock);
    --g_live;
    g_logCb = nullptr;
    return 0;
}

int32_t PemoRcvGetIdentifyingMessage(void)
{
    return 0xC123;
}

namespace
{
// Lets go of the lock before returning, since the callers go on to Record, which takes it again.
bool AsyncOn()
{
    std::scoped_lock lock(g_lock);
    return g_async;
}

// A request recorded as its synchronous call; a request id when that call
// would have succeeded. The test answers it through the proxy.
int32_t Requested(uint32_t* request, int32_t recorded)
{
    // A set failure goes back unchanged, without an id and with *request untouched.
    if (recorded != 0)
        return recorded;
    // Record ran as an argument of this function, so a hold on the call is over before the id is
    // given. The counter rises before it is written, which makes the first id 1.
    std::scoped_lock lock(g_lock);
    *request = ++g_lastRequest;
    return 0;
}
} // namespace

// The asynchronous extensions: "not implemented" (7) unless the test turned
// them on, so the proxy runs the synchronous calls by default.
FAKE_API int32_t PemoRcvXAsyncDisconnectDisplay(PemoRcvHandle h, int32_t id, uint32_t* request)
{
    // Left before Record, here and in the other XAsync functions, so that a refused request leaves
    // no entry and the synchronous call that follows is listed once.
    if (!AsyncOn())
        return 7;
    return Requested(request, Record({"DisconnectDisplay", {static_cast<int64_t>(h), id}, {}}));
}

FAKE_API int32_t PemoRcvXAsyncLoadRecording(PemoRcvHandle h, int32_t id, const char* file, const PemoRcvTime* begin,
                                            const PemoRcvTime* end, uint32_t* request)
{
    if (!AsyncOn())
        return 7;
    // The same name and numbers as PemoRcvLoadRecording, so a test expects one entry whichever way
    // the command went. A null begin and an end of 500 give handle, id, -1, 500. The file becomes
    // a std::string and must not be null.
    return Requested(request, Record({"LoadRecording",
                                      {static_cast<int64_t>(h), id, TimeOrNull(begin), TimeOrNull(end)}, file}));
}

FAKE_API int32_t PemoRcvXAsyncLoadRecordingAt(PemoRcvHandle h, int32_t id, const char* file,
                                              const PemoRcvTime* begin, const PemoRcvTime* end, PemoRcvTime first,
                                              uint32_t* request)
{
    if (!AsyncOn())
        return 7;
    // Has a name of its own, so a hold or a result for "LoadRecording" does not touch it. The
    // start time comes last, after the numbers that LoadRecording has.
    return Requested(request, Record({"LoadRecordingAt",
                                      {static_cast<int64_t>(h), id, TimeOrNull(begin), TimeOrNull(end), first},
                                      file}));
}

FAKE_API int32_t PemoRcvXAsyncLoadRecordingSet(PemoRcvHandle h, int32_t id, const RecordingSetDescriptor* set,
                                               uint32_t* request)
{
    if (!AsyncOn())
        return 7;
    // The 0 in third place stands where PemoRcvLoadRecordingSet records its reserved argument, so
    // both forms give nine numbers in the same positions. A null path is recorded as text, because
    // a std::string cannot be built from a null pointer.
    return Requested(request, Record({"LoadRecordingSet",
                                      {static_cast<int64_t>(h), id, 0, set->kind, set->zero[0], set->zero[1],
                                       set->zero[2], set->begin, set->end},
                                      set->path != nullptr ? set->path : "(null)"}));
}

FAKE_API int32_t PemoRcvXAsyncLoadRecordingSetAt(PemoRcvHandle h, int32_t id, const RecordingSetDescriptor* set,
                                                 PemoRcvTime first, uint32_t* request)
{
    if (!AsyncOn())
        return 7;
    return Requested(request, Record({"LoadRecordingSetAt",
                                      {static_cast<int64_t>(h), id, 0, set->kind, set->zero[0], set->zero[1],
                                       set->zero[2], set->begin, set->end, first},
                                      set->path != nullptr ? set->path : "(null)"}));
}

FAKE_API int32_t PemoRcvXAsyncRecordingInfo(PemoRcvHandle h, int32_t id, const char* file, const PemoRcvTime* begin,
                                            const PemoRcvTime* end, uint32_t* request)
{
    if (!AsyncOn())
        return 7;
    // The synchronous PemoRcvGetRecordingInfo is one of the stubs below: it answers 7 and records
    // nothing, so an entry of this name comes from here.
    return Requested(request, Record({"GetRecordingInfo",
                                      {static_cast<int64_t>(h), id, TimeOrNull(begin), TimeOrNull(end)}, file}));
}

int32_t PemoRcvDisconnectDisplay(PemoRcvHandle h, int32_t id)
{
    return Record({"DisconnectDisplay", {static_cast<int64_t>(h), id}, {}});
}

int32_t PemoRcvConnectDisplay(PemoRcvHandle h, int32_t id, const void* descriptor, uint32_t flags)
{
    const auto* bytes = static_cast<const uint8_t*>(descriptor);
    // Keeps two samples of the descriptor, its first byte and byte 731, so the caller must pass at
    // least 732 bytes.
    return Record({"ConnectDisplay", {static_cast<int64_t>(h), id, bytes[0], bytes[731], flags}, {}});
}

int32_t PemoRcvLoadRecording(PemoRcvHandle h, int32_t id, const char* file, const PemoRcvTime* begin,
                             const PemoRcvTime* end)
{
    return Record({"LoadRecording", {static_cast<int64_t>(h), id, TimeOrNull(begin), TimeOrNull(end)}, file});
}

int32_t PemoRcvLoadRecordingSet(PemoRcvHandle h, int32_t id, uint32_t reserved, const RecordingSetDescriptor* set)
{
    return Record({"LoadRecordingSet",
                   {static_cast<int64_t>(h), id, reserved, set->kind, set->zero[0], set->zero[1], set->zero[2],
                    set->begin, set->end},
                   set->path != nullptr ? set->path : "(null)"});
}

int32_t PemoRcvImageMotion(PemoRcvHandle h, int32_t id, int32_t mode, PemoRcvTime t)
{
    return Record({"ImageMotion", {static_cast<int64_t>(h), id, mode, t}, {}});
}

int32_t PemoRcvJogMotion(PemoRcvHandle h, int32_t id, int32_t speed, PemoRcvTime t)
{
    return Record({"JogMotion", {static_cast<int64_t>(h), id, speed, t}, {}});
}

int32_t PemoRcvImageFrame(PemoRcvHandle h, int32_t id, int32_t direction)
{
    return Record({"ImageFrame", {static_cast<int64_t>(h), id, direction}, {}});
}

int32_t PemoRcvImageAbsolute(PemoRcvHandle h, int32_t id, PemoRcvTime t)
{
    return Record({"ImageAbsolute", {static_cast<int64_t>(h), id, t}, {}});
}

int32_t PemoRcvSetVideoProcessingOptions(PemoRcvHandle h, int32_t id, const VideoProcessingOptions* o)
{
    return Record({"SetVideoProcessingOptions",
                   {static_cast<int64_t>(h), id, o->enabled, o->mode, o->image_samples, o->brightness_gain,
                    o->noise_reduction},
                   o->dewarp_text != nullptr ? o->dewarp_text : "(null)"});
}

#if FAKE_VARIANT != 2
int32_t PemoRcvSetZoom(PemoRcvHandle h, int32_t id, double zoom, int32_t offX, int32_t offY)
{
    // The list holds whole numbers, so the zoom is kept in thousandths and the cast cuts off the
    // rest: 1.5 is recorded as 1500, 0.0004 as 0.
    return Record({"SetZoom", {static_cast<int64_t>(h), id, static_cast<int64_t>(zoom * 1000), offX, offY}, {}});
}

// Answers like the stubs below but is written out here, inside the condition, so that variant 2
// leaves it out as well.
int32_t PemoRcvAsyncDelDisplay(PemoRcvHandle, int32_t)
{
    return 7;
}
#endif

// The rest exist and answer "not implemented".
#define STUB(name, ...)                                                                                     \
    int32_t PemoRcv##name(__VA_ARGS__)                                                                      \
    {                                                                                                       \
        return 7;                                                                                           \
    }
// The stubs do not go through Record: they leave no entry, and a hold or a result set for a name
// such as "AddDisplay" has no effect. The parameters are bare types because the shared body uses
// none of them.
STUB(GetStatus, PemoRcvHandle, int32_t, ReceiverStatus*)
STUB(SetOverlayText, PemoRcvHandle, int32_t, uint32_t, const char*, uint32_t)
STUB(AddDisplay, PemoRcvHandle, int32_t, const void*)
STUB(DelDisplay, PemoRcvHandle, int32_t)
STUB(RegisterFeedback, PemoRcvHandle, int32_t, const void*)
STUB(RegisterFeedbackEx, PemoRcvHandle, int32_t, const uint32_t*)
STUB(UnregisterFeedback, PemoRcvHandle, int32_t, const void*)
STUB(UnregisterFeedbackEx, PemoRcvHandle, int32_t, const uint32_t*)
STUB(GetCurrentXMLPort, PemoRcvHandle)
STUB(SetCLIPort, PemoRcvHandle, uint32_t)
STUB(PrepareConnect, PemoRcvHandle, int32_t, const void*)
STUB(FinalizeConnect, PemoRcvHandle, int32_t, const void*, uint32_t)
STUB(SetXMLPort, PemoRcvHandle, uint32_t)
STUB(GetOptFlags, PemoRcvHandle, int32_t, uint32_t*, uint32_t*)
STUB(SetOptFlags, PemoRcvHandle, int32_t, uint32_t)
STUB(GetSnapshot, PemoRcvHandle, int32_t, int32_t, void*, int32_t)
STUB(SetPostProcessFunc, PemoRcvHandle, int32_t, PemoMotionCallback, void*)
STUB(SetOvlDrawCallback, PemoRcvHandle, int32_t, PemoOverlayCallback, void*)
STUB(FindConnectedDisplay, PemoRcvHandle, const char*)
STUB(QueryIOInterface, PemoRcvHandle, int32_t, void**)
STUB(DisplayIO, PemoRcvHandle, int32_t, uint32_t, void*, uint32_t)
STUB(ExtractFile, PemoRcvHandle, const char*, const char*, PemoRcvTime, PemoRcvTime, const char*, void*, void*)
STUB(SetRecMaterialPassword, PemoRcvHandle, const char*, const char*)
STUB(GetRecMaterialPassword, PemoRcvHandle, const char*, char*, uint32_t)
STUB(HasRecMaterialPassword, PemoRcvHandle, const char*)
STUB(GetRecordingInfo, PemoRcvHandle, const char*, ReceiverRecordingInfo*, const PemoRcvTime*, const PemoRcvTime*, uint32_t)
STUB(SetAudioSink, PemoRcvHandle, PemoAudioCallback)
STUB(GetAudioSink, PemoRcvHandle, void**)
STUB(SetAudioStreamId, PemoRcvHandle, int32_t, int32_t)
STUB(SetPlaybackNotify, PemoRcvHandle, int32_t, PemoNotifyCallback, void*)
STUB(SetUnicastData, PemoRcvHandle, int32_t, const void*, uint32_t)
STUB(EnableMcastSourceFilter, uint32_t)
STUB(SetOverlayFormat, PemoRcvHandle, int32_t, uint32_t, const struct OverlaySettings*)
STUB(ExtractFileEx, PemoRcvHandle, const FragmentJob*, PemoProgressCallback, void*)
STUB(SetDisplayConfig, PemoRcvHandle, int32_t, const void*)
STUB(SetOverlayPictogram, PemoRcvHandle, int32_t, uint32_t, const void*)
STUB(SetOverlayBitmap, PemoRcvHandle, int32_t, const void*, int32_t, int32_t)
STUB(SetSourcePublic, PemoRcvHandle, int32_t, uint32_t)
STUB(AsyncConnectDisplay, PemoRcvHandle, int32_t, const void*, uint32_t)
STUB(AsyncDisconnectDisplay, PemoRcvHandle, int32_t)
STUB(AsyncAddDisplay, PemoRcvHandle, int32_t, const void*)
STUB(AsyncLoadRecording, PemoRcvHandle, int32_t, const char*, const PemoRcvTime*, const PemoRcvTime*)
STUB(AsyncImageMotion, PemoRcvHandle, int32_t, int32_t, PemoRcvTime)
STUB(AsyncSetOverlayText, PemoRcvHandle, int32_t, uint32_t, const char*, uint32_t)
STUB(AsyncSetOverlayFormat, PemoRcvHandle, int32_t, uint32_t, const struct OverlaySettings*)
STUB(AsyncGetOptFlags, PemoRcvHandle, int32_t, uint32_t*, uint32_t*)
STUB(AsyncSetOptFlags, PemoRcvHandle, int32_t, uint32_t)
STUB(SetDisplayResolution, PemoRcvHandle, int32_t, uint32_t)
STUB(LogDiagnostics, PemoRcvHandle, int32_t, uint32_t)
STUB(SetImagePresenter, PemoRcvHandle, int32_t, const void*)
STUB(AddDisplayEx, PemoRcvHandle, int32_t, const void*, uint32_t)
STUB(SetDisplayPosition, PemoRcvHandle, int32_t, const void*)
STUB(SetVideoSyncDataCallback, PemoRcvHandle, int32_t, void*, void*)
STUB(SetActiveControlMode, PemoRcvHandle, uint32_t)
