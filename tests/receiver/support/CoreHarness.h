// The engine's core driven in-process as the entry points drive it, over
// fake decoders and a clock the test moves: a frame sink and a status
// callback that record what they get, with waits for what a test expects.
#pragma once

#include "receiver/CRcvReceiver.h"
#include "receiver/RcvClock.h"
#include "tests/receiver/support/CoreFakeDecoder.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct CoreStatusRecord
{
    ReceiverStatus m_status{};
    std::string m_text;
    int64_t m_clockUs = 0; // the manual time when it came
};

struct CorePresented
{
    int32_t m_index = -1; // the fake picture's index
    int64_t m_time = 0;
    uint32_t m_flags = 0;
    uint32_t m_pixelFormat = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<uint8_t> m_rgb; // RGB32 frames: the rows, packed
    std::string m_md5;          // native frames with m_hashFrames: as framemd5 hashes them
    PemoOsd m_osd{};            // the text itself is m_osdText
    std::string m_osdText;
};

// Collects one display's sink calls and status records.
class CCoreDisplayProbe
{
public:
    CCoreDisplayProbe() = default;

    PemoFrameSinkOps SinkOps();
    static int Notify(uint32_t id, const ReceiverStatus* status);

    std::vector<CorePresented> Presented() const;
    std::vector<CoreStatusRecord> Records() const;
    size_t PresentCount() const;
    size_t RecordCount() const;
    int Clears() const;
    int Detaches() const;
    // Waits until `ready` holds over the probe (the probe's lock held).
    bool WaitFor(const std::function<bool()>& ready);
    // Holds presented frames instead of releasing them.
    void SetHolding(bool hold);
    void ReleaseHeld();
    // Hands the held frames over to the caller, who releases them.
    std::vector<PemoFrame*> TakeHeld();
    size_t HeldCount() const;

    // What the sink says it takes and its size (0: no get_target); set
    // before the display is added.
    uint32_t m_formats = PEMO_PIX_NATIVE;
    bool m_hashFrames = false;
    PemoTarget m_target{}; // guarded by m_mutex once the display is added
    // The widget resized: what get_target gives from now on.
    void SetTarget(const PemoTarget& target);

    // Called inside the sink's clear op (the connection ending).
    std::function<void()> m_onClear;
    // Called inside the status callback on the presenter thread.
    std::function<void(const ReceiverStatus&)> m_onRecord;
    std::shared_ptr<CRcvManualTime> m_time;

private:
    static void Present(void* user, PemoFrame* frame);
    static void Clear(void* user);
    static void Detached(void* user);
    static void GetTarget(void* user, PemoTarget* out);
    void Bump();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CorePresented> m_presented;  // guarded by m_mutex
    std::vector<CoreStatusRecord> m_records; // guarded by m_mutex
    std::vector<PemoFrame*> m_held;          // guarded by m_mutex
    bool m_holding = false;                  // guarded by m_mutex
    int m_clears = 0;                        // guarded by m_mutex
    int m_detaches = 0;                      // guarded by m_mutex
    uint64_t m_generation = 0;               // guarded by m_mutex: rises with every change
};

class CCoreHarness
{
public:
    static constexpr int kWaitMs = 60000; // a guard against hangs, not a deadline

    // `fake` false: recordings open through the engine's own opening and
    // decoder.
    explicit CCoreHarness(bool fake = true);
    ~CCoreHarness();

    CRcvReceiver& Receiver() { return *m_receiver; }
    CRcvManualTime& Time() { return *m_time; }
    const std::shared_ptr<CoreFakeDecoderLog>& DecoderLog() const { return m_log; }

    // Adds a display with a recording sink and a status callback; `setup`
    // may set what the sink takes before it is added.
    CCoreDisplayProbe& AddDisplay(int32_t id, const std::function<void(CCoreDisplayProbe&)>& setup = nullptr);
    // Loads a fake recording of `spec`, waits for the load to take effect.
    int32_t Load(int32_t id, const CoreFakeDecoderSpec& spec);
    bool Settle(int32_t id) { return m_receiver->WaitSettled(id, kWaitMs); }
    ReceiverStatus Status(int32_t id);

private:
    std::shared_ptr<CRcvManualTime> m_time;
    std::shared_ptr<CoreFakeDecoderLog> m_log;
    CoreFakeDecoderSpec m_nextSpec;                           // set before each load
    std::vector<std::unique_ptr<CCoreDisplayProbe>> m_probes; // outlive the receiver
    std::unique_ptr<CRcvReceiver> m_receiver;
};
