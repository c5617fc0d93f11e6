/*
 * Runs a receiver on a manual clock, with probes as its displays that record what they are given.
 * The receiver calls a probe's static callbacks, which find the probe through the user pointer,
 * store copies under its mutex and then raise a generation count. WaitFor sleeps on that count and
 * tests its condition again after each change. The harness owns clock, probes and receiver, and
 * supplies fake decoders if asked.
 */
#include "tests/receiver/support/CoreHarness.h"

#include "base/CLCMD5.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvResult.h"

#include <chrono>

// The formats and the choice to offer a target are fixed here, so both have to be set before this
// call. Without a target width no target callback is offered, and a later SetTarget has no effect
// on that.
PemoFrameSinkOps CCoreDisplayProbe::SinkOps()
{
    PemoFrameSinkOps ops{};
    ops.struct_size = sizeof ops;
    ops.version = PEMO_SINK_VERSION;
    ops.accepted_formats = m_formats;
    if (m_target.width > 0)
        ops.get_target = GetTarget;
    ops.user = this;
    ops.present = Present;
    ops.clear = Clear;
    ops.detached = Detached;
    return ops;
}

// Everything a test may want is copied out first, because the frame's memory cannot be relied on
// after its release.
void CCoreDisplayProbe::Present(void* user, PemoFrame* frame)
{
    auto* self = static_cast<CCoreDisplayProbe*>(user);
    CorePresented p;
    const uint8_t* luma = frame->planes[0];
    p.m_index = luma != nullptr ? luma[0] : -1;
    p.m_time = frame->time_ft;
    p.m_flags = frame->flags;
    p.m_pixelFormat = frame->pixel_format;
    p.m_width = frame->width;
    p.m_height = frame->height;
    p.m_osd = frame->osd;
    if (frame->osd.text != nullptr)
        p.m_osdText = frame->osd.text;
    // The text was copied into m_osdText; the pointer is cleared so that the record does not keep
    // one into a released frame.
    p.m_osd.text = nullptr;
    if (self->m_hashFrames && frame->pixel_format == PEMO_PIX_NATIVE && frame->planes[0] != nullptr)
    {
        const FfmpegApi& api = RcvLoader().Api();
        auto format = static_cast<AVPixelFormat>(frame->av_pix_fmt);
        int size = api.av_image_get_buffer_size(format, frame->width, frame->height, 1);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        const uint8_t* planes[4] = {frame->planes[0], frame->planes[1], frame->planes[2], frame->planes[3]};
        int strides[4] = {frame->strides[0], frame->strides[1], frame->strides[2], frame->strides[3]};
        // Alignment 1 packs the rows without padding, so the hash depends on the picture alone and
        // not on the strides.
        api.av_image_copy_to_buffer(bytes.data(), size, planes, strides, format, frame->width, frame->height,
                                    1);
        p.m_md5 = CLCMD5::DigestHex(bytes.data(), bytes.size());
    }
    if (frame->pixel_format == PEMO_PIX_RGB32)
    {
        // Copies width * 4 bytes per row and steps by the stride, which leaves out any padding.
        // The offset is computed as ptrdiff_t, so it is not limited to 32 bits.
        for (int32_t y = 0; y < frame->height; ++y)
            p.m_rgb.insert(p.m_rgb.end(), frame->planes[0] + static_cast<ptrdiff_t>(y) * frame->strides[0],
                           frame->planes[0] + static_cast<ptrdiff_t>(y) * frame->strides[0] +
                               frame->width * 4);
    }
    // A frame is either kept or released, never both. The choice is made under the lock, together
    // with the record, but the release runs outside it. Waiters are woken before the release, so a
    // counted picture may not be released yet.
    bool release = true;
    {
        std::scoped_lock lock(self->m_mutex);
        self->m_presented.push_back(p);
        if (self->m_holding)
        {
            self->m_held.push_back(frame);
            release = false;
        }
    }
    self->Bump();
    if (release)
        frame->release(frame);
}

void CCoreDisplayProbe::Bump()
{
    {
        // The count has to change under the mutex: otherwise a change could slip in between
        // WaitFor's check and its sleep, and the wake-up would be lost.
        std::scoped_lock lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

void CCoreDisplayProbe::GetTarget(void* user, PemoTarget* out)
{
    auto* self = static_cast<CCoreDisplayProbe*>(user);
    std::scoped_lock lock(self->m_mutex);
    *out = self->m_target;
}

void CCoreDisplayProbe::SetTarget(const PemoTarget& target)
{
    std::scoped_lock lock(m_mutex);
    m_target = target;
}

void CCoreDisplayProbe::Clear(void* user)
{
    auto* self = static_cast<CCoreDisplayProbe*>(user);
    {
        std::scoped_lock lock(self->m_mutex);
        ++self->m_clears;
    }
    // The hook runs without the lock, so it may call the probe's own methods, which take it.
    if (self->m_onClear)
        self->m_onClear();
    self->Bump();
}

void CCoreDisplayProbe::Detached(void* user)
{
    auto* self = static_cast<CCoreDisplayProbe*>(user);
    // Held frames go back before the detach is counted, so a test that sees the count knows that
    // the frames held until then are released.
    self->ReleaseHeld();
    {
        std::scoped_lock lock(self->m_mutex);
        ++self->m_detaches;
    }
    self->Bump();
}

int CCoreDisplayProbe::Notify(uint32_t, const ReceiverStatus* status)
{
    auto* self = static_cast<CCoreDisplayProbe*>(status->user);
    CoreStatusRecord record;
    record.m_status = *status;
    // The record outlives the call, so the text is copied and the pointer cleared below. "(null)"
    // keeps a missing text apart from an empty one.
    record.m_text = status->text != nullptr ? status->text : "(null)";
    record.m_status.text = nullptr;
    record.m_clockUs = self->m_time ? self->m_time->NowUs() : 0;
    // The hook sees the original status with its text still attached, before the record is stored
    // and outside the lock.
    if (self->m_onRecord)
        self->m_onRecord(*status);
    {
        std::scoped_lock lock(self->m_mutex);
        self->m_records.push_back(record);
    }
    self->Bump();
    return 1;
}

std::vector<CorePresented> CCoreDisplayProbe::Presented() const
{
    std::scoped_lock lock(m_mutex);
    return m_presented;
}

std::vector<CoreStatusRecord> CCoreDisplayProbe::Records() const
{
    std::scoped_lock lock(m_mutex);
    return m_records;
}

size_t CCoreDisplayProbe::PresentCount() const
{
    std::scoped_lock lock(m_mutex);
    return m_presented.size();
}

size_t CCoreDisplayProbe::RecordCount() const
{
    std::scoped_lock lock(m_mutex);
    return m_records.size();
}

int CCoreDisplayProbe::Clears() const
{
    std::scoped_lock lock(m_mutex);
    return m_clears;
}

int CCoreDisplayProbe::Detaches() const
{
    std::scoped_lock lock(m_mutex);
    return m_detaches;
}

// One deadline covers all rounds, so a stream of unrelated changes cannot stretch the wait. False
// means that the time ran out.
bool CCoreDisplayProbe::WaitFor(const std::function<bool()>& ready)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CCoreHarness::kWaitMs);
    for (;;)
    {
        uint64_t generation;
        {
            std::scoped_lock lock(m_mutex);
            // Read before the condition is tested: if it reads 7 and a change makes it 8 during
            // the test, the wait below returns at once instead of missing it.
            generation = m_generation;
        }
        // The predicate takes the probe's lock itself.
        if (ready())
            return true;
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != generation; }))
            return false;
    }
}

// Turning holding off affects only later frames; those already held wait for ReleaseHeld, TakeHeld
// or the detach.
void CCoreDisplayProbe::SetHolding(bool hold)
{
    std::scoped_lock lock(m_mutex);
    m_holding = hold;
}

void CCoreDisplayProbe::ReleaseHeld()
{
    std::vector<PemoFrame*> held;
    {
        std::scoped_lock lock(m_mutex);
        // The list is emptied under the lock and released outside it, so a release that leads back
        // into the probe cannot deadlock.
        held.swap(m_held);
    }
    for (PemoFrame* frame : held)
        frame->release(frame);
}

// The caller takes over the frames and has to release each one; the probe forgets them.
std::vector<PemoFrame*> CCoreDisplayProbe::TakeHeld()
{
    std::scoped_lock lock(m_mutex);
    return std::exchange(m_held, {});
}

size_t CCoreDisplayProbe::HeldCount() const
{
    std::scoped_lock lock(m_mutex);
    return m_held.size();
}

// Without `fake` the receiver keeps its own way of opening recordings. The factory captures `this`
// and reads m_nextSpec only when a recording is opened, so the harness must stay at one address.
CCoreHarness::CCoreHarness(bool fake)
    : m_time(std::make_shared<CRcvManualTime>()), m_log(std::make_shared<CoreFakeDecoderLog>()),
      m_receiver(std::make_unique<CRcvReceiver>(1, nullptr))
{
    m_receiver->SetTimeSource(m_time);
    if (!fake)
        return;
    m_receiver->SetDecoderFactory(
        [this](CRcvReceiver&, const std::string&, int64_t, int64_t, std::unique_ptr<RcvDecoderIfc>* decoder)
        {
            *decoder = std::make_unique<CCoreFakeDecoder>(m_nextSpec, m_log);
            return static_cast<int32_t>(RcvOk);
        });
}

CCoreHarness::~CCoreHarness()
{
    // The receiver is shut down and destroyed while the probes and the log still exist, since its
    // callbacks point at them.
    m_receiver->Shutdown();
    m_receiver.reset();
}

CCoreDisplayProbe& CCoreHarness::AddDisplay(int32_t id, const std::function<void(CCoreDisplayProbe&)>& setup)
{
    // Each probe has its own allocation, so the reference returned and the user pointers stay
    // valid when the vector grows.
    m_probes.push_back(std::make_unique<CCoreDisplayProbe>());
    CCoreDisplayProbe& probe = *m_probes.back();
    probe.m_time = m_time;
    // Setup has to come before SinkOps, which reads the formats and target it may change.
    if (setup)
        setup(probe);
    PemoFrameSinkOps ops = probe.SinkOps();
    m_receiver->AddDisplay(id, &ops, PEMO_TARGET_SINK);
    m_receiver->SetPlaybackNotify(id, &CCoreDisplayProbe::Notify, &probe);
    return probe;
}

int32_t CCoreHarness::Load(int32_t id, const CoreFakeDecoderSpec& spec)
{
    // Stored before the load, because the factory takes its spec from here. Settling follows only
    // a successful load; a failure returns its code at once.
    m_nextSpec = spec;
    int32_t result = m_receiver->LoadRecording(id, spec.m_name.c_str(), nullptr, nullptr);
    if (result == RcvOk)
        Settle(id);
    return result;
}

ReceiverStatus CCoreHarness::Status(int32_t id)
{
    // Starts zeroed, so fields that GetStatus leaves alone read as 0 rather than as garbage.
    ReceiverStatus status{};
    m_receiver->GetStatus(id, &status);
    return status;
}
