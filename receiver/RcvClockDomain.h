// Clock domains of recording sets. The display frame plays a set by loading
// one display per member, each over the same time line, and sends every
// display the same command: connections over identical set ranges share a
// clock domain, so a command given to the members within a short window
// starts their clocks from one anchor and their pictures stay together. The
// window counts from when each member was given the command, not from when
// its threads got round to it: on a loaded machine a member may carry out
// the command long after the first did, and it is the same command all the
// same. A member that shows its picture late keeps the shared anchor and
// catches up by skipping; nobody waits for it.
//
// Locks: each domain's lock is a leaf, taken under a connection's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// What makes two members' commands the same command: what it asks, and a
// time given within the window of the other's, with no other command given
// to either member in between.
struct RcvClockKey
{
    int32_t m_kind = 0; // RcvCommand::Kind
    uint32_t m_state = 0;
    int32_t m_speed = 0;
    int64_t m_time = 0;            // as given: 0 is the current position
    int64_t m_givenUs = 0;         // when the member was given it (time source microseconds)
    int64_t m_previousGivenUs = 0; // when the member was given the command before it (0: none)
    // What the command asks, whenever it was given.
    bool SameAsk(const RcvClockKey& o) const
    {
        return m_kind == o.m_kind && m_state == o.m_state && m_speed == o.m_speed && m_time == o.m_time;
    }
    // The program gives the members each command back to back: each one's
    // command came after the other's command before. A member given
    // something else since the other's command was given is on a later
    // command that merely asks the same (a play given to one member alone,
    // then a pause and a play given to the group within the window).
    bool GivenTogether(const RcvClockKey& o) const
    {
        return m_previousGivenUs <= o.m_givenUs && o.m_previousGivenUs <= m_givenUs;
    }
};

class CRcvClockDomain
{
public:
    // A command given to another member within this many microseconds of
    // the one that anchored the domain (before or after it) reuses its
    // anchor.
    static constexpr int64_t kJoinWindowUs = 250000;

    struct Anchor
    {
        int64_t m_mediaTime = 0;
        int64_t m_wallUs = 0;
        bool m_joined = false; // taken from another member
    };

    // The anchor `member` starts its clock from for the command `key`: the
    // domain's when another member anchored the same command given within
    // the window, else (mediaTime, nowUs), which becomes the domain's.
    Anchor Join(const void* member, const RcvClockKey& key, int64_t mediaTime, int32_t speed, int64_t nowUs);

    // Anchors of the commands given last, kept for the members that carry
    // them out late: one member may still be on the command before while
    // another has anchored the next.
    static constexpr size_t kRecentAnchors = 8;

private:
    struct Entry
    {
        RcvClockKey m_key;
        int32_t m_speed = 0;
        Anchor m_anchor;
        std::vector<const void*> m_members; // those that took the anchor
    };
    std::mutex m_lock;
    std::vector<Entry> m_recent; // guarded by m_lock: oldest first
};

// The receiver's domains by set range; a domain lives while a connection
// holds it.
class CRcvClockDomains
{
public:
    std::shared_ptr<CRcvClockDomain> Get(int64_t begin, int64_t end);

private:
    std::mutex m_lock;
    std::map<std::pair<int64_t, int64_t>, std::weak_ptr<CRcvClockDomain>> m_domains; // guarded by m_lock
};
