// Picture and transport-packet extraction from a byte ring.
#include "media/CMpgCircularBuffer.h"

#include "media/Mpeg12Header.h"
#include "media/Mpeg4Header.h"
#include "media/StartCodes.h"
#include "media/TsHeader.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace
{
constexpr uint8_t kPictureStart = 0x00;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kGroupStart = 0xB8;
constexpr uint8_t kUserDataStart = 0xB2;
constexpr uint8_t kExtensionStart = 0xB5;
constexpr uint8_t kVisualObjectSequence = 0xB0;
constexpr uint8_t kVisualObject = 0xB5;
constexpr uint8_t kGroupOfPlanes = 0xB3;
constexpr uint8_t kPlaneStart = 0xB6;
constexpr uint8_t kUserDataCode[4] = {0, 0, 1, kUserDataStart};
constexpr size_t kNone = kNoStartCode;

bool IsVideoObject(uint8_t c)
{
    return c <= 0x1F;
}
bool IsLayer(uint8_t c)
{
    return c >= 0x20 && c <= 0x2F;
}
} // namespace

// The buffered bytes as two contiguous runs (the ring wraps once at most),
// addressed by offset from the read position. Valid while the ring lock is
// held.
class CMpgCircularBuffer::View
{
public:
    View(const uint8_t* ring, int size, int read, int count)
    {
        m_count = static_cast<size_t>(count);
        m_a = ring + read;
        m_na = std::min(m_count, static_cast<size_t>(size - read));
        m_b = ring;
        m_nb = m_count - m_na;
    }
    size_t Count() const { return m_count; }
    uint8_t At(size_t i) const { return i < m_na ? m_a[i] : m_b[i - m_na]; }

    // First start code at or after `from` whose code byte is buffered.
    size_t Find(size_t from) const
    {
        if (from < m_na)
        {
            size_t p = FindStartCode(m_a, m_na, from);
            if (p != kNone)
                return p;
            // Prefixes that begin in the first run and end in the second.
            for (size_t s = std::max(from, m_na >= 3 ? m_na - 3 : 0); s < m_na; ++s)
                if (s + 3 < m_count && At(s) == 0 && At(s + 1) == 0 && At(s + 2) == 1)
                    return s;
        }
        size_t fromB = from > m_na ? from - m_na : 0;
        size_t p = FindStartCode(m_b, m_nb, fromB);
        return p == kNone ? kNone : p + m_na;
    }

    void Copy(uint8_t* dst, size_t from, size_t count) const
    {
        if (from < m_na)
        {
            size_t first = std::min(count, m_na - from);
            std::memcpy(dst, m_a + from, first);
            dst += first;
            count -= first;
            from = m_na;
        }
        if (count)
            std::memcpy(dst, m_b + (from - m_na), count);
    }

private:
    const uint8_t* m_a;
    size_t m_na;
    const uint8_t* m_b;
    size_t m_nb;
    size_t m_count;
};

namespace
{
// Copies the picture [start, end) of the view into the frame, with the
// user-data block (and its start code when asked) in front of `insertAt`.
void CopyPicture(uint8_t* dst, size_t start, size_t end, size_t insertAt, bool withCode,
                 const std::vector<uint8_t>& userData, const auto& view)
{
    if (insertAt == kNone)
    {
        view.Copy(dst, start, end - start);
        return;
    }
    view.Copy(dst, start, insertAt - start);
    dst += insertAt - start;
    if (withCode)
    {
        std::memcpy(dst, kUserDataCode, sizeof kUserDataCode);
        dst += sizeof kUserDataCode;
    }
    if (!userData.empty())
    {
        std::memcpy(dst, userData.data(), userData.size());
        dst += userData.size();
    }
    view.Copy(dst, insertAt, end - insertAt);
}

// Where the last picture of a stream ends: in front of the zero bytes that
// fill its record. They are no picture data: an MPEG-4 plane ends in
// stuffing bits that are not all zero, and zero bytes in front of an
// MPEG-1/2 start code are stuffing. `floor` keeps the picture header.
size_t TrimZeroFill(const auto& view, size_t floor, size_t end)
{
    while (end > std::min(floor, end) && view.At(end - 1) == 0)
        --end;
    return end;
}
} // namespace

CMpgCircularBuffer::CMpgCircularBuffer(int initialSize, int growthStep, int maxSize)
    : CLCThreadSafeCircularBuffer(initialSize, growthStep, maxSize)
{
}

int CMpgCircularBuffer::GetByte(uint8_t* out)
{
    int r = CLCThreadSafeCircularBuffer::GetByte(out);
    std::scoped_lock lock(RingLock());
    m_scan = Mpeg12Scan();
    return r;
}

int CMpgCircularBuffer::Read(void* destination, int count)
{
    int r = CLCThreadSafeCircularBuffer::Read(destination, count);
    std::scoped_lock lock(RingLock());
    m_scan = Mpeg12Scan();
    return r;
}

void CMpgCircularBuffer::Reset()
{
    CLCThreadSafeCircularBuffer::Reset();
    std::scoped_lock lock(RingLock());
    m_scan = Mpeg12Scan();
}

void CMpgCircularBuffer::SetUserData(const void* bytes, size_t count)
{
    std::scoped_lock lock(RingLock());
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    m_userData.assign(b, b + (b ? count : 0));
}

bool CMpgCircularBuffer::GetSequenceInfo(int* width, int* height, int* framePeriodMs) const
{
    std::scoped_lock lock(RingLock());
    *width = m_width;
    *height = m_height;
    *framePeriodMs = m_framePeriodMs;
    return m_width > 0 && m_height > 0;
}

void CMpgCircularBuffer::ConsumeLocked(size_t count)
{
    m_read = static_cast<int>((static_cast<size_t>(m_read) + count) % static_cast<size_t>(m_size));
    m_count -= static_cast<int>(count);
    if (m_count == 0)
        m_read = m_write;
    AfterTakeLocked();
}

void CMpgCircularBuffer::DropGarbageLocked()
{
    if (m_count > 3)
        ConsumeLocked(static_cast<size_t>(m_count - 3));
}

void CMpgCircularBuffer::UpdateSequenceInfo(const View& v, size_t at)
{
    uint8_t b0 = v.At(at + 4), b1 = v.At(at + 5), b2 = v.At(at + 6), b3 = v.At(at + 7);
    m_width = (b0 << 4) | (b1 >> 4);
    m_height = ((b1 & 0x0F) << 8) | b2;
    int num = 0, den = 0;
    if (MpegFrameRate(b3 & 0x0F, &num, &den))
        m_framePeriodMs = num ? den * 1000 / num : 0;
    else if (m_framePeriodMs == 0)
        m_framePeriodMs = 40;
}

HRESULT CMpgCircularBuffer::GetFrame(StreamFrame& frame, bool insertUserData, int codecKind,
                                     bool keepUserData, bool endOfData)
{
    if (codecKind == CodecMpeg1 || codecKind == CodecMpeg2)
        return GetMpeg12Frame(frame, insertUserData, endOfData);
    if (codecKind == CodecMpeg4)
        return GetMpeg4Frame(frame, insertUserData, keepUserData, endOfData);
    return E_NOTIMPL;
}

HRESULT CMpgCircularBuffer::GetMpeg12Frame(StreamFrame& frame, bool insertUserData, bool endOfData)
{
    std::scoped_lock lock(RingLock());
    if (frame.m_capacity == 0 || !frame.m_data)
        return E_OUTOFMEMORY;
    frame.m_length = 0;
    frame.m_pictureOffset = 0;
    frame.m_layerOffset = 0;
    frame.m_frameKind = FrameOther;
    View v(m_data.data(), m_size, m_read, m_count);
    const size_t count = v.Count();
    const size_t insertBytes = sizeof kUserDataCode + m_userData.size();
    Mpeg12Scan& s = m_scan;

    if (s.m_offset < 0)
    {
        size_t p = v.Find(0);
        while (p != kNone && v.At(p + 3) != kPictureStart && v.At(p + 3) != kSequenceHeader)
            p = v.Find(p + 3);
        if (p == kNone)
        {
            DropGarbageLocked();
            return E_FAIL;
        }
        bool key = v.At(p + 3) == kSequenceHeader;
        if (count - p < (key ? 8u : 6u))
            return E_FAIL; // the header itself is not all buffered yet
        s = Mpeg12Scan();
        s.m_start = p;
        s.m_key = key;
        s.m_insertAt = kNone;
        if (key)
            UpdateSequenceInfo(v, p);
        else
        {
            s.m_pictureSeen = true;
            MpegPictureType((v.At(p + 5) >> 3) & 7, &s.m_pictureType);
        }
        s.m_offset = static_cast<int64_t>(p + 4);
    }

    for (;;)
    {
        size_t inserted = s.m_insertAt != kNone ? insertBytes : 0;
        size_t p = v.Find(static_cast<size_t>(s.m_offset));
        bool ends = false;
        size_t consumed = kNone;
        if (p == kNone && endOfData && s.m_pictureSeen)
        {
            // No more bytes will come: the picture runs to its last byte
            // that is not zero fill.
            p = TrimZeroFill(v, (s.m_key ? s.m_pictureAt : s.m_start) + 6, count);
            consumed = count;
            ends = true;
        }
        else if (p == kNone)
        {
            if (count - s.m_start + inserted > frame.m_capacity)
            {
                s = Mpeg12Scan();
                return E_OUTOFMEMORY;
            }
            // A start code may begin in the last three bytes.
            s.m_offset = std::max<int64_t>(s.m_offset, static_cast<int64_t>(count) - 3);
            return E_FAIL;
        }
        else
        {
            uint8_t code = v.At(p + 3);
            if ((code >= 0x01 && code <= 0xAF) || code == kUserDataStart || code == kExtensionStart)
            {
            }
            else if (code == kPictureStart && s.m_key && !s.m_pictureSeen)
            {
                if (count - p < 6)
                {
                    s.m_offset = static_cast<int64_t>(p);
                    return E_FAIL;
                }
                MpegPictureType((v.At(p + 5) >> 3) & 7, &s.m_pictureType);
                s.m_pictureSeen = true;
                s.m_pictureAt = p;
            }
            else if (code == kGroupStart && !s.m_pictureSeen)
            {
                if (insertUserData && s.m_insertAt == kNone)
                    s.m_insertAt = p;
            }
            else
                ends = true;
        }

        inserted = s.m_insertAt != kNone ? insertBytes : 0;
        size_t length = p - s.m_start + inserted;
        if (length > frame.m_capacity)
        {
            s = Mpeg12Scan();
            return E_OUTOFMEMORY;
        }
        if (!ends)
        {
            s.m_offset = static_cast<int64_t>(p + 4);
            continue;
        }
        CopyPicture(frame.m_data, s.m_start, p, s.m_insertAt, true, m_userData, v);
        frame.m_length = static_cast<uint32_t>(length);
        frame.m_frameKind = s.m_key ? FrameKey : FrameOther;
        if (s.m_pictureSeen)
            frame.m_pictureType = s.m_pictureType;
        if (s.m_key && s.m_pictureSeen)
            frame.m_pictureOffset = static_cast<uint32_t>(
                s.m_pictureAt - s.m_start +
                (s.m_insertAt != kNone && s.m_insertAt <= s.m_pictureAt ? inserted : 0));
        s = Mpeg12Scan();
        ConsumeLocked(consumed != kNone ? consumed : p);
        return S_OK;
    }
}

HRESULT CMpgCircularBuffer::GetMpeg4Frame(StreamFrame& frame, bool insertUserData, bool keepUserData,
                                          bool endOfData)
{
    std::scoped_lock lock(RingLock());
    if (frame.m_capacity == 0 || !frame.m_data)
        return E_OUTOFMEMORY;
    frame.m_length = 0;
    frame.m_pictureOffset = 0;
    frame.m_layerOffset = 0;
    frame.m_pictureType = 0;
    View v(m_data.data(), m_size, m_read, m_count);
    const size_t count = v.Count();

    size_t start = v.Find(0);
    uint8_t first = 0;
    for (; start != kNone; start = v.Find(start + 3))
    {
        first = v.At(start + 3);
        if (IsVideoObject(first) || IsLayer(first) || first == kVisualObjectSequence ||
            first == kVisualObject || first == kPlaneStart)
            break;
    }
    if (start == kNone)
    {
        DropGarbageLocked();
        return E_FAIL;
    }
    const bool beganSequence = first == kVisualObjectSequence;
    const bool beganVisual = first == kVisualObject;
    const bool beganObject = IsVideoObject(first);
    const bool beganPlane = first == kPlaneStart;
    size_t layerAt = IsLayer(first) ? start : kNone;
    size_t planeAt = beganPlane ? start : kNone;
    int planes = beganPlane ? 1 : 0;
    bool userDataSeen = false;
    size_t insertAt = kNone;
    bool insertCode = true;
    size_t insertBytes = 0;

    auto insertionRule = [&](size_t p)
    {
        if (insertUserData && insertAt == kNone && !beganPlane && planes == 0)
        {
            insertAt = p;
            insertCode = !(userDataSeen && keepUserData);
            insertBytes = (insertCode ? sizeof kUserDataCode : 0) + m_userData.size();
        }
    };

    size_t p = start;
    size_t consumed = kNone;
    for (;;)
    {
        p = v.Find(p + 4 <= count ? p + 4 : count);
        bool ends = false;
        uint8_t code = 0;
        if (p == kNone && endOfData && planeAt != kNone)
        {
            // No more bytes will come: the picture runs to its last byte
            // that is not zero fill.
            p = TrimZeroFill(v, planeAt + 5, count);
            consumed = count;
            ends = true;
        }
        else if (p == kNone)
        {
            if (count - start + insertBytes > frame.m_capacity)
                return E_OUTOFMEMORY;
            return E_FAIL;
        }
        else
            code = v.At(p + 3);
        if (ends)
        {
        }
        else if (code == kVisualObjectSequence)
            ends = true;
        else if (code == kVisualObject)
            ends = !beganSequence;
        else if (IsVideoObject(code))
            ends = !(beganSequence || beganVisual);
        else if (IsLayer(code))
        {
            ends = !(beganObject || beganSequence || beganVisual);
            if (!ends)
                layerAt = p;
        }
        else if (code == kUserDataStart)
            userDataSeen = true;
        else if (code == kGroupOfPlanes)
            insertionRule(p);
        else if (code == kPlaneStart)
        {
            if (beganPlane || planes > 0)
                ends = true;
            else
            {
                insertionRule(p);
                planeAt = p;
                ++planes;
            }
        }
        size_t length = p - start + insertBytes;
        if (length > frame.m_capacity)
            return E_OUTOFMEMORY;
        if (!ends)
            continue;

        CopyPicture(frame.m_data, start, p, insertAt, insertCode, m_userData, v);
        frame.m_length = static_cast<uint32_t>(length);
        auto inFrame = [&](size_t at) {
            return static_cast<uint32_t>(at - start +
                                         (insertAt != kNone && insertAt <= at ? insertBytes : 0));
        };
        frame.m_frameKind = beganPlane ? FrameOther : FrameKey;
        if (layerAt != kNone)
            frame.m_layerOffset = inFrame(layerAt);
        if (planeAt != kNone)
        {
            frame.m_pictureOffset = inFrame(planeAt);
            int type = 0;
            if (ParseMpeg4VopType(frame.m_data + frame.m_pictureOffset,
                                  frame.m_length - frame.m_pictureOffset, &type) == S_OK)
                frame.m_pictureType = type;
        }
        ConsumeLocked(consumed != kNone ? consumed : p);
        return S_OK;
    }
}

HRESULT CMpgCircularBuffer::ReadTsPacket(uint8_t* destination, bool* adaptationField)
{
    std::scoped_lock lock(RingLock());
    constexpr size_t kSearchNeeds = 3 * kTsPacketSize + 1;
    if (m_count < static_cast<int>(kTsPacketSize) + 1)
        return E_FAIL;
    {
        View v(m_data.data(), m_size, m_read, m_count);
        if (v.At(0) != kTsSyncByte)
        {
            const size_t count = v.Count();
            if (count < kSearchNeeds)
                return E_FAIL;
            size_t found = kNone;
            for (size_t i = 0; i + kSearchNeeds <= count; ++i)
            {
                if (v.At(i) == kTsSyncByte && v.At(i + kTsPacketSize) == kTsSyncByte &&
                    v.At(i + 2 * kTsPacketSize) == kTsSyncByte)
                {
                    found = i;
                    break;
                }
            }
            if (found == kNone)
            {
                ConsumeLocked(count - (kSearchNeeds - 1));
                return E_FAIL;
            }
            ConsumeLocked(found);
        }
    }
    View v(m_data.data(), m_size, m_read, m_count);
    if (adaptationField)
        *adaptationField = (v.At(3) & 0x20) != 0;
    v.Copy(destination, 0, kTsPacketSize);
    ConsumeLocked(kTsPacketSize);
    return S_OK;
}
