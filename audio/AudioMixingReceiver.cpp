// The mixing receiver: slots, the ring of accumulators, the limiter, the
// network receive path and the synchronisation connections.
#include "audio/AudioMixingReceiver.h"

#include "audio/AudioBlockDecoder.h"
#include "base/CLCException.h"
#include "base/CLCLogger.h"
#include "base/CLCRateMeter.h"
#include "media/CFfmpegLoader.h"
#include "media/CRtcpConnection.h"
#include "media/RtcpReportState.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include <time.h>

namespace
{
// The device's play-out delay: none. The mixer keeps its own buffer per
// sender; a device delay would hold the packets of every sender of a group
// behind the clock of the first one.
constexpr double kQueueSeconds = 0.0;
// Distance, modulo 65536, up to which a packet counts as newer than the last one of its sender.
// After sequence 65530, number 4 is 10 ahead and is taken, while 65520 comes out as 65526 ahead
// and is refused.
constexpr uint16_t kMaxSequenceAdvance = 32000;
// Samples passed unchanged between two single-sample corrections, so a running resynchronisation
// alters the stream's length by under 1 %.
constexpr int kResyncInterval = 128;
// Least time from the end of one resynchronisation of a slot to the start of its next.
constexpr uint64_t kResyncHoldMs = 5000;
constexpr uint32_t kOffsetMeterSamples = 2000;

// Sums of several loud streams exceed 16 bits; a plain cast would wrap 40000 to -25536, where this
// gives 32767.
int16_t Saturate(int64_t v)
{
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time of the calling thread alone. Set beside the steady clock it tells a lock holder that
// worked long from one that was merely not scheduled.
int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Maximum kept without a lock. A failed exchange reloads `seen`, so the loop ends as soon as
// another thread has stored something at least as large.
void KeepLongest(std::atomic<int64_t>& longest, int64_t value)
{
    int64_t seen = longest.load();
    while (value > seen && !longest.compare_exchange_weak(seen, value))
    {
    }
}
} // namespace

// The clocks start after the lock is taken, so waiting for the lock is not part of the measured
// hold.
AudioMixingReceiver::DataLock::DataLock(AudioMixingReceiver& owner) : m_owner(owner)
{
    m_owner.m_dataLock.lock();
    if (m_owner.m_lockTiming.load(std::memory_order_relaxed))
    {
        m_start = SteadyNs();
        m_startCpu = ThreadCpuNs();
    }
}

AudioMixingReceiver::DataLock::~DataLock()
{
    // The start time decides, not the timing flag, which may have changed during the hold: a hold
    // begun without a start time is left unmeasured.
    if (m_start)
    {
        KeepLongest(m_owner.m_longestHold, SteadyNs() - m_start);
        KeepLongest(m_owner.m_longestHoldCpu, ThreadCpuNs() - m_startCpu);
    }
    m_owner.m_dataLock.unlock();
}

const CFfmpegLoader& AudioFfmpegLoader()
{
    // Made on first use and shared by the receivers that are given no loader of their own; C++
    // guarantees one initialisation even when threads race here.
    static const CFfmpegLoader loader;
    return loader;
}

AudioMixingReceiver::AudioMixingReceiver(int rate, const CFfmpegLoader* loader)
    : AudioWorker(AudioWorkerKind::Receiver, rate), m_loader(loader ? *loader : AudioFfmpegLoader()),
      m_packetBuffer(kPacketBufferSize), m_drift(rate),
      m_syncNode("audio_sync_attrs", [this](InfoNode& n) { ExportSyncAttributes(n); }),
      m_receiversNode("audio_receivers", [this](InfoNode& n) { ExportReceivers(n); })
{
    m_mixRate = rate;
    m_connectionParams.bitRate = rate * 8;
    // 16 ms of sound, one byte per sample, rounded up to a multiple of 256. At 32000 this is 512 +
    // 255 = 767, / 256 = 2, so 512 bytes; at 8000 it is 128 + 255 = 383, so 256 bytes.
    m_connectionParams.packetSize = static_cast<int32_t>(static_cast<int>(rate * 0.016 + 255) / 256 * 256);
    m_connectionParams.rxOption = 1;
    WaitEntry wake;
    wake.event = &m_wake;
    // Entry 0 of the wait table is the wake event and has no connection. CloseWaitEntries keeps
    // it, and Wait and ConnectionCount rely on the network streams starting at index 1.
    m_wait.push_back(wake);
    m_node.AddChild(&m_syncNode);
    m_node.AddChild(&m_receiversNode);
}

AudioMixingReceiver::~AudioMixingReceiver()
{
    // The worker's thread goes first because it uses the wait table and the slots without
    // expecting them to vanish. The locks then follow the order of SetFormat and Rebuild, base
    // lock before data lock; the reverse could deadlock.
    StopThread();
    Stop();
    std::scoped_lock lock(m_baseLock);
    CloseListedStreams();
    DataLock data(*this);
    CloseWaitEntries();
}

// Tries the codec by opening a decoder that is used for nothing else. A success is remembered by
// keeping the probe, a failure is not, so the next call tries again. The caller holds the data
// lock, which guards the probes.
bool AudioMixingReceiver::CanDecode(int codec, int rate)
{
    std::unique_ptr<AudioBlockDecoder>& probe = codec == CodecG722 ? m_g722Probe : m_pcmuProbe;
    if (!probe)
    {
        probe = std::make_unique<AudioBlockDecoder>(m_loader);
        if (!probe->Open(codec, rate))
        {
            probe.reset();
            return false;
        }
    }
    return true;
}

// Gives the stream's reference count for a network stream, 0 for a local one (address 0) and -1
// when the codec cannot be opened. A network stream gets no slot here: ReceivePacket makes one per
// sender when the first packet comes.
int AudioMixingReceiver::AddStream(const AudioStreamParams& params, bool sync)
{
    int samples = 0;
    {
        DataLock lock(*this);
        // A minute at most: the ring grows to hold what a sender may buffer.
        const int bufferMs = params.bufferMs > 0 ? std::min(params.bufferMs, kMaxBufferMs) : kDefaultBufferMs;
        // Buffer time in samples of the mix rate: 500 ms at 32000 are 16000 samples.
        samples = static_cast<int>(m_mixRate * 0.001 * bufferMs);
        if ((params.codec == CodecPcmu || params.codec == CodecG722) && !CanDecode(params.codec, params.rate))
        {
            AppLog().Log(LogLevel::Warning, params.codec == CodecPcmu
                                                ? "[Audio] Failed to initialize avcodec for PCMU."
                                                : "[Audio] Failed to initialize avcodec for G722.");
            return -1;
        }
    }
    if (params.address != 0)
    {
        // The synchronisation connection belongs to the first reference; later users of the same
        // stream share it. Its offset goes from milliseconds to units of 100 ns, hence the factor
        // 10000.
        const int n = AddStreamRef(params.address, params.port, params.codec, samples, params.rate);
        if (sync && n == 1)
            CreateSyncConnection(params.syncGroup, static_cast<int64_t>(params.offsetMs) * 10000, params);
        AppLog().Log(LogLevel::Debug, "[Audio] Stream %s:%d (%s) added to receiving (cnt=%d)",
                     McastAddressText(params.address).c_str(), params.port, sync ? "sync" : "nosync", n);
        return n;
    }
    bool added = false;
    {
        DataLock lock(*this);
        // A slot that is already there is left as it is and not counted a second time. A new one
        // does not expire and stays until DropStream.
        if (m_slots.find({0, params.port}) == m_slots.end())
        {
            Slot& s = CreateSlot(0, params.port, samples, false, Now());
            s.counted = true;
            added = true;
        }
    }
    // UpdateActivity is called after the data lock is released, here as in DropStream, PushLocal
    // and Wait.
    if (added)
        UpdateActivity(+1);
    return 0;
}

// Gives the references left for a network stream and -1 for a local one. The synchronisation
// connection goes with the last reference.
int AudioMixingReceiver::DropStream(const AudioStreamParams& params)
{
    if (params.address != 0)
    {
        const int n = RemoveStreamRef(params.address, params.port);
        if (n == 0 && params.syncGroup != 0)
            RemoveSyncConnection(params.syncGroup);
        AppLog().Log(LogLevel::Debug, "[Audio] Stream %s:%d dropped from receiving (cnt=%d)",
                     McastAddressText(params.address).c_str(), params.port, n);
        return n;
    }
    int counted = 0;
    {
        DataLock lock(*this);
        auto it = m_slots.find({0, params.port});
        // The slot may be gone already: Wait removes idle expiring slots and gives back their unit
        // itself, so a missing slot must not lower the activity again.
        if (it != m_slots.end())
        {
            counted = it->second.counted ? 1 : 0;
            m_slots.erase(it);
        }
    }
    if (counted)
        UpdateActivity(-counted);
    return -1;
}

bool AudioMixingReceiver::IsStreamActive(uint32_t address, int port)
{
    // Local streams are looked up among the slots, network streams in the reference list: a
    // network slot's key is the sender's address, not the address the stream was added with.
    if (address == 0)
    {
        DataLock lock(*this);
        return m_slots.find({0, port}) != m_slots.end();
    }
    return HasStream(address, port);
}

// Makes the slot or resets the one under the same key. The caller holds the data lock, and the
// returned reference holds until the slot is erased.
AudioMixingReceiver::Slot& AudioMixingReceiver::CreateSlot(uint32_t address, int port, int target,
                                                           bool expires, uint64_t now)
{
    Slot& s = m_slots[{address, port}];
    s = Slot();
    s.address = address;
    s.port = port;
    s.target = target;
    s.expires = expires;
    // A new codec object even for a reused key: DecodeAndMix compares this pointer to notice that
    // the slot was replaced while it was decoding.
    s.codec = std::make_shared<SlotCodec>();
    // Right for local sound, which comes at the mix rate; ReceivePacket overwrites it with the
    // rate of the network stream.
    s.codec->sourceRate = m_mixRate;
    PlaceAtNow(s, now);
    return s;
}

// Sets where the slot's next sample goes, counted from the reader, whose position stands for the
// tick m_lastFetch. At 32000, a block 20 ms after that tick is laid 640 samples ahead; a local one
// 10 ms before it is laid at the reader with 320 samples marked late.
void AudioMixingReceiver::PlaceAtNow(Slot& s, uint64_t now)
{
    s.behind = 0;
    s.restart = false;
    // Blocks that came before the mix existed were due from the first of
    // them on, end to end: the samples that follow are due after them.
    const bool early = s.earlySamples > 0 && now - s.earlyLastTick <= static_cast<uint64_t>(kLocalStallMs);
    // Example at 32000: the first early block came 100 ms before the reader's tick and 6400
    // samples have come since, so the next one is due at -3200 + 6400 = 3200. The subtraction is
    // done in double because the ticks are unsigned and the difference may be negative.
    const int64_t earlyAt = early ? static_cast<int64_t>((static_cast<double>(s.earlyTick) - static_cast<double>(m_lastFetch)) *
                                                         m_mixRate * 0.001) + s.earlySamples
                                  : 0;
    // The early run is used for one placement; left set, it would shift a later restart as well.
    s.earlySamples = 0;
    if (m_size <= 0)
        return;
    // Samples from the reader to where the next one is due; negative when
    // it was due before the reader's tick (it waited, or the early blocks
    // ended before the mix began): that many are late and left out, so
    // what follows keeps its time.
    const int64_t at = early ? earlyAt
                             : static_cast<int64_t>((static_cast<double>(now) - static_cast<double>(m_lastFetch)) *
                                                    m_mixRate * 0.001);
    if (s.address == 0 && at < 0)
        s.behind = -at;
    // The kReserve samples behind the reader still serve the limiter's window, so a position must
    // not reach round the ring into them.
    const int64_t ahead = std::clamp<int64_t>(at, 0, m_size - kReserve);
    s.writePosition = static_cast<int>((m_read + ahead) % m_size);
    // The high mark follows the position. The gap up to it holds zeros or other streams' sound,
    // and it must count as content or FetchMixed could take the ring for empty before the reader
    // gets there.
    const int highAhead = (m_high - m_read + m_size) % m_size;
    if (ahead > highAhead)
        m_high = s.writePosition;
}

// Finds or, with `create`, makes the local slot under the data lock, then decodes and mixes
// without holding it throughout. False means the block was not mixed: no slot, no ring yet, or a
// failed decode.
bool AudioMixingReceiver::PushLocal(int port, const uint8_t* data, uint32_t length, int codec, bool create,
                                    uint64_t came)
{
    if (came == kNow)
        came = Now();
    bool counted = false;
    std::shared_ptr<SlotCodec> state;
    {
        DataLock lock(*this);
        auto it = m_slots.find({0, port});
        Slot* slot = nullptr;
        if (it == m_slots.end())
        {
            if (create)
            {
                // A slot made by a push expires: Wait removes it after kSenderIdleMs without a
                // block. It may buffer as much as the ring is meant to hold now.
                slot = &CreateSlot(0, port, static_cast<int>(m_mixRate * m_bufferMs * 0.001), true, came);
                // Counted, so that its expiry gives the unit back.
                slot->counted = true;
                counted = true;
            }
        }
        else
            slot = &it->second;
        if (slot && m_size > 0)
            state = slot->codec;
        else if (slot && (codec == CodecRaw || codec == CodecPcmu) && m_mixRate > 0)
        {
            // No mix yet: the block is lost, but its time is kept.
            if (slot->earlySamples == 0 || came > slot->earlyLastTick + static_cast<uint64_t>(kLocalStallMs))
            {
                // The first early block, or one after a gap longer than kLocalStallMs, begins a
                // new run, whose start and length PlaceAtNow uses once there is a ring.
                slot->earlyTick = came;
                slot->earlySamples = 0;
            }
            // lastPacketTick is left alone here, so that the first block to be mixed can still be
            // seen as a start by DecodeAndMix and be placed by this run.
            slot->earlyLastTick = came;
            // Mu-law has one byte per sample at 8000 Hz, so 160 bytes stand for 640 samples of a
            // 32000 mix; a raw length is in samples already.
            slot->earlySamples += codec == CodecRaw ? length : static_cast<int64_t>(length) * m_mixRate / 8000;
        }
    }
    if (counted)
        UpdateActivity(+1);
    return state && DecodeAndMix({0, port}, state, data, length, codec, false, came);
}

// Takes one stream's unplayed sound out of the sum by subtracting its own share, which leaves the
// other streams untouched. Without a slot or a ring there is nothing to take out.
void AudioMixingReceiver::FlushLocal(int port)
{
    DataLock lock(*this);
    auto it = m_slots.find({0, port});
    if (it == m_slots.end() || m_size <= 0)
        return;
    Slot& slot = it->second;
    // An own ring of another size means that nothing of this stream was mixed since the ring was
    // made, so there is nothing to subtract.
    if (static_cast<int>(slot.own.size()) == m_size)
    {
        int32_t* ring = m_ring.data();
        int32_t* own = slot.own.data();
        for (int j = m_read; j != m_high; j = (j + 1) % m_size)
        {
            // Where the mix holds 500 and this stream gave 200 of it, 300 stay. The share is
            // zeroed so that a second flush subtracts nothing.
            ring[j] -= own[j];
            own[j] = 0;
        }
    }
    // The mix now ends where the furthest other stream's sound does.
    const int highAhead = (m_high - m_read + m_size) % m_size;
    int ahead = 0;
    for (const auto& [key, other] : m_slots)
        if (&other != &slot)
        {
            // A position the reader has passed wraps to a distance near the ring's size. The test
            // against the old high mark keeps such a slot from stretching the mix.
            const int a = (other.writePosition - m_read + m_size) % m_size;
            if (a <= highAhead)
                ahead = std::max(ahead, a);
        }
    m_high = (m_read + ahead) % m_size;
    // The stream goes on as a new one from the moment its next block
    // comes; other streams keep their places.
    PlaceAtNow(slot, Now());
    // The placement above is provisional; this makes DecodeAndMix place the stream again by the
    // arrival time of its next block.
    slot.restart = true;
    FlushOutputLocked(port);
}

// Works in three steps so that a slow decode does not hold up the mix: rate and codec are read
// under the data lock, the block is decoded under the slot's codec lock alone, and the mixing
// takes the data lock again and checks that nothing relevant changed meanwhile.
bool AudioMixingReceiver::DecodeAndMix(const SlotKey& key, const std::shared_ptr<SlotCodec>& state,
                                       const uint8_t* data, uint32_t length, int codec, bool rawLengthInBytes,
                                       uint64_t came)
{
    // One buffer per thread: pushes run on several threads at once, and the memory is reused from
    // block to block.
    thread_local std::vector<int16_t> samples;
    int rate = 0;
    {
        DataLock lock(*this);
        rate = m_mixRate;
        // Codec 0 stands for the codec set by SetFormat.
        if (codec == 0)
            codec = m_mixCodec;
    }
    {
        // Released before the data lock is taken again. SetFormat takes the codec lock while
        // holding the data lock, so holding both here in the other order could deadlock.
        std::scoped_lock lock(state->lock);
        if (!Decode(*state, data, length, codec, rate, rawLengthInBytes, &samples))
            return false;
    }
    DataLock lock(*this);
    // The slot is looked up anew because no reference to it survives the unlocked decode. A
    // changed mix rate also rejects the block, whose samples would play at the wrong speed.
    auto it = m_slots.find(key);
    // The slot may have gone (or been made anew) while the block was decoded.
    if (it == m_slots.end() || it->second.codec != state || m_size <= 0 || rate != m_mixRate)
        return false;
    const uint64_t now = came;
    Slot& slot = it->second;
    // A local stream that starts (again, after a flush or after it stopped)
    // is laid from the moment it came: its sender gives the sound due that far
    // ahead of its pictures.
    if (slot.address == 0 && (slot.restart || now > slot.lastPacketTick + static_cast<uint64_t>(kLocalStallMs)))
        PlaceAtNow(slot, now);
    // Arrival times come from the callers and may be out of order; the tick must not go back, or
    // the stream would look stalled or idle too early.
    slot.lastPacketTick = std::max(slot.lastPacketTick, now);
    MixSamples(slot, samples, now);
    return true;
}

// Turns a block into 16-bit samples at the mix rate. The caller holds the slot's codec lock, since
// decoder and sourceRate change under it. Null or empty input succeeds with no samples, so
// DecodeAndMix still notes that the stream is alive.
bool AudioMixingReceiver::Decode(SlotCodec& state, const uint8_t* data, uint32_t length, int codec, int rate,
                                 bool rawLengthInBytes, std::vector<int16_t>* out)
{
    out->clear();
    if (!data || length == 0)
        return true;
    if (codec == CodecPcmu || codec == CodecG722)
    {
        // The decoder lives as long as the codec stays the same; a change of codec within a stream
        // replaces it. A failed open leaves none, so the next block tries again.
        if (!state.decoder || state.decoder->Codec() != codec)
        {
            state.decoder = std::make_unique<AudioBlockDecoder>(m_loader);
            if (!state.decoder->Open(codec, state.sourceRate))
            {
                state.decoder.reset();
                return false;
            }
        }
        return state.decoder->Decode(data, length, rate, out);
    }
    // A local raw block's length counts 16-bit samples; a packet's its bytes.
    if (rawLengthInBytes)
        length /= 2;
    // Raw samples are taken in the machine's own byte order.
    const int16_t* samples = reinterpret_cast<const int16_t*>(data);
    if (state.sourceRate == rate || state.sourceRate <= 0)
    {
        out->assign(samples, samples + length);
        return true;
    }
    // Here the object serves as a rate converter and needs no opened codec. It is kept for the
    // following blocks.
    if (!state.decoder)
        state.decoder = std::make_unique<AudioBlockDecoder>(m_loader);
    return state.decoder->Convert(samples, length, state.sourceRate, rate, out);
}

// Adds the block to the ring at the slot's write position. On the way it drops late samples, cuts
// what exceeds the slot's target, grows the ring when needed and steers the stream towards its
// synchronisation offset. The caller holds the data lock.
void AudioMixingReceiver::MixSamples(Slot& slot, const std::vector<int16_t>& in, uint64_t now)
{
    if (m_size <= 0)
        return;
    const int rate = m_mixRate;
    // Late samples of a local stream are left out (see Slot::behind).
    const int64_t late = std::min<int64_t>(slot.behind, static_cast<int64_t>(in.size()));
    // With 320 samples behind and a block of 512, the first 320 are dropped, 192 are mixed and the
    // slot is on time again. A shorter block is dropped whole and the rest of the debt stays.
    slot.behind -= late;
    thread_local std::vector<int16_t> kept;
    if (late > 0)
        kept.assign(in.begin() + late, in.end());
    const std::vector<int16_t>& samples = late > 0 ? kept : in;
    int n = static_cast<int>(samples.size());
    if (n == 0)
        return;
    int w = slot.writePosition % m_size;
    if (w < 0)
        w += m_size;
    // Samples of this stream still to be read; adding m_size keeps the result positive when the
    // position has wrapped.
    int ahead = (w - m_read + m_size) % m_size;
    // The target caps how far a sender can run ahead. With a target of 16000 and 15800 buffered,
    // 200 samples of a block of 512 are mixed and the rest is lost.
    if (ahead + n > slot.target)
    {
        n = slot.target - ahead;
        if (n <= 0)
            return;
    }
    // Inserted samples of a running resynchronisation come on top.
    const int extra = n / kResyncInterval + 2;
    if (kReserve + ahead + n + extra > m_size)
    {
        // Grow moves the positions of the slots, this one included, so the wrapped position is
        // stored first and read back afterwards.
        slot.writePosition = w;
        Grow(ahead + n + extra);
        w = slot.writePosition;
        ahead = (w - m_read + m_size) % m_size;
    }
    // Wanted lead over the reader in samples: 200 ms at 32000 are 6400. It is not allowed below
    // kMinTargetMs, so a small or negative offset still leaves some buffer.
    int m = static_cast<int>(static_cast<int64_t>(rate) * slot.offsetMs / 1000);
    const int minimum = static_cast<int>(rate * 0.001 * kMinTargetMs);
    if (m < minimum)
        m = minimum;
    // Two thresholds keep the correction from switching on and off: it starts beyond 10 % of the
    // wanted lead and ends within 5 %. For 6400, a lead of 5000 is 1400 off, more than 640, and
    // samples are inserted until less than 320 is missing.
    const int t = std::abs(m / 10);
    const int u = std::abs(m / 20);
    // Without a valid offset the deviation counts as 0, so nothing is corrected and a running
    // correction ends.
    const int o = slot.offsetValid ? std::abs(ahead - m) : 0;
    // The limit is about twice the wanted lead, which takes a lead of over three times the wanted
    // one. The position then jumps back by about 95 % of m: with m = 6400, a lead of 20000 becomes
    // 13920.
    if (o > 20 * t)
        w = ((w + u - m) % m_size + m_size) % m_size;
    if (o < u && slot.resyncDirection != 0)
    {
        slot.resyncDirection = 0;
        // Set where a running correction ends, and that is where the hold time before the next one
        // starts.
        slot.lastInRangeTick = now;
    }
    if (o > t && now - slot.lastInRangeTick > kResyncHoldMs)
    {
        slot.requestedOffset = m;
        // Runs again for each block that is still more than 10 % off, so the countdown then begins
        // anew with the block.
        slot.interval = slot.countdown = kResyncInterval;
        slot.resyncDirection = m > ahead ? 1 : -1;
    }
    int32_t* ring = m_ring.data();
    int32_t* own = nullptr;
    // A local stream's sound is also kept apart, so that FlushLocal can take it back and ReadMixed
    // can report its share. Network slots do without this second ring.
    if (slot.address == 0)
    {
        if (static_cast<int>(slot.own.size()) != m_size)
            slot.own.assign(static_cast<size_t>(m_size), 0);
        own = slot.own.data();
    }
    int i = 0;
    while (i < n)
    {
        const int16_t a = samples[static_cast<size_t>(i)];
        // While a correction runs, 128 samples pass, then the else branch inserts or drops one.
        if (slot.resyncDirection == 0 || --slot.countdown >= 0)
        {
            ring[w] += a;
            if (own != nullptr)
                own[w] += a;
            ++i;
            ++w;
        }
        else
        {
            slot.countdown = slot.interval;
            if (slot.resyncDirection == 1)
            {
                // The sample `a` is not consumed here; `i` stays and the next turn mixes it.
                // Between 100 and 200 a 150 is inserted.
                const int32_t between = (slot.lastSample + a) / 2; // inserted between the two
                ring[w] += between;
                if (own != nullptr)
                    own[w] += between;
                ++w;
            }
            else
                ++i; // dropped
        }
        slot.lastSample = a;
        if (w == m_size)
            w = 0;
    }
    // The high mark moves when this stream now reaches further than the others; both are compared
    // as distances from the reader, since plain indices wrap.
    if ((w - m_read + m_size) % m_size > (m_high - m_read + m_size) % m_size)
        m_high = w;
    slot.writePosition = w;
    ++m_mixedBlocks;
}

// Replaces the ring by a larger one and lays it out anew with the reader at kReserve. `need`
// counts samples from the reader on. The old ring must exist, as its size is the divisor here, and
// the caller holds the data lock.
void AudioMixingReceiver::Grow(int need)
{
    const int old = m_size;
    // Positions become distances from the old reader plus the new reader's index, so this has to
    // happen before m_read changes.
    for (auto& [key, s] : m_slots)
        s.writePosition = (s.writePosition - m_read + old) % old + kReserve;
    // Growing by at least 500 ms keeps slowly rising needs from copying the ring for each block.
    // At 32000 with 600 ms so far, a need of 20000 samples is 625 ms, so the ring becomes 1100 ms,
    // 35200 samples plus the reserve.
    const int b = std::max(static_cast<int>(static_cast<int64_t>(need) * 1000 / m_mixRate), m_bufferMs + 500);
    const int size = kReserve + static_cast<int>(b * m_mixRate * 0.001);
    std::vector<int32_t> ring(static_cast<size_t>(size), 0);
    const int highAhead = (m_high - m_read + old) % old;
    // The reserve behind the reader is copied along with the unread sound: the limiter still has
    // to subtract those samples from its window.
    const int count = std::min(kReserve + highAhead, size);
    for (int j = 0; j < count; ++j)
        ring[static_cast<size_t>(j)] =
            m_ring[static_cast<size_t>(((m_read - kReserve + j) % old + old) % old)];
    m_ring.swap(ring);
    for (auto& [key, s] : m_slots)
    {
        // An own ring of another size belongs to no current sound; it is emptied and MixSamples
        // makes it anew.
        if (static_cast<int>(s.own.size()) != old)
        {
            s.own.clear();
            continue;
        }
        std::vector<int32_t> own(static_cast<size_t>(size), 0);
        for (int j = 0; j < count; ++j)
            own[static_cast<size_t>(j)] = s.own[static_cast<size_t>(((m_read - kReserve + j) % old + old) % old)];
        s.own.swap(own);
    }
    m_size = size;
    m_bufferMs = b;
    m_high = highAhead + kReserve;
    m_read = kReserve;
}

// Moves `k` samples from the ring to m_output, limits them and clears what was read. `k` must not
// exceed m_size - kReserve, which FetchMixed sees to. The caller holds the data lock.
void AudioMixingReceiver::ReadMixed(int k)
{
    if (static_cast<int>(m_output.size()) < k)
        m_output.resize(static_cast<size_t>(k));
    const int end = (m_read + k) % m_size;
    // When the reader passes the end of the mix, the mark goes with it; otherwise the distance
    // would wrap and the ring would look almost full.
    if ((m_high - m_read + m_size) % m_size < k)
        m_high = end;
    const uint64_t now = Now();
    for (auto& [key, s] : m_slots)
        if ((s.writePosition - m_read + m_size) % m_size < k)
        {
            // Only a stream that is flowing is behind; one that has paused
            // starts afresh where it comes again.
            s.behind = LocalRunFlowing(s, now) ? s.behind + (end - s.writePosition + m_size) % m_size : 0;
            // The reader overtakes this slot, so it continues where the read ends. With 200
            // samples buffered and 512 read, a flowing local stream owes 312 more, which
            // MixSamples takes off its next blocks.
            s.writePosition = end;
        }
    // The local streams' shares of what is read, taken out of their rings
    // as the reader passes.
    m_outputShares.clear();
    std::vector<int32_t*> owns;
    for (auto& [key, s] : m_slots)
        if (static_cast<int>(s.own.size()) == m_size)
        {
            // Both lists are filled together, so index `o` below means the same stream in each.
            owns.push_back(s.own.data());
            m_outputShares.push_back({s.port, std::vector<int16_t>(static_cast<size_t>(k), 0)});
        }
    int32_t* ring = m_ring.data();
    for (int j = 0; j < k; ++j)
    {
        const int back = (m_read - kReserve + m_size) % m_size;
        const int32_t v = ring[m_read];
        // Running sum of the magnitudes of the last kReserve samples: the new one enters and the
        // one kReserve back leaves. The values are whole numbers in a double, so no rounding error
        // builds up.
        m_windowSum += std::abs(static_cast<double>(v)) - std::abs(static_cast<double>(ring[back]));
        // Loud mixes are scaled down to an average magnitude of 10,000;
        // what stays loud saturates at the 16-bit range.
        const bool scaled = m_windowSum > kLimit;
        // With a window sum of twice kLimit a sample of 30000 becomes 15000.
        if (scaled)
            m_output[static_cast<size_t>(j)] = Saturate(static_cast<int64_t>(v / m_windowSum * kLimit));
        else
            m_output[static_cast<size_t>(j)] = Saturate(v);
        for (size_t o = 0; o < owns.size(); ++o)
        {
            const int32_t share = owns[o][m_read];
            // The share can be cleared at once, since the window looks at the mix alone.
            owns[o][m_read] = 0;
            // Scaled by the same factor as the mix, so a share matches what is heard of its
            // stream.
            m_outputShares[o].samples[static_cast<size_t>(j)] =
                Saturate(scaled ? static_cast<int64_t>(share / m_windowSum * kLimit) : share);
        }
        // The mix is cleared kReserve samples after it was read, because the window had to
        // subtract its value first. This leaves zeros for the writers' next lap.
        ring[back] = 0;
        if (++m_read == m_size)
            m_read = 0;
    }
    // Streams that gave only silence are not reported.
    std::erase_if(m_outputShares, [](const Share& share)
                  { return std::all_of(share.samples.begin(), share.samples.end(), [](int16_t x) { return x == 0; }); });
}

// Gives the samples that the clock says are due, apart from the last kFetchLagMs, which stay back
// for blocks still on their way. 10 ms beyond that lag give 320 samples at 32000. False means
// there is nothing to play.
bool AudioMixingReceiver::FetchMixed(std::vector<int16_t>* out, bool fillSilence, std::vector<Share>* shares)
{
    DataLock lock(*this);
    out->clear();
    if (shares != nullptr)
        shares->clear();
    if (m_size <= 0)
        return false;
    const uint64_t now = Now();
    // The ticks are unsigned; a tick not later than the last fetch must count as 0 instead of
    // wrapping.
    const int64_t elapsed = now > m_lastFetch ? static_cast<int64_t>(now - m_lastFetch) : 0;
    if (elapsed <= kFetchLagMs)
        return false;
    int k = static_cast<int>((elapsed - kFetchLagMs) * m_mixRate * 0.001);
    // A fetch after a long pause takes no more than the ring can hold in front of its reserve.
    k = std::min(k, m_size - kReserve);
    if (static_cast<int>(m_output.size()) < k)
        m_output.resize(static_cast<size_t>(k));
    // A local stream's run keeps its place against the reader, so the
    // reader keeps pace with the clock while such a run is flowing, even
    // through a mix it has emptied: the run's next block, late, then loses
    // what was due meanwhile instead of being heard that much later.
    const bool runFlowing = std::any_of(m_slots.begin(), m_slots.end(),
                                        [&](const auto& entry) { return LocalRunFlowing(entry.second, now); });
    // Noted before ReadMixed, which moves both marks.
    const bool empty = m_read == m_high;
    if (!empty || runFlowing)
    {
        m_silent = 0;
        ReadMixed(k);
        if (empty && !fillSilence)
            k = 0; // nothing but silence to give
        if (shares != nullptr && k > 0)
            shares->swap(m_outputShares);
    }
    else if (fillSilence)
    {
        // m_silent counts the leading samples of m_output already zeroed by earlier silent
        // fetches, which saves clearing them again: with 320 known and 512 wanted, 320 to 511 are
        // cleared.
        if (!m_output.empty() && m_output[0] != 0)
            m_silent = 0;
        for (int j = m_silent; j < k; ++j)
            m_output[static_cast<size_t>(j)] = 0;
        m_silent = k;
    }
    else
        k = 0;
    // Advances by the time served, not to `now`, so the lag remains outstanding for the next
    // fetch. It also advances when no sound was given, which keeps the reader's tick with the
    // clock.
    m_lastFetch += static_cast<uint64_t>(elapsed - kFetchLagMs);
    out->assign(m_output.begin(), m_output.begin() + k);
    return k != 0;
}

// Opens the listed streams and starts an empty ring. On failure to open or to allocate it gives
// false, and m_size 0 then tells the other methods that there is no mix.
bool AudioMixingReceiver::Init()
{
    DataLock lock(*this);
    CloseWaitEntries();
    if (!OpenListedStreams())
        return false;
    try
    {
        m_size = kReserve + static_cast<int>(m_bufferMs * m_mixRate * 0.001);
        m_ring.assign(static_cast<size_t>(m_size), 0);
        // Own rings of an earlier run could have the same size and pass for current ones, so they
        // are emptied.
        for (auto& [key, slot] : m_slots)
            slot.own.clear();
    }
    catch (const std::bad_alloc&)
    {
        m_size = 0;
        return false;
    }
    m_read = m_high = m_silent = 0;
    m_windowSum = 0;
    // Tick of the reader's first sample; PlaceAtNow measures arrival times from here.
    m_lastFetch = Now();
    m_drift.Reset(m_mixRate);
    m_wake.Reset();
    return true;
}

// Connects one listed stream and enters it in the wait table. It gives true even when the stream
// cannot be served, so that one bad address is not reported as a failure of the rebuild; the entry
// then has no connection.
bool AudioMixingReceiver::OpenStream(StreamEntry& entry)
{
    SPtr<CMcastRx> connection(new CMcastRx);
    McastStreamParams params = m_connectionParams;
    params.address = entry.address;
    params.port = entry.port;
    // Carried by the connection so that ReceiveOne can hand it on as the target of the slots made
    // for its senders.
    connection->m_bufferSamples = entry.samples;
    if (connection->Connect(params, kQueueSeconds) != McastOpened)
        return true; // released; tried again at the next rebuild
    connection->SetLoopback(false);
    // The size includes the wake entry, so this lets in exactly kMaxNetworkStreams connections.
    if (static_cast<int>(m_wait.size()) > kMaxNetworkStreams)
    {
        connection->Disconnect();
        return true; // not served: the wait table is full
    }
    WaitEntry e;
    e.address = entry.address;
    e.port = entry.port;
    e.connection = connection;
    e.codec = entry.codec;
    e.rate = entry.rate > 0 ? entry.rate : m_mixRate;
    // The event belongs to the connection, which the wait entry keeps alive beside it.
    e.event = connection->GetDataEvent();
    m_wait.push_back(e);
    entry.connection = connection;
    return true;
}

void AudioMixingReceiver::CloseWaitEntries()
{
    for (size_t i = 1; i < m_wait.size(); ++i)
        if (m_wait[i].connection)
            m_wait[i].connection->Disconnect();
    m_wait.resize(1);
}

void AudioMixingReceiver::FreeRing()
{
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<int32_t>().swap(m_ring);
    std::vector<int16_t>().swap(m_output);
    for (auto& [key, slot] : m_slots)
        std::vector<int32_t>().swap(slot.own);
    m_size = 0;
}

bool AudioMixingReceiver::Deinit()
{
    CloseListedStreams();
    DataLock lock(*this);
    FreeRing();
    // The slots stay registered across a stop; their positions return to 0, where Init puts the
    // reader.
    for (auto& [key, s] : m_slots)
        s.writePosition = 0;
    m_windowSum = 0;
    m_read = m_high = m_silent = 0;
    m_lastFetch = 0;
    CloseWaitEntries();
    return true;
}

// The base class sets the format first; the copies made here under the data lock are what the
// mixing code reads. Base, data and codec lock are taken in that order.
void AudioMixingReceiver::SetFormat(int rate, int codec)
{
    AudioWorker::SetFormat(rate, codec);
    std::scoped_lock lock(m_baseLock);
    DataLock data(*this);
    m_mixRate = m_rate;
    m_mixCodec = m_codec;
    m_connectionParams.bitRate = m_mixRate * 8;
    m_connectionParams.packetSize =
        static_cast<int32_t>(static_cast<int>(m_mixRate * 0.016 + 255) / 256 * 256);
    for (auto& [key, s] : m_slots)
        if (key.first == 0)
        {
            // Local sound follows the new mix rate, so its decoder is dropped and reopened at the
            // next block. Network slots keep the rate of their stream.
            std::scoped_lock codec(s.codec->lock);
            s.codec->sourceRate = m_mixRate;
            s.codec->decoder.reset();
        }
}

// One turn of the worker: waits for a packet, a wake, a stop or the timeout, removes idle senders,
// runs the playback service when fetches are overdue and takes in waiting packets. False asks the
// caller to leave the loop after a wake or a stop.
bool AudioMixingReceiver::Wait()
{
    // The wait table changes only on this thread, so it is read here
    // without the data lock, and pushes are not held up by the wait.
    std::vector<const CEvent*> events;
    events.reserve(m_wait.size() + 1);
    // An entry without an event gets the wake event as a filler, so indices in both tables agree.
    for (const WaitEntry& e : m_wait)
        events.push_back(e.event ? e.event : &m_wake);
    events.push_back(&Thread().StopEvent());
    const int fired = CEvent::WaitAny(events.data(), events.size(), kWaitTimeoutMs);
    int expired = 0;
    bool serviceDue = false;
    {
        DataLock lock(*this);
        const uint64_t now = Now();
        for (auto it = m_slots.begin(); it != m_slots.end();)
        {
            if (it->second.expires && now - it->second.lastPacketTick > static_cast<uint64_t>(kSenderIdleMs))
            {
                // Slots made by ReceivePacket are not counted, so their expiry leaves the activity
                // as it is.
                expired += it->second.counted ? 1 : 0;
                it = m_slots.erase(it);
            }
            else
                ++it;
        }
        // Fetches normally come from the playback side; when none has come for the lag plus a full
        // wait, this thread steps in so that the ring keeps moving.
        serviceDue = m_size > 0 && now - m_lastFetch > static_cast<uint64_t>(kFetchLagMs + kWaitTimeoutMs);
    }
    // The service fetches the mix itself, so it runs outside the data lock.
    if (serviceDue)
        PlaybackService();
    // One packet of every connection that has one due; each takes the data
    // lock only for its slot and its mixing.
    for (size_t k = 1; k < m_wait.size(); ++k)
        if (m_wait[k].event && m_wait[k].event->IsSet())
            ReceiveOne(m_wait[k]);
    if (expired)
        UpdateActivity(-expired);
    // Index 0 is the wake event and the last index the thread's stop event.
    if (fired == 0 || fired == static_cast<int>(events.size()) - 1)
    {
        m_rebuild = true;
        return false;
    }
    return true;
}

// Closes and reopens the network connections to match the stream list, while the ring and the
// slots stay. On failure m_rebuild remains set.
bool AudioMixingReceiver::Rebuild()
{
    std::scoped_lock lock(m_baseLock);
    DataLock data(*this);
    CloseListedStreams();
    CloseWaitEntries();
    const bool ok = OpenListedStreams();
    m_wake.Reset();
    if (ok)
        m_rebuild = false;
    return ok;
}

void AudioMixingReceiver::ReceiveOne(WaitEntry& entry)
{
    McastPacket packet;
    packet.buffer = m_packetBuffer.data();
    packet.capacity = kPacketBufferSize;
    int n = 0;
    try
    {
        // The one packet buffer serves all connections, since they are read one after the other on
        // the worker's thread.
        n = entry.connection->ReadPacket(&packet);
    }
    catch (SPtr<CLCException>& e)
    {
        // A socket error costs this packet; it must not escape and end the worker, which serves
        // the other streams too.
        AppLog().Log(LogLevel::Warning, "Socket exception %s %d %s", __FILE__, __LINE__, e->GetText());
        return;
    }
    if (n <= 0)
        return;
    ReceivePacket(packet, entry.codec, entry.rate, entry.connection->m_bufferSamples,
                  entry.connection->GetQueuedCount());
}

// Finds or makes the sender's slot, drops old packets, records the synchronisation offset and has
// the payload decoded and mixed. Slots are keyed by sender, so several senders to one address are
// mixed as separate streams.
void AudioMixingReceiver::ReceivePacket(const McastPacket& packet, int codec, int streamRate, int target,
                                        int waiting)
{
    const SlotKey key{packet.sourceAddress, packet.sourcePort};
    int offsetMs = 0;
    // Asked before the data lock is taken, so that the synchronisation lock is not nested inside
    // it.
    const bool offsetValid = GetSyncOffset(packet.ssrc, &offsetMs);
    std::shared_ptr<SlotCodec> state;
    uint64_t now = 0;
    {
        DataLock lock(*this);
        if (m_size <= 0)
            return;
        now = Now();
        auto it = m_slots.find(key);
        Slot* slot = nullptr;
        if (it == m_slots.end())
        {
            slot = &CreateSlot(packet.sourceAddress, packet.sourcePort, target, true, now);
            slot->lastSequence = packet.sequence;
            // No other thread can hold this new codec object yet, so the data lock is enough here.
            slot->codec->sourceRate = streamRate > 0 ? streamRate : m_mixRate;
        }
        else
        {
            slot = &it->second;
            if (static_cast<uint16_t>(packet.sequence - slot->lastSequence) > kMaxSequenceAdvance)
                return; // late or repeated
        }
        slot->waiting = waiting;
        slot->lastPacketTick = now;
        slot->lastSequence = packet.sequence;
        slot->offsetValid = offsetValid;
        slot->offsetMs = offsetValid ? offsetMs : 0;
        state = slot->codec;
    }
    DecodeAndMix(key, state, packet.buffer, packet.length, codec, true, now);
}

// May run twice, as the destructor calls it too; the second time the records are empty. They are
// moved out under the lock and unregistered after it.
void AudioMixingReceiver::Stop()
{
    StopWorker();
    std::map<uint32_t, std::unique_ptr<SyncRecord>> records;
    {
        std::scoped_lock lock(m_syncLock);
        records.swap(m_syncRecords);
        m_offsetMeters.clear();
    }
    for (auto& [id, r] : records)
        SyncRegistry::Instance().Unregister(r->params.syncGroup, SyncRegistry::SideAudio);
    records.clear(); // the RTCP connections stop outside the lock
}

// The statistics and the listener outlive the connection, which stops its
// thread first.
struct AudioMixingReceiver::SyncConnection : CRtcpParser::ListenerIfc
{
    explicit SyncConnection(uint32_t id) : m_id(id), m_connection(&m_stats) {}
    void OnSenderReport(const RtcpSenderReport& r) override
    {
        // The NTP time of the report, seconds and binary fraction, becomes one count of 100 ns,
        // which the registry files under this connection's id.
        SyncRegistry::Instance().OnSenderReport(m_id, r.ssrc,
                                                NtpTo100ns(static_cast<uint32_t>(r.ntpSeconds), r.ntpFraction));
    }

    const uint32_t m_id;
    RtcpReportState m_stats;
    CRtcpConnection m_connection;
};

// Defined here, where SyncConnection is complete, because the record's owning pointer must be able
// to delete it.
AudioMixingReceiver::SyncRecord::SyncRecord() = default;
AudioMixingReceiver::SyncRecord::~SyncRecord() = default;

void AudioMixingReceiver::CreateSyncConnection(int32_t group, int64_t offset, const AudioStreamParams& params)
{
    static std::mt19937 draw{std::random_device{}()};
    auto record = std::make_unique<SyncRecord>();
    record->params = params;
    {
        std::scoped_lock lock(m_syncLock);
        // The id is random, not 0 and not among the current records; the generator is used with
        // the lock held.
        do
            record->id = static_cast<uint32_t>(draw());
        while (record->id == 0 || m_syncRecords.count(record->id));
    }
    const uint32_t id = record->id;
    record->rtcp = std::make_unique<SyncConnection>(id);
    // The listener is set before the start, so no report can arrive without one. RTCP uses the
    // port after the sound's, as is the convention for RTP; the mask wraps 65535 to 0.
    record->rtcp->m_connection.SetListener(record->rtcp.get(), nullptr);
    // Reports are read, none sent; a port that cannot be opened leaves the
    // stream without synchronisation (logged by the connection).
    record->rtcp->m_connection.Start(McastAddressText(params.address).c_str(), (params.port + 1) & 0xFFFF, true,
                                     false, true);
    {
        std::scoped_lock lock(m_syncLock);
        m_syncRecords[id] = std::move(record);
    }
    SyncRegistry::Instance().Register(group, id, false, offset);
}

// Gives false for an unknown group. The copy in `g` is taken before the group is unregistered,
// because its SSRC and id are still needed to find the meter and the record.
bool AudioMixingReceiver::RemoveSyncConnection(int32_t group)
{
    SyncRegistry::Group g;
    if (!SyncRegistry::Instance().GetGroup(group, &g))
        return false;
    SyncRegistry::Instance().Unregister(group, SyncRegistry::SideAudio);
    // Declared outside the locked block, so that the RTCP connection stops after the lock is
    // released.
    std::unique_ptr<SyncRecord> record;
    {
        std::scoped_lock lock(m_syncLock);
        if (g.audioSsrc)
            m_offsetMeters.erase(g.audioSsrc);
        auto it = m_syncRecords.find(g.audioId);
        if (it != m_syncRecords.end())
        {
            record = std::move(it->second);
            m_syncRecords.erase(it);
        }
    }
    return true;
}

// Gives the smoothed offset of a source in milliseconds, or false and 0 when the registry knows
// none. Each call also feeds the source's meter.
bool AudioMixingReceiver::GetSyncOffset(uint32_t ssrc, int* ms)
{
    int64_t offset = 0;
    if (!SyncRegistry::Instance().GetOffset(ssrc, &offset))
    {
        *ms = 0;
        return false;
    }
    const double c = static_cast<double>(offset / 10000);
    std::scoped_lock lock(m_syncLock);
    SPtr<CLCRateMeter>& meter = m_offsetMeters[ssrc];
    if (!meter)
        meter = SPtr<CLCRateMeter>(new CLCRateMeter(kOffsetMeterSamples));
    // Read before the new value is added, so the result reflects the earlier calls.
    const double a = meter->GetAverage();
    *ms = static_cast<int>(a);
    // An offset more than 1000 ms from the average is taken for an outlier and replaced by the
    // average: at 200, a value of 260 is added as it is, but 1500 adds 200.
    meter->Add(std::abs(c - a) > 1000 ? a : c);
    return true;
}

void AudioMixingReceiver::ExportReceivers(InfoNode& node)
{
    DataLock lock(*this);
    // Numbers follow the order of the slot keys, so a sender's number can change when others come
    // or go.
    int n = 1;
    for (const auto& [key, s] : m_slots)
    {
        const std::string prefix = "rcv_" + std::to_string(n);
        node.SetString(prefix + "_sender_ip", McastAddressText(s.address));
        node.SetUnsigned(prefix + "_sender_port", static_cast<uint32_t>(s.port));
        const int buffered =
            m_size > 0 ? (s.writePosition - m_read + m_size) % m_size : s.writePosition - m_read;
        node.SetInt(prefix + "_buffered_audio_samp", buffered);
        node.SetInt(prefix + "_buffered_audio_ms", static_cast<int64_t>(buffered) * 1000 / m_mixRate);
        // -1 means that no resynchronisation was ever started for the slot.
        if (s.requestedOffset != -1)
            node.SetInt(prefix + "_av_requested_offset_ms",
                        static_cast<int64_t>(s.requestedOffset) * 1000 / m_mixRate);
        ++n;
    }
}

void AudioMixingReceiver::ExportSyncAttributes(InfoNode& node)
{
    char text[32];
    for (const SyncRegistry::Group& g : SyncRegistry::Instance().Groups())
    {
        const std::string prefix = "dev_" + std::to_string(g.key);
        std::snprintf(text, sizeof text, "0x%08X", g.videoSsrc);
        node.SetString(prefix + "_video_ssrc", text);
        node.SetString(prefix + "_video_sync_cnt", std::to_string(static_cast<int>(g.videoReports)));
        std::snprintf(text, sizeof text, "0x%08X", g.audioSsrc);
        node.SetString(prefix + "_audio_ssrc", text);
        node.SetString(prefix + "_audio_sync_cnt", std::to_string(static_cast<int>(g.audioReports)));
        // Stays 0 for a group whose sound has no meter yet.
        int64_t average = 0;
        {
            std::scoped_lock lock(m_syncLock);
            auto it = m_offsetMeters.find(g.audioSsrc);
            if (it != m_offsetMeters.end())
                average = static_cast<int64_t>(it->second->GetAverage());
        }
        node.SetInt(prefix + "_rtcp_offset_ms", average);
        node.SetInt(prefix + "_config_offset_ms", g.offset / 10000);
    }
}

// Returns copies, so the caller may look at them after the lock is released.
std::vector<AudioMixingReceiver::SlotView> AudioMixingReceiver::Slots()
{
    DataLock lock(*this);
    std::vector<SlotView> v;
    for (const auto& [key, s] : m_slots)
        v.push_back(
            {s.address, s.port, s.writePosition, s.target, s.requestedOffset, s.resyncDirection, s.expires});
    return v;
}

int AudioMixingReceiver::RingSize()
{
    DataLock lock(*this);
    // 0 while there is no mix.
    return m_size;
}

int AudioMixingReceiver::ReadPosition()
{
    DataLock lock(*this);
    return m_read;
}

int AudioMixingReceiver::HighWater()
{
    DataLock lock(*this);
    return m_high;
}

int AudioMixingReceiver::BufferMs()
{
    DataLock lock(*this);
    return m_bufferMs;
}

uint64_t AudioMixingReceiver::MixedBlocks()
{
    DataLock lock(*this);
    // Counts blocks that reached the ring; those wholly late or beyond the target are not
    // included.
    return m_mixedBlocks;
}

int AudioMixingReceiver::ConnectionCount()
{
    DataLock lock(*this);
    // Leaves out the wake entry.
    return static_cast<int>(m_wait.size()) - 1;
}
