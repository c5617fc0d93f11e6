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
            // that is not zero fill. Without any fill behind it, records
            // ended in the middle of the picture, which is then no picture.
            p = TrimZeroFill(v, (s.m_key ? s.m_pictureAt : s.m_start) + 6, count);
            if (p == count && m_fillEndsTheRecords)
                return E_FAIL;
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

namespace
{
// The first start code that can begin an MPEG-4 picture (a visual object
// sequence or object, a video object or layer, a plane), with its code in
// `first`; kNone when there is none.
size_t FindMpeg4Start(const auto& view, uint8_t* first)
{
    for (size_t start = view.Find(0); start != kNone; start = view.Find(start + 3))
    {
        *first = view.At(start + 3);
        if (IsVideoObject(*first) || IsLayer(*first) || *first == kVisualObjectSequence ||
            *first == kVisualObject || *first == kPlaneStart)
            return start;
    }
    return kNone;
}

// An MPEG-4 picture being cut out of the ring: what it began with, and
// what its start codes so far said about where its layer and plane lie and
// where the user data goes.
struct Mpeg4Cut
{
    Mpeg4Cut(size_t start, uint8_t first, bool insertUserData, bool keepUserData, size_t userDataBytes)
        : m_start(start), m_beganSequence(first == kVisualObjectSequence), m_beganVisual(first == kVisualObject),
          m_beganObject(IsVideoObject(first)), m_beganPlane(first == kPlaneStart),
          m_layerAt(IsLayer(first) ? start : kNone), m_planeAt(m_beganPlane ? start : kNone),
          m_planes(m_beganPlane ? 1 : 0), m_insertUserData(insertUserData), m_keepUserData(keepUserData),
          m_userDataBytes(userDataBytes)
    {
    }

    // Takes the start code `code` at `p`: true when it ends the picture.
    bool Take(uint8_t code, size_t p)
    {
        if (code == kVisualObjectSequence)
            return true;
        if (code == kVisualObject)
            return !m_beganSequence;
        if (IsVideoObject(code))
            return !(m_beganSequence || m_beganVisual);
        if (IsLayer(code))
        {
            const bool ends = !(m_beganObject || m_beganSequence || m_beganVisual);
            if (!ends)
                m_layerAt = p;
            return ends;
        }
        if (code == kUserDataStart)
            m_userDataSeen = true;
        else if (code == kGroupOfPlanes)
            InsertBefore(p);
        else if (code == kPlaneStart)
        {
            if (m_beganPlane || m_planes > 0)
                return true;
            InsertBefore(p);
            m_planeAt = p;
            ++m_planes;
        }
        return false;
    }

    // The user data goes in front of the first group of planes or plane of
    // a picture that did not begin with its plane.
    void InsertBefore(size_t p)
    {
        if (!m_insertUserData || m_insertAt != kNone || m_beganPlane || m_planes != 0)
            return;
        m_insertAt = p;
        m_insertCode = !(m_userDataSeen && m_keepUserData);
        m_insertBytes = (m_insertCode ? sizeof kUserDataCode : 0) + m_userDataBytes;
    }

    // Where `at` lies in the frame, behind any user data inserted before it.
    uint32_t InFrame(size_t at) const
    {
        return static_cast<uint32_t>(at - m_start + (m_insertAt != kNone && m_insertAt <= at ? m_insertBytes : 0));
    }

    size_t m_start;
    bool m_beganSequence;
    bool m_beganVisual;
    bool m_beganObject;
    bool m_beganPlane;
    size_t m_layerAt;
    size_t m_planeAt;
    int m_planes;
    bool m_insertUserData;
    bool m_keepUserData;
    size_t m_userDataBytes;
    bool m_userDataSeen = false;
    size_t m_insertAt = kNone;
    bool m_insertCode = true;
    size_t m_insertBytes = 0;
};

// Copies the picture cut out, [cut.m_start, end), into the frame with its
// kind, layer and plane offsets and plane type.
void FillMpeg4Frame(StreamFrame& frame, const Mpeg4Cut& cut, size_t end, const std::vector<uint8_t>& userData,
                    const auto& view)
{
    CopyPicture(frame.m_data, cut.m_start, end, cut.m_insertAt, cut.m_insertCode, userData, view);
    frame.m_length = static_cast<uint32_t>(end - cut.m_start + cut.m_insertBytes);
    frame.m_frameKind = cut.m_beganPlane ? FrameOther : FrameKey;
    if (cut.m_layerAt != kNone)
        frame.m_layerOffset = cut.InFrame(cut.m_layerAt);
    if (cut.m_planeAt != kNone)
    {
        frame.m_pictureOffset = cut.InFrame(cut.m_planeAt);
        int type = 0;
        if (ParseMpeg4VopType(frame.m_data + frame.m_pictureOffset, frame.m_length - frame.m_pictureOffset,
                              &type) == S_OK)
            frame.m_pictureType = type;
    }
}
} // namespace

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

    uint8_t first = 0;
    const size_t start = FindMpeg4Start(v, &first);
    if (start == kNone)
    {
        DropGarbageLocked();
        return E_FAIL;
    }
    Mpeg4Cut cut(start, first, insertUserData, keepUserData, m_userData.size());
    size_t p = start;
    size_t consumed = kNone;
    for (;;)
    {
        p = v.Find(p + 4 <= count ? p + 4 : count);
        bool ends = false;
        if (p == kNone && endOfData && cut.m_planeAt != kNone)
        {
            // No more bytes will come: the picture runs to its last byte
            // that is not zero fill. Without any fill behind it, records
            // ended in the middle of the picture, which is then no picture.
            p = TrimZeroFill(v, cut.m_planeAt + 5, count);
            if (p == count && m_fillEndsTheRecords)
                return E_FAIL;
            consumed = count;
            ends = true;
        }
        else if (p == kNone)
            return count - start + cut.m_insertBytes > frame.m_capacity ? E_OUTOFMEMORY : E_FAIL;
        else
            ends = cut.Take(v.At(p + 3), p);
        if (p - start + cut.m_insertBytes > frame.m_capacity)
            return E_OUTOFMEMORY;
        if (!ends)
            continue;
        FillMpeg4Frame(frame, cut, p, m_userData, v);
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
