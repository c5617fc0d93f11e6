// RTP header layout, checks and timestamp mapping.
#include "base/net/RtpFraming.h"

#include "base/LCTime.h"

#include <mutex>
#include <random>

namespace
{
uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Be32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The 128-bit type carries over to the divisions below. A present-day time of about 1.3 x 10^17
// units times 90000 does not fit in 64 bits.
constexpr __int128 kUnitsPerSecond = kFileTimePerSecond;
} // namespace

// Moves an offset past each optional part and checks it against n before reading on. For 40 bytes
// with 2 CSRCs, an extension of 1 word and a padding count of 4: the extension starts at 20, the
// payload at 28, and its 12 bytes shrink to 8.
int ParseRtpHeader(const uint8_t* d, size_t n, RtpHeaderInfo* info)
{
    *info = RtpHeaderInfo();
    if (n < kRtpHeaderSize)
        return RtpParseTooShort;
    info->sequence = Be16(d + 2);
    if ((d[0] >> 6) != 2)
        return RtpParseBadVersion;
    info->marker = d[1] >> 7;
    info->payloadType = d[1] & 0x7F;
    info->timestamp = Be32(d + 4);
    // Held as the bytes came: the first byte at the lowest address.
    __builtin_memcpy(&info->ssrc, d + 8, 4);
    info->csrcCount = d[0] & 0x0F;
    size_t at = kRtpHeaderSize + 4u * info->csrcCount;
    if (at > n)
        return RtpParseBadCsrc;
    info->extensionOffset = static_cast<uint32_t>(at);
    if (d[0] & 0x10)
    {
        if (at + 4 > n)
            return RtpParseBadExtension;
        size_t ext = 4 + 4u * Be16(d + at + 2);
        if (at + ext > n)
            return RtpParseBadExtension;
        info->extensionLength = static_cast<uint32_t>(ext);
        at += ext;
    }
    size_t payload = n - at;
    if (d[0] & 0x20)
    {
        // The last byte counts the padding bytes, itself included.
        uint8_t pad = d[n - 1];
        // With an empty payload the last byte belongs to the header and is no padding count. A
        // count equal to the payload is accepted and leaves length 0.
        if (payload == 0 || pad == 0 || pad > payload)
            return RtpParseBadPadding;
        payload -= pad;
    }
    info->payloadOffset = static_cast<uint32_t>(at);
    info->payloadLength = static_cast<uint32_t>(payload);
    return RtpParseOk;
}

void BuildRtpHeader(uint8_t* out, uint8_t payloadType, uint8_t marker, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc)
{
    out[0] = kRtpFirstByte;
    out[1] = static_cast<uint8_t>((payloadType & 0x7F) | (marker & 1) << 7);
    out[2] = static_cast<uint8_t>(sequence >> 8);
    out[3] = static_cast<uint8_t>(sequence);
    PutBe32(out + 4, timestamp);
    // Takes host order, while ParseRtpHeader returns the bytes as they lie in memory; on a
    // little-endian machine a parsed value needs ntohl before it is passed here.
    PutBe32(out + 8, ssrc);
}

uint32_t RtpTimestampFromTime(int64_t time, uint32_t clockRate)
{
    // Integer arithmetic: exact where a floating-point unit of 10^7 / rate
    // would round 10^7 x 90000 / 10^7 down to 89999.
    __int128 ticks = static_cast<__int128>(time) * clockRate / kUnitsPerSecond;
    // Going through the unsigned type keeps the low 32 bits, so the timestamp wraps.
    return static_cast<uint32_t>(static_cast<unsigned __int128>(ticks));
}

int64_t RtpTicksFromTimestamp(uint32_t ts, int64_t now, uint32_t clockRate)
{
    if (clockRate == 0)
        clockRate = kRtpDefaultClockRate;
    __int128 nowTicks = static_cast<__int128>(now) * clockRate;
    // Floor division, so times before 1601 stay in their own unit.
    __int128 q = nowTicks / kUnitsPerSecond;
    // Division truncates toward zero: for now = -1 at 90000 Hz it gives 0, but the time lies in
    // unit -1.
    if (nowTicks % kUnitsPerSecond < 0)
        --q;
    __int128 k = (q - (q & 0xFFFFFFFF)) + ts;
    // If now's count is 5 x 2^32 + 100, a ts of 150 gives 5 x 2^32 + 150, while 50 has already
    // passed and gives 6 x 2^32 + 50.
    if (static_cast<uint32_t>(q & 0xFFFFFFFF) > ts)
        k += static_cast<__int128>(1) << 32;
    return static_cast<int64_t>(k);
}

int64_t RtpTicksToTime(int64_t ticks, uint32_t clockRate)
{
    if (clockRate == 0)
        clockRate = kRtpDefaultClockRate;
    __int128 t = static_cast<__int128>(ticks) * kUnitsPerSecond;
    // Rounded up to the first 100 ns instant inside the clock unit.
    __int128 q = t / clockRate;
    // Tick 1 at 90000 Hz is 111.1 units. 112 maps back to tick 1, whereas 111 would map back to 0.
    // Negative values need no step, since truncation already rounds them up.
    if (t % clockRate > 0)
        ++q;
    return static_cast<int64_t>(q);
}

int64_t RtpTimeFromTimestamp(uint32_t ts, int64_t now, uint32_t clockRate)
{
    return RtpTicksToTime(RtpTicksFromTimestamp(ts, now, clockRate), clockRate);
}

int64_t RtpUnwrapTicks(uint32_t ts, int64_t previousTicks)
{
    // The signed difference handles wraps and late packets alike: after 0xFFFFFFF0, a ts of 0x10
    // gives +32. It holds while packets lie less than 2^31 ticks apart, about 6.6 hours at 90 kHz.
    int32_t delta = static_cast<int32_t>(ts - static_cast<uint32_t>(previousTicks));
    return previousTicks + delta;
}

uint32_t DrawSsrc()
{
    static std::random_device device;
    static std::mutex lock;
    // Concurrent calls on one random_device are not guaranteed to be free of data races, so they
    // take turns.
    std::scoped_lock guard(lock);
    return device();
}
