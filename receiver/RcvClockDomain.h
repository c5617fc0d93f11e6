// Clock domains of recording sets. The display frame plays a set by loading
// one display per member, each over the same time line, and sends every
// display the same command: connections over identical set ranges share a
// clock domain, so a command reaching the members within a short window
// starts their clocks from one anchor and their pictures stay together. A
// member that shows its picture late keeps the shared anchor and catches up
// by skipping; nobody waits for it.
//
// Locks: each domain's lock is a leaf, taken under a connection's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// What makes two members' commands the same command.
struct RcvClockKey
{
    int32_t m_kind = 0; // RcvCommand::Kind
    uint32_t m_state = 0;
    int32_t m_speed = 0;
    int64_t m_time = 0; // as given: 0 is the current position
    bool operator==(const RcvClockKey&) const = default;
};

class CRcvClockDomain
{
public:
    // A command reaching another member within this many microseconds of
    // the one that anchored the domain reuses its anchor.
    static constexpr int64_t kJoinWindowUs = 250000;

    struct Anchor
    {
        int64_t m_mediaTime = 0;
        int64_t m_wallUs = 0;
        bool m_joined = false; // taken from another member
    };

    // The anchor `member` starts its clock from for the command `key`: the
    // domain's when another member anchored the same command within the
    // window, else (mediaTime, nowUs), which becomes the domain's.
    Anchor Join(const void* member, const RcvClockKey& key, int64_t mediaTime, int32_t speed, int64_t nowUs);

private:
    std::mutex m_lock;
    bool m_anchored = false;            // guarded by m_lock
    RcvClockKey m_key;                  // guarded by m_lock
    int32_t m_speed = 0;                // guarded by m_lock
    Anchor m_anchor;                    // guarded by m_lock
    std::vector<const void*> m_members; // guarded by m_lock: those that took the anchor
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
