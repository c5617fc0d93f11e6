// The context store: one TelemetryContext per camera head, created on first
// use through the owner's factory.
#pragma once

#include "telemetry/TelemetryContext.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

// Creates and deletes contexts; a telemetry object implements it.
class CTelemetryContextFactory
{
public:
    virtual ~CTelemetryContextFactory() = default;
    // A new context with every field at its starting value; never null.
    virtual TelemetryContext* CreateContext() = 0;
    virtual void DeleteContext(TelemetryContext* context) = 0;
};

class CCmdDataServer
{
public:
    explicit CCmdDataServer(CTelemetryContextFactory* factory) : m_factory(factory) {}
    ~CCmdDataServer();
    CCmdDataServer(const CCmdDataServer&) = delete;
    CCmdDataServer& operator=(const CCmdDataServer&) = delete;

    // The context of the key, created when absent; any thread. The store
    // keeps ownership; the context lives as long as the store. Only sub-key
    // 0 is in use.
    TelemetryContext* GetData(uint32_t address, uint32_t subKey = 0);

private:
    CTelemetryContextFactory* const m_factory; // not owned
    // A plain mutex: taken only around a lookup or creation, never re-entered.
    std::mutex m_lock;
    std::map<std::pair<uint32_t, uint32_t>, TelemetryContext*> m_contexts; // guarded by m_lock
};

// The last position read per camera head, with an age limit, for protocols
// whose heads answer position queries slowly. No lock of its own: used
// under the positioner lock.
class CCamPosCache
{
public:
    explicit CCamPosCache(bool enabled) : m_enabled(enabled) {}

    struct Entry
    {
        S_CAMERA_POSITION position;
        int64_t storedAt = 0;    // seconds since 1970
        int32_t validitySec = 0; // 0: not valid
    };

    bool IsEnabled() const { return m_enabled; }
    // Keeps a copy under the record's device address with the current time;
    // the validity stays as it was (0 for a new entry).
    void Store(const S_CAMERA_POSITION& position);
    // The entry, or null when disabled or unknown.
    Entry* SetValidity(uint32_t address, int32_t seconds);
    // True, overwriting `position`, when a valid entry no older than its
    // validity exists for the record's device address.
    bool Lookup(S_CAMERA_POSITION& position) const;

    // For tests: the seconds-since-1970 source (default: the wall clock).
    void SetTimeSource(int64_t (*now)()) { m_now = now; }

private:
    const bool m_enabled;
    std::map<uint32_t, Entry> m_entries;
    int64_t (*m_now)() = nullptr;
    int64_t Now() const;
};
