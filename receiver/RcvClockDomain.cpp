#include "receiver/RcvClockDomain.h"

#include <algorithm>

CRcvClockDomain::Anchor CRcvClockDomain::Join(const void* member, const RcvClockKey& key, int64_t mediaTime,
                                              int32_t speed, int64_t nowUs)
{
    std::scoped_lock lock(m_lock);
    // The same member asking again is a new command, not a late arrival.
    const bool again = std::find(m_members.begin(), m_members.end(), member) != m_members.end();
    if (m_anchored && !again && m_key == key && m_speed == speed && nowUs - m_anchor.m_wallUs >= 0 &&
        nowUs - m_anchor.m_wallUs <= kJoinWindowUs)
    {
        m_members.push_back(member);
        Anchor joined = m_anchor;
        joined.m_joined = true;
        return joined;
    }
    m_anchored = true;
    m_key = key;
    m_speed = speed;
    m_anchor = Anchor{mediaTime, nowUs, false};
    m_members.assign(1, member);
    return m_anchor;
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
    std::weak_ptr<CRcvClockDomain>& slot = m_domains[{begin, end}];
    std::shared_ptr<CRcvClockDomain> domain = slot.lock();
    if (!domain)
    {
        domain = std::make_shared<CRcvClockDomain>();
        slot = domain;
    }
    return domain;
}
