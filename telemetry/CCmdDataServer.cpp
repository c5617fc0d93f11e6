// Context store and camera-position cache.
#include "telemetry/CCmdDataServer.h"

#include <ctime>

// Contexts go back through the factory that made them, so the factory must still be alive when the
// store is destroyed.
CCmdDataServer::~CCmdDataServer()
{
    std::scoped_lock lock(m_lock);
    for (auto& entry : m_contexts)
        m_factory->DeleteContext(entry.second);
    m_contexts.clear();
}

TelemetryContext* CCmdDataServer::GetData(uint32_t address, uint32_t subKey)
{
    // Lookup and creation share one lock; otherwise two threads asking for a new head could each
    // create a context.
    std::scoped_lock lock(m_lock);
    auto key = std::make_pair(address, subKey);
    auto it = m_contexts.find(key);
    if (it != m_contexts.end())
        return it->second;
    TelemetryContext* context = m_factory->CreateContext();
    m_contexts.emplace(key, context);
    return context;
}

int64_t CCamPosCache::Now() const
{
    return m_now ? m_now() : static_cast<int64_t>(std::time(nullptr));
}

void CCamPosCache::Store(const S_CAMERA_POSITION& position)
{
    // A new head gets an entry with validity 0, which Lookup refuses until SetValidity gives it an
    // age limit. Storing works even when the cache is disabled.
    Entry& entry = m_entries[position.deviceAddress];
    entry.position = position;
    entry.storedAt = Now();
}

CCamPosCache::Entry* CCamPosCache::SetValidity(uint32_t address, int32_t seconds)
{
    if (!m_enabled)
        return nullptr;
    auto it = m_entries.find(address);
    if (it == m_entries.end())
        return nullptr;
    it->second.validitySec = seconds;
    return &it->second;
}

bool CCamPosCache::Lookup(S_CAMERA_POSITION& position) const
{
    if (!m_enabled)
        return false;
    auto it = m_entries.find(position.deviceAddress);
    if (it == m_entries.end() || it->second.validitySec == 0)
        return false;
    // The limit itself still counts as valid: stored at 100 with validity 5, an entry is used up
    // to 105 and refused at 106.
    if (Now() - it->second.storedAt > it->second.validitySec)
        return false;
    position = it->second.position;
    return true;
}
