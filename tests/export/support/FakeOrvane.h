// The test's side of the stand-in device library: opens one variant and
// binds its FakeOrv_ entry points. The library stays mapped while this
// object lives, so what it recorded outlives the wrapper's unloading.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class FakeOrvane
{
public:
    explicit FakeOrvane(const char* path) : m_path(path), m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (m_handle == nullptr)
            return;
        m_reset = reinterpret_cast<void (*)(int, int, int)>(dlsym(m_handle, "FakeOrv_Reset"));
        m_take = reinterpret_cast<void (*)(int)>(dlsym(m_handle, "FakeOrv_SetTakePerStatus"));
        m_callCount = reinterpret_cast<int (*)()>(dlsym(m_handle, "FakeOrv_CallCount"));
        m_call = reinterpret_cast<const char* (*)(int)>(dlsym(m_handle, "FakeOrv_Call"));
        m_frameCount = reinterpret_cast<int (*)()>(dlsym(m_handle, "FakeOrv_FrameCount"));
        m_frame = reinterpret_cast<int (*)(int, uint8_t*, int)>(dlsym(m_handle, "FakeOrv_Frame"));
        m_maxQueued = reinterpret_cast<int (*)()>(dlsym(m_handle, "FakeOrv_MaxQueued"));
        m_record = reinterpret_cast<int (*)(int, uint8_t*, int)>(dlsym(m_handle, "FakeOrv_Record"));
        m_osdCount = reinterpret_cast<int (*)(int)>(dlsym(m_handle, "FakeOrv_OsdCount"));
        Reset();
    }
    ~FakeOrvane()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    // The destructor closes m_handle, so a copy would close the same handle a second time.
    FakeOrvane(const FakeOrvane&) = delete;
    FakeOrvane& operator=(const FakeOrvane&) = delete;

    // The other members call through their pointers without a test, and those pointers stay null
    // when dlopen fails.
    bool Ok() const { return m_handle != nullptr && m_reset != nullptr && m_osdCount != nullptr; }
    const std::string& Path() const { return m_path; }

    // Forgets what was recorded; the device's behaviour: ORV_Initialise's
    // answer and channel count, frames taken at each status read.
    void Reset(int initResult = 0, int channels = 1, int takePerStatus = 1) { m_reset(initResult, channels, takePerStatus); }
    void SetTakePerStatus(int frames) { m_take(frames); }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        // The pointer m_call returns is good only until the next FakeOrv_ call, so each text is
        // copied into its own string at once.
        for (int i = 0, n = m_callCount(); i < n; ++i)
            calls.emplace_back(m_call(i));
        return calls;
    }
    int CountCalls(const std::string& name) const
    {
        int n = 0;
        // The whole text must match, channel included: "StartPlayback(0)" is counted,
        // "StartPlayback" alone is not.
        for (const std::string& c : Calls())
            n += c == name;
        return n;
    }
    int FrameCount() const { return m_frameCount(); }
    std::vector<uint8_t> Frame(int index) const
    {
        // The first call, with capacity 0, only asks for the length; the second copies. An index
        // out of range answers -1, which max turns into an empty vector.
        std::vector<uint8_t> bytes(size_t(std::max(m_frame(index, nullptr, 0), 0)));
        m_frame(index, bytes.data(), int(bytes.size()));
        return bytes;
    }
    int MaxQueued() const { return m_maxQueued(); }
    // 0 the configuration record, 1 the second record, 2 the last OSD.
    std::vector<uint8_t> Record(int which) const
    {
        std::vector<uint8_t> bytes(size_t(m_record(which, nullptr, 0)));
        m_record(which, bytes.data(), int(bytes.size()));
        return bytes;
    }
    int OsdSent() const { return m_osdCount(0); }
    int OsdCleared() const { return m_osdCount(1); }

private:
    std::string m_path;
    void* m_handle;
    void (*m_reset)(int, int, int) = nullptr;
    void (*m_take)(int) = nullptr;
    int (*m_callCount)() = nullptr;
    const char* (*m_call)(int) = nullptr;
    int (*m_frameCount)() = nullptr;
    int (*m_frame)(int, uint8_t*, int) = nullptr;
    int (*m_maxQueued)() = nullptr;
    int (*m_record)(int, uint8_t*, int) = nullptr;
    int (*m_osdCount)(int) = nullptr;
};
