#include "receiver/RcvPlayState.h"

#include "base/LCTime.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

namespace
{
// Under a manual time source the clock moves only when a test says so.
constexpr int64_t kManualSliceUs = 2000;
// A status record due while playing waits this long for a picture due then,
// to go out with it rather than wake the presenter for itself: a picture
// period at 25 per second, so that at that rate or faster no record wakes
// it; records still come within 200 ms of each other (the period, 150 ms,
// and this).
constexpr int64_t kStatusSlackUs = 40000;

// floor((ft - 1601..1970) / 10^7) as unsigned seconds, 0 before 1970.
uint32_t UnixSeconds(int64_t ft)
{
    if (ft <= kFileTimeUnixEpoch)
        return 0;
    int64_t s = (ft - kFileTimeUnixEpoch) / kFileTimePerSecond;
    return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(s);
}

uint32_t UnixSecondsCeil(int64_t ft)
{
    if (ft <= kFileTimeUnixEpoch)
        return 0;
    int64_t d = ft - kFileTimeUnixEpoch;
    int64_t s = d / kFileTimePerSecond + (d % kFileTimePerSecond != 0 ? 1 : 0);
    return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(s);
}
} // namespace

int64_t RcvThreadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool CRcvCpuSampling::Due()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    if (now < m_nextUs)
        return false;
    m_nextUs = now + 1000000;
    return true;
}

CRcvPlayState::CRcvPlayState(int32_t id, const RcvDecoderIfc::Range& range,
                             const RcvDecoderIfc::StreamDetails& details, const std::string& name,
                             std::shared_ptr<RcvTimeSourceIfc> time, std::shared_ptr<CRcvClockDomain> domain)
    : m_id(id), m_range(range), m_details(details), m_name(name), m_time(std::move(time)),
      m_domain(std::move(domain)), m_clock(m_time)
{
}

int64_t CRcvPlayState::Clamp(int64_t t) const
{
    return std::clamp(t, m_range.m_begin, m_range.m_end);
}

// ---- any thread ----

void CRcvPlayState::Begin(int64_t first)
{
    std::scoped_lock lock(m_lock);
    m_startUs = m_time->NowUs();
    m_seekStartUs = m_startUs;
    m_shownName = m_name;
    RcvCommand load;
    load.m_time = first;
    load.m_givenUs = m_startUs;
    m_lastGivenUs = m_startUs;
    m_commands.push_back(load);
}

void CRcvPlayState::Halt()
{
    {
        std::scoped_lock lock(m_lock);
        m_commands.clear();
        m_halted = true;
    }
    Wake();
}

void CRcvPlayState::Wake() const
{
    m_decodeWake.notify_all();
    m_presentWake.notify_all();
    m_settledWake.notify_all();
}

bool CRcvPlayState::MakesSoundStale(const RcvCommand& command)
{
    switch (command.m_kind)
    {
    case RcvCommand::Seek:
    case RcvCommand::Step:
        return true;
    case RcvCommand::Motion:
        return command.m_time != 0 || command.m_state != PEMO_STATE_PLAYING || command.m_speed != 100;
    default:
        return false;
    }
}

uint64_t CRcvPlayState::AudioBreaks() const
{
    std::scoped_lock lock(m_lock);
    return m_audioBreaks;
}

bool CRcvPlayState::Queue(RcvCommand command)
{
    {
        std::scoped_lock lock(m_lock);
        if (m_failed)
            return false;
        if (MakesSoundStale(command))
        {
            m_audio.clear();
            ++m_audioBreaks;
        }
        command.m_givenUs = m_time->NowUs();
        command.m_previousGivenUs = m_lastGivenUs;
        m_lastGivenUs = command.m_givenUs;
        if (command.m_kind == RcvCommand::Seek && !m_commands.empty() &&
            m_commands.back().m_kind == RcvCommand::Seek)
            m_commands.back() = command;
        else
            m_commands.push_back(command);
    }
    m_decodeWake.notify_all();
    return true;
}

void CRcvPlayState::Fail()
{
    {
        std::scoped_lock lock(m_lock);
        m_failed = true;
        m_commands.clear();
        m_executing = false;
        m_executingStale = false;
        // A picture about to be shown at once still is: a record needs a
        // picture, and the display keeps the last one it had.
        FreezeLocked();
        m_reposition = false;
        m_fetchDirection = 0;
        m_state = PEMO_STATE_STOPPED;
        m_speed = 0;
        m_flags = (m_flags & ~PEMO_STATUS_SEEKING) | PEMO_STATUS_DECODE_ERRORS;
        m_clock.Anchor(m_shown ? m_shown->m_time : m_range.m_begin, 0);
        m_forceStatus = true;
    }
    Wake();
}

void CRcvPlayState::GetStatus(ReceiverStatus* status, std::string* text) const
{
    std::scoped_lock lock(m_lock);
    BuildStatusLocked(status);
    *text = m_shownName;
}

RcvPicturePtr CRcvPlayState::CurrentPicture() const
{
    std::scoped_lock lock(m_lock);
    return m_shown;
}

void CRcvPlayState::GetCounters(PemoCounters* counters) const
{
    std::scoped_lock lock(m_lock);
    counters->decoded = m_decoded;
    counters->presented = m_presented;
    counters->late_dropped = m_lateDrops;
    counters->speed_skipped = m_speedSkips;
    counters->sink_waits = m_sinkWaits;
    counters->last_seek_us = m_lastSeekUs;
    counters->first_picture_us = m_firstPictureUs;
    counters->decode_thread_cpu_us = m_decodeCpuUs;
    counters->presenter_thread_cpu_us = m_presentCpuUs;
}

bool CRcvPlayState::WaitSettled(int timeoutMs) const
{
    std::unique_lock lock(m_lock);
    return m_settledWake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this]
                              {
                                  if (!m_commands.empty() || m_executing || m_presentingImmediate)
                                      return false;
                                  return std::none_of(m_queue.begin(), m_queue.end(),
                                                      [](const RcvPresentItem& item) { return item.m_immediate; });
                              });
}

// ---- helpers under m_lock ----

int64_t CRcvPlayState::CurrentTimeLocked() const
{
    for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it)
    {
        if (it->m_immediate && it->m_picture)
            return it->m_picture->m_time;
    }
    // The presenter is about to show it.
    if (m_presentingImmediate && m_presentingTime != 0)
        return m_presentingTime;
    return m_shown ? m_shown->m_time : m_range.m_begin;
}

void CRcvPlayState::AnchorClockLocked(const RcvClockKey& key, int64_t mediaTime, int32_t speed)
{
    if (!m_domain || speed == 0)
    {
        m_clock.Anchor(mediaTime, speed);
        return;
    }
    const CRcvClockDomain::Anchor anchor = m_domain->Join(this, key, mediaTime, speed, m_time->NowUs());
    m_clock.AnchorAt(anchor.m_mediaTime, anchor.m_wallUs, speed);
    m_catchingUp = anchor.m_joined;
}

void CRcvPlayState::FreezeLocked()
{
    // Keep an immediate picture not yet shown: it is what the display is
    // about to show.
    std::deque<RcvPresentItem> kept;
    for (RcvPresentItem& item : m_queue)
    {
        if (item.m_immediate)
            kept.push_back(std::move(item));
    }
    m_queue = std::move(kept);
    m_audio.clear();
    ++m_audioBreaks;
    m_reposition = true;
    m_repositionTime = CurrentTimeLocked();
}

void CRcvPlayState::SetQueuedStateLocked(uint32_t state, int32_t speed)
{
    // A clock started from the domain stands when the picture is shown: a
    // member that shows it later than another anchored would otherwise
    // start a clock of its own.
    const bool clockSet = m_domain && speed != 0;
    for (RcvPresentItem& item : m_queue)
    {
        item.m_state = state;
        item.m_speed = speed;
        if (item.m_immediate)
            item.m_clockSet = clockSet;
    }
    // The same for the picture the presenter is showing now.
    if (m_presentingImmediate)
        m_inFlight = InFlightOverride{true, state, speed, clockSet};
}

void CRcvPlayState::BuildStatusLocked(ReceiverStatus* status) const
{
    std::memset(status, 0, sizeof *status);
    status->size = sizeof *status;
    status->display_id = m_id;
    // A live stream's range ends at the latest picture shown.
    const int64_t end = m_details.m_live && m_shown ? std::max(m_range.m_end, m_shown->m_time) : m_range.m_end;
    status->begin_ut = UnixSeconds(m_range.m_begin);
    status->end_ut = UnixSecondsCeil(end);
    // The page needs lower < upper.
    if (status->end_ut <= status->begin_ut && end > m_range.m_begin)
        status->end_ut = status->begin_ut + 1;
    int64_t current = m_shown ? m_shown->m_time : m_range.m_begin;
    if (m_shown && m_shown->m_frame == nullptr)
    {
        // In a gap the clock's time, within the blank picture's period: the
        // next picture shown is never earlier than a time already sent.
        const int64_t period = m_details.m_framePeriod > 0 ? m_details.m_framePeriod : 400000;
        current = std::clamp(m_clock.Now(), m_shown->m_time, m_shown->m_time + period - 1);
        current = std::clamp(current, m_range.m_begin, m_range.m_end);
    }
    status->current_ft = current;
    status->current_ut = std::clamp(UnixSeconds(current), status->begin_ut, status->end_ut);
    status->state = m_state;
    status->event_flags = m_flags;
    status->speed = m_speed;
    status->late_drops = static_cast<uint32_t>(m_lateDrops);
}

// ---- decode thread ----

CRcvPlayState::Work CRcvPlayState::NextWork(size_t queueDepth, RcvCommand* command)
{
    std::unique_lock lock(m_lock);
    if (!m_failed && !m_commands.empty())
    {
        *command = m_commands.front();
        m_commands.pop_front();
        m_executing = true;
        m_executingStale = MakesSoundStale(*command);
        return Work::Command;
    }
    if (!m_failed && m_fetchDirection != 0 && m_queue.size() < queueDepth)
        return Work::Fetch;
    m_refillAt = DecodeBatchLow(queueDepth);
    if (!m_halted)
        m_decodeWake.wait_for(lock, std::chrono::microseconds(kDecodeSliceUs));
    return Work::None;
}

size_t CRcvPlayState::DecodeBatchLow(size_t queueDepth)
{
    // Half a queue at a time: one wake of the decode thread per four
    // pictures of the usual eight, and still four pictures (160 ms at 25
    // per second) ahead of the clock when it wakes. A queue of one (the
    // lowest latency) is refilled as it empties.
    return queueDepth >= 4 ? queueDepth / 2 : queueDepth - 1;
}

void CRcvPlayState::CommandDone()
{
    {
        std::scoped_lock lock(m_lock);
        m_executing = false;
        m_executingStale = false;
    }
    m_settledWake.notify_all();
}

void CRcvPlayState::SetFetchDirection(int32_t direction)
{
    std::scoped_lock lock(m_lock);
    m_fetchDirection = direction;
}

void CRcvPlayState::LoadFailed()
{
    std::scoped_lock lock(m_lock);
    m_state = PEMO_STATE_STOPPED;
    m_speed = 0;
}

void CRcvPlayState::Pause(uint32_t state)
{
    std::scoped_lock lock(m_lock);
    FreezeLocked();
    m_fetchDirection = 0;
    m_state = state;
    m_speed = 0;
    m_flags &= ~(PEMO_STATUS_END | PEMO_STATUS_BEGIN);
    m_clock.Anchor(CurrentTimeLocked(), 0);
    SetQueuedStateLocked(state, 0);
}

bool CRcvPlayState::Play(const RcvClockKey& key, uint32_t state, int32_t speed)
{
    const int32_t direction = speed > 0 ? 1 : -1;
    std::scoped_lock lock(m_lock);
    // Play after the end starts again from the other end.
    if ((direction > 0 && (m_flags & PEMO_STATUS_END) != 0) || (direction < 0 && (m_flags & PEMO_STATUS_BEGIN) != 0))
        return false;
    const bool wasPlaying = m_fetchDirection == direction && m_speed != 0;
    if (!wasPlaying)
    {
        FreezeLocked();
        AnchorClockLocked(key, CurrentTimeLocked(), speed);
    }
    else
    {
        // A picture shown at once and not yet shown starts the clock: the
        // clock has not run from it yet.
        const bool pending = m_presentingImmediate || std::any_of(m_queue.begin(), m_queue.end(),
                                                                  [](const RcvPresentItem& item)
                                                                  { return item.m_immediate; });
        AnchorClockLocked(key, pending ? CurrentTimeLocked() : m_clock.Now(), speed);
    }
    m_state = state;
    m_speed = speed;
    m_fetchDirection = direction;
    m_flags &= ~(PEMO_STATUS_END | PEMO_STATUS_BEGIN);
    SetQueuedStateLocked(state, speed);
    return true;
}

void CRcvPlayState::BeginSeek(int64_t commandTime, uint32_t* state, int32_t* speed, int64_t* t)
{
    {
        std::scoped_lock lock(m_lock);
        *state = m_state;
        *speed = m_speed;
        *t = commandTime == 0 ? CurrentTimeLocked() : Clamp(commandTime);
        m_flags |= PEMO_STATUS_SEEKING;
        m_seekStartUs = m_time->NowUs();
    }
    m_presentWake.notify_all();
}

int64_t CRcvPlayState::BeginStep()
{
    std::scoped_lock lock(m_lock);
    FreezeLocked();
    m_fetchDirection = 0;
    m_reposition = false;
    return CurrentTimeLocked();
}

void CRcvPlayState::StepRefused(int64_t from, bool endOfData)
{
    {
        std::scoped_lock lock(m_lock);
        // At either end the picture stays; the record still comes.
        if (!endOfData)
            m_flags |= PEMO_STATUS_DECODE_ERRORS;
        m_state = PEMO_STATE_PAUSED;
        m_speed = 0;
        m_clock.Anchor(from, 0);
        m_reposition = true;
        m_repositionTime = from;
        m_forceStatus = true;
    }
    m_presentWake.notify_all();
}

void CRcvPlayState::SeekFailed()
{
    std::scoped_lock lock(m_lock);
    m_flags = (m_flags & ~PEMO_STATUS_SEEKING) | PEMO_STATUS_DECODE_ERRORS;
    m_state = PEMO_STATE_STOPPED;
    m_speed = 0;
    m_fetchDirection = 0;
    m_clock.Anchor(CurrentTimeLocked(), 0);
    m_forceStatus = true;
}

void CRcvPlayState::ShowNow(RcvPresentItem item)
{
    {
        std::scoped_lock lock(m_lock);
        m_queue.clear();
        m_audio.clear();
        ++m_audioBreaks;
        m_reposition = false;
        m_queue.push_back(std::move(item));
        ++m_decoded;
    }
    m_presentWake.notify_all();
}

CRcvPlayState::FetchOrder CRcvPlayState::TakeFetchOrder()
{
    std::scoped_lock lock(m_lock);
    FetchOrder order;
    order.m_direction = m_fetchDirection;
    order.m_reposition = m_reposition;
    order.m_repositionTime = m_repositionTime;
    m_reposition = false;
    return order;
}

void CRcvPlayState::CountDropped(uint32_t pictures)
{
    std::scoped_lock lock(m_lock);
    m_lateDrops += pictures;
}

void CRcvPlayState::Fetched(int32_t direction, RcvPresentItem* picture, uint32_t endFlags,
                            std::vector<RcvAudioBlock>* audio)
{
    bool newFront = false;
    {
        std::scoped_lock lock(m_lock);
        // The presenter waits for the front item only: one queued behind it
        // changes nothing there.
        newFront = m_queue.empty();
        // Audio plays only forward at 100 %; read elsewhere, it is dropped.
        if (direction > 0 && m_speed == 100 && m_state == PEMO_STATE_PLAYING)
        {
            for (RcvAudioBlock& block : *audio)
                m_audio.push_back(std::move(block));
        }
        audio->clear();
        if (picture != nullptr)
        {
            m_queue.push_back(std::move(*picture));
            ++m_decoded;
        }
        else
        {
            RcvPresentItem item;
            item.m_kind = RcvPresentItem::End;
            item.m_flags = endFlags;
            m_queue.push_back(std::move(item));
            m_fetchDirection = 0;
        }
    }
    if (newFront)
        m_presentWake.notify_all();
}

// ---- presenter thread ----

bool CRcvPlayState::RoomForDecodeLocked() const
{
    return m_queue.size() <= m_refillAt;
}

bool CRcvPlayState::NextToPresent(const Pacing& pacing, RcvPresentItem* item)
{
    std::unique_lock lock(m_lock);
    int64_t waitUs = kSliceUs;
    while (!m_queue.empty())
    {
        RcvPresentItem& front = m_queue.front();
        if (front.m_kind == RcvPresentItem::End)
        {
            m_flags = (m_flags & ~PEMO_STATUS_SEEKING) | front.m_flags;
            m_state = PEMO_STATE_STOPPED;
            m_speed = 0;
            m_clock.Anchor(m_shown ? m_shown->m_time : m_range.m_begin, 0);
            m_queue.pop_front();
            m_forceStatus = true;
            m_decodeWake.notify_all();
            m_settledWake.notify_all();
            return false;
        }
        if (front.m_immediate)
        {
            *item = std::move(front);
            m_queue.pop_front();
            m_presentingImmediate = true;
            m_presentingTime = item->m_picture ? item->m_picture->m_time : 0;
            m_inFlight = InFlightOverride{};
            m_decodeWake.notify_all();
            return true;
        }
        const int64_t until = m_clock.UsUntil(front.m_picture->m_time);
        if (until > 0)
        {
            waitUs = std::min<int64_t>(until, kLongSliceUs);
            break;
        }
        // A picture whose successor is due as well is never shown: the
        // clock passed it.
        if (m_queue.size() > 1 && m_queue[1].m_kind == RcvPresentItem::Picture && !m_queue[1].m_immediate &&
            m_clock.UsUntil(m_queue[1].m_picture->m_time) == 0)
        {
            if (m_speed > 100 || m_speed < -100 || m_catchingUp)
                ++m_speedSkips;
            else
                ++m_lateDrops;
            m_queue.pop_front();
            if (RoomForDecodeLocked())
                m_decodeWake.notify_all();
            continue;
        }
        *item = std::move(front);
        m_queue.pop_front();
        // Woken after the lock is let go, the decode thread does not wait
        // for it again at once.
        const bool room = RoomForDecodeLocked();
        lock.unlock();
        if (room)
            m_decodeWake.notify_all();
        return true;
    }
    // Also wake for the next status record while playing, unless a picture
    // comes soon after it is due: the record goes with that picture.
    if (pacing.m_sentAny && (m_state == PEMO_STATE_PLAYING || m_state == PEMO_STATE_SLOW_FORWARD))
        waitUs = std::clamp<int64_t>(pacing.m_nextStatusUs + kStatusSlackUs - m_time->NowUs(), 0, waitUs);
    if (pacing.m_manual)
        waitUs = std::min(waitUs, kManualSliceUs);
    if (waitUs > 0 && !m_halted)
        m_presentWake.wait_for(lock, std::chrono::microseconds(waitUs));
    return false;
}

void CRcvPlayState::PresentDone()
{
    {
        std::scoped_lock lock(m_lock);
        m_presentingImmediate = false;
    }
    m_settledWake.notify_all();
}

void CRcvPlayState::Shown(const RcvPresentItem& item, const RcvPicturePtr& picture)
{
    std::scoped_lock lock(m_lock);
    m_shown = picture;
    if (item.m_text)
        m_shownName = *item.m_text;
    if (m_failed)
    {
        // The connection has ended: the picture is the last, stopped.
        m_clock.Anchor(picture->m_time, 0);
        m_forceStatus = true;
        ++m_presented;
        return;
    }
    if (item.m_immediate)
    {
        InFlightOverride shown{false, item.m_state, item.m_speed, item.m_clockSet};
        if (m_inFlight.m_set)
            shown = m_inFlight;
        m_inFlight = InFlightOverride{};
        m_state = shown.m_state;
        m_speed = shown.m_speed;
        m_flags = (m_flags & ~(PEMO_STATUS_SEEKING | PEMO_STATUS_END | PEMO_STATUS_BEGIN)) | item.m_flags;
        if (!shown.m_clockSet)
            AnchorClockLocked(item.m_key, picture->m_time, shown.m_speed);
        if (m_seekStartUs >= 0)
        {
            m_lastSeekUs = m_time->NowUs() - m_seekStartUs;
            m_seekStartUs = -1;
        }
        if (m_firstPictureUs < 0)
            m_firstPictureUs = m_time->NowUs() - m_startUs;
        m_forceStatus = true;
    }
    else
    {
        m_flags &= ~(PEMO_STATUS_END | PEMO_STATUS_BEGIN);
        m_catchingUp = false;
    }
    if (picture->m_frame == nullptr)
        m_flags |= PEMO_STATUS_GAP;
    else
        m_flags &= ~PEMO_STATUS_GAP;
    if (picture->m_decodeErrors)
        m_flags |= PEMO_STATUS_DECODE_ERRORS;
    ++m_presented;
}

void CRcvPlayState::NoteSinkWait()
{
    std::scoped_lock lock(m_lock);
    ++m_sinkWaits;
}

bool CRcvPlayState::TakeDueAudio(int64_t lead, std::vector<RcvAudioBlock>* due, uint64_t* breaks, int64_t* horizonOut)
{
    std::scoped_lock lock(m_lock);
    // From the moment a command that makes the sound stale is given until
    // it is carried out, the sound decoded meanwhile belongs to the place
    // being left: none of it goes out.
    const bool leaving = m_executingStale || std::any_of(m_commands.begin(), m_commands.end(), MakesSoundStale);
    const bool playing = m_state == PEMO_STATE_PLAYING && m_speed == 100 &&
                         !(m_shown && m_shown->m_frame == nullptr) && !leaving;
    if (!playing)
    {
        m_audio.clear();
        ++m_audioBreaks;
    }
    if (breaks)
        *breaks = m_audioBreaks;
    if (!playing)
        return false;
    const int64_t horizon = m_clock.Now() + lead;
    if (horizonOut)
        *horizonOut = horizon;
    while (!m_audio.empty() && m_audio.front().m_time <= horizon)
    {
        due->push_back(std::move(m_audio.front()));
        m_audio.pop_front();
    }
    return true;
}

void CRcvPlayState::ReplaceShown(const RcvPicturePtr& picture)
{
    std::scoped_lock lock(m_lock);
    if (m_shown && m_shown->m_sequence == picture->m_sequence && m_shown->m_time == picture->m_time)
        m_shown = picture;
}

bool CRcvPlayState::TakeStatus(ReceiverStatus* status, std::string* text, bool* force)
{
    std::scoped_lock lock(m_lock);
    if (!m_shown)
        return false;
    BuildStatusLocked(status);
    *text = m_shownName;
    *force = m_forceStatus;
    m_forceStatus = false;
    return true;
}
