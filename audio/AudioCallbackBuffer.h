// The playback buffer between the owner of an output device and the sound
// card's real-time callback. The callback takes no lock, waits for nothing
// and makes no system call: a lock there risks priority inversion (the
// real-time thread waiting for an ordinary one) and so gaps in the sound.
//
// AudioByteRing is the single-producer single-consumer ring under it:
// positions count bytes from the start of play; the producer commits up to
// its write end, the consumer takes a fixed number of positions each pass,
// committed bytes as they are and silence past the write end. The producer
// may take back what it committed and the consumer has not claimed yet (a
// flush, sound written again where it is heard in time): the consumer
// claims its positions before it reads them, and each side checks the
// other's index after publishing its own (sequentially consistent), so the
// two never touch the same byte at the same time.
//
// AudioCallbackBuffer gives the owner the looping buffer with play and
// write cursors that AudioOutputBuffer describes: offsets are taken from the
// byte heard now on, a write behind the write cursor replaces what was
// there, a write past the write end leaves silence before it. The callback
// publishes when its pass began and the device's latency through a sequence
// count, so the owner reads a consistent set without a lock either.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class AudioByteRing
{
public:
    explicit AudioByteRing(uint32_t capacity);
    uint32_t Capacity() const { return m_capacity; }

    // Producer. Places `bytes` at position `at`: from the consumer's position
    // on (what lies before it is late and left out) up to the capacity ahead
    // of it (the rest does not fit). A position below the write end takes
    // back what was committed from there; one above it commits silence up to
    // it. Returns the bytes of `data` placed.
    uint32_t Put(uint64_t at, const uint8_t* data, uint32_t bytes);
    uint64_t WriteEnd() const { return m_write.load(std::memory_order_relaxed); }
    // Producer, with no consumer running: everything back to position 0.
    void Reset();

    // Consumer. Takes the next `bytes` positions into `out`, silence where
    // nothing was committed; returns how many of them were committed.
    uint32_t Take(uint8_t* out, uint32_t bytes);
    // The position the consumer reads next (either side).
    uint64_t ReadPosition() const { return m_read.load(std::memory_order_seq_cst); }

private:
    void CopyIn(uint64_t at, const uint8_t* data, uint32_t bytes);

    const uint32_t m_capacity;
    std::unique_ptr<uint8_t[]> m_bytes;
    std::atomic<uint64_t> m_read{0};  // written by the consumer only
    std::atomic<uint64_t> m_write{0}; // written by the producer only
};

class AudioCallbackBuffer
{
public:
    // `bytes` (even) of 16-bit mono samples at `rate`.
    AudioCallbackBuffer(uint32_t bytes, int rate);

    uint32_t Size() const { return m_ring.Capacity(); }

    // The owner's side. Each call takes ProducerLock, so the owner's
    // threads may call in turn; the callback never takes it.
    //
    // Before the stream starts (no callback running): no pass seen yet;
    // what was written stays and plays first.
    void Restart(double openLatency);
    // With no callback running: silence everywhere, cursors at 0.
    void Clear();
    // The play cursor (the byte heard at `now`, steady seconds: the last
    // pass's first byte plus what has played since it reached the
    // converter) and the write cursor (the first byte not taken yet, with
    // the next pass's worth).
    void GetCursors(double now, uint32_t* play, uint32_t* write);
    // Copies `bytes` bytes in at `offset`, wrapping at the end; false when
    // they do not fit the buffer.
    bool Write(uint32_t offset, const uint8_t* data, uint32_t bytes);
    // Whether the callback ran since Reset, and when the first byte of its
    // latest pass reaches (reached) the converter.
    bool Called(double* sounds = nullptr) const;

    // The callback's side: never blocks. `latency` is the time from now to
    // the pass's first byte reaching the converter; below 0 when the host
    // interface does not tell (the latency at opening then stands).
    void Render(uint8_t* out, uint32_t bytes, double now, double latency);
    // Passes that ran out of sound while sound was flowing: each is a gap.
    uint64_t Gaps() const { return m_gaps.load(std::memory_order_relaxed); }

    // For tests: the lock the owner's calls take.
    std::mutex& ProducerLock() { return m_lock; }

private:
    struct Pass
    {
        uint64_t start = 0; // first byte position
        double time = 0;    // steady seconds when it was asked for
        double latency = 0;
    };
    Pass ReadPass() const;

    const int m_rate;
    AudioByteRing m_ring;
    std::mutex m_lock;
    uint64_t m_heard = 0; // guarded by m_lock: the play cursor last reported

    // Written by the callback only; a pass's fields between two changes of
    // m_sequence (odd while they change).
    std::atomic<uint64_t> m_sequence{0};
    std::atomic<uint64_t> m_passStart{0};
    std::atomic<double> m_passTime{0};
    std::atomic<double> m_passLatency{0};
    std::atomic<uint32_t> m_passBytes{0};
    std::atomic<uint64_t> m_calls{0};
    std::atomic<uint64_t> m_gaps{0};
    bool m_flowing = false; // the callback's: its last pass had sound
    // Set by the owner before the stream starts.
    std::atomic<double> m_openLatency{0};
};
