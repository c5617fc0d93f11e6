// Reference-counted byte containers: a growable byte stack, a plain byte
// ring for one thread, and a locked, growable ring with space, data and
// fill-level events for one producer and one consumer.
#pragma once

#include "base/SPtr.h"
#include "platform/CEvent.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CLCMemBlock : public CLCReferenceCounter
{
public:
    // Fills exactly `count` bytes at `dst`; false on failure.
    using Source = std::function<bool(uint8_t* dst, int count)>;
    // Takes exactly `count` bytes from `src`; false on failure.
    using Sink = std::function<bool(const uint8_t* src, int count)>;

    explicit CLCMemBlock(int initialCapacity);

    int AppendFrom(const Source& source, int count);
    int Append(const void* bytes, int count);
    int PopTo(const Sink& sink, int count);
    int Pop(void* destination, int count);
    int GetCapacity() const { return static_cast<int>(m_data.size()); }
    int GetSize() const { return m_used; }
    void SetSize(int used) { m_used = used; }
    int Consume(int count);
    uint8_t* GetData() { return m_data.data(); }

private:
    void Reserve(int need);

    std::vector<uint8_t> m_data;
    int m_used = 0;
};

class CLCCircularBuffer : public CLCReferenceCounter
{
public:
    explicit CLCCircularBuffer(int size);

    virtual int GetFree() const { return m_size - m_count; }
    virtual int GetCount() const { return m_count; }
    virtual int GetByte(uint8_t* out);
    virtual int PutByte(uint8_t byte);
    // Takes up to `count` bytes; a null destination discards them.
    virtual int Read(void* destination, int count);
    // All or nothing: `count` or 0.
    virtual int Write(const void* bytes, int count);
    virtual void Reset();

protected:
    int ReadRaw(uint8_t* dst, int count);
    int WriteRaw(const uint8_t* src, int count);

    int m_write = 0;
    int m_read = 0;
    int m_count = 0;
    int m_size;
    std::vector<uint8_t> m_data;
};

class CLCThreadSafeCircularBuffer : public CLCCircularBuffer
{
public:
    // growthStep 0: the first growth goes straight to maxSize.
    CLCThreadSafeCircularBuffer(int size, int growthStep, int maxSize);

    int GetFree() const override;
    // What one write can still add: the free bytes once the ring has grown
    // to its largest size.
    int GetRoom() const;
    int GetCount() const override;
    int GetCapacity() const;
    int GetByte(uint8_t* out) override;
    int PutByte(uint8_t byte) override;
    int Read(void* destination, int count) override;
    int Write(const void* bytes, int count) override;
    void Reset() override;

    // above: the level event is set while count > threshold; else while
    // count <= threshold.
    void SetLevelThreshold(int threshold, bool above);
    // Sets the data event when the ring holds data (after a write).
    void SignalData();
    // The caller holds its own lock; these take none.
    void SetSpaceEvent(bool on) { SetEvent(m_spaceEvent, m_spaceState, on); }
    void SetDataEvent(bool on) { SetEvent(m_dataEvent, m_dataState, on); }

    CEvent& SpaceEvent() { return m_spaceEvent; }
    CEvent& DataEvent() { return m_dataEvent; }
    CEvent& LevelEvent() { return m_levelEvent; }

protected:
    // For rings that take bytes in their own way: the lock every operation
    // holds, and the event upkeep after bytes were taken (call it holding
    // that lock).
    std::mutex& RingLock() const { return m_lock; }
    void AfterTakeLocked()
    {
        if (m_count == 0)
            SetDataEvent(false);
        SetSpaceEvent(true);
        UpdateLevelLocked();
    }

private:
    static void SetEvent(CEvent& e, bool& state, bool on);
    void UpdateLevelLocked();

    mutable std::mutex m_lock; // guards the ring, the sizes and the event states
    int m_maxSize;
    int m_growthStep;
    CEvent m_spaceEvent{true};
    CEvent m_dataEvent{false};
    CEvent m_levelEvent{true};
    bool m_spaceState = true;
    bool m_dataState = false;
    bool m_levelState = true;
    int m_levelThreshold = -1;
    bool m_levelAbove = true;
};
