// The play state of a connection: the commands waiting, the pictures on
// their way to the presenter, the clock, the state, speed and flags the
// status records give, and the counters. It is the one place both of the
// connection's threads meet; every member is guarded by m_lock, and each
// rule of the state machine is one method that takes the lock once.
//
// The decode loop (RcvDecodeLoop.h) asks it what to do next and reports
// what the decoder gave; the presenter (RcvPresenter.h) takes the pictures
// that are due and notes what it showed. m_lock is a leaf but for the clock
// domain's lock (taken inside it while anchoring): nothing calls the
// decoder, a callback, a sink op or the logger while holding it.
#pragma once

#include "receiver/RcvClock.h"
#include "receiver/RcvClockDomain.h"
#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvPicture.h"
#include "receiver/include/PemoReceiver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct RcvCommand
{
    enum Kind
    {
        Load,
        Motion, // ImageMotion and JogMotion: m_state and m_speed
        Seek,   // ImageAbsolute
        Step,   // ImageFrame: m_direction
    };
    Kind m_kind = Load;
    uint32_t m_state = 0;
    int32_t m_speed = 0;
    int64_t m_time = 0; // 0: the current position
    int32_t m_direction = 1;
    int64_t m_givenUs = 0;         // when it was queued, on the time source
    int64_t m_previousGivenUs = 0; // when the command queued before it was (0: none)
};

// CPU time of the calling thread in microseconds.
int64_t RcvThreadCpuUs();

// Paces a thread's reading of its own CPU time, a system call (and one
// more per codec thread; some 12 us each on a virtual machine): true at the
// first call and then once a second has passed since the last true.
// Threads read it once more as they end.
class CRcvCpuSampling
{
public:
    bool Due();

private:
    int64_t m_nextUs = 0;
};

// One entry of the presenter's queue.
struct RcvPresentItem
{
    enum Kind
    {
        Picture,
        End,
    };
    Kind m_kind = Picture;
    RcvPicturePtr m_picture;
    std::shared_ptr<const std::string> m_text; // the status text while it is shown
    bool m_immediate = false;                  // shown at once, the clock anchored at it
    uint32_t m_state = 0;                      // for an immediate picture: the state it starts
    int32_t m_speed = 0;
    uint32_t m_flags = 0; // End: PEMO_STATUS_END, _BEGIN or _DECODE_ERRORS
    RcvClockKey m_key;    // for an immediate picture: the command that showed it
    // For an immediate picture: a later command (play given while it was
    // on its way) anchored the clock from the domain already, and showing
    // it must not start the clock again.
    bool m_clockSet = false;
};

class CRcvPlayState
{
public:
    // Records while playing are sent this often: the presenter looks again
    // within a picture or a slice (40 ms at most), so each one comes within
    // 200 ms of the last even when it is sent that late.
    static constexpr int64_t kStatusPeriodUs = 150000;
    // Longest single wait of the presenter while nothing waits for its time:
    // a sink's new size is noticed within it.
    static constexpr int64_t kSliceUs = 20000;
    // While a picture waits for its time the presenter sleeps until then,
    // looking at the display's view settings at least this often. Commands
    // and stops wake it at once. (A wait that runs out costs far more than
    // one that is woken, in a virtual machine above all: some 200 us of CPU
    // against 40 on a loaded one. None is spent where no change can come.)
    static constexpr int64_t kLongSliceUs = 100000;
    // The decode thread is woken by everything that gives it work:
    // commands, room in the queue, failures and stops. Its wait runs out
    // only as a guard against a wake that never came; shorter than a batch
    // (DecodeBatchLow), it would cost a wait that runs out per batch.
    static constexpr int64_t kDecodeSliceUs = 1000000;

    CRcvPlayState(int32_t id, const RcvDecoderIfc::Range& range, const RcvDecoderIfc::StreamDetails& details,
                  const std::string& name, std::shared_ptr<RcvTimeSourceIfc> time,
                  std::shared_ptr<CRcvClockDomain> domain);

    const RcvDecoderIfc::Range& Range() const { return m_range; }
    bool IsLive() const { return m_details.m_live; }
    int64_t Clamp(int64_t t) const;

    // ---- any thread ----
    // Queues the load command, which shows the picture at `first` (0: the
    // range begin), and starts the connection's timers.
    void Begin(int64_t first = 0);
    // Drops the commands not started and wakes both threads.
    void Halt();
    void Wake() const;
    // Seeks not yet started merge: the last one wins. The command is
    // stamped with the time it is given. A command that moves away from
    // playing on at 100 % breaks the sound at once (see AudioBreaks), and no
    // sound is taken until it is carried out. False once the connection
    // failed.
    bool Queue(RcvCommand command);
    // Whether the sound handed out before `command` is stale once it is
    // given: a seek, a step, a pause or another speed.
    static bool MakesSoundStale(const RcvCommand& command);
    // How often the sound broke: the sound taken before a change of this
    // count is stale.
    uint64_t AudioBreaks() const;
    // One of the connection's threads failed: play ends where it is,
    // stopped with flag 8, a record due; commands are refused from now on.
    void Fail();
    void GetStatus(ReceiverStatus* status, std::string* text) const;
    RcvPicturePtr CurrentPicture() const;
    void GetCounters(PemoCounters* counters) const;
    bool WaitSettled(int timeoutMs) const;

    // ---- decode thread: the command state machine ----
    enum class Work
    {
        None,    // nothing to do within a slice
        Command, // *command is to be carried out
        Fetch,   // read the next picture in the direction of play
    };
    // Takes the next command, else says whether the presenter's queue wants
    // a picture; waits up to a slice when neither.
    Work NextWork(size_t queueDepth, RcvCommand* command);
    // A full queue of `queueDepth` is topped up once the presenter took it
    // down to this many pictures.
    static size_t DecodeBatchLow(size_t queueDepth);
    void CommandDone();
    void SetFetchDirection(int32_t direction);
    // The first picture of a load could not be read: stopped.
    void LoadFailed();
    // Speed 0 with no time: the picture shown (or about to be) stays, in
    // `state`.
    void Pause(uint32_t state);
    // Play at `speed` from where the display is; false when the display is
    // at the end in that direction, so play starts again from the other end
    // (nothing changed then).
    bool Play(const RcvClockKey& key, uint32_t state, int32_t speed);
    // Marks a seek in progress and gives the state and speed it keeps and
    // the time it goes to.
    void BeginSeek(int64_t commandTime, uint32_t* state, int32_t* speed, int64_t* t);
    // Freezes play for a step and gives the time it starts from.
    int64_t BeginStep();
    // No neighbouring picture: it stays, paused; flag 8 unless at an end.
    void StepRefused(int64_t from, bool endOfData);
    // The decoder failed to seek: stopped with flag 8, the picture kept.
    void SeekFailed();
    // Replaces the queue by a picture shown at once.
    void ShowNow(RcvPresentItem item);
    struct FetchOrder
    {
        int32_t m_direction = 0; // 0: not fetching any more
        bool m_reposition = false;
        int64_t m_repositionTime = 0;
    };
    FetchOrder TakeFetchOrder();
    // A picture read in `direction` (null: none, and `endFlags` says why:
    // the end, the begin or decode errors) with the audio read along.
    void Fetched(int32_t direction, RcvPresentItem* picture, uint32_t endFlags, std::vector<RcvAudioBlock>* audio);
    // Pictures the decoder dropped (times out of order) count as late drops.
    void CountDropped(uint32_t pictures);
    void SetDecodeCpuUs(int64_t us) { m_decodeCpuUs = us; }

    // ---- presenter thread ----
    struct Pacing
    {
        bool m_manual = false;   // the time source moves only by hand
        bool m_sentAny = false;  // a record went
        int64_t m_nextStatusUs = 0; // when the next record is due while playing
    };
    // Takes the next item to present (an end item is carried out here);
    // else waits until the front picture or the next status record is due.
    bool NextToPresent(const Pacing& pacing, RcvPresentItem* item);
    void PresentDone();
    // The presenter shows `picture` (processed from `item`'s).
    void Shown(const RcvPresentItem& item, const RcvPicturePtr& picture);
    void NoteSinkWait();
    // The audio due within `lead` of the clock; false when audio does not
    // play now (what was read is dropped). `breaks` gets the count of the
    // times the sound broke off (a seek, a step, a pause, another speed):
    // a change tells that the sound handed out before is stale.
    bool TakeDueAudio(int64_t lead, std::vector<RcvAudioBlock>* due, uint64_t* breaks = nullptr,
                      int64_t* horizon = nullptr);
    // The same picture processed again.
    void ReplaceShown(const RcvPicturePtr& picture);
    // The record as it stands; false before the first picture. `force` is
    // set when a record is due though nothing changed.
    bool TakeStatus(ReceiverStatus* status, std::string* text, bool* force);
    void SetPresentCpuUs(int64_t us) { m_presentCpuUs = us; }

private:
    void FreezeLocked();
    // The presenter took from the queue: the decode thread tops it up once
    // it is low enough.
    bool RoomForDecodeLocked() const;
    int64_t CurrentTimeLocked() const;
    // Starts the clock from `mediaTime` at `speed` now, or from the anchor
    // of the clock domain when another member took the same command just
    // before.
    void AnchorClockLocked(const RcvClockKey& key, int64_t mediaTime, int32_t speed);
    void BuildStatusLocked(ReceiverStatus* status) const;
    void SetQueuedStateLocked(uint32_t state, int32_t speed);

    const int32_t m_id;
    const RcvDecoderIfc::Range m_range;
    const RcvDecoderIfc::StreamDetails m_details;
    const std::string m_name;
    const std::shared_ptr<RcvTimeSourceIfc> m_time;
    const std::shared_ptr<CRcvClockDomain> m_domain;

    mutable std::mutex m_lock;
    // Each thread waits on its own condition, woken only by what it waits
    // for: a wake costs a system call on both sides, and a presenter woken
    // for each picture queued behind the one it waits for spent most of its
    // time waking.
    mutable std::condition_variable m_decodeWake;  // commands, room in the queue, stops
    mutable std::condition_variable m_presentWake; // a new front, clock or state changes, stops
    mutable std::condition_variable m_settledWake; // WaitSettled: commands and immediate pictures done
    size_t m_refillAt = 0;                         // guarded by m_lock: the decode thread is woken at this depth
    std::deque<RcvCommand> m_commands;         // guarded by m_lock
    bool m_failed = false;                     // guarded by m_lock: a thread of the connection failed
    bool m_halted = false;                     // guarded by m_lock: the connection stops
    bool m_executing = false;                  // guarded by m_lock: a command is being carried out
    bool m_executingStale = false;             // guarded by m_lock: and it makes the sound stale
    bool m_presentingImmediate = false;        // guarded by m_lock: taken from the queue, not yet shown
    std::deque<RcvPresentItem> m_queue;        // guarded by m_lock
    CRcvClock m_clock;                         // guarded by m_lock
    uint32_t m_state = PEMO_STATE_PLAYING;     // guarded by m_lock
    int32_t m_speed = 100;                     // guarded by m_lock
    uint32_t m_flags = 0;                      // guarded by m_lock
    RcvPicturePtr m_shown;                     // guarded by m_lock
    std::string m_shownName;                   // guarded by m_lock
    int32_t m_fetchDirection = 0;              // guarded by m_lock: 0 not fetching
    bool m_reposition = false;                 // guarded by m_lock
    bool m_forceStatus = false;                // guarded by m_lock: a record is due though nothing changed
    int64_t m_repositionTime = 0;              // guarded by m_lock
    bool m_catchingUp = false;                 // guarded by m_lock: behind a domain's anchor
    // A command carried out while the presenter held an immediate picture
    // not yet shown: the state, speed and clock it set outlast the showing.
    struct InFlightOverride
    {
        bool m_set = false;
        uint32_t m_state = 0;
        int32_t m_speed = 0;
        bool m_clockSet = false;
    };
    InFlightOverride m_inFlight; // guarded by m_lock
    int64_t m_presentingTime = 0; // guarded by m_lock: the time of that picture
    std::deque<RcvAudioBlock> m_audio;         // guarded by m_lock: blocks read, in time order
    uint64_t m_audioBreaks = 0;                // guarded by m_lock: see TakeDueAudio
    uint64_t m_lateDrops = 0;                  // guarded by m_lock
    uint64_t m_speedSkips = 0;                 // guarded by m_lock
    uint64_t m_decoded = 0;                    // guarded by m_lock
    uint64_t m_presented = 0;                  // guarded by m_lock
    uint64_t m_sinkWaits = 0;                  // guarded by m_lock
    int64_t m_lastSeekUs = 0;                  // guarded by m_lock
    int64_t m_firstPictureUs = -1;             // guarded by m_lock
    int64_t m_startUs = 0;                     // guarded by m_lock
    int64_t m_seekStartUs = -1;                // guarded by m_lock
    int64_t m_lastGivenUs = 0;                 // guarded by m_lock: when the last command was queued
    std::atomic<int64_t> m_decodeCpuUs{0};
    std::atomic<int64_t> m_presentCpuUs{0};
};
