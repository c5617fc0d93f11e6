// RTCP packets of a received stream: sender reports in, receiver reports,
// SDES and BYE out (RFC 3550 sections 6.4 to 6.6).
#include "media/CRtcpParser.h"

#include "base/net/IfaceInfo.h"
#include "media/HrClock.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace
{
constexpr uint8_t kVersion2 = 0x80; // V=2 in the first header byte
constexpr size_t kHeaderSize = 4;
constexpr size_t kSenderReportSize = 28; // header, SSRC, sender info
// Six 32-bit words: SSRC, loss, highest sequence number, jitter, LSR and DLSR.
constexpr size_t kReportBlockSize = 24;
constexpr uint8_t kCname = 1;

uint32_t Be32(const uint8_t* p)
{
    // The casts come before the shifts because a promoted byte is a signed int, and 0x80 or more
    // shifted by 24 would reach its sign bit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// "user@address" (RFC 3550 section 6.5.1), the address alone without a
// user name.
std::string MakeCname()
{
    std::string cname;
    // getpwuid returns storage that a later call may overwrite, so the name is copied at once.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
        cname = std::string(pw->pw_name) + "@";
    char address[16] = {};
    const uint32_t local = GetLocalIpAddress();
    if (local != 0 && IpToString(local, address, sizeof address))
        cname += address;
    else
        cname += "127.0.0.1";
    // The SDES item states its length in one byte, and BuildReport's cast to uint8_t relies on
    // this limit.
    if (cname.size() > 255)
        cname.resize(255);
    return cname;
}
} // namespace

CRtcpParser::CRtcpParser(RtcpReportState* stats) : m_stats(stats) {}

bool CRtcpParser::Init()
{
    HrClockInit();
    std::random_device random;
    // Zero is drawn again, since it is the value m_ownSsrc has before Init.
    do
        m_ownSsrc = static_cast<uint32_t>(random());
    while (m_ownSsrc == 0);
    m_cname = MakeCname();
    // Until this is set, HandleIncoming, BuildReport and BuildBye refuse to work.
    m_initialised = true;
    return true;
}

void CRtcpParser::SetListener(ListenerIfc* listener, void* userValue)
{
    // Both members change under one lock, so a report never reaches the new listener with the old
    // listener's value.
    std::scoped_lock lock(m_lock);
    m_listener = listener;
    m_userValue = userValue;
}

bool CRtcpParser::LastSenderReport(RtcpSenderReport* out) const
{
    std::scoped_lock lock(m_lock);
    *out = m_lastReport;
    // The output is written in either case; before the first report it holds a default
    // RtcpSenderReport.
    return m_haveReport;
}

bool CRtcpParser::HandleIncoming(const uint8_t* data, int count)
{
    if (!m_initialised || data == nullptr || count < static_cast<int>(kHeaderSize))
        return false;
    const size_t size = static_cast<size_t>(count);
    bool senderReport = false;
    size_t at = 0;
    // The subtraction cannot wrap, because `at` grows only by lengths already checked against the
    // bytes left.
    while (size - at >= kHeaderSize)
    {
        const uint8_t* p = data + at;
        if ((p[0] & 0xC0) != kVersion2)
            break;
        // The field counts 32-bit words less one: 6 means (6 + 1) * 4 = 28 bytes. The smallest
        // result is 4, so the loop always advances.
        const size_t length = (static_cast<size_t>((p[2] << 8) | p[3]) + 1) * 4;
        if (length > size - at)
            break;
        if (p[1] == kSenderReport)
        {
            const size_t blocks = p[0] & 0x1F;
            // One report block needs 28 + 24 = 52 bytes. Passing this test also keeps the fixed
            // reads below, up to byte 27, inside the packet.
            if (length < kSenderReportSize + blocks * kReportBlockSize)
                break;
            RtcpSenderReport r;
            r.ssrc = Be32(p + 4);
            r.ntpSeconds = Be32(p + 8);
            r.ntpFraction = Be32(p + 12);
            r.rtpTimestamp = Be32(p + 16);
            r.packetCount = Be32(p + 20);
            r.octetCount = Be32(p + 24);
            // Delivered at once, so a malformed packet later in the data does not take this report
            // back.
            OnSenderReport(r);
            senderReport = true;
        }
        // Packets of other types are stepped over by their length.
        at += length;
    }
    return senderReport;
}

void CRtcpParser::OnSenderReport(const RtcpSenderReport& report)
{
    ListenerIfc* listener;
    RtcpSenderReport copy = report;
    {
        std::scoped_lock lock(m_lock);
        m_lastReport = report;
        // BuildReport measures the DLSR delay from this moment.
        m_lastReportArrival = std::chrono::steady_clock::now();
        m_haveReport = true;
        listener = m_listener;
        // Only the listener's copy carries the user value; the stored report keeps what came in.
        copy.userValue = m_userValue;
    }
    // Called outside the lock: the listener may set another one.
    if (listener != nullptr)
        listener->OnSenderReport(copy);
}

int CRtcpParser::BuildReport(uint8_t* buffer, int size)
{
    if (!m_initialised || buffer == nullptr)
        return 0;
    // A negative size becomes 0, and the connection's 2540-byte buffer is used up to 1500.
    const size_t room = static_cast<size_t>(std::clamp(size, 0, kMaxReportSize));
    RtcpReportState::Source s = m_stats->FillSource();
    if (s.ssrc == 0)
        return 0;
    RtcpSenderReport last;
    std::chrono::steady_clock::time_point arrival;
    bool haveLast;
    {
        std::scoped_lock lock(m_lock);
        last = m_lastReport;
        arrival = m_lastReportArrival;
        haveLast = m_haveReport;
    }
    // The SSRC from the sender's own report takes precedence over the one in the RTP statistics.
    if (haveLast)
        s.ssrc = last.ssrc;

    // Receiver report (section 6.4.2).
    if (room < 8)
        return 0;
    // With room for 8 to 31 bytes the report goes out with a count of zero and no block.
    const bool block = room >= 8 + kReportBlockSize;
    const uint32_t count = block ? 1 : 0;
    buffer[0] = static_cast<uint8_t>(kVersion2 | count);
    buffer[1] = kReceiverReport;
    // Words less one again: 7 for the 32 bytes with a block, 1 for the 8 without.
    Put16(buffer + 2, count * 6 + 1);
    Put32(buffer + 4, m_ownSsrc);
    size_t at = 8;
    if (block)
    {
        // Appendix A.3, with the arithmetic done wide enough not to wrap.
        const int64_t extendedMax = static_cast<int64_t>(s.cycles) + s.maxSeq;
        // With base 100, cycles 65536 and highest number 9, the extended maximum is 65545 and
        // 65446 packets were expected.
        const int64_t expected = extendedMax - s.baseSeq + 1;
        const int64_t lost = expected - s.received;
        const int64_t expectedInterval = expected - s.expectedPrior;
        const int64_t receivedInterval = static_cast<int64_t>(s.received) - s.receivedPrior;
        const int64_t lostInterval = expectedInterval - receivedInterval;
        uint32_t fraction = 0;
        // The loss since the last report in 256ths: 10 lost of 100 give 2560 / 100 = 25. Losing
        // all gives 256, which would not fit the 8-bit field, hence the cap. Duplicates can make
        // the loss negative, and the fraction then stays 0.
        if (expectedInterval > 0 && lostInterval > 0)
            fraction = static_cast<uint32_t>(std::min<int64_t>((lostInterval << 8) / expectedInterval, 255));
        uint32_t lsr = 0, dlsr = 0;
        if (haveLast)
        {
            // The middle 32 bits of the NTP time: seconds 0x12345678 and fraction 0x9ABCDEF0 give
            // 0x56789ABC.
            lsr = static_cast<uint32_t>(((last.ntpSeconds & 0xFFFF) << 16) | (last.ntpFraction >> 16));
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - arrival)
                                     .count();
            // Units of 1/65536 second: 1.5 seconds become 98304.
            dlsr = static_cast<uint32_t>(std::min<int64_t>(elapsed * 65536 / 1000000, UINT32_MAX));
        }
        uint8_t* b = buffer + at;
        Put32(b, s.ssrc);
        Put32(b + 4, (fraction << 24) | (static_cast<uint32_t>(lost) & 0xFFFFFF));
        Put32(b + 8, static_cast<uint32_t>(extendedMax));
        Put32(b + 12, s.jitter / 16);
        Put32(b + 16, lsr);
        Put32(b + 20, dlsr);
        at += kReportBlockSize;
    }

    // SDES with the CNAME (section 6.5), when it fits: header, SSRC, the
    // item and 1 to 4 zero bytes up to a 32-bit boundary.
    const size_t item = 2 + m_cname.size();
    // A 13-character CNAME makes a 15-byte item, padded to 16, 24 bytes in all. With 14 characters
    // the item is already 16 bytes and still gets four zeros, because the list needs a terminating
    // zero.
    const size_t sdes = 8 + ((item + 4) & ~static_cast<size_t>(3));
    if (at + sdes <= room)
    {
        uint8_t* b = buffer + at;
        // Supplies the terminating zero and the padding behind the name.
        std::fill(b, b + sdes, 0);
        b[0] = kVersion2 | 1;
        b[1] = kSourceDescription;
        Put16(b + 2, static_cast<uint32_t>(sdes / 4 - 1));
        Put32(b + 4, m_ownSsrc);
        b[8] = kCname;
        b[9] = static_cast<uint8_t>(m_cname.size());
        std::copy(m_cname.begin(), m_cname.end(), b + 10);
        at += sdes;
    }
    // From here on BuildBye answers, whether or not this report gets sent.
    m_reportBuilt = true;
    return static_cast<int>(at);
}

int CRtcpParser::BuildBye(uint8_t* buffer, int size)
{
    if (!m_initialised || !m_reportBuilt || buffer == nullptr || size < 8)
        return 0;
    buffer[0] = kVersion2 | 1;
    buffer[1] = kBye;
    // Two words less one: the header and the one SSRC that the count of 1 announces.
    Put16(buffer + 2, 1);
    Put32(buffer + 4, m_ownSsrc);
    return 8;
}
