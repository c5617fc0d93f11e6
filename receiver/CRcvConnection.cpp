#include "receiver/CRcvConnection.h"

#include "base/CLCLogger.h"
#include "receiver/CRcvDisplay.h"
#include "receiver/CRcvReceiver.h"
#include "receiver/RcvConvert.h"
#include "receiver/RcvProcessing.h"
#include "receiver/RcvResult.h"
#include "receiver/RcvSinkFrame.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

namespace
{
constexpr int32_t kMaxJogSpeed = 6400;
constexpr size_t kQueueDepth = 8;
constexpr int32_t kStopWaitMs = 2000;
constexpr int64_t kStatusMinGapUs = 40000;
constexpr int64_t kStatusMaxGapUs = 200000;
// Longest single wait of a thread: a stop or a command is noticed within it.
constexpr int64_t kSliceUs = 20000;
// Under a manual time source the clock moves only when a test says so.
constexpr int64_t kManualSliceUs = 2000;
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;
constexpr int64_t kFileTimePerSecond = 10000000LL;

int64_t ThreadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// floor((ft - 1601..1970) / 10^7) as unsigned seconds, 0 before 1970.
uint32_t UnixSeconds(int64_t ft)
{
    if (ft <= kUnixEpochFileTime)
        return 0;
    int64_t s = (ft - kUnixEpochFileTime) / kFileTimePerSecond;
    return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(s);
}

uint32_t UnixSecondsCeil(int64_t ft)
{
    if (ft <= kUnixEpochFileTime)
        return 0;
    int64_t d = ft - kUnixEpochFileTime;
    int64_t s = d / kFileTimePerSecond + (d % kFileTimePerSecond != 0 ? 1 : 0);
    return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(s);
}

bool SameRecord(const ReceiverStatus& a, const ReceiverStatus& b)
{
    return a.current_ut == b.current_ut && a.begin_ut == b.begin_ut && a.end_ut == b.end_ut &&
           a.state == b.state && a.event_flags == b.event_flags && a.speed == b.speed;
}
} // namespace

int32_t CRcvConnection::MotionCommand(int32_t mode, int64_t t, RcvCommand* out)
{
    RcvCommand c;
    c.m_kind = RcvCommand::Motion;
    c.m_time = t;
    switch (mode)
    {
    case PEMO_MOTION_STOP:
        c.m_state = PEMO_STATE_STOPPED;
        break;
    case PEMO_MOTION_PAUSE:
        c.m_state = PEMO_STATE_PAUSED;
        break;
    case PEMO_MOTION_PLAY:
        c.m_state = PEMO_STATE_PLAYING;
        c.m_speed = 100;
        break;
    case PEMO_MOTION_SLOW_FORWARD:
        c.m_state = PEMO_STATE_SLOW_FORWARD;
        c.m_speed = 50;
        break;
    case PEMO_MOTION_JOG_FORWARD:
        c.m_state = PEMO_STATE_PLAYING;
        c.m_speed = 200;
        break;
    case PEMO_MOTION_JOG_BACKWARD:
        c.m_state = PEMO_STATE_PLAYING;
        c.m_speed = -200;
        break;
    default:
        return RcvIncorrectParameter;
    }
    *out = c;
    return RcvOk;
}

int32_t CRcvConnection::JogCommand(int32_t speed, int64_t t, RcvCommand* out)
{
    if (speed < -kMaxJogSpeed || speed > kMaxJogSpeed)
        return RcvIncorrectParameter;
    RcvCommand c;
    c.m_kind = RcvCommand::Motion;
    c.m_time = t;
    c.m_speed = speed;
    c.m_state = speed == 0 ? PEMO_STATE_PAUSED : PEMO_STATE_PLAYING;
    *out = c;
    return RcvOk;
}

CRcvConnection::CRcvConnection(std::shared_ptr<CRcvDisplay> display, std::unique_ptr<RcvDecoderIfc> decoder,
                               std::shared_ptr<RcvTimeSourceIfc> time, const CFfmpegLoader* loader,
                               std::shared_ptr<CRcvClockDomain> domain)
    : m_display(std::move(display)), m_id(m_display->Id()), m_decoder(std::move(decoder)), m_motion(m_id),
      m_domain(std::move(domain)), m_range(m_decoder->GetRange()), m_details(m_decoder->GetStreamDetails()),
      m_name(m_decoder->GetDisplayName(0)), m_time(std::move(time)), m_ledger(m_display->Ledger()),
      m_converter(std::make_unique<CRcvConverter>(loader)),
      m_processor(std::make_unique<CRcvProcessor>(loader)), m_clock(m_time),
      m_seenSettings(m_display->SettingsGeneration())
{
}

CRcvConnection::~CRcvConnection()
{
    m_stopping = true;
}

int32_t CRcvConnection::Start()
{
    {
        std::scoped_lock lock(m_lock);
        m_startUs = m_time->NowUs();
        m_seekStartUs = m_startUs;
        m_shownName = m_name;
        m_commands.push_back(RcvCommand{});
    }
    std::string decodeName = "pemo-dec-" + std::to_string(m_id);
    std::string presentName = "pemo-pres-" + std::to_string(m_id);
    if (m_decodeThread.StartHeld(this, this, &CRcvConnection::DecodeLoop, decodeName.c_str()) != 0 ||
        m_presentThread.StartHeld(this, this, &CRcvConnection::PresentLoop, presentName.c_str()) != 0)
    {
        AppLog().Log(LogLevel::Failure, "display %d: cannot start the connection's threads", m_id);
        Stop();
        return RcvFailed;
    }
    return RcvOk;
}

void CRcvConnection::Stop()
{
    m_stopping = true;
    {
        std::scoped_lock lock(m_lock);
        m_commands.clear();
    }
    m_changed.notify_all();
    {
        std::scoped_lock lock(m_ledger->m_mutex);
    }
    m_ledger->m_released.notify_all();
    if (m_decodeThread.Stop("disconnect", kStopWaitMs) == -1)
        AppLog().Log(LogLevel::Failure, "display %d: the decode thread overran its stop", m_id);
    if (m_presentThread.Stop("disconnect", kStopWaitMs) == -1)
        AppLog().Log(LogLevel::Failure, "display %d: the presenter thread overran its stop", m_id);
    std::unique_lock lock(m_gateLock);
    m_gateClosed = true;
    // A thread that overran its stop may be inside a callback; it returns
    // from it, and no further one starts.
    m_gateIdle.wait(lock, [this] { return m_callsInFlight == 0; });
}

bool CRcvConnection::IsOwnThread() const
{
    return m_decodeThread.IsCurrentThread() || m_presentThread.IsCurrentThread();
}

bool CRcvConnection::EnterGate()
{
    std::scoped_lock lock(m_gateLock);
    if (m_gateClosed)
        return false;
    ++m_callsInFlight;
    return true;
}

void CRcvConnection::LeaveGate()
{
    {
        std::scoped_lock lock(m_gateLock);
        --m_callsInFlight;
    }
    m_gateIdle.notify_all();
}

int32_t CRcvConnection::Queue(const RcvCommand& command)
{
    if (m_stopping)
        return RcvCannotExecuteNow;
    {
        std::scoped_lock lock(m_lock);
        // Seeks not yet started merge: the last one wins.
        if (command.m_kind == RcvCommand::Seek && !m_commands.empty() &&
            m_commands.back().m_kind == RcvCommand::Seek)
            m_commands.back() = command;
        else
            m_commands.push_back(command);
    }
    m_changed.notify_all();
    return RcvOk;
}

bool CRcvConnection::LowestLatency() const
{
    return (m_display->Settings()->m_optFlags & PEMO_OPT_LOWEST_LATENCY) != 0;
}

size_t CRcvConnection::QueueDepth() const
{
    return LowestLatency() ? 1 : kQueueDepth;
}

int64_t CRcvConnection::Clamp(int64_t t) const
{
    return std::clamp(t, m_range.m_begin, m_range.m_end);
}

int64_t CRcvConnection::CurrentTimeLocked() const
{
    for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it)
    {
        if (it->m_immediate && it->m_picture)
            return it->m_picture->m_time;
    }
    return m_shown ? m_shown->m_time : m_range.m_begin;
}

void CRcvConnection::AnchorClockLocked(const RcvClockKey& key, int64_t mediaTime, int32_t speed)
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

// ---- decode thread ----

std::shared_ptr<const std::string> CRcvConnection::TextFor(const RcvPicture& picture)
{
    uint32_t member = picture.m_member;
    if (member >= m_memberTexts.size())
        m_memberTexts.resize(member + 1);
    if (!m_memberTexts[member])
        m_memberTexts[member] = std::make_shared<const std::string>(m_decoder->GetDisplayName(member));
    return m_memberTexts[member];
}

int CRcvConnection::DecodeLoop()
{
    while (!m_stopping)
    {
        RcvCommand command;
        bool haveCommand = false;
        bool fetch = false;
        {
            std::unique_lock lock(m_lock);
            if (!m_commands.empty())
            {
                command = m_commands.front();
                m_commands.pop_front();
                m_executing = true;
                haveCommand = true;
            }
            else if (m_fetchDirection != 0 && m_queue.size() < QueueDepth())
            {
                fetch = true;
            }
            else
            {
                m_changed.wait_for(lock, std::chrono::microseconds(kSliceUs));
            }
        }
        // Option flag 1 may change with no command following: the speed
        // last set decides again before the decoder reads on.
        if ((haveCommand || fetch) && m_display->SettingsGeneration() != m_keyFramesSettings)
            SetKeyFramesOnly(m_keyFramesSpeed);
        if (haveCommand)
        {
            Execute(command);
            {
                std::scoped_lock lock(m_lock);
                m_executing = false;
            }
            m_changed.notify_all();
        }
        else if (fetch)
        {
            Fetch();
        }
        m_decodeCpuUs = ThreadCpuUs();
    }
    return 0;
}

void CRcvConnection::SetKeyFramesOnly(int32_t speed)
{
    m_keyFramesSpeed = speed;
    m_keyFramesSettings = m_display->SettingsGeneration();
    bool keyOnly = speed >= 800 || speed <= -800 || speed < -200 ||
                   (m_display->Settings()->m_optFlags & PEMO_OPT_KEY_FRAMES_ONLY) != 0;
    m_decoder->SetKeyFramesOnly(keyOnly);
}

void CRcvConnection::Execute(const RcvCommand& command)
{
    m_executingKey = RcvClockKey{static_cast<int32_t>(command.m_kind), command.m_state, command.m_speed,
                                 command.m_time};
    switch (command.m_kind)
    {
    case RcvCommand::Load:
        SetKeyFramesOnly(100);
        if (SeekAndShow(m_range.m_begin, PEMO_STATE_PLAYING, 100, 0))
        {
            std::scoped_lock lock(m_lock);
            m_fetchDirection = 1;
        }
        else
        {
            std::scoped_lock lock(m_lock);
            m_state = PEMO_STATE_STOPPED;
            m_speed = 0;
        }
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
    m_changed.notify_all();
}

void CRcvConnection::ExecuteMotion(const RcvCommand& c)
{
    SetKeyFramesOnly(c.m_speed);
    if (c.m_speed == 0)
    {
        if (c.m_time != 0)
        {
            SeekAndShow(Clamp(c.m_time), c.m_state, 0, 0);
            std::scoped_lock lock(m_lock);
            m_fetchDirection = 0;
            return;
        }
        std::scoped_lock lock(m_lock);
        Freeze();
        m_fetchDirection = 0;
        m_state = c.m_state;
        m_speed = 0;
        m_flags &= ~(PEMO_STATUS_END | PEMO_STATUS_BEGIN);
        m_clock.Anchor(CurrentTimeLocked(), 0);
        for (Item& item : m_queue)
        {
            item.m_state = c.m_state;
            item.m_speed = 0;
        }
        return;
    }

    const int32_t direction = c.m_speed > 0 ? 1 : -1;
    if (c.m_time != 0)
    {
        int64_t t = Clamp(c.m_time);
        // An explicit time at the end in the direction of play shows that
        // picture, stopped.
        bool atEnd = direction > 0 ? t >= m_range.m_end : t <= m_range.m_begin;
        if (atEnd)
        {
            SeekAndShow(t, PEMO_STATE_STOPPED, 0, direction > 0 ? PEMO_STATUS_END : PEMO_STATUS_BEGIN);
            std::scoped_lock lock(m_lock);
            m_fetchDirection = 0;
            return;
        }
        if (SeekAndShow(t, c.m_state, c.m_speed, 0))
        {
            std::scoped_lock lock(m_lock);
            m_fetchDirection = direction;
        }
        return;
    }

    bool restart = false;
    {
        std::scoped_lock lock(m_lock);
        // Play after the end starts again from the other end.
        restart = (direction > 0 && (m_flags & PEMO_STATUS_END) != 0) ||
                  (direction < 0 && (m_flags & PEMO_STATUS_BEGIN) != 0);
        if (!restart)
        {
            bool wasPlaying = m_fetchDirection == direction && m_speed != 0;
            if (!wasPlaying)
            {
                Freeze();
                AnchorClockLocked(m_executingKey, CurrentTimeLocked(), c.m_speed);
            }
            else
            {
                AnchorClockLocked(m_executingKey, m_clock.Now(), c.m_speed);
            }
            m_state = c.m_state;
            m_speed = c.m_speed;
            m_fetchDirection = direction;
            m_flags &= ~(PEMO_STATUS_END | PEMO_STATUS_BEGIN);
            for (Item& item : m_queue)
            {
                item.m_state = c.m_state;
                item.m_speed = c.m_speed;
            }
        }
    }
    if (restart)
    {
        int64_t from = direction > 0 ? m_range.m_begin : m_range.m_end;
        if (SeekAndShow(from, c.m_state, c.m_speed, 0))
        {
            std::scoped_lock lock(m_lock);
            m_fetchDirection = direction;
        }
    }
}

void CRcvConnection::ExecuteSeek(const RcvCommand& c)
{
    uint32_t state;
    int32_t speed;
    int64_t t;
    {
        std::scoped_lock lock(m_lock);
        state = m_state;
        speed = m_speed;
        t = c.m_time == 0 ? CurrentTimeLocked() : Clamp(c.m_time);
        m_flags |= PEMO_STATUS_SEEKING;
        m_seekStartUs = m_time->NowUs();
    }
    m_changed.notify_all();
    SeekAndShow(t, state, speed, 0);
}

void CRcvConnection::ExecuteStep(const RcvCommand& c)
{
    int64_t from;
    {
        std::scoped_lock lock(m_lock);
        Freeze();
        m_fetchDirection = 0;
        from = CurrentTimeLocked();
        m_reposition = false;
    }
    SetKeyFramesOnly(0);
    int32_t result = RcvOk;
    if (m_decoderAt != from)
    {
        RcvPicturePtr current;
        result = m_decoder->Seek(from, &current);
        m_decoderAt = result == RcvOk && current ? current->m_time : kUnknownPosition;
    }
    RcvPicturePtr next;
    if (result == RcvOk)
        result = c.m_direction > 0 ? m_decoder->Next(&next) : m_decoder->Previous(&next);
    if (result == RcvOk && next)
    {
        m_decoderAt = next->m_time;
        ShowNow(std::move(next), PEMO_STATE_PAUSED, 0, 0);
        return;
    }
    std::scoped_lock lock(m_lock);
    // At either end the picture stays; the record still comes.
    if (result != RcvDecoderIfc::RcvEndOfData)
        m_flags |= PEMO_STATUS_DECODE_ERRORS;
    m_state = PEMO_STATE_PAUSED;
    m_speed = 0;
    m_clock.Anchor(from, 0);
    m_reposition = true;
    m_repositionTime = from;
    m_forceStatus = true;
    m_changed.notify_all();
}

void CRcvConnection::Freeze()
{
    // Keep an immediate picture not yet shown: it is what the display is
    // about to show.
    std::deque<Item> kept;
    for (Item& item : m_queue)
    {
        if (item.m_immediate)
            kept.push_back(std::move(item));
    }
    m_queue = std::move(kept);
    m_audio.clear();
    m_reposition = true;
    m_repositionTime = CurrentTimeLocked();
}

bool CRcvConnection::SeekAndShow(int64_t t, uint32_t state, int32_t speed, uint32_t flags)
{
    RcvPicturePtr picture;
    int32_t result = m_decoder->Seek(t, &picture);
    if (result != RcvOk || !picture)
    {
        m_decoderAt = kUnknownPosition;
        std::scoped_lock lock(m_lock);
        AppLog().Log(LogLevel::Error, "display %d: seek to %lld failed (%d)", m_id, static_cast<long long>(t),
                     result);
        m_flags = (m_flags & ~PEMO_STATUS_SEEKING) | PEMO_STATUS_DECODE_ERRORS;
        m_state = PEMO_STATE_STOPPED;
        m_speed = 0;
        m_fetchDirection = 0;
        m_clock.Anchor(CurrentTimeLocked(), 0);
        m_forceStatus = true;
        return false;
    }
    m_decoderAt = picture->m_time;
    ShowNow(std::move(picture), state, speed, flags);
    return true;
}

void CRcvConnection::ShowNow(RcvPicturePtr picture, uint32_t state, int32_t speed, uint32_t flags)
{
    auto text = TextFor(*picture);
    OfferToMotion(*picture);
    std::vector<RcvAudioBlock> stale;
    m_decoder->TakeAudio(&stale);
    std::scoped_lock lock(m_lock);
    m_queue.clear();
    m_audio.clear();
    m_reposition = false;
    Item item;
    item.m_text = std::move(text);
    item.m_picture = std::move(picture);
    item.m_immediate = true;
    item.m_state = state;
    item.m_speed = speed;
    item.m_flags = flags;
    item.m_key = m_executingKey;
    m_queue.push_back(std::move(item));
    ++m_decoded;
    m_changed.notify_all();
}

void CRcvConnection::Fetch()
{
    int32_t direction;
    bool reposition;
    int64_t repositionTime;
    {
        std::scoped_lock lock(m_lock);
        direction = m_fetchDirection;
        reposition = m_reposition;
        repositionTime = m_repositionTime;
        m_reposition = false;
    }
    if (direction == 0)
        return;
    if (reposition && m_decoderAt != repositionTime)
    {
        RcvPicturePtr current;
        int32_t result = m_decoder->Seek(repositionTime, &current);
        m_decoderAt = result == RcvOk && current ? current->m_time : kUnknownPosition;
    }
    RcvPicturePtr picture;
    int32_t result = direction > 0 ? m_decoder->Next(&picture) : m_decoder->Previous(&picture);
    std::shared_ptr<const std::string> text;
    if (result == RcvOk && picture)
    {
        m_decoderAt = picture->m_time;
        text = TextFor(*picture);
        OfferToMotion(*picture);
    }
    m_decoder->TakeAudio(&m_audioTaken);
    std::scoped_lock lock(m_lock);
    // Audio plays only forward at 100 %; read elsewhere, it is dropped.
    if (direction > 0 && m_speed == 100 && m_state == PEMO_STATE_PLAYING)
    {
        for (RcvAudioBlock& block : m_audioTaken)
            m_audio.push_back(std::move(block));
    }
    m_audioTaken.clear();
    if (result == RcvOk && picture)
    {
        Item item;
        item.m_text = std::move(text);
        item.m_picture = std::move(picture);
        m_queue.push_back(std::move(item));
        ++m_decoded;
    }
    else
    {
        Item item;
        item.m_kind = Item::End;
        if (result == RcvDecoderIfc::RcvEndOfData)
            item.m_flags = direction > 0 ? PEMO_STATUS_END : PEMO_STATUS_BEGIN;
        else
            item.m_flags = PEMO_STATUS_DECODE_ERRORS;
        m_queue.push_back(std::move(item));
        m_fetchDirection = 0;
    }
    m_changed.notify_all();
}

void CRcvConnection::OfferToMotion(const RcvPicture& picture)
{
    if (!m_display->MotionGate().IsSet() || !EnterGate())
        return;
    m_motion.Offer(m_display->MotionGate(), picture);
    LeaveGate();
}

// ---- presenter thread ----

int CRcvConnection::PresentLoop()
{
    const bool manual = m_time->IsManual();
    while (!m_stopping)
    {
        Item item;
        bool present = false;
        {
            std::unique_lock lock(m_lock);
            int64_t waitUs = kSliceUs;
            if (!m_queue.empty())
            {
                Item& front = m_queue.front();
                if (front.m_kind == Item::End)
                {
                    m_flags = (m_flags & ~PEMO_STATUS_SEEKING) | front.m_flags;
                    m_state = PEMO_STATE_STOPPED;
                    m_speed = 0;
                    m_clock.Anchor(m_shown ? m_shown->m_time : m_range.m_begin, 0);
                    m_queue.pop_front();
                    m_forceStatus = true;
                    waitUs = 0;
                    m_changed.notify_all();
                }
                else if (front.m_immediate)
                {
                    item = std::move(front);
                    m_queue.pop_front();
                    m_presentingImmediate = true;
                    present = true;
                }
                else
                {
                    int64_t until = m_clock.UsUntil(front.m_picture->m_time);
                    if (until == 0)
                    {
                        // A picture whose successor is due as well is never
                        // shown: the clock passed it.
                        if (m_queue.size() > 1 && m_queue[1].m_kind == Item::Picture &&
                            !m_queue[1].m_immediate && m_clock.UsUntil(m_queue[1].m_picture->m_time) == 0)
                        {
                            if (m_speed > 100 || m_speed < -100 || m_catchingUp)
                                ++m_speedSkips;
                            else
                                ++m_lateDrops;
                            m_queue.pop_front();
                            m_changed.notify_all();
                            continue;
                        }
                        item = std::move(front);
                        m_queue.pop_front();
                        present = true;
                    }
                    else if (until > 0)
                    {
                        waitUs = std::min<int64_t>(until, kSliceUs);
                    }
                }
            }
            if (!present && waitUs > 0)
            {
                // Also wake for the next status record while playing.
                if (m_sentAny && (m_state == PEMO_STATE_PLAYING || m_state == PEMO_STATE_SLOW_FORWARD))
                {
                    int64_t statusDue = m_lastSentUs + kStatusMaxGapUs - m_time->NowUs();
                    waitUs = std::clamp<int64_t>(statusDue, 0, waitUs);
                }
                if (manual)
                    waitUs = std::min(waitUs, kManualSliceUs);
                if (waitUs > 0)
                    m_changed.wait_for(lock, std::chrono::microseconds(waitUs));
            }
        }
        if (present)
        {
            m_changed.notify_all();
            Present(item);
            {
                std::scoped_lock lock(m_lock);
                m_presentingImmediate = false;
            }
            m_changed.notify_all();
        }
        SendStatusIfDue(false);
        DeliverAudio();
        uint64_t generation = m_display->SettingsGeneration();
        if (generation != m_seenSettings)
        {
            m_seenSettings = generation;
            ShowViewChange();
        }
        else if (!present)
        {
            ShowTargetChange();
        }
        m_presentCpuUs = ThreadCpuUs();
    }
    return 0;
}

bool CRcvConnection::WaitHeldFrames()
{
    std::unique_lock lock(m_ledger->m_mutex);
    bool waited = false;
    while (m_ledger->m_held >= RcvSinkLedger::kMaxHeld)
    {
        if (m_stopping)
            return false;
        waited = true;
        m_ledger->m_released.wait_for(lock, std::chrono::microseconds(kSliceUs));
    }
    if (waited)
    {
        lock.unlock();
        std::scoped_lock stateLock(m_lock);
        ++m_sinkWaits;
    }
    return true;
}

RcvPicturePtr CRcvConnection::Processed(const RcvPicturePtr& raw, bool shownAtOnce)
{
    auto settings = m_display->Settings();
    return m_processor->Process(raw, RcvProcessingOptions::From(settings->m_processing, settings->m_dewarpText),
                                shownAtOnce);
}

void CRcvConnection::Present(const Item& item)
{
    m_shownRaw = item.m_picture;
    const RcvPicturePtr picture = Processed(item.m_picture, item.m_immediate);
    {
        std::scoped_lock lock(m_lock);
        m_shown = picture;
        if (item.m_text)
            m_shownName = *item.m_text;
        if (item.m_immediate)
        {
            m_state = item.m_state;
            m_speed = item.m_speed;
            m_flags = (m_flags & ~(PEMO_STATUS_SEEKING | PEMO_STATUS_END | PEMO_STATUS_BEGIN)) | item.m_flags;
            AnchorClockLocked(item.m_key, picture->m_time, item.m_speed);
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
    SendToSink(picture);
}

void CRcvConnection::SendToSink(const RcvPicturePtr& picture)
{
    if (!m_display->HasSink())
        return;
    if (!WaitHeldFrames())
        return;
    if (!EnterGate())
        return;
    const PemoFrameSinkOps& sink = m_display->Sink();
    PemoTarget target{};
    if (sink.get_target != nullptr)
        sink.get_target(sink.user, &target);
    m_composedTarget = target;
    RcvSinkFrame* frame = RcvNewSinkFrame(m_id, m_ledger);
    auto settings = m_display->Settings();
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
    LeaveGate();
}

void CRcvConnection::DeliverAudio()
{
    // The mixer wants its blocks about this far ahead of their pictures,
    // unless the display asks for the lowest latency.
    const int64_t lead = LowestLatency() ? 0 : 800000; // 80 ms
    std::vector<RcvAudioBlock> due;
    bool playing;
    {
        std::scoped_lock lock(m_lock);
        playing =
            m_state == PEMO_STATE_PLAYING && m_speed == 100 && !(m_shown && m_shown->m_frame == nullptr);
        if (!playing)
        {
            m_audio.clear();
        }
        else
        {
            int64_t horizon = m_clock.Now() + lead;
            while (!m_audio.empty() && m_audio.front().m_time <= horizon)
            {
                due.push_back(std::move(m_audio.front()));
                m_audio.pop_front();
            }
        }
    }
    if (!playing)
    {
        m_audioOut.clear();
        m_audioPhase = 0;
        return;
    }
    const int32_t rate = m_display->Receiver().AudioRate();
    for (const RcvAudioBlock& block : due)
    {
        if (block.m_rate <= 0 || block.m_samples.empty())
            continue;
        // Linear interpolation from the source rate; the position carries
        // over from block to block, so no sample is gained or lost.
        const double step = static_cast<double>(block.m_rate) / rate;
        const size_t n = block.m_samples.size();
        double position = m_audioPhase;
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
    }
    const size_t blockSamples = static_cast<size_t>(rate / 50); // 20 ms
    size_t sent = 0;
    while (m_audioOut.size() - sent >= blockSamples)
    {
        if (EnterGate())
        {
            RcvAudioSinkGate().Invoke(
                [&](PemoAudioCallback callback, void*)
                { callback(m_id, 1, m_audioOut.data() + sent, static_cast<int32_t>(blockSamples)); });
            LeaveGate();
        }
        sent += blockSamples;
    }
    m_audioOut.erase(m_audioOut.begin(), m_audioOut.begin() + static_cast<ptrdiff_t>(sent));
}

void CRcvConnection::ShowViewChange()
{
    RcvPicturePtr shown = CurrentPicture();
    if (!shown)
        return;
    auto settings = m_display->Settings();
    bool reprocessed = false;
    if (m_shownRaw && !(RcvProcessingOptions::From(settings->m_processing, settings->m_dewarpText) ==
                        m_processor->Applied()))
    {
        // The picture shown is processed again from the decoder's, with
        // nothing averaged before it.
        shown = Processed(m_shownRaw, true);
        {
            std::scoped_lock lock(m_lock);
            if (m_shown && m_shown->m_sequence == shown->m_sequence && m_shown->m_time == shown->m_time)
                m_shown = shown;
        }
        reprocessed = true;
    }
    if (!m_display->HasSink())
        return;
    const PemoFrameSinkOps& sink = m_display->Sink();
    if (sink.view_changed != nullptr && EnterGate())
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
        LeaveGate();
    }
    // A picture the engine composed for the sink is composed again, also
    // while paused; a picture processed anew goes to every sink.
    if (Composed(sink) || reprocessed)
        SendToSink(shown);
}

bool CRcvConnection::Composed(const PemoFrameSinkOps& sink)
{
    return (sink.accepted_formats & PEMO_PIX_NATIVE) == 0 && (sink.accepted_formats & PEMO_PIX_RGB32) != 0 &&
           sink.get_target != nullptr;
}

void CRcvConnection::ShowTargetChange()
{
    // The widget's size changes without telling the engine: a picture
    // composed at the old size is composed again at the new one, which
    // matters while nothing else is presented (paused, stopped, slow).
    if (!m_display->HasSink())
        return;
    const PemoFrameSinkOps& sink = m_display->Sink();
    if (!Composed(sink))
        return;
    RcvPicturePtr shown = CurrentPicture();
    if (!shown || !EnterGate())
        return;
    PemoTarget target{};
    sink.get_target(sink.user, &target);
    LeaveGate();
    if (target.width == m_composedTarget.width && target.height == m_composedTarget.height &&
        target.device_pixel_ratio == m_composedTarget.device_pixel_ratio)
        return;
    SendToSink(shown);
}

void CRcvConnection::BuildStatusLocked(ReceiverStatus* status) const
{
    std::memset(status, 0, sizeof *status);
    status->size = sizeof *status;
    status->display_id = m_id;
    status->begin_ut = UnixSeconds(m_range.m_begin);
    status->end_ut = UnixSecondsCeil(m_range.m_end);
    // The page needs lower < upper.
    if (status->end_ut <= status->begin_ut && m_range.m_end > m_range.m_begin)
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

void CRcvConnection::SendStatusIfDue(bool force)
{
    ReceiverStatus status;
    std::string text;
    int64_t now = m_time->NowUs();
    {
        std::scoped_lock lock(m_lock);
        if (!m_shown)
            return;
        BuildStatusLocked(&status);
        text = m_shownName;
        force = force || m_forceStatus;
        bool changed = !m_sentAny || !SameRecord(status, m_lastSent) || text != m_lastSentText;
        bool stateChanged =
            !m_sentAny || status.state != m_lastSent.state || status.speed != m_lastSent.speed;
        bool playing = status.state == PEMO_STATE_PLAYING || status.state == PEMO_STATE_SLOW_FORWARD;
        int64_t since = now - m_lastSentUs;
        bool due = force || stateChanged || (changed && since >= kStatusMinGapUs) ||
                   (playing && since >= kStatusMaxGapUs);
        if (!due)
            return;
        m_forceStatus = false;
        m_sentAny = true;
        m_lastSent = status;
        m_lastSentText = text;
        m_lastSentUs = now;
    }
    status.text = text.c_str();
    if (!EnterGate())
        return;
    m_display->NotifyGate().Invoke(
        [&](PemoNotifyCallback callback, void* user)
        {
            status.user = user;
            callback(static_cast<uint32_t>(m_id), &status);
        });
    LeaveGate();
}

void CRcvConnection::GetStatus(ReceiverStatus* status, std::string* text) const
{
    std::scoped_lock lock(m_lock);
    BuildStatusLocked(status);
    *text = m_shownName;
}

bool CRcvConnection::WaitSettled(int timeoutMs) const
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this]
                              {
                                  if (!m_commands.empty() || m_executing || m_presentingImmediate)
                                      return false;
                                  for (const Item& item : m_queue)
                                  {
                                      if (item.m_immediate)
                                          return false;
                                  }
                                  return true;
                              });
}

RcvPicturePtr CRcvConnection::CurrentPicture() const
{
    std::scoped_lock lock(m_lock);
    return m_shown;
}

void CRcvConnection::GetCounters(PemoCounters* counters) const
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
