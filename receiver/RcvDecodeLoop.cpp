/*
 * Turns the commands and fetch orders of the play state into decoder calls and hands the resulting
 * pictures back to it as present items. Run takes one piece of work at a time: a command goes
 * through Execute and usually ends in SeekAndShow or ShowNow, while Fetch reads one picture on or
 * back for running play. Both paths share m_decoderAt, the time of the last picture the decoder
 * gave, so a step or fetch seeks first only when the decoder stands elsewhere. Stopping() is
 * checked before a decoder result is reported, because a failure caused by the stop is no outcome.
 */
#include "receiver/RcvDecodeLoop.h"

#include "base/CLCLogger.h"
#include "receiver/CRcvDisplay.h"
#include "receiver/RcvCallGate.h"
#include "receiver/RcvResult.h"

namespace
{
constexpr size_t kQueueDepth = 8;
} // namespace

// m_motion is built from m_id, so m_id must stay declared before it in the class: members are
// initialised in declaration order, not in the order of this list.
CRcvDecodeLoop::CRcvDecodeLoop(CRcvDisplay& display, CRcvPlayState& state, CRcvCallGate& gate,
                               std::unique_ptr<RcvDecoderIfc> decoder)
    : m_display(display), m_state(state), m_gate(gate), m_id(display.Id()), m_decoder(std::move(decoder)),
      m_motion(m_id)
{
}

CRcvDecodeLoop::~CRcvDecodeLoop() = default;

size_t CRcvDecodeLoop::QueueDepth(bool lowestLatency)
{
    return lowestLatency ? 1 : kQueueDepth;
}

// Asks the decoder for a name once per member and then shares the same string between pictures. If
// member 2 comes first, the vector grows to three slots, and 0 and 1 stay null until one of their
// pictures needs them.
std::shared_ptr<const std::string> CRcvDecodeLoop::TextFor(const RcvPicture& picture)
{
    uint32_t member = picture.m_member;
    if (member >= m_memberTexts.size())
        m_memberTexts.resize(member + 1);
    if (!m_memberTexts[member])
        m_memberTexts[member] = std::make_shared<const std::string>(m_decoder->GetDisplayName(member));
    return m_memberTexts[member];
}

void CRcvDecodeLoop::Run(const std::atomic<bool>& stopping)
{
    // A seek or step under way gives up between two pictures once the
    // connection stops.
    m_stopping = &stopping;
    m_decoder->SetStop(&stopping);
    while (!stopping)
    {
        // Read anew on each turn, so a change of this option reaches NextWork without a command.
        const bool lowestLatency = (m_display.Settings()->m_optFlags & PEMO_OPT_LOWEST_LATENCY) != 0;
        RcvCommand command;
        // With None neither branch below runs, and the loop comes round to test `stopping` again.
        const CRcvPlayState::Work work = m_state.NextWork(QueueDepth(lowestLatency), &command);
        // Option flag 1 may change with no command following: the speed
        // last set decides again before the decoder reads on.
        if (work != CRcvPlayState::Work::None && m_display.SettingsGeneration() != m_keyFramesSettings)
            SetKeyFramesOnly(m_keyFramesSpeed);
        if (work == CRcvPlayState::Work::Command)
        {
            Execute(command);
            m_state.CommandDone();
        }
        else if (work == CRcvPlayState::Work::Fetch)
        {
            Fetch();
        }
        if (m_cpuSampling.Due())
            m_state.SetDecodeCpuUs(RcvThreadCpuUs() + m_decoder->CodecThreadsCpuUs());
    }
    // Taken once more whatever m_cpuSampling says, so that work since the last sample is counted.
    m_state.SetDecodeCpuUs(RcvThreadCpuUs() + m_decoder->CodecThreadsCpuUs());
}

// Unless the option forces key pictures, the limits differ by direction: 799 and -200 still decode
// every picture, 800 and -201 only key pictures.
void CRcvDecodeLoop::SetKeyFramesOnly(int32_t speed)
{
    m_keyFramesSpeed = speed;
    // Noted before the flags are read: if the settings change in between, the older number kept
    // here makes Run decide again.
    m_keyFramesSettings = m_display.SettingsGeneration();
    bool keyOnly = speed >= 800 || speed <= -800 || speed < -200 ||
                   (m_display.Settings()->m_optFlags & PEMO_OPT_KEY_FRAMES_ONLY) != 0;
    m_decoder->SetKeyFramesOnly(keyOnly);
    // Speed 0 does not count as forward, so CRcvDecoder keeps its longer ring and steps back from
    // a pause can be answered without decoding again.
    m_decoder->SetForwardPlay(speed > 0);
}

void CRcvDecodeLoop::Execute(const RcvCommand& command)
{
    // Set before the switch because ShowNow stamps it on the picture and ExecuteMotion passes it
    // to Play.
    m_executingKey = RcvClockKey{static_cast<int32_t>(command.m_kind),
                                 command.m_state,
                                 command.m_speed,
                                 command.m_time,
                                 command.m_givenUs,
                                 command.m_previousGivenUs};
    switch (command.m_kind)
    {
    case RcvCommand::Load:
        SetKeyFramesOnly(100);
        // A time of 0 means none was given and starts at the beginning of the range. SeekAndShow
        // also returns false when the connection stops, which must not be reported as a failed
        // load.
        if (SeekAndShow(command.m_time != 0 ? m_state.Clamp(command.m_time) : m_state.Range().m_begin,
                        PEMO_STATE_PLAYING, 100, 0))
            m_state.SetFetchDirection(1);
        else if (!Stopping())
            m_state.LoadFailed();
        break;
    case RcvCommand::Motion:
        ExecuteMotion(command);
        break;
    case RcvCommand::Seek:
        ExecuteSeek(command);
        break;
    case RcvCommand::Step:
        ExecuteStep(command);
        break;
    }
    m_state.Wake();
}

void CRcvDecodeLoop::ExecuteMotion(const RcvCommand& c)
{
    SetKeyFramesOnly(c.m_speed);
    if (c.m_speed == 0)
    {
        if (c.m_time != 0)
        {
            SeekAndShow(m_state.Clamp(c.m_time), c.m_state, 0, 0);
            m_state.SetFetchDirection(0);
            return;
        }
        m_state.Pause(c.m_state);
        return;
    }

    const int32_t direction = c.m_speed > 0 ? 1 : -1;
    const RcvDecoderIfc::Range& range = m_state.Range();
    if (c.m_time != 0)
    {
        // Clamping comes first, so a time beyond the range counts as its end. With a range ending
        // at 1000, forward play from 1200 becomes 1000 and stops there, while backward play from
        // 1200 starts at 1000 and runs.
        int64_t t = m_state.Clamp(c.m_time);
        // An explicit time at the end in the direction of play shows that
        // picture, stopped.
        bool atEnd = direction > 0 ? t >= range.m_end : t <= range.m_begin;
        if (atEnd)
        {
            SeekAndShow(t, PEMO_STATE_STOPPED, 0, direction > 0 ? PEMO_STATUS_END : PEMO_STATUS_BEGIN);
            m_state.SetFetchDirection(0);
            return;
        }
        // The direction is set only once a picture is shown, so a failed seek does not start
        // fetching from here.
        if (SeekAndShow(t, c.m_state, c.m_speed, 0))
            m_state.SetFetchDirection(direction);
        return;
    }

    if (m_state.Play(m_executingKey, c.m_state, c.m_speed))
        return;
    // Play after the end starts again from the other end.
    int64_t from = direction > 0 ? range.m_begin : range.m_end;
    if (SeekAndShow(from, c.m_state, c.m_speed, 0))
        m_state.SetFetchDirection(direction);
}

void CRcvDecodeLoop::ExecuteSeek(const RcvCommand& c)
{
    uint32_t state;
    int32_t speed;
    int64_t t;
    m_state.BeginSeek(c.m_time, &state, &speed, &t);
    // The speed the seek keeps decides whether key pictures alone are
    // decoded, not the speed of the last command: play that ran into an
    // end has stopped.
    SetKeyFramesOnly(speed);
    SeekAndShow(t, state, speed, 0);
}

void CRcvDecodeLoop::ExecuteStep(const RcvCommand& c)
{
    const int64_t from = m_state.BeginStep();
    SetKeyFramesOnly(0);
    int32_t result = RcvOk;
    // The decoder usually runs ahead of the picture on screen. If 40 is shown and the decoder
    // stands at 360, it must return to 40 first, or a step forward would give the picture after
    // 360.
    if (m_decoderAt != from)
    {
        RcvPicturePtr current;
        result = m_decoder->Seek(from, &current);
        m_decoderAt = result == RcvOk && current ? current->m_time : kUnknownPosition;
    }
    RcvPicturePtr next;
    if (result == RcvOk)
        result = c.m_direction > 0 ? m_decoder->Next(&next) : m_decoder->Previous(&next);
    if (Stopping())
        return;
    if (result == RcvOk && next)
    {
        m_decoderAt = next->m_time;
        ShowNow(std::move(next), PEMO_STATE_PAUSED, 0, 0);
        return;
    }
    // The second argument tells a step past the last or first picture from a decoding failure.
    m_state.StepRefused(from, result == RcvDecoderIfc::RcvEndOfData);
}

bool CRcvDecodeLoop::SeekAndShow(int64_t t, uint32_t state, int32_t speed, uint32_t flags)
{
    RcvPicturePtr picture;
    int32_t result = m_decoder->Seek(t, &picture);
    if (Stopping())
        return false;
    if (result != RcvOk || !picture)
    {
        // This value equals no picture time, as CRcvDecoder bounds those well inside the 64-bit
        // range, so the next comparison with a real position leads to a new seek.
        m_decoderAt = kUnknownPosition;
        AppLog().Log(LogLevel::Error, "display %d: seek to %lld failed (%d)", m_id, static_cast<long long>(t),
                     result);
        m_state.SeekFailed();
        return false;
    }
    // The picture's own time, not t: with pictures at 1000 and 1400, a seek to 1050 gives the one
    // at 1000.
    m_decoderAt = picture->m_time;
    ShowNow(std::move(picture), state, speed, flags);
    return true;
}

void CRcvDecodeLoop::ShowNow(RcvPicturePtr picture, uint32_t state, int32_t speed, uint32_t flags)
{
    RcvPresentItem item;
    // The text and the motion offer read the picture, so both must come before it is moved into
    // the item.
    item.m_text = TextFor(*picture);
    OfferToMotion(*picture);
    std::vector<RcvAudioBlock> stale;
    // Sound gathered on the way to this picture is taken and thrown away, or the next Fetch would
    // pass it on.
    m_decoder->TakeAudio(&stale);
    item.m_picture = std::move(picture);
    item.m_immediate = true;
    item.m_state = state;
    item.m_speed = speed;
    item.m_flags = flags;
    item.m_key = m_executingKey;
    m_state.ShowNow(std::move(item));
}

void CRcvDecodeLoop::Fetch()
{
    const CRcvPlayState::FetchOrder order = m_state.TakeFetchOrder();
    if (order.m_direction == 0)
        return;
    if (order.m_reposition && m_decoderAt != order.m_repositionTime)
    {
        RcvPicturePtr current;
        int32_t result = m_decoder->Seek(order.m_repositionTime, &current);
        m_decoderAt = result == RcvOk && current ? current->m_time : kUnknownPosition;
    }
    RcvPicturePtr picture;
    int32_t result = order.m_direction > 0 ? m_decoder->Next(&picture) : m_decoder->Previous(&picture);
    if (Stopping())
        return;
    // A live stream fell silent: play goes on when it speaks again (the
    // decoder waited for it, so asking again is no busy loop).
    if (result == RcvDecoderIfc::RcvNothingYet)
        return;
    RcvPresentItem item;
    const bool got = result == RcvOk && picture;
    if (got)
    {
        m_decoderAt = picture->m_time;
        item.m_text = TextFor(*picture);
        OfferToMotion(*picture);
        item.m_picture = std::move(picture);
    }
    // Taken even when no picture came, so that sound read just before the end is still delivered.
    m_decoder->TakeAudio(&m_audioTaken);
    if (const uint32_t dropped = m_decoder->TakeDroppedPictures(); dropped > 0)
        m_state.CountDropped(dropped);
    uint32_t endFlags = 0;
    if (!got)
    {
        // Play ends here: the speed it ran at no longer decides how the
        // decoder reads once the next command or option change comes.
        m_keyFramesSpeed = 0;
        if (result == RcvDecoderIfc::RcvEndOfData)
            endFlags = order.m_direction > 0 ? PEMO_STATUS_END : PEMO_STATUS_BEGIN;
        else
            endFlags = PEMO_STATUS_DECODE_ERRORS;
    }
    // A null item tells the play state that play ended, with endFlags giving the reason.
    m_state.Fetched(order.m_direction, got ? &item : nullptr, endFlags, &m_audioTaken);
}

void CRcvDecodeLoop::OfferToMotion(const RcvPicture& picture)
{
    if (!m_display.MotionGate().IsSet())
        return;
    // The pass lives to the end of the function and so covers the whole Offer call. If the gate
    // refuses it, the picture is still presented, only not offered.
    CRcvCallGate::Pass pass(m_gate);
    if (pass)
        m_motion.Offer(m_display.MotionGate(), picture);
}
