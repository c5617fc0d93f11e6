// A stand-in for the video-server device library, built for the tests
// only. It keeps everything it is given (calls, configuration records,
// frames, OSD records) for the test to read through its FakeOrv_ entry
// points, and plays a device that takes a set number of frames at each
// status read. Variants (FAKE_VARIANT): 1 every entry point; 2 without
// ORV_SpeedPlaybackEx (an older library); 3 without ORV_Initialise; 4
// without ORV_PutPlaybackVideoFrame.
#include "export/Orvane2kLib.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Plays a playback device in memory and keeps a record of how it was used. The ORV_ functions are
// the device's side: they log calls, copy frames and records, and keep a queue count that rises by
// one with each frame put and falls at status reads. The FakeOrv_ functions are the test's side,
// setting the behaviour and reading the record back. Both sides share one Device and take its lock
// on entry, so they may run on different threads. Names are exported with C linkage because dlsym
// looks them up unmangled.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
struct Device
{
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> config, second, osd;
    int osdCount = 0, osdClears = 0;
    int initResult = 0, channels = 1, takePerStatus = 1, putResult = 0;
    // Frames put but not yet taken, and the highest that number has been since FakeOrv_Reset.
    int64_t queued = 0, maxQueued = 0;
    // Frames taken since the last reset; both the status record and ORV_PutPlaybackVideoFrame
    // report it.
    uint32_t taken = 0;
    std::string call; // the text FakeOrv_Call hands out
};

// The one Device is built at first use, which the language makes happen once even when threads
// race, and it keeps its contents after ORV_Uninitialise, which only logs.
Device& D()
{
    static Device d;
    return d;
}

// The caller must already hold the lock. It is not taken here because std::mutex cannot be locked
// twice by the same thread.
void Log(const std::string& text)
{
    D().calls.push_back(text);
}

// Builds entries such as "InitPlayback(0)", the form a test has to compare with.
std::string WithChannel(const char* name, int channel) { return std::string(name) + "(" + std::to_string(channel) + ")"; }
} // namespace

// --- the device library's entry points ---------------------------------------

#if FAKE_VARIANT != 3
FAKE_EXPORT int ORV_Initialise(int* first, int* second, int* channelCount)
{
    std::scoped_lock l(D().lock);
    Log("Initialise");
    *first = 1;
    *second = 2;
    *channelCount = D().channels;
    // The three outputs are filled in even when the answer set by the test is a failure.
    return D().initResult;
}
#endif

FAKE_EXPORT int ORV_Uninitialise()
{
    std::scoped_lock l(D().lock);
    Log("Uninitialise");
    return 0;
}

// Leaves no entry in the call list, so the number of status reads does not affect a comparison of
// calls.
FAKE_EXPORT int ORV_GetStatus(int channel, void* status, void* second)
{
    std::scoped_lock l(D().lock);
    Device& d = D();
    // Never takes more than is queued: with 3 per status and 2 waiting it takes 2, leaving 0. With
    // 0 per status the queue stands still.
    const int64_t take = std::min<int64_t>(d.takePerStatus, d.queued);
    d.queued -= take;
    d.taken += uint32_t(take);
    // Both buffers must hold kOrvaneStatusBytes. They are cleared before the counter goes in, so
    // everything except the counter reads as zero.
    std::memset(status, 0, kOrvaneStatusBytes);
    std::memset(second, 0, kOrvaneStatusBytes);
    std::memcpy(static_cast<uint8_t*>(status) + kOrvaneStatusFrameCounterOffset, &d.taken, sizeof d.taken);
    (void)channel;
    return 0;
}

// Entry points that only log and answer 0. The entry is the full symbol name, such as
// "ORV_StartCapture", without a channel, unlike the playback entries. They are defined without
// parameters, which C linkage leaves out of the symbol, so a lookup by name finds them all the
// same.
#define FAKE_UNUSED(name)                                                                                          \
    FAKE_EXPORT int name()                                                                                         \
    {                                                                                                              \
        std::scoped_lock l(D().lock);                                                                              \
        Log(#name);                                                                                                \
        return 0;                                                                                                  \
    }
FAKE_UNUSED(ORV_ResetCapture)
FAKE_UNUSED(ORV_InitCapture)
FAKE_UNUSED(ORV_SetCaptureConfig)
FAKE_UNUSED(ORV_GetCaptureConfig)
FAKE_UNUSED(ORV_StartCapture)
FAKE_UNUSED(ORV_StopCapture)
FAKE_UNUSED(ORV_GetCaptureData)
FAKE_UNUSED(ORV_SetCaptureOSD)
FAKE_UNUSED(ORV_SpeedPlayback)
#if FAKE_VARIANT != 2
FAKE_UNUSED(ORV_SpeedPlaybackEx)
#endif
FAKE_UNUSED(ORV_PutPlaybackData)

FAKE_EXPORT int ORV_ResetPlayback(int channel)
{
    std::scoped_lock l(D().lock);
    Log(WithChannel("ResetPlayback", channel));
    // The frames already recorded and maxQueued stay, so a test can still read them after a
    // playback reset.
    D().queued = 0; // the device drops what it holds and counts afresh
    D().taken = 0;
    return 0;
}

FAKE_EXPORT int ORV_InitPlayback(int channel)
{
    std::scoped_lock l(D().lock);
    Log(WithChannel("InitPlayback", channel));
    return 0;
}

FAKE_EXPORT int ORV_SetPlaybackConfig(int channel, void* second, void* config)
{
    std::scoped_lock l(D().lock);
    Log(WithChannel("SetPlaybackConfig", channel));
    // Both records are copied, so the caller may reuse its buffers. A later call replaces them;
    // only the last configuration can be read back.
    D().second.assign(static_cast<uint8_t*>(second), static_cast<uint8_t*>(second) + kOrvaneConfigBytes);
    D().config.assign(static_cast<uint8_t*>(config), static_cast<uint8_t*>(config) + kOrvaneConfigBytes);
    return 0;
}

// Fills the record with a pattern that depends on position: byte 0 is 0xA0, byte 5 is 0xA5, and
// after 0xFF it wraps to 0. A byte the caller left alone can thus be recognised when the record
// comes back through ORV_SetPlaybackConfig.
FAKE_EXPORT int ORV_GetPlaybackConfig(int channel, void* config, void* reserved)
{
    std::scoped_lock l(D().lock);
    // A non-null third argument changes the entry to "GetPlaybackConfig(0)+reserved", so an exact
    // comparison notices it.
    Log(WithChannel("GetPlaybackConfig", channel) + (reserved == nullptr ? "" : "+reserved"));
    // The device's own values, which the export must keep where it sets none.
    for (size_t i = 0; i < kOrvaneConfigBytes; ++i)
        static_cast<uint8_t*>(config)[i] = uint8_t(0xA0 + i);
    return 0;
}

FAKE_EXPORT int ORV_StartPlayback(int channel)
{
    std::scoped_lock l(D().lock);
    Log(WithChannel("StartPlayback", channel));
    return 0;
}

FAKE_EXPORT int ORV_StopPlayback(int channel)
{
    std::scoped_lock l(D().lock);
    Log(WithChannel("StopPlayback", channel));
    return 0;
}

FAKE_EXPORT int ORV_SetPlaybackOSD(int channel, const void* record, int size, int reserved1, int reserved2)
{
    std::scoped_lock l(D().lock);
    Device& d = D();
    (void)channel;
    // A null record or a size of 0 means clear. It also empties the stored record, so reading the
    // last OSD afterwards gives no bytes.
    if (record == nullptr || size == 0)
    {
        ++d.osdClears;
        d.osd.clear();
    }
    else
    {
        ++d.osdCount;
        d.osd.assign(static_cast<const uint8_t*>(record), static_cast<const uint8_t*>(record) + size);
    }
    // OSD calls are counted, not logged; an entry appears only when a reserved argument is not
    // zero.
    if (reserved1 != 0 || reserved2 != 0)
        Log("SetPlaybackOSD:reserved");
    return 0;
}

#if FAKE_VARIANT != 4
FAKE_EXPORT int ORV_PutPlaybackVideoFrame(int channel, const void* frame, int length, int* counter, int r1, int r2,
                                          int r3)
{
    std::scoped_lock l(D().lock);
    Device& d = D();
    Log(WithChannel("PutPlaybackVideoFrame", channel));
    // This entry comes on top of the normal one, so a test can look for it by name.
    if (r1 != 0 || r2 != 0 || r3 != 0)
        Log("PutPlaybackVideoFrame:reserved");
    if (d.putResult != 0)
        return d.putResult;
    d.frames.emplace_back(static_cast<const uint8_t*>(frame), static_cast<const uint8_t*>(frame) + length);
    ++d.queued;
    // Measured after the new frame is counted: three puts without a status read give a peak of 3.
    d.maxQueued = std::max(d.maxQueued, d.queued);
    *counter = int(d.taken);
    return 0;
}
#endif

// --- what the tests read and set -------------------------------------------

FAKE_EXPORT void FakeOrv_Reset(int initResult, int channels, int takePerStatus)
{
    std::scoped_lock l(D().lock);
    Device& d = D();
    d.calls.clear();
    d.frames.clear();
    d.config.clear();
    d.second.clear();
    d.osd.clear();
    d.osdCount = d.osdClears = 0;
    d.initResult = initResult;
    d.channels = channels;
    d.takePerStatus = takePerStatus;
    d.putResult = 0;
    d.queued = d.maxQueued = 0;
    d.taken = 0;
}

// Changes the pace alone and keeps the recording and the queue, so a test can stall the device
// with 0 and later let it drain.
FAKE_EXPORT void FakeOrv_SetTakePerStatus(int frames)
{
    std::scoped_lock l(D().lock);
    D().takePerStatus = frames;
}

FAKE_EXPORT int FakeOrv_CallCount()
{
    std::scoped_lock l(D().lock);
    return int(D().calls.size());
}

// The call's text, valid until the next FakeOrv_ call.
FAKE_EXPORT const char* FakeOrv_Call(int index)
{
    std::scoped_lock l(D().lock);
    Device& d = D();
    // The text is copied into the Device because the returned pointer is used after the lock is
    // released, when a new log entry could move the strings in the list. An index out of range
    // gives an empty text.
    d.call = index >= 0 && size_t(index) < d.calls.size() ? d.calls[size_t(index)] : "";
    return d.call.c_str();
}

FAKE_EXPORT int FakeOrv_FrameCount()
{
    std::scoped_lock l(D().lock);
    return int(D().frames.size());
}

// Copies frame `index` into `out` (up to `capacity` bytes); its length.
FAKE_EXPORT int FakeOrv_Frame(int index, uint8_t* out, int capacity)
{
    std::scoped_lock l(D().lock);
    Device& d = D();
    // -1 keeps a missing frame apart from a recorded frame of length 0.
    if (index < 0 || size_t(index) >= d.frames.size())
        return -1;
    const std::vector<uint8_t>& f = d.frames[size_t(index)];
    // With capacity 0 nothing is copied and `out` may be null. The full length is returned even
    // when fewer bytes were copied, so a caller can size its buffer first.
    if (capacity > 0)
        std::memcpy(out, f.data(), std::min<size_t>(f.size(), size_t(capacity)));
    return int(f.size());
}

FAKE_EXPORT int FakeOrv_MaxQueued()
{
    std::scoped_lock l(D().lock);
    return int(D().maxQueued);
}

// which: 0 the configuration record, 1 the second record, 2 the last OSD
// record. Copies up to `capacity` bytes; the record's length.
FAKE_EXPORT int FakeOrv_Record(int which, uint8_t* out, int capacity)
{
    std::scoped_lock l(D().lock);
    Device& d = D();
    // Values other than 0 and 1 select the OSD record. A record not yet set has length 0.
    const std::vector<uint8_t>& r = which == 0 ? d.config : which == 1 ? d.second : d.osd;
    if (capacity > 0 && !r.empty())
        std::memcpy(out, r.data(), std::min<size_t>(r.size(), size_t(capacity)));
    return int(r.size());
}

// which: 0 records sent, 1 clears.
FAKE_EXPORT int FakeOrv_OsdCount(int which)
{
    std::scoped_lock l(D().lock);
    return which == 0 ? D().osdCount : D().osdClears;
}
