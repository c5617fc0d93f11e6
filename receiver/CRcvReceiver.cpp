/*
 * Implements the receiver behind the handle API: a set of displays found by id, plus the decoder
 * factory, time source and FFmpeg loader that new connections are built from. Most calls look up a
 * display, hold it by shared pointer and forward to it without keeping the display list locked.
 * Loading runs either on the caller's thread or as a display job, where a generation number tells
 * whether a later request has replaced it. A process-wide table maps handles to receivers and
 * remembers their logs, so the application log can fall back when a receiver goes.
 */
#include "receiver/CRcvReceiver.h"

#include "base/CLCLogger.h"
#include "receiver/RcvLogForwarder.h"
#include "receiver/RcvResult.h"

#include "receiver/RcvDecoderFactory.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvSnapshot.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// Two independent lists share one mutex: receivers reachable by handle, and the logs of
// constructed receivers, which need not be registered yet.
struct ReceiverTable
{
    std::mutex mutex;
    std::map<PemoRcvHandle, std::shared_ptr<CRcvReceiver>> receivers; // guarded by mutex
    std::vector<SPtr<CLCLogger>> logs;                                // guarded by mutex: newest last
    PemoRcvHandle next = 1;                                           // guarded by mutex
};

// Never destroyed: receivers may be deleted from static destructors of the
// program, and the table must still be there.
ReceiverTable& Table()
{
    static ReceiverTable* table = new ReceiverTable;
    return *table;
}
} // namespace

CRcvReceiver::CRcvReceiver(uint32_t number, PemoLogCallback logCallback)
    : m_number(number), m_log(new CRcvLogForwarder(number, logCallback)),
      m_recordings(std::make_shared<CMFCRecordings>()), m_audioRate(std::make_shared<std::atomic<int32_t>>(32000)),
      m_decoderFactory(RcvDefaultDecoderFactory()), m_time(RcvSteadyTimeSource())
{
    // The readers and the loop store log through AppLog(); the newest
    // receiver's log serves them until it goes.
    {
        std::scoped_lock lock(Table().mutex);
        Table().logs.push_back(SPtr<CLCLogger>(m_log));
    }
    SetAppLog(SPtr<CLCLogger>(m_log));
    // Bind FFmpeg now; without it the receiver still answers, and the first
    // check logs what is missing.
    RcvLoader().IsLoaded();
}

CRcvReceiver::~CRcvReceiver()
{
    // Shutdown goes first so that the displays end while this receiver's log is still in place.
    Shutdown();
    SPtr<CLCLogger> next;
    {
        std::scoped_lock lock(Table().mutex);
        auto& logs = Table().logs;
        for (auto it = logs.begin(); it != logs.end(); ++it)
        {
            // Searched by identity because receivers can go in any order. With logs 1, 2, 3,
            // deleting 2 leaves 3 in use; deleting 3 after that brings back 1.
            if (it->Get() == m_log.Get())
            {
                logs.erase(it);
                break;
            }
        }
        if (!logs.empty())
            next = logs.back();
    }
    // The application log is replaced only if it is still this receiver's. With no receiver left,
    // `next` is empty and the application log is reset to that.
    if (GetAppLog().Get() == m_log.Get())
        SetAppLog(next);
}

void CRcvReceiver::Shutdown()
{
    std::vector<int32_t> ids;
    {
        std::unique_lock lock(m_displaysLock);
        // Set under the lock that AddDisplay checks it under, so no display can slip in after the
        // ids are collected.
        m_closing = true;
        for (const auto& [id, display] : m_displays)
            ids.push_back(id);
    }
    // Works on copied ids because DelDisplay takes m_displaysLock itself and erases from the map.
    // An id deleted by another thread meanwhile just yields RcvUnknownDisplay.
    for (int32_t id : ids)
        DelDisplay(id);
    m_passwords.WipeAll();
    m_log->Silence();
}

int32_t CRcvReceiver::AddDisplay(int32_t id, const void* target, uint32_t kind)
{
    // Ids are positive, which leaves 0 free to mean "none" in FindConnectedDisplay.
    if (id <= 0)
        return RcvIncorrectParameter;
    const PemoFrameSinkOps* sink = nullptr;
    switch (kind)
    {
    case PEMO_TARGET_HEADLESS:
        break;
    case PEMO_TARGET_SINK:
        sink = static_cast<const PemoFrameSinkOps*>(target);
        // A larger struct or a newer version is accepted, since only the part known here is
        // copied. The three ops are required because the display calls them without a further null
        // check or relies on them being present.
        if (sink == nullptr || sink->struct_size < sizeof(PemoFrameSinkOps) ||
            sink->version < PEMO_SINK_VERSION || sink->present == nullptr || sink->clear == nullptr ||
            sink->detached == nullptr)
            return RcvIncorrectParameter;
        break;
    case 1: // a window handle: the engine draws into no window
        return RcvNotImplemented;
    default:
        return RcvIncorrectParameter;
    }
    std::unique_lock lock(m_displaysLock);
    if (m_closing)
        return RcvCannotExecuteNow;
    auto found = m_displays.find(id);
    if (found != m_displays.end())
    {
        const CRcvDisplay& existing = *found->second;
        // Adding the same id again with the same target succeeds and changes nothing; a different
        // target is refused. Sinks count as the same only if their whole ops tables match byte for
        // byte, `user` included.
        bool same = sink == nullptr
                        ? !existing.HasSink()
                        : existing.HasSink() && std::memcmp(&existing.Sink(), sink, sizeof *sink) == 0;
        return same ? RcvOk : RcvCannotExecuteNow;
    }
    // Checked after the lookup, so repeating an existing display still succeeds when the receiver
    // is full.
    if (m_displays.size() >= PEMO_RCV_MAX_DISPLAYS)
        return RcvCapacityExceeded;
    m_displays.emplace(id, std::make_shared<CRcvDisplay>(*this, id, sink));
    return RcvOk;
}

int32_t CRcvReceiver::DelDisplay(int32_t id)
{
    std::shared_ptr<CRcvDisplay> display;
    {
        std::unique_lock lock(m_displaysLock);
        auto found = m_displays.find(id);
        if (found == m_displays.end())
            return RcvUnknownDisplay;
        display = found->second;
        // Tested before the erase, so a refused delete leaves the display in the map and usable.
        if (display->IsOwnThread())
            return RcvCannotExecuteNow;
        m_displays.erase(found);
    }
    // Runs outside m_displaysLock because it waits for the connection to stop and calls into the
    // sink. The erase above ensures that of two concurrent deletes only one gets here.
    display->Detach();
    return RcvOk;
}

std::shared_ptr<CRcvDisplay> CRcvReceiver::FindDisplay(int32_t id) const
{
    // Readers share the lock. The returned pointer keeps the display alive even if it is deleted
    // right afterwards; its own locks and flags then decide what still works.
    std::shared_lock lock(m_displaysLock);
    auto found = m_displays.find(id);
    return found == m_displays.end() ? nullptr : found->second;
}

// Runs `change` before returning, under the display's settings lock. Callers may therefore capture
// locals by reference, but `change` must not call back into the display's settings.
template <class Change> int32_t CRcvReceiver::ChangeSettings(int32_t id, Change&& change)
{
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    display->ChangeSettings(std::forward<Change>(change));
    return RcvOk;
}

// Answers 1 for a known display and 0 otherwise, not a Rcv result code. Either output pointer may
// be null.
int32_t CRcvReceiver::GetOptFlags(int32_t id, uint32_t* flags, uint32_t* mask) const
{
    auto display = FindDisplay(id);
    if (!display)
        return 0;
    if (flags != nullptr)
        *flags = display->Settings()->m_optFlags;
    if (mask != nullptr)
        *mask = RcvDisplaySettings::kOptionMask;
    return 1;
}

int32_t CRcvReceiver::SetOptFlags(int32_t id, uint32_t flags)
{
    return ChangeSettings(id, [flags](RcvDisplaySettings& s) { s.m_optFlags = flags; });
}

int32_t CRcvReceiver::SetZoom(int32_t id, double zoom, int32_t offX, int32_t offY)
{
    // The isfinite test matters for NaN, which would pass both range comparisons. An unknown
    // display is reported ahead of a bad zoom.
    if (!std::isfinite(zoom) || zoom < 1.0 || zoom > 16.0)
        return FindDisplay(id) ? RcvIncorrectParameter : RcvUnknownDisplay;
    // The picture is shown from (-offX, -offY): a positive offset would show
    // what lies left of or above it.
    return ChangeSettings(id,
                          [=](RcvDisplaySettings& s)
                          {
                              s.m_zoom = zoom;
                              // For example, an offset of 20 is stored as 0 and -20 is kept. There
                              // is no lower limit here.
                              s.m_offX = offX > 0 ? 0 : offX;
                              s.m_offY = offY > 0 ? 0 : offY;
                          });
}

int32_t CRcvReceiver::SetOverlayFormat(int32_t id, const OverlaySettings* settings)
{
    if (settings == nullptr)
        return RcvIncorrectParameter;
    OverlaySettings copy;
    std::memcpy(&copy, settings, sizeof copy);
    return ChangeSettings(id, [&copy](RcvDisplaySettings& s) { s.m_overlay = copy; });
}

int32_t CRcvReceiver::SetOverlayText(int32_t id, const char* list, uint32_t length)
{
    // A null list with length 0 is valid and clears the text. The length is checked before that
    // many bytes are read.
    if (length > RcvDisplaySettings::kOverlayTextLimit || (list == nullptr && length != 0))
        return RcvIncorrectParameter;
    // Copies exactly `length` bytes, so the list need not end in a NUL. The five bytes "ab", NUL,
    // "cd" come out as "ab" after the resize.
    std::string text(list != nullptr ? list : "", length);
    // The list is text: anything after a NUL inside the given length is not.
    text.resize(std::strlen(text.c_str()));
    return ChangeSettings(id, [&text](RcvDisplaySettings& s) { s.m_overlayText = text; });
}

int32_t CRcvReceiver::SetVideoProcessingOptions(int32_t id, const VideoProcessingOptions* options)
{
    if (options == nullptr)
        return RcvIncorrectParameter;
    VideoProcessingOptions copy = *options;
    // The text is copied into a string of its own and the pointer in the copied options is nulled,
    // so the stored settings never point into the caller's memory.
    std::string dewarp = copy.dewarp_text != nullptr ? copy.dewarp_text : "";
    copy.dewarp_text = nullptr;
    return ChangeSettings(id,
                          [&](RcvDisplaySettings& s)
                          {
                              s.m_processing = copy;
                              s.m_dewarpText = dewarp;
                          });
}

int32_t CRcvReceiver::SetAudioStreamId(int32_t id, int32_t stream)
{
    // The result is dropped on purpose: an unknown display still answers RcvOk.
    ChangeSettings(id, [stream](RcvDisplaySettings& s) { s.m_audioStreamId = stream; });
    return RcvOk;
}

int32_t CRcvReceiver::SetOverlayCallback(int32_t id, PemoOverlayCallback callback, void* user)
{
    ChangeSettings(id,
                   [=](RcvDisplaySettings& s)
                   {
                       s.m_overlayCallback = callback;
                       // Clearing the callback also drops its user pointer, so no stale pointer
                       // stays in the settings. Like SetAudioStreamId, this call does not report
                       // an unknown display.
                       s.m_overlayUser = callback != nullptr ? user : nullptr;
                   });
    return RcvOk;
}

int32_t CRcvReceiver::SetMotionCallback(int32_t id, PemoMotionCallback callback, void* user)
{
    auto display = FindDisplay(id);
    // An unknown display is no error here, while SetPlaybackNotify reports it. RcvCannotExecuteNow
    // comes from the gate refusing the change.
    if (!display)
        return RcvOk;
    return display->MotionGate().Set(callback, callback != nullptr ? user : nullptr) ? RcvOk
                                                                                     : RcvCannotExecuteNow;
}

int32_t CRcvReceiver::SetPlaybackNotify(int32_t id, PemoNotifyCallback callback, void* user)
{
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    return display->NotifyGate().Set(callback, callback != nullptr ? user : nullptr) ? RcvOk
                                                                                     : RcvCannotExecuteNow;
}

void CRcvReceiver::SetDecoderFactory(RcvDecoderFactory factory)
{
    std::scoped_lock lock(m_partsLock);
    m_decoderFactory = std::move(factory);
}

void CRcvReceiver::SetTimeSource(std::shared_ptr<RcvTimeSourceIfc> time)
{
    std::scoped_lock lock(m_partsLock);
    m_time = std::move(time);
}

void CRcvReceiver::SetLoader(const CFfmpegLoader* loader)
{
    std::scoped_lock lock(m_partsLock);
    m_loader = loader;
    // The flag tells a loader set to null from one never set. Once null is set, Loader() returns
    // null instead of the shared loader, and GetSnapshot answers RcvSnapshotNoPicture.
    m_loaderSet = true;
}

const CFfmpegLoader* CRcvReceiver::Loader() const
{
    std::scoped_lock lock(m_partsLock);
    return m_loaderSet ? m_loader : &RcvLoader();
}

int32_t CRcvReceiver::GetSnapshot(int32_t id, int32_t size, void* buffer, int32_t format)
{
    if (format != 1 || size < 0)
        return RcvSnapshotBadArgument;
    auto display = FindDisplay(id);
    if (!display)
        return RcvSnapshotBadArgument;
    auto connection = display->Connection();
    // A reference taken under the connection's lock; the conversion runs
    // outside it, on this thread.
    const int64_t start = NowUs();
    // The counted picture stays valid through the conversion even if the display moves on or
    // disconnects meanwhile.
    RcvPicturePtr picture = connection ? connection->CurrentPicture() : nullptr;
    const CFfmpegLoader* loader = Loader();
    if (!picture || picture->m_frame == nullptr || loader == nullptr)
        return RcvSnapshotNoPicture;
    // With a null buffer the size is passed as 0, whatever the caller gave, so no room is claimed
    // behind a null pointer.
    const int32_t result =
        RcvPictureToDib(*loader, picture->m_frame, static_cast<uint8_t*>(buffer), buffer != nullptr ? size : 0);
    // The answer is a byte count, so an overrun is only noted.
    Overran("GetSnapshot", id, start, kSnapshotBudgetUs);
    return result;
}

int32_t CRcvReceiver::LoadRecording(int32_t id, const char* file, const int64_t* begin, const int64_t* end)
{
    if (file == nullptr || *file == 0)
        return RcvIncorrectParameter;
    const int64_t start = NowUs();
    const int32_t result = OpenAndLoad(id, file, begin, end);
    // A slow load still completes; the overrun is only noted.
    Overran("LoadRecording", id, start, kLoadBudgetUs);
    return result;
}

int32_t CRcvReceiver::OpenAndLoad(int32_t id, const char* file, const int64_t* begin, const int64_t* end)
{
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    if (display->IsOwnThread())
        return RcvCannotExecuteNow;
    // The current recording ends before the range is checked and the file is opened, so any later
    // failure here leaves the display without one.
    int32_t result = display->Disconnect();
    if (result != RcvOk)
        return result;
    // Null, 0 and all ones mean an open end (the intro passes all ones).
    auto bound = [](const int64_t* t) { return t == nullptr || *t == -1 ? int64_t{0} : *t; };
    int64_t from = bound(begin);
    int64_t to = bound(end);
    // Only two closed bounds are compared. Begin 5000 with end 0 is valid and means from 5000 to
    // the open end; begin 5000 with end 4000 is refused.
    if (from != 0 && to != 0 && from > to)
        return RcvIncorrectParameter;
    RcvDecoderFactory factory;
    {
        std::scoped_lock lock(m_partsLock);
        // Copied so that the factory runs without m_partsLock: opening can be slow, and NowUs,
        // Loader and TimeSource take the same lock.
        factory = m_decoderFactory;
    }
    std::unique_ptr<RcvDecoderIfc> decoder;
    result = factory(*this, file, from, to, &decoder);
    if (result != RcvOk)
        return result;
    // A factory that reports success must also deliver a decoder; otherwise the load fails here
    // rather than passing null on to the connection.
    if (!decoder)
        return RcvFailed;
    return LoadDecoder(id, std::move(decoder));
}

std::shared_ptr<RcvTimeSourceIfc> CRcvReceiver::TimeSource() const
{
    std::scoped_lock lock(m_partsLock);
    return m_time;
}

int32_t CRcvReceiver::LoadDecoder(int32_t id, std::unique_ptr<RcvDecoderIfc> decoder,
                                  std::shared_ptr<CRcvClockDomain> domain)
{
    // Looked up again because the display may have been deleted while the file was opening. The
    // decoder is then destroyed with this call's argument.
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    return display->Connect(std::move(decoder), TimeSource(), Loader(), std::move(domain));
}

int32_t CRcvReceiver::LoadDecoderIf(int32_t id, uint64_t generation, std::unique_ptr<RcvDecoderIfc> decoder,
                                    std::shared_ptr<CRcvClockDomain> domain, int64_t first)
{
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    // Unlike Connect, ConnectIf does not cancel the display's jobs, which would cancel the very
    // job that is calling.
    return display->ConnectIf(generation, std::move(decoder), TimeSource(), Loader(), std::move(domain),
                              first);
}

int32_t CRcvReceiver::DisconnectIf(int32_t id, uint64_t generation)
{
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    return display->DisconnectIf(generation);
}

int32_t CRcvReceiver::AsyncRequest(const std::shared_ptr<CRcvReceiver>& self, int32_t id, uint32_t kind,
                                   std::string file, CRcvDisplayJobs::Work work, uint32_t* request)
{
    if (!self)
        return RcvIncorrectParameter;
    auto display = self->FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    return display->SubmitJob(kind, std::move(file), std::move(work), request);
}

int32_t CRcvReceiver::AsyncLoadRecording(const std::shared_ptr<CRcvReceiver>& self, int32_t id, const char* file,
                                         const int64_t* begin, const int64_t* end, uint32_t* request, int64_t first)
{
    if (!self || file == nullptr || *file == 0)
        return RcvIncorrectParameter;
    // Null, 0 and all ones mean an open end (the intro passes all ones).
    auto bound = [](const int64_t* t) { return t == nullptr || *t == -1 ? int64_t{0} : *t; };
    const int64_t from = bound(begin);
    const int64_t to = bound(end);
    // Checked before anything is queued, so unlike in OpenAndLoad a bad range leaves the current
    // recording playing.
    if (from != 0 && to != 0 && from > to)
        return RcvIncorrectParameter;
    // The job may run after the caller's string is gone, so it works on its own copy.
    std::string name(file);
    // The captured `self` keeps the receiver alive for as long as the job exists. The display is
    // captured by id and looked up at each step, so a delete in between ends the load with
    // RcvUnknownDisplay.
    auto work = [self, id, name, from, to, first](uint64_t generation, PemoAsyncAnswer&) -> int32_t
    {
        const int64_t start = self->NowUs();
        // Ends the old recording first, and stops here with PEMO_ASYNC_CANCELLED if a later
        // request came while this job was waiting.
        int32_t result = self->DisconnectIf(id, generation);
        if (result != RcvOk)
            return result;
        std::unique_ptr<RcvDecoderIfc> decoder;
        // The file opens with m_serial free, so a Disconnect or a new load can go ahead meanwhile.
        // The generation is then checked again in LoadDecoderIf, which drops the decoder if this
        // job was superseded.
        result = self->DecoderFactory()(*self, name, from, to, &decoder);
        if (result == RcvOk && !decoder)
            result = RcvFailed;
        if (result == RcvOk)
            result = self->LoadDecoderIf(id, generation, std::move(decoder), nullptr, first);
        self->Overran("LoadRecording", id, start, kLoadBudgetUs);
        return result;
    };
    return AsyncRequest(self, id, PEMO_ASYNC_LOAD, std::move(name), std::move(work), request);
}

int32_t CRcvReceiver::DisconnectDisplay(int32_t id)
{
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    const int64_t start = NowUs();
    const int32_t result = display->Disconnect();
    // The connection has ended by now: a slow end is done all the same, and
    // the overrun is only noted.
    Overran("DisconnectDisplay", id, start, kDisconnectBudgetUs);
    return result;
}

int64_t CRcvReceiver::NowUs() const
{
    std::scoped_lock lock(m_partsLock);
    return m_time->NowUs();
}

// Both times must come from the same time source. With a budget of 2000000 us, a call of 2500000
// us is logged as 2500 ms over its 2000 ms; exactly 2000000 us is within it.
bool CRcvReceiver::Overran(const char* call, int32_t id, int64_t startUs, int64_t budgetUs) const
{
    const int64_t elapsed = NowUs() - startUs;
    if (elapsed <= budgetUs)
        return false;
    AppLog().Log(LogLevel::Warning, "display %d: %s took %lld ms, over its %lld ms", id, call,
                 static_cast<long long>(elapsed / 1000), static_cast<long long>(budgetUs / 1000));
    return true;
}

int32_t CRcvReceiver::QueueCommand(int32_t id, int32_t checked, const RcvCommand& command)
{
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    // `checked` is the caller's verdict on its arguments. It is looked at after the display, so an
    // unknown display wins over a bad argument, and a refused command is never queued.
    if (checked != RcvOk)
        return checked;
    const int64_t start = NowUs();
    const int32_t result = display->Queue(command);
    // Noted only: a command is queued by then, and a preempted caller is no
    // failure of the command.
    Overran("a command", id, start, kCommandBudgetUs);
    return result;
}

int32_t CRcvReceiver::ImageMotion(int32_t id, int32_t mode, int64_t t)
{
    RcvCommand command;
    int32_t checked = CRcvConnection::MotionCommand(mode, t, &command);
    return QueueCommand(id, checked, command);
}

int32_t CRcvReceiver::JogMotion(int32_t id, int32_t speed, int64_t t)
{
    RcvCommand command;
    int32_t checked = CRcvConnection::JogCommand(speed, t, &command);
    return QueueCommand(id, checked, command);
}

int32_t CRcvReceiver::ImageFrame(int32_t id, int32_t direction)
{
    RcvCommand command;
    command.m_kind = RcvCommand::Step;
    // Direction 1 steps forward and 0 steps back. Other values also become -1 here, but the check
    // below refuses them before the command is queued.
    command.m_direction = direction == 1 ? 1 : -1;
    return QueueCommand(id, direction == 0 || direction == 1 ? RcvOk : RcvIncorrectParameter, command);
}

int32_t CRcvReceiver::ImageAbsolute(int32_t id, int64_t t)
{
    RcvCommand command;
    command.m_kind = RcvCommand::Seek;
    command.m_time = t;
    return QueueCommand(id, RcvOk, command);
}

int32_t CRcvReceiver::GetStatus(int32_t id, ReceiverStatus* status)
{
    // The text stays valid until this thread's next call.
    thread_local std::string text;
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    // Cleared first, so a display with nothing loaded answers RcvOk with only size and id filled
    // in and a null text.
    std::memset(status, 0, sizeof *status);
    status->size = sizeof *status;
    status->display_id = id;
    auto connection = display->Connection();
    if (!connection)
        return RcvOk;
    connection->GetStatus(status, &text);
    status->user = display->NotifyGate().Get().second;
    // Taken after the connection has filled the string, since writing to it may move its buffer.
    status->text = text.c_str();
    return RcvOk;
}

int32_t CRcvReceiver::GetCounters(int32_t id, PemoCounters* counters)
{
    auto display = FindDisplay(id);
    if (!display)
        return RcvUnknownDisplay;
    std::memset(counters, 0, sizeof *counters);
    counters->struct_size = sizeof *counters;
    // -1 stands for no first picture yet, as 0 would read as a real time. It stays -1 when nothing
    // is loaded.
    counters->first_picture_us = -1;
    auto connection = display->Connection();
    if (connection)
        connection->GetCounters(counters);
    return RcvOk;
}

int32_t CRcvReceiver::LogDiagnostics(int32_t id)
{
    PemoCounters c;
    int32_t result = GetCounters(id, &c);
    // `c` has no initial values; GetCounters fills it only when it succeeds, so it must not be
    // read before this check.
    if (result != RcvOk)
        return result;
    AppLog().Log(LogLevel::Info,
                 "display %d: decoded %llu, presented %llu, late %llu, skipped %llu, sink waits %llu, "
                 "last seek %lld us, first picture %lld us, cpu decode %lld us, present %lld us",
                 id, static_cast<unsigned long long>(c.decoded), static_cast<unsigned long long>(c.presented),
                 static_cast<unsigned long long>(c.late_dropped),
                 static_cast<unsigned long long>(c.speed_skipped),
                 static_cast<unsigned long long>(c.sink_waits), static_cast<long long>(c.last_seek_us),
                 static_cast<long long>(c.first_picture_us), static_cast<long long>(c.decode_thread_cpu_us),
                 static_cast<long long>(c.presenter_thread_cpu_us));
    return RcvOk;
}

bool CRcvReceiver::WaitSettled(int32_t id, int timeoutMs)
{
    auto display = FindDisplay(id);
    auto connection = display ? display->Connection() : nullptr;
    // False also when the display is unknown or has no connection, not only on a timeout.
    return connection && connection->WaitSettled(timeoutMs);
}

int32_t CRcvReceiver::FindConnectedDisplay(const std::string& file) const
{
    std::vector<std::shared_ptr<CRcvDisplay>> displays;
    {
        std::shared_lock lock(m_displaysLock);
        // The displays are copied out so that the list is not locked while each display's own lock
        // is taken below.
        for (const auto& [id, display] : m_displays)
            displays.push_back(display);
    }
    for (const auto& display : displays)
    {
        auto connection = display->Connection();
        if (connection && connection->Name() == file)
            return display->Id();
    }
    return 0;
}

void CRcvReceiver::NoteUnimplemented(const char* name)
{
    {
        std::scoped_lock lock(m_unimplementedLock);
        // emplace reports false for a name already seen, so each name is logged once per receiver.
        // The lock is released before logging.
        if (!m_unimplementedSeen.emplace(name, true).second)
            return;
    }
    AppLog().Log(LogLevel::Debug, "PemoRcv%s is not implemented", name);
}

CRcvCallbackGate<PemoAudioCallback>& RcvAudioSinkGate()
{
    // Never destroyed: a late display thread may still look at it.
    static auto* gate = new CRcvCallbackGate<PemoAudioCallback>;
    return *gate;
}

int32_t CRcvReceiver::SetAudioRate(int32_t rateHz)
{
    // Both limits are included: 8000 and 192000 are accepted. Displays hold the same counted
    // value, so they see a new rate without being told.
    if (rateHz < 8000 || rateHz > 192000)
        return RcvIncorrectParameter;
    m_audioRate->store(rateHz, std::memory_order_relaxed);
    return RcvOk;
}

PemoRcvHandle RcvReserveHandle()
{
    std::scoped_lock lock(Table().mutex);
    // Handles count up from 1 and are not given back on unregistering, so an old handle does not
    // come to mean a newer receiver. Reserving apart from registering lets a handle be known
    // before its receiver exists.
    return Table().next++;
}

void RcvRegisterReceiver(PemoRcvHandle handle, std::shared_ptr<CRcvReceiver> receiver)
{
    std::scoped_lock lock(Table().mutex);
    // emplace keeps an existing entry, so a handle must be registered only once.
    Table().receivers.emplace(handle, std::move(receiver));
}

std::shared_ptr<CRcvReceiver> RcvReceiverFromHandle(PemoRcvHandle handle)
{
    std::scoped_lock lock(Table().mutex);
    auto found = Table().receivers.find(handle);
    // The caller gets a counted reference, so the receiver outlives a concurrent unregister until
    // that call is done.
    return found == Table().receivers.end() ? nullptr : found->second;
}

std::shared_ptr<CRcvReceiver> RcvUnregisterReceiver(PemoRcvHandle handle)
{
    std::scoped_lock lock(Table().mutex);
    auto found = Table().receivers.find(handle);
    if (found == Table().receivers.end())
        return nullptr;
    // Moved out and returned so that the last reference is not dropped here: the receiver's
    // destructor locks this same mutex and would deadlock.
    auto receiver = std::move(found->second);
    Table().receivers.erase(found);
    return receiver;
}
