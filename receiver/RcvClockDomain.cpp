/*
 * Lets connections that play the same set range start their clocks from one anchor. The domains
 * object hands callers of one range the same domain, and each member then takes its command
 * through Join, which returns an anchor another member left or records the caller's own time as a
 * new one.
 */
#include "receiver/RcvClockDomain.h"

#include <algorithm>
#include <cstdlib>

CRcvClockDomain::Anchor CRcvClockDomain::Join(const void* member, const RcvClockKey& key, int64_t mediaTime,
                                              int32_t speed, int64_t nowUs)
{
    std::scoped_lock lock(m_lock);
    // The anchor of the same command given closest in time to this one.
    Entry* best = nullptr;
    int64_t bestApart = 0;
    for (Entry& entry : m_recent)
    {
        // The same member asking again is a new command, not a late arrival.
        if (std::find(entry.m_members.begin(), entry.m_members.end(), member) != entry.m_members.end())
            continue;
        // Measured between the times the commands were given, so a late arrival here does not
        // count: 1000000 and 1200000 are 200000 apart and may join.
        const int64_t apart = std::abs(key.m_givenUs - entry.m_key.m_givenUs);
        if (entry.m_key.SameAsk(key) && entry.m_key.GivenTogether(key) && entry.m_speed == speed &&
            apart <= kJoinWindowUs && (best == nullptr || apart < bestApart))
        {
            best = &entry;
            bestApart = apart;
        }
    }
    if (best != nullptr)
    {
        best->m_members.push_back(member);
        Anchor joined = best->m_anchor;
        joined.m_joined = true;
        return joined;
    }
    if (m_recent.size() >= kRecentAnchors)
        m_recent.erase(m_recent.begin());
    m_recent.push_back(Entry{key, speed, Anchor{mediaTime, nowUs, false}, {member}});
    return m_recent.back().m_anchor;
}

std::shared_ptr<CRcvClockDomain> CRcvClockDomains::Get(int64_t begin, int64_t end)
{
    std::scoped_lock lock(m_lock);
    for (auto it = m_domains.begin(); it != m_domains.end();)
    {
        if (it->second.expired())
            it = m_domains.erase(it);
        else
            ++it;
    }
    // A new or just expired slot locks to null and is filled before the mutex is released, so two
    // callers cannot create two domains for one range.
    std::weak_ptr<CRcvClockDomain>& slot = m_domains[{begin, end}];
    std::shared_ptr<CRcvClockDomain> domain = slot.lock();
    if (!domain)
    {
        domain = std::make_shared<CRcvClockDomain>();
        slot = domain;
    }
    return domain;
}
