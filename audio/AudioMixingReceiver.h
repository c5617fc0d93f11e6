// Mixes every audio stream the station listens to into one mono ring of
// 32-bit accumulators at the station rate, from which the playback output
// takes 16-bit samples. Streams are local (blocks the receiver library
// pushes, keyed by address 0 and the display id) or network (RTP through a
// CMcastRx each). Every sender has a slot that remembers where its next
// samples go; senders of one stream are told apart by source address and
// port. Clock drift of the output and RTCP audio/video offsets are
// corrected here too.
//
// Threads and locks: the worker thread waits for packets (without any
// lock), then mixes them and runs the playback service under the data
// lock; the receiver library's threads push local blocks; the owner adds
// and drops streams. Lock order: the worker-base lock, then the data lock;
// the active count is changed only after the data lock is released.
#pragma once

#include "audio/AudioStreamParams.h"
#include "audio/AudioSync.h"
#include "audio/AudioWorker.h"
#include "audio/InfoNode.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class AudioBlockDecoder;
class CFfmpegLoader;
class CLCRateMeter;

class AudioMixingReceiver : public AudioWorker
{
public:
    static constexpr int kReserve = 100;        // samples kept behind the reader
    static constexpr double kLimit = 1000000.0; // window magnitude sum before scaling
    static constexpr int kDefaultBufferMs = 2000;
    static constexpr int kMaxBufferMs = 60000; // a stream's own buffer length is cut to this
    static constexpr int kFetchLagMs = 50;
    static constexpr int kWaitTimeoutMs = 50;
    static constexpr int kSenderIdleMs = 1000;
    static constexpr int kMaxNetworkStreams = 254;
    static constexpr uint32_t kPacketBufferSize = 2048;
    static constexpr int kMinTargetMs = 80;
    // A local stream's sound is one run from its first block (or a flush)
    // on: its sender fills gaps with silence, and a block that comes late
    // (its sender or the machine was held up) keeps its place in the run.
    // One whose samples stop coming for longer than this has stopped
    // without a flush, and its next block starts it afresh.
    static constexpr int kLocalStallMs = 2000;

    // `loader` null: the process-wide FFmpeg loader.
    explicit AudioMixingReceiver(int rate, const CFfmpegLoader* loader = nullptr);
    ~AudioMixingReceiver() override;

    // Network: the stream's reference count. Local: 0. -1 when no decoder
    // for its codec can be opened (the stream is not added).
    int AddStream(const AudioStreamParams& params, bool sync);
    // Network: the remaining reference count (-1 unknown). Local: -1.
    int DropStream(const AudioStreamParams& params);
    // A block of a local stream (length in samples for raw blocks, in bytes
    // otherwise) that came at the tick `came` (kNow: now). A block that
    // waited (for a lock, or for the worker to start) keeps the time it
    // came. True when it was mixed.
    static constexpr uint64_t kNow = UINT64_MAX;
    bool PushLocal(int port, const uint8_t* data, uint32_t length, int codec, bool create, uint64_t came = kNow);
    // The tick (ms) blocks are stamped with.
    uint64_t Tick() const { return Now(); }
    bool IsStreamActive(uint32_t address, int port);
    // Drops the local stream's sound not played yet, and only its: its
    // share of the mix ahead of the reader is taken out (every local stream
    // keeps its share of each position until the reader passes it), and its
    // next block goes to the reader's present position. The output takes
    // the stream's share out of what it wrote ahead of the device
    // (FlushOutputLocked).
    void FlushLocal(int port);
    // A local stream's part of fetched samples, index for index, on the
    // scale the mix was given at each.
    struct Share
    {
        int port = 0;
        std::vector<int16_t> samples;
    };
    // Mixed samples from 50 ms behind real time up to now into `out`; false
    // when there is nothing to give. `shares`, when given: the part of each
    // local stream that had sound in them.
    bool FetchMixed(std::vector<int16_t>* out, bool fillSilence, std::vector<Share>* shares = nullptr);

    bool Init() override;
    bool Wait() override;
    bool Deinit() override;
    void SetFormat(int rate, int codec) override;
    bool OpenStream(StreamEntry& entry) override;
    // Called on the worker thread, without the data lock, when the output
    // is due (more than 100 ms since the last fetch); the playback output
    // fetches the mix and hands it to the device.
    virtual void PlaybackService() {}
    // Under the data lock, from FlushLocal: the output takes the local
    // stream's share out of what it has written ahead of the device.
    virtual void FlushOutputLocked(int port) { (void)port; }

    // The receive path of one packet of a network stream: sequence check,
    // slot, offsets (under the data lock), decoding (outside it), mixing
    // (under it again). `waiting` is the connection's queue; `target` the
    // samples a new sender may buffer. Takes the data lock itself.
    void ReceivePacket(const McastPacket& packet, int codec, int streamRate, int target, int waiting);

    // Stops the worker and ends every synchronisation connection.
    void Stop();

    // Synchronisation (streams added with "sync").
    void CreateSyncConnection(int32_t group, int64_t offset, const AudioStreamParams& params);
    bool RemoveSyncConnection(int32_t group);
    bool GetSyncOffset(uint32_t ssrc, int* ms);

    // Diagnostics: the node "audio_receiver" with its refreshable children.
    InfoNode& DiagnosticNode() { return m_node; }
    void ExportSyncAttributes(InfoNode& node);
    void ExportReceivers(InfoNode& node);

    // State for tests and diagnostics, read under the data lock.
    struct SlotView
    {
        uint32_t address;
        int port;
        int writePosition;
        int target;
        int requestedOffset;
        int resyncDirection;
        bool expires;
    };
    std::vector<SlotView> Slots();
    int RingSize();
    int ReadPosition();
    int HighWater();
    int BufferMs();
    uint64_t MixedBlocks();
    int ConnectionCount();
    DriftCorrector& Drift() { return m_drift; }
    // For measurements: times every hold of the data lock from now on.
    // The longest hold (ns) since the last call, in elapsed time and in
    // the holding thread's CPU time (which leaves out the time the machine
    // gave to other threads meanwhile).
    void SetLockTiming(bool on) { m_lockTiming = on; }
    int64_t TakeLongestLockHoldNs() { return m_longestHold.exchange(0); }
    int64_t TakeLongestLockHoldCpuNs() { return m_longestHoldCpu.exchange(0); }

protected:
    bool Rebuild() override;
    // Under the data lock: the tick (ms) whose sound the reader gives next,
    // so the last sample fetched was due just before it.
    uint64_t ReaderTickLocked() const { return m_lastFetch; }
    const char* StartText() const override { return "[Audio] Mixing receiver is started."; }
    const char* StopText() const override { return "[Audio] Mixing receiver is stopped."; }
    std::mutex m_dataLock;

    // A hold of the data lock; timed while lock timing is on.
    class DataLock
    {
    public:
        explicit DataLock(AudioMixingReceiver& owner);
        ~DataLock();
        DataLock(const DataLock&) = delete;
        DataLock& operator=(const DataLock&) = delete;

    private:
        AudioMixingReceiver& m_owner;
        int64_t m_start = 0;
        int64_t m_startCpu = 0;
    };

private:
    // A sender's decoder, used outside the data lock under its own lock.
    struct SlotCodec
    {
        std::mutex lock;
        std::unique_ptr<AudioBlockDecoder> decoder; // guarded by lock
        int sourceRate = 0;                         // fixed when the slot is made
    };

    struct Slot
    {
        uint32_t address = 0;
        int port = 0;
        uint64_t lastPacketTick = 0;
        int writePosition = 0;
        int target = 0;
        uint16_t lastSequence = 0;
        int16_t lastSample = 0;
        bool offsetValid = false;
        int offsetMs = 0;
        int waiting = 0;
        int requestedOffset = -1;
        int resyncDirection = 0;
        int countdown = 0;
        int interval = 0;
        uint64_t lastInRangeTick = 0;
        bool expires = false;
        bool counted = false; // holds one unit of the active count
        // A local stream's samples the reader passed before they came: that
        // many of its next samples are late and left out, so what follows
        // keeps its time.
        int64_t behind = 0;
        // A local stream that starts again (after a flush) is laid from
        // the moment its next block comes, like a new one.
        bool restart = false;
        // A local stream's blocks that came while there was no mix yet (the
        // worker starting): when the first of them came and how many
        // samples (at the mix rate) they held, so the block that is mixed
        // first keeps its time.
        uint64_t earlyTick = 0;
        uint64_t earlyLastTick = 0;
        int64_t earlySamples = 0;
        // A local stream's share of the mix at each ring position (the
        // ring's size once it mixed; 0 where the reader passed), so that a
        // flush takes out its sound alone.
        std::vector<int32_t> own;
        std::shared_ptr<SlotCodec> codec;
    };
    using SlotKey = std::pair<uint32_t, int>;

    struct WaitEntry
    {
        uint32_t address = 0;
        int port = 0;
        SPtr<CMcastRx> connection;
        int codec = 0;
        int rate = 0;
        const CEvent* event = nullptr;
    };

    // The stream's RTCP port: reception on, sending off.
    struct SyncConnection;
    struct SyncRecord
    {
        SyncRecord();
        ~SyncRecord();
        uint32_t id = 0;
        AudioStreamParams params;
        std::unique_ptr<SyncConnection> rtcp;
    };

    // Under the data lock.
    Slot& CreateSlot(uint32_t address, int port, int target, bool expires, uint64_t now);
    // Under the data lock: the slot's next samples go to the mix position
    // of `now`, or of where its early blocks leave them. A local stream's
    // samples due before the reader's position are late (Slot::behind).
    void PlaceAtNow(Slot& slot, uint64_t now);
    // Outside the data lock: the block as samples at `rate` into `out`.
    bool Decode(SlotCodec& state, const uint8_t* data, uint32_t length, int codec, int rate,
                bool rawLengthInBytes, std::vector<int16_t>* out);
    // Under the data lock: the samples into the ring at the slot's place.
    void MixSamples(Slot& slot, const std::vector<int16_t>& samples, uint64_t now);
    // Decodes outside the data lock and mixes into slot `key` when it is
    // still the slot that `state` belongs to; the block came at `came`.
    bool DecodeAndMix(const SlotKey& key, const std::shared_ptr<SlotCodec>& state, const uint8_t* data,
                      uint32_t length, int codec, bool rawLengthInBytes, uint64_t came);
    void Grow(int need);
    void ReadMixed(int k);
    // A local stream whose blocks are coming (none missing for longer than
    // kLocalStallMs): its sound is one run that keeps its time.
    static bool LocalRunFlowing(const Slot& slot, uint64_t now)
    {
        return slot.address == 0 && now - slot.lastPacketTick <= static_cast<uint64_t>(kLocalStallMs);
    }
    void ReceiveOne(WaitEntry& entry);
    void CloseWaitEntries();
    bool CanDecode(int codec, int rate);
    void FreeRing();

    const CFfmpegLoader& m_loader;
    McastStreamParams m_connectionParams;
    // Guarded by m_dataLock:
    int m_mixRate = 0;
    int m_mixCodec = CodecPcmu;
    std::vector<WaitEntry> m_wait; // entry 0: the wake event (worker thread only while it runs)
    std::map<SlotKey, Slot> m_slots;
    std::vector<int32_t> m_ring;
    int m_size = 0;
    int m_read = 0;
    int m_high = 0;
    double m_windowSum = 0;
    int m_bufferMs = kDefaultBufferMs;
    std::vector<int16_t> m_output;
    std::vector<Share> m_outputShares; // the local streams' parts of m_output
    int m_silent = 0;
    uint64_t m_lastFetch = 0;
    std::vector<uint8_t> m_packetBuffer;
    std::unique_ptr<AudioBlockDecoder> m_pcmuProbe;
    std::unique_ptr<AudioBlockDecoder> m_g722Probe;
    bool m_rebuild = false;
    uint64_t m_mixedBlocks = 0;
    DriftCorrector m_drift;
    std::atomic<bool> m_lockTiming{false};
    std::atomic<int64_t> m_longestHold{0};
    std::atomic<int64_t> m_longestHoldCpu{0};
    // Synchronisation, guarded by m_syncLock.
    std::mutex m_syncLock;
    std::map<uint32_t, std::unique_ptr<SyncRecord>> m_syncRecords;
    std::map<uint32_t, SPtr<CLCRateMeter>> m_offsetMeters;
    // Diagnostics.
    InfoNode m_node{"audio_receiver"};
    InfoCallbackNode m_syncNode;
    InfoCallbackNode m_receiversNode;
};

// The FFmpeg loader the audio objects share.
const CFfmpegLoader& AudioFfmpegLoader();
