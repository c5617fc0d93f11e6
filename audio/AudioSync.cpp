// Drift measurement and correction, NTP times, the synchronisation registry.
#include "audio/AudioSync.h"

#include "base/LCTime.h"

#include <chrono>
#include <cstring>
#include <limits>

namespace
{
// Seconds from the NTP epoch (1900) to the Unix epoch (1970).
constexpr uint32_t kNtpToUnix = 2208988800u;

// Samples between two corrections, truncated. Clocks that agree so closely
// that the period is beyond an int get the longest one: no correction
// within any play.
int CorrectionPeriod(double samples)
{
    // Converting a double beyond the range of int is undefined, hence the test first. At 32000 Hz
    // a difference of 0.00001 Hz gives 12.8 billion samples, far past the limit of 2147483647.
    return samples >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : static_cast<int>(samples);
}
} // namespace

int64_t NtpTo100ns(uint32_t ntpSeconds, uint32_t ntpFraction)
{
    // The wrap carries dates past the NTP rollover of 2036: 0 seconds becomes 2085978496, which is
    // in February 2036. In return, times before 1970 cannot be expressed.
    const uint32_t unixSeconds = ntpSeconds - kNtpToUnix; // modulo 2^32
    // The fraction counts 1/2^32 seconds: 0x80000000 gives 5000000 units of 100 ns, half a second.
    // The product stays below 2^56, so 64 bits hold it.
    return kFileTimeUnixEpoch + static_cast<int64_t>(unixSeconds) * kFileTimePerSecond +
           static_cast<int64_t>((static_cast<uint64_t>(ntpFraction) * kFileTimePerSecond) >> 32);
}

DriftCorrector::DriftCorrector(int rate, Counter counter, int64_t frequency)
    : m_rate(rate), m_counter(std::move(counter)), m_frequency(frequency)
{
    // Without a counter the frequency passed in is replaced as well, since it has to match the
    // nanoseconds counted here.
    if (!m_counter)
    {
        m_counter = []
        {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
        };
        m_frequency = 1000000000LL;
    }
    Reset(rate);
}

int64_t DriftCorrector::Count() const
{
    return m_counter();
}

// The byte count and start time need no clearing: the first Observe in MeasureStart sets them.
// Correction stays off until the caller activates it.
void DriftCorrector::Reset(int rate)
{
    m_rate = rate;
    m_state = MeasureStart;
    m_direction = 0;
    m_countdown = 0;
    m_period = 0;
    m_active = false;
}

// Measures the device's clock from the bytes it has played since the previous call. The first call
// only starts the timing and ignores its delta, because that sound was played before the start. At
// 32000 Hz a first figure comes after 128000 bytes; each later call refines it over the longer
// span until 1920000 bytes have passed.
void DriftCorrector::Observe(uint32_t delta)
{
    switch (m_state)
    {
    case MeasureStart:
        m_bytes = 0;
        m_counterStart = Count();
        m_measured = 0;
        // Two seconds and thirty seconds of 16-bit mono.
        m_firstThreshold = static_cast<uint32_t>(m_rate) * 4000u / 1000u;
        m_lastThreshold = static_cast<uint32_t>(m_rate) * 60000u / 1000u;
        m_state = MeasureRunning;
        break;
    case MeasureRunning:
    {
        m_bytes += delta;
        if (m_bytes > m_firstThreshold)
        {
            const int64_t elapsed = Count() - m_counterStart;
            // Guards the division against a counter that has not moved.
            if (elapsed > 0)
            {
                // Bytes per second, halved to samples per second as a sample has two bytes.
                m_measured = static_cast<double>(m_bytes) * static_cast<double>(m_frequency) /
                             static_cast<double>(elapsed) * 0.5;
                // Each new figure switches correction off. PlaybackService sets it again later in
                // the same pass, and only when more than kDriftOnMs is buffered; between its two
                // marks it stays off.
                m_active = false;
                const double rate = m_rate;
                if (rate > m_measured)
                {
                    m_direction = 1;
                    // A difference of 10 Hz at 32000 Hz gives 32000 / 10 * 4 = 12800 samples
                    // between corrections. Equal rates enter neither branch, so the divisor is not
                    // zero.
                    m_period = CorrectionPeriod(rate / (rate - m_measured) * 4);
                    m_countdown = m_period;
                }
                else if (rate < m_measured)
                {
                    m_direction = -1;
                    m_period = CorrectionPeriod(m_measured / (m_measured - rate) * 4);
                    m_countdown = m_period;
                }
            }
        }
        // From here the last figure holds until Reset; further deltas are ignored.
        if (m_bytes > m_lastThreshold)
            m_state = MeasureDone;
        break;
    }
    default:
        break;
    }
}

// Fills the two parts in order, as a ring buffer hands them out around its end, and stops when the
// samples or the room run out. Returns the bytes written. `sources`, when given, needs an entry
// for each sample the parts can hold; it receives the input index behind each output position,
// which lets KeepWritten pick the matching sample of each stream's share.
uint32_t DriftCorrector::Copy(uint8_t* part1, uint32_t length1, uint8_t* part2, uint32_t length2,
                              const int16_t* samples, uint32_t count, uint32_t* sources)
{
    uint32_t written = 0;
    uint32_t source = 0;
    uint8_t* parts[2] = {part1, part2};
    // Rounded down to even, so no sample is split between the parts.
    uint32_t lengths[2] = {length1 & ~1u, length2 & ~1u};
    for (int p = 0; p < 2 && source < count; ++p)
    {
        if (!parts[p])
            continue;
        const uint32_t positions = lengths[p] / 2;
        uint32_t out = 0;
        while (out < positions && source < count)
        {
            std::memcpy(parts[p] + out * 2, &samples[source], 2);
            if (sources != nullptr)
                sources[written / 2 + out] = source;
            bool advanceSource = true;
            bool advanceOut = true;
            // The countdown moves only while correction is active, and carries over from call to
            // call. As it fires below zero, a period of 3 corrects at every fourth sample.
            if (m_direction != 0 && m_active && --m_countdown < 0)
            {
                m_countdown = m_period;
                if (m_direction < 0)
                    advanceOut = false; // dropped: the next sample overwrites it
                else
                    advanceSource = false; // repeated
            }
            if (advanceSource)
                ++source;
            if (advanceOut)
                ++out;
        }
        // A dropped sample at the very end has been copied but is not counted here, so the caller
        // does not see it.
        written += out * 2;
    }
    return written;
}

SyncRegistry& SyncRegistry::Instance()
{
    static SyncRegistry registry;
    return registry;
}

// The two sides register separately under the same group key and share one entry. The offset is
// common to both: the later call's value stands.
void SyncRegistry::Register(int32_t group, uint32_t id, bool isVideo, int64_t offset)
{
    std::scoped_lock lock(m_lock);
    for (Group& g : m_groups)
        if (g.key == group)
        {
            (isVideo ? g.videoId : g.audioId) = id;
            g.offset = offset;
            return;
        }
    Group g;
    g.key = group;
    (isVideo ? g.videoId : g.audioId) = id;
    g.offset = offset;
    m_groups.push_back(g);
}

// Any side other than SideVideo is taken as audio. Returns the id that was registered there, or 0
// when there was none.
uint32_t SyncRegistry::Unregister(int32_t group, int side)
{
    std::scoped_lock lock(m_lock);
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it)
        if (it->key == group)
        {
            uint32_t id = 0;
            if (side == SideVideo)
            {
                id = it->videoId;
                it->videoId = 0;
                it->videoSsrc = 0;
                it->videoReports = 0;
            }
            else
            {
                id = it->audioId;
                it->audioId = 0;
                it->audioSsrc = 0;
                it->audioReports = 0;
            }
            // An id of 0 means an empty side; the group goes once both are empty. The id was
            // copied out before, since erasing invalidates the iterator.
            if (it->audioId == 0 && it->videoId == 0)
                m_groups.erase(it);
            return id;
        }
    return 0;
}

// Hands out a copy made under the lock; `out` is left untouched when the group is unknown.
bool SyncRegistry::GetGroup(int32_t group, Group* out)
{
    std::scoped_lock lock(m_lock);
    for (const Group& g : m_groups)
        if (g.key == group)
        {
            *out = g;
            return true;
        }
    return false;
}

std::vector<SyncRegistry::Group> SyncRegistry::Groups()
{
    std::scoped_lock lock(m_lock);
    return m_groups;
}

void SyncRegistry::OnSenderReport(uint32_t id, uint32_t ssrc, int64_t time)
{
    // The receipt is stamped with the system's file time, the same 100 ns scale that NtpTo100ns
    // produces.
    OnSenderReport(id, ssrc, time, GetSystemFileTime());
}

void SyncRegistry::OnSenderReport(uint32_t id, uint32_t ssrc, int64_t time, int64_t receipt)
{
    std::scoped_lock lock(m_lock);
    // Stored by SSRC even when no group knows the id; a newer report replaces the older one.
    m_reports[ssrc] = Report{time, receipt};
    // Audio ids are searched before video ids, and the first match ends the search, so one report
    // counts for one group only.
    for (Group& g : m_groups)
        if (g.audioId == id)
        {
            ++g.audioReports;
            g.audioSsrc = ssrc;
            return;
        }
    for (Group& g : m_groups)
        if (g.videoId == id)
        {
            ++g.videoReports;
            g.videoSsrc = ssrc;
            return;
        }
}

bool SyncRegistry::GetOffset(uint32_t ssrc, int64_t* offset)
{
    std::scoped_lock lock(m_lock);
    for (const Group& g : m_groups)
        if (g.audioSsrc == ssrc || g.videoSsrc == ssrc)
        {
            *offset = g.offset;
            auto a = m_reports.find(g.audioSsrc);
            auto v = m_reports.find(g.videoSsrc);
            // The receipt times cancel out the gap between the two reports: an audio report sent
            // and received 2 s after the video one adds -2 + 2 = 0. With either report lacking,
            // the configured offset is returned alone.
            if (a != m_reports.end() && v != m_reports.end())
                *offset += (v->second.time - a->second.time) + (a->second.receipt - v->second.receipt);
            return true;
        }
    return false;
}

void SyncRegistry::Clear()
{
    std::scoped_lock lock(m_lock);
    m_groups.clear();
    m_reports.clear();
}
