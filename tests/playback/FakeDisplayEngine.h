// A stand-in receiver for the display frame and the player windows: records
// every call as one line ("LoadRecording 1000 a.rec -"), answers from
// settable tables, and keeps the sinks registered so a test can present
// pictures the way the receiver's presenter thread does.
#pragma once

#include "media/OverlaySettings.h"
#include "playback/DisplayEngineIfc.h"
#include "playback/RxCommands.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Calls that are queued in the real interface are only written down here, and nothing is played.
// The lock covers the call lines alone; the public tables are used without it, so a test should
// fill them before other threads come in.
class FakeDisplayEngine : public DisplayEngineIfc
{
public:
    bool receiver = true;
    // GetRecordingInfo's result per file (0 when absent).
    std::map<std::string, int> infoResult;
    // The recording's begin and end (100 ns since 1601) per file.
    std::map<std::string, std::pair<PemoRcvTime, PemoRcvTime>> ranges;
    // Files whose information needs a password until one of `passwords`
    // was given.
    std::map<std::string, std::string> passwords;
    // Filled by a matching SetRecMaterialPassword and emptied by ForgetRecMaterialPassword; a test
    // may also insert a file directly to start with it open.
    std::set<std::string> unlocked;
    std::map<int, uint32_t> optFlags;
    // Borrowed pointers: a sink has to stay valid until DelDisplay has called its `detached`.
    std::map<int, const PemoFrameSinkOps*> sinks;
    // Switching a callback off stores a null pointer and keeps the entry, so a test has to check
    // the callback before it calls one. The same holds for `motion` and `overlay`.
    std::map<int, std::pair<PemoNotifyCallback, void*>> notify;
    std::map<int, std::pair<PemoMotionCallback, void*>> motion;
    std::map<int, std::pair<PemoOverlayCallback, void*>> overlay;
    std::vector<ConnectDescriptor> connects; // live-source connections queued, in order

    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on recording.
    std::vector<std::string> Calls() const
    {
        std::scoped_lock lock(m_lock);
        return m_calls;
    }
    // Clears the lines only; tables, sinks and callbacks stay as they are.
    void ClearCalls()
    {
        std::scoped_lock lock(m_lock);
        m_calls.clear();
    }
    // The calls that start with `prefix`.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : Calls())
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    bool HasReceiver() const override { return receiver; }
    // Requests answer at once from the tables below, unless held: then they
    // wait until ReleaseAnswers, as the engine's job threads would.
    bool holdAnswers = false;
    void RequestRecordingInfo(int id, const std::string& file, std::optional<PemoRcvTime> begin,
                              std::optional<PemoRcvTime> end, AnswerHandler done) override
    {
        // File and times are captured by value, because a held request runs after the caller's
        // arguments are gone.
        Answer(id, PEMO_ASYNC_INFO, std::move(done),
               [this, file, begin, end](PemoAsyncAnswer& answer)
               {
                   answer.info.record_size = sizeof answer.info;
                   return GetRecordingInfo(file, &answer.info, begin ? &*begin : nullptr, end ? &*end : nullptr);
               });
    }
    void RequestPasswordTest(int id, const std::string& file, const CSecret& password,
                             AnswerHandler done) override
    {
        // The secret is copied for the same reason, and a shared_ptr holds it so that the closure
        // stays copyable, as std::function requires.
        auto held = std::make_shared<CSecret>(password.Copy());
        Answer(id, PEMO_ASYNC_PASSWORD, std::move(done),
               [this, file, held](PemoAsyncAnswer&) { return SetRecMaterialPassword(file, *held); });
    }
    void TakeAnswer(const PemoAsyncAnswer& answer) override
    {
        Record("TakeAnswer " + std::to_string(answer.display_id) + " " + std::to_string(answer.request));
    }
    // Answers the held requests in order; true when there were any.
    bool ReleaseAnswers()
    {
        auto held = std::move(m_held);
        m_held.clear();
        for (auto& answer : held)
            answer();
        return !held.empty();
    }
    // The locked check comes first and leaves `info` untouched. After it the size is filled in
    // even when the table holds an error for the file, while begin and end keep their old values
    // if no range is set. The two time arguments are ignored.
    int GetRecordingInfo(const std::string& file, ReceiverRecordingInfo* info, const PemoRcvTime*,
                         const PemoRcvTime*) override
    {
        Record("GetRecordingInfo " + file);
        auto p = passwords.find(file);
        if (p != passwords.end() && unlocked.count(file) == 0)
            return static_cast<int>(0x80070005);
        info->width = 704;
        info->height = 576;
        if (auto r = ranges.find(file); r != ranges.end())
        {
            info->begin = r->second.first;
            info->end = r->second.second;
        }
        auto it = infoResult.find(file);
        return it != infoResult.end() ? it->second : 0;
    }
    int GetRecMaterialPassword(const std::string& file, CSecret& password) override
    {
        Record("GetRecMaterialPassword " + file);
        // Being listed in `passwords` is not enough: until the file is unlocked the answer is 20.
        if (unlocked.count(file) == 0)
            return 20;
        password.Assign(passwords[file]);
        return 0;
    }
    bool HasRecMaterialPassword(const std::string& file) override
    {
        Record("HasRecMaterialPassword " + file);
        return unlocked.count(file) != 0;
    }
    // The line includes the password itself, so a test can see which one was tried. A file without
    // an entry in `passwords` is refused with 20, just like a wrong password.
    int SetRecMaterialPassword(const std::string& file, const CSecret& password) override
    {
        Record("SetRecMaterialPassword " + file + " " + std::string(password.View()));
        auto p = passwords.find(file);
        if (p == passwords.end() || !password.Equals(p->second))
            return 20;
        unlocked.insert(file);
        return 0;
    }
    int ForgetRecMaterialPassword(const std::string& file) override
    {
        Record("ForgetRecMaterialPassword " + file);
        unlocked.erase(file);
        return 0;
    }
    int SetPlaybackNotify(int id, PemoNotifyCallback cb, void* user) override
    {
        Record("SetPlaybackNotify " + std::to_string(id) + (cb ? " on" : " off"));
        notify[id] = {cb, user};
        return 0;
    }
    int AddDisplaySink(int id, const PemoFrameSinkOps* sink) override
    {
        // The line says AddDisplayEx, not the method's name; filters have to look for that.
        Record("AddDisplayEx " + std::to_string(id));
        sinks[id] = sink;
        return 0;
    }
    int DelDisplay(int id) override
    {
        Record("DelDisplay " + std::to_string(id));
        auto it = sinks.find(id);
        if (it != sinks.end())
        {
            // `detached` is called while the entry is still in the map, and the entry goes
            // afterwards. An id without a sink is only recorded and still returns 0.
            it->second->detached(it->second->user);
            sinks.erase(it);
        }
        return 0;
    }
    // The sink stays registered; only DelDisplay removes it.
    int DisconnectDisplayNow(int id) override
    {
        Record("DisconnectDisplayNow " + std::to_string(id));
        return 0;
    }
    int SetAudioStreamId(int id, int stream) override
    {
        Record("SetAudioStreamId " + std::to_string(id) + " " + std::to_string(stream));
        return 0;
    }
    int RegisterFeedbackEx(int id, const uint32_t*) override
    {
        Record("RegisterFeedbackEx " + std::to_string(id));
        return 0;
    }
    // Leaves no line in the record. A display whose flags were never set reads as 4, and
    // SetOptFlags changes what is read from then on.
    bool GetOptFlags(int id, uint32_t& flags) override
    {
        auto it = optFlags.find(id);
        flags = it != optFlags.end() ? it->second : 4;
        return true;
    }
    int SetOptFlags(int id, uint32_t flags) override
    {
        Record("SetOptFlags " + std::to_string(id) + " " + std::to_string(flags));
        optFlags[id] = flags;
        return 0;
    }
    int SetZoom(int id, double zoom, int ox, int oy) override
    {
        // Kept as the last value per display and not recorded as a line, so zooming does not show
        // up in Calls.
        lastZoom[id] = {zoom, ox, oy};
        return 0;
    }
    int SetOverlayFormat(int id, const OverlaySettings&) override
    {
        Record("SetOverlayFormat " + std::to_string(id));
        return 0;
    }
    int SetOverlayText(int id, const std::string& fields) override
    {
        Record("SetOverlayText " + std::to_string(id) + " " + fields);
        return 0;
    }
    int SetPostProcessFunc(int id, PemoMotionCallback callback, void* user) override
    {
        Record("SetPostProcessFunc " + std::to_string(id) + (callback != nullptr ? " set" : " cleared"));
        motion[id] = {callback, user};
        return 0;
    }
    int SetOvlDrawCallback(int id, PemoOverlayCallback callback, void* user) override
    {
        Record("SetOvlDrawCallback " + std::to_string(id) + (callback != nullptr ? " set" : " cleared"));
        overlay[id] = {callback, user};
        return 0;
    }
    // "at <first>" follows when the recording or set opens elsewhere than at
    // its begin.
    void QueueLoadRecording(int id, const std::string& file, std::optional<PemoRcvTime> begin,
                            std::optional<PemoRcvTime> end, PemoRcvTime first) override
    {
        Record("LoadRecording " + std::to_string(id) + " " + file + " " + Time(begin) + " " + Time(end) +
               (first != 0 ? " at " + std::to_string(first) : std::string()));
    }
    // Both bounds are required here and are written as plain numbers, without the "-" and "end"
    // forms.
    void QueueLoadRecordingSet(int id, const std::string& path, PemoRcvTime begin, PemoRcvTime end,
                               PemoRcvTime first) override
    {
        Record("LoadRecordingSet " + std::to_string(id) + " " + path + " " + std::to_string(begin) + " " +
               std::to_string(end) + (first != 0 ? " at " + std::to_string(first) : std::string()));
    }
    void QueueDisconnectDisplay(int id) override { Record("DisconnectDisplay " + std::to_string(id)); }
    void QueueConnectDisplay(int id, const ConnectDescriptor& descriptor) override
    {
        // The line names only the display, so the descriptor is kept for tests that look into its
        // bytes.
        connects.push_back(descriptor);
        Record("ConnectDisplay " + std::to_string(id));
    }
    void QueueSeekTime(int id, PemoRcvTime t) override
    {
        Record("SeekTime " + std::to_string(id) + " " + std::to_string(t));
    }
    void QueueVideoProcessingOptions(int id, const VideoProcessingOptions& options, const std::string& text) override
    {
        // The order is enabled, mode, image samples, brightness gain, noise reduction, then the
        // text in quotes, which keeps an empty text visible as ''.
        Record("SetVideoProcessingOptions " + std::to_string(id) + " " + std::to_string(options.enabled) + " " +
               std::to_string(options.mode) + " " + std::to_string(options.image_samples) + " " +
               std::to_string(options.brightness_gain) + " " + std::to_string(options.noise_reduction) + " '" +
               text + "'");
    }

    struct SZoom
    {
        double zoom;
        int ox, oy;
    };
    std::map<int, SZoom> lastZoom;

private:
    // The work runs when the answer is given, not when it is requested. For a held request, both
    // its line in the record and the tables it reads therefore belong to the moment of
    // ReleaseAnswers.
    template <class Work> void Answer(int id, uint32_t kind, AnswerHandler done, Work work)
    {
        auto run = [id, kind, done = std::move(done), work = std::move(work)]() mutable
        {
            // Starts zeroed, so fields not set below, `request` among them, are 0 in the answer.
            PemoAsyncAnswer answer{};
            answer.size = sizeof answer;
            answer.display_id = id;
            answer.kind = kind;
            answer.result = work(answer);
            // A request may come without a handler; its work is done and recorded all the same.
            if (done)
                done(answer);
        };
        if (holdAnswers)
            m_held.push_back(std::move(run));
        else
            run();
    }
    std::vector<std::function<void()>> m_held;
    // Gives "-" for no time, "end" for the value with all bits set, and otherwise the number.
    static std::string Time(const std::optional<PemoRcvTime>& t)
    {
        if (!t)
            return "-";
        if (static_cast<uint64_t>(*t) == ~0ULL)
            return "end";
        return std::to_string(*t);
    }
    void Record(std::string call)
    {
        std::scoped_lock lock(m_lock);
        m_calls.push_back(std::move(call));
    }
    // Mutable so that the const method Calls can lock it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
};
