#include "receiver/RcvPresenter.h"

#include "receiver/CRcvDisplay.h"
#include "receiver/CRcvReceiver.h"
#include "receiver/RcvCallGate.h"
#include "receiver/RcvConvert.h"
#include "receiver/RcvProcessing.h"
#include "receiver/RcvSinkFrame.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int64_t kStatusMinGapUs = 40000;

bool SameRecord(const ReceiverStatus& a, const ReceiverStatus& b)
{
    return a.current_ut == b.current_ut && a.begin_ut == b.begin_ut && a.end_ut == b.end_ut &&
           a.state == b.state && a.event_flags == b.event_flags && a.speed == b.speed;
}
} // namespace

CRcvPresenter::CRcvPresenter(CRcvDisplay& display, CRcvPlayState& state, CRcvCallGate& gate,
                             const RcvDecoderIfc::StreamDetails& details, std::shared_ptr<RcvTimeSourceIfc> time,
                             const CFfmpegLoader* loader)
    : m_display(display), m_state(state), m_gate(gate), m_id(display.Id()), m_details(details),
      m_time(std::move(time)), m_ledger(display.Ledger()), m_converter(std::make_unique<CRcvConverter>(loader)),
      m_processor(std::make_unique<CRcvProcessor>(loader)), m_seenSettings(display.SettingsGeneration())
{
    m_pacing.m_manual = m_time->IsManual();
}

CRcvPresenter::~CRcvPresenter() = default;

void CRcvPresenter::Run(const std::atomic<bool>& stopping)
{
    m_stopping = &stopping;
    while (!stopping)
    {
        RcvPresentItem item;
        const bool present = m_state.NextToPresent(m_pacing, &item);
        if (present)
        {
            Present(item);
            if (item.m_immediate)
                m_state.PresentDone();
        }
        SendStatusIfDue(false);
        DeliverAudio();
        uint64_t generation = m_display.SettingsGeneration();
        if (generation != m_seenSettings)
        {
            m_seenSettings = generation;
            ShowViewChange();
        }
        else if (!present)
        {
            ShowTargetChange();
        }
        if (m_cpuSampling.Due())
            m_state.SetPresentCpuUs(RcvThreadCpuUs());
    }
    m_state.SetPresentCpuUs(RcvThreadCpuUs());
}

void CRcvPresenter::WakeSinkWait()
{
    {
        std::scoped_lock lock(m_ledger->m_mutex);
    }
    m_ledger->m_released.notify_all();
}

bool CRcvPresenter::WaitHeldFrames(const std::atomic<bool>& stopping)
{
    std::unique_lock lock(m_ledger->m_mutex);
    bool waited = false;
    while (m_ledger->m_held >= RcvSinkLedger::kMaxHeld)
    {
        if (stopping)
            return false;
        waited = true;
        m_ledger->m_released.wait_for(lock, std::chrono::microseconds(CRcvPlayState::kSliceUs));
    }
    lock.unlock();
    if (waited)
        m_state.NoteSinkWait();
    return true;
}

RcvPicturePtr CRcvPresenter::Processed(const RcvPicturePtr& raw, bool shownAtOnce)
{
    auto settings = m_display.Settings();
    return m_processor->Process(raw, RcvProcessingOptions::From(settings->m_processing, settings->m_dewarpText),
                                shownAtOnce);
}

void CRcvPresenter::Present(const RcvPresentItem& item)
{
    m_shownRaw = item.m_picture;
    const RcvPicturePtr picture = Processed(item.m_picture, item.m_immediate);
    m_state.Shown(item, picture);
    SendToSink(picture);
}

void CRcvPresenter::SendToSink(const RcvPicturePtr& picture)
{
    if (!m_display.HasSink())
        return;
    if (!WaitHeldFrames(*m_stopping))
        return;
    CRcvCallGate::Pass pass(m_gate);
    if (!pass)
        return;
    const PemoFrameSinkOps& sink = m_display.Sink();
    PemoTarget target{};
    if (sink.get_target != nullptr)
        sink.get_target(sink.user, &target);
    m_composedTarget = target;
    RcvSinkFrame* frame = RcvNewSinkFrame(m_id, m_ledger);
    auto settings = m_display.Settings();
    m_converter->Fill(frame, picture, m_details, sink.accepted_formats,
                      sink.get_target != nullptr ? &target : nullptr, *settings);
    if (picture->m_key)
        frame->m_frame.flags |= PEMO_FRAME_KEY;
    if (picture->m_discontinuity)
        frame->m_frame.flags |= PEMO_FRAME_DISCONT;
    if (picture->m_frame == nullptr)
        frame->m_frame.flags |= PEMO_FRAME_BLANK;
    if (m_details.m_still)
        frame->m_frame.flags |= PEMO_FRAME_STILL;
    frame->m_frame.time_ft = picture->m_time;
    frame->m_frame.sequence = picture->m_sequence;
    RcvPlacePicture(&frame->m_frame, *picture, *settings);
    m_osd.Fill(*picture, settings, &frame->m_frame.osd, &frame->m_osdText);
    frame->m_frame.ovl_cb = settings->m_overlayCallback;
    frame->m_frame.ovl_user = settings->m_overlayUser;
    sink.present(sink.user, &frame->m_frame);
}

void CRcvPresenter::BreakAudio()
{
    m_audioOut.clear();
    m_audioPhase = 0;
    m_audioStarted = false;
    SendAudioBreak();
}

void CRcvPresenter::BreakAudioNow()
{
    SendAudioBreak();
}

void CRcvPresenter::SendAudioBreak()
{
    {
        std::scoped_lock lock(m_audioSendLock);
        if (m_audioCalling)
        {
            // The thread calling the sink sends it after its call: a command
            // never waits for the sink (which may wait for the sound's own
            // locks), and the break still comes after every block.
            m_audioBreakOwed = true;
            return;
        }
        if (!m_audioSent)
            return;
        m_audioCalling = true;
        m_audioBreakOwed = true;
    }
    EndAudioCalls();
}

void CRcvPresenter::EndAudioCalls()
{
    // A block of no samples tells the sink that the sound it was given
    // before is stale (a seek, a step, a pause, another speed), so it can
    // drop what it has not played yet. Sent once per break.
    static const int16_t kNone = 0;
    for (;;)
    {
        {
            std::scoped_lock lock(m_audioSendLock);
            const bool send = m_audioBreakOwed && m_audioSent;
            m_audioBreakOwed = false;
            if (!send)
            {
                m_audioCalling = false;
                m_audioCallsEnded.notify_all();
                return;
            }
            m_audioSent = false;
        }
        CRcvCallGate::Pass pass(m_gate);
        if (pass)
            RcvAudioSinkGate().Invoke([&](PemoAudioCallback callback, void*) { callback(m_id, 1, &kNone, 0); });
    }
}

void CRcvPresenter::DeliverAudio()
{
    // The program's sound path wants its blocks this far ahead of their
    // pictures, unless the display asks for the lowest latency: its mixer
    // fetches 50 ms behind the clock and its output writes each pass (100
    // to 150 ms of sound) behind what the device is about to play, then
    // the device's own buffer: a block is heard about 220 ms after it is
    // handed out.
    const bool lowestLatency = (m_display.Settings()->m_optFlags & PEMO_OPT_LOWEST_LATENCY) != 0;
    const int64_t lead = lowestLatency ? 0 : 2200000; // 220 ms
    // The sink lays a display's sound end to end from the start of a play
    // and keeps that time however late a block comes. So the sound handed
    // out is one unbroken run: a gap in the recorded sound is filled with
    // silence, sound the run has passed is left out, and a gap longer than
    // this starts the sound afresh (what came before it has been heard).
    constexpr int64_t kGapFilled = 2500000; // 250 ms
    constexpr int64_t kSlack = 20000;       // 2 ms
    std::vector<RcvAudioBlock> due;
    uint64_t breaks = 0;
    int64_t horizon = 0;
    const bool playing = m_state.TakeDueAudio(lead, &due, &breaks, &horizon);
    const int64_t takenUs = m_time->NowUs();
    if (breaks != m_audioBreaks)
    {
        m_audioBreaks = breaks;
        BreakAudio();
    }
    if (!playing)
        return;
    const int32_t rate = m_display.AudioRate();
    bool starting = false;
    for (const RcvAudioBlock& block : due)
    {
        if (block.m_rate <= 0 || block.m_samples.empty())
            continue;
        // Linear interpolation from the source rate; the position carries
        // over from block to block, so no sample is gained or lost.
        const double step = static_cast<double>(block.m_rate) / rate;
        const size_t n = block.m_samples.size();
        double position = m_audioPhase;
        if (m_audioStarted)
        {
            const int64_t gap = block.m_time - m_audioNext;
            if (gap > kGapFilled)
                BreakAudio();
            else if (gap > kSlack)
            {
                m_audioOut.insert(m_audioOut.end(), static_cast<size_t>(gap * rate / 10000000), 0);
                position = 0;
            }
            else if (gap < -kSlack)
                position = std::max(position, static_cast<double>(-gap) * block.m_rate / 10000000.0);
        }
        // The sink lays the sound of a start (a load, a play after a pause,
        // a seek) from the moment it comes, so its first sample must be the
        // one due `lead` from now: what is due earlier would push all that
        // follows out of step, and is left out.
        if (!m_audioStarted)
        {
            const int64_t late = horizon - block.m_time;
            position = late > 0 ? static_cast<double>(late) * block.m_rate / 10000000.0 : 0.0;
            if (position >= static_cast<double>(n))
                continue;
            m_audioStarted = true;
            starting = true;
        }
        if (position >= static_cast<double>(n))
            continue; // all of it passed already
        while (position < static_cast<double>(n))
        {
            size_t i = static_cast<size_t>(position);
            double fraction = position - static_cast<double>(i);
            int32_t a = block.m_samples[i];
            int32_t b = i + 1 < n ? block.m_samples[i + 1] : a;
            m_audioOut.push_back(static_cast<int16_t>(a + (b - a) * fraction));
            position += step;
        }
        m_audioPhase = position - static_cast<double>(n);
        m_audioNext = block.m_time + std::llround(position * 10000000.0 / block.m_rate);
    }
    if (starting)
    {
        // The thread may have waited since the clock was read: what has
        // become due since is late as well.
        const int64_t since = std::max<int64_t>(m_time->NowUs() - takenUs, 0);
        const size_t more = std::min(m_audioOut.size(), static_cast<size_t>(since * rate / 1000000));
        m_audioOut.erase(m_audioOut.begin(), m_audioOut.begin() + static_cast<ptrdiff_t>(more));
        if (m_audioOut.empty())
        {
            m_audioStarted = false;
            return;
        }
    }
    const size_t blockSamples = static_cast<size_t>(rate / 50); // 20 ms
    // The sound of a start goes out whole at once, a short last block
    // included: its first sample is the one due `lead` from now only now.
    size_t sent = 0;
    {
        // A break a command's thread is telling the sink goes first.
        std::unique_lock lock(m_audioSendLock);
        m_audioCallsEnded.wait(lock, [this] { return !m_audioCalling; });
        if (m_state.AudioBreaks() != breaks)
        {
            // A command broke the sound since it was taken: none of it is
            // due any more. The next pass starts afresh.
            m_audioOut.clear();
            return;
        }
        m_audioCalling = true;
    }
    while (m_audioOut.size() - sent >= blockSamples || (starting && sent < m_audioOut.size()))
    {
        {
            // A command that broke the sound meanwhile left its break to
            // this thread: what is left is stale.
            std::scoped_lock lock(m_audioSendLock);
            if (m_audioBreakOwed || m_state.AudioBreaks() != breaks)
            {
                sent = m_audioOut.size();
                break;
            }
        }
        const size_t length = std::min(blockSamples, m_audioOut.size() - sent);
        CRcvCallGate::Pass pass(m_gate);
        if (pass)
        {
            {
                std::scoped_lock lock(m_audioSendLock);
                m_audioSent = true;
            }
            RcvAudioSinkGate().Invoke([&](PemoAudioCallback callback, void*)
                                      { callback(m_id, 1, m_audioOut.data() + sent, static_cast<int32_t>(length)); });
        }
        sent += length;
    }
    m_audioOut.erase(m_audioOut.begin(), m_audioOut.begin() + static_cast<ptrdiff_t>(sent));
    EndAudioCalls();
}

void CRcvPresenter::ShowViewChange()
{
    RcvPicturePtr shown = m_state.CurrentPicture();
    if (!shown)
        return;
    auto settings = m_display.Settings();
    bool reprocessed = false;
    if (m_shownRaw && !(RcvProcessingOptions::From(settings->m_processing, settings->m_dewarpText) ==
                        m_processor->Applied()))
    {
        // The picture shown is processed again from the decoder's, with
        // nothing averaged before it.
        shown = Processed(m_shownRaw, true);
        m_state.ReplaceShown(shown);
        reprocessed = true;
    }
    if (!m_display.HasSink())
        return;
    const PemoFrameSinkOps& sink = m_display.Sink();
    if (sink.view_changed != nullptr)
    {
        CRcvCallGate::Pass pass(m_gate);
        if (pass)
        {
            PemoView view{};
            view.zoom = settings->m_zoom;
            view.off_x = settings->m_offX;
            view.off_y = settings->m_offY;
            view.keep_aspect = (settings->m_optFlags & PEMO_OPT_KEEP_ASPECT) != 0 ? 1 : 0;
            view.sar_num = m_details.m_sarNum;
            view.sar_den = m_details.m_sarDen;
            PemoOsd osd{};
            std::shared_ptr<const std::string> osdText;
            m_osd.Fill(*shown, settings, &osd, &osdText);
            sink.view_changed(sink.user, &view, &osd);
        }
    }
    // A picture the engine composed for the sink is composed again, also
    // while paused; a picture processed anew goes to every sink.
    if (Composed(sink) || reprocessed)
        SendToSink(shown);
}

bool CRcvPresenter::Composed(const PemoFrameSinkOps& sink)
{
    return (sink.accepted_formats & PEMO_PIX_NATIVE) == 0 && (sink.accepted_formats & PEMO_PIX_RGB32) != 0 &&
           sink.get_target != nullptr;
}

void CRcvPresenter::ShowTargetChange()
{
    // The widget's size changes without telling the engine: a picture
    // composed at the old size is composed again at the new one, which
    // matters while nothing else is presented (paused, stopped, slow).
    if (!m_display.HasSink())
        return;
    const PemoFrameSinkOps& sink = m_display.Sink();
    if (!Composed(sink))
        return;
    RcvPicturePtr shown = m_state.CurrentPicture();
    if (!shown)
        return;
    PemoTarget target{};
    {
        CRcvCallGate::Pass pass(m_gate);
        if (!pass)
            return;
        sink.get_target(sink.user, &target);
    }
    if (target.width == m_composedTarget.width && target.height == m_composedTarget.height &&
        target.device_pixel_ratio == m_composedTarget.device_pixel_ratio)
        return;
    SendToSink(shown);
}

void CRcvPresenter::SendStatusIfDue(bool force)
{
    ReceiverStatus status;
    std::string text;
    bool forced = false;
    if (!m_state.TakeStatus(&status, &text, &forced))
        return;
    const int64_t now = m_time->NowUs();
    force = force || forced;
    const bool changed = !m_pacing.m_sentAny || !SameRecord(status, m_lastSent) || text != m_lastSentText;
    const bool stateChanged =
        !m_pacing.m_sentAny || status.state != m_lastSent.state || status.speed != m_lastSent.speed;
    const bool playing = status.state == PEMO_STATE_PLAYING || status.state == PEMO_STATE_SLOW_FORWARD;
    const int64_t since = now - m_lastSentUs;
    const bool due = force || stateChanged || (changed && since >= kStatusMinGapUs) ||
                     (playing && since >= CRcvPlayState::kStatusPeriodUs);
    if (!due)
        return;
    m_pacing.m_sentAny = true;
    m_pacing.m_nextStatusUs = now + CRcvPlayState::kStatusPeriodUs;
    m_lastSent = status;
    m_lastSentText = text;
    m_lastSentUs = now;
    status.text = text.c_str();
    CRcvCallGate::Pass pass(m_gate);
    if (!pass)
        return;
    m_display.NotifyGate().Invoke(
        [&](PemoNotifyCallback callback, void* user)
        {
            status.user = user;
            callback(static_cast<uint32_t>(m_id), &status);
        });
}
