// Encoding and decoding of the ".rec" image header and record headers.
#include "media/RecImageFormat.h"

#include "base/StringUtils.h"
#include "media/StreamFrame.h"

#include <algorithm>
#include <cstring>

namespace
{
// Converts image headers and record headers between structs and their fixed-offset little-endian
// bytes, and maps compression codes to codec kinds and back. Both Serialize methods zero their
// output first and then place the fields; the Parse methods read the same offsets back. The
// generation picks the magic and the record header size: RecImageHeader::Parse finds it out from
// the magic, while RecRecordHeader::Parse is told it by the caller. Buffer lengths are not passed
// in, so callers must supply the full header size.
const char* Magic(int generation)
{
    return generation == RecGenerationRfle ? "RFLE" : "RFL2";
}

void PutText(uint8_t* field, const std::string& utf8)
{
    std::string ansi = Utf8ToCodePageString(utf8, kCodePageAnsi);
    // The cut falls on bytes of the ANSI form. At most 255 are copied, so the field's last byte
    // keeps the zero from the caller's memset; no terminator is written here.
    size_t n = std::min(ansi.size(), kRecTextBytes - 1);
    std::memcpy(field, ansi.data(), n);
}

std::string GetText(const uint8_t* field)
{
    const char* s = reinterpret_cast<const char*>(field);
    // A field with no zero in its 256 bytes is still read within its bounds.
    size_t n = strnlen(s, kRecTextBytes);
    return CodePageToUtf8String(std::string_view(s, n), kCodePageAnsi);
}
} // namespace

uint32_t RecGetU32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or
    // more would reach the sign bit. Bytes 21 43 65 87 give 0x87654321.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t RecGetI64(const uint8_t* p)
{
    return static_cast<int64_t>(uint64_t(RecGetU32(p)) | uint64_t(RecGetU32(p + 4)) << 32);
}

void RecPutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void RecPutI64(uint8_t* p, int64_t v)
{
    RecPutU32(p, static_cast<uint32_t>(v));
    RecPutU32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

bool RecHasMagic(const uint8_t* p, int generation)
{
    return std::memcmp(p, Magic(generation), 4) == 0;
}

bool RecHasTrailerMagic(const uint8_t* p)
{
    return RecGetU32(p) == kRecTrailerMagic;
}

int32_t RecCompressionToCodecKind(int compression)
{
    // Codes 5 and 6 both become CodecMpeg4, so a stored 5 comes back as 6 after a round trip.
    switch (compression)
    {
    case RecCompressionMjpeg: return CodecMjpeg;
    case RecCompressionMpeg1: return CodecMpeg1;
    case RecCompressionMpeg2: return CodecMpeg2;
    case RecCompressionMpeg4a:
    case RecCompressionMpeg4: return CodecMpeg4;
    case RecCompressionH264: return CodecH264;
    default: return CodecNone;
    }
}

int RecCodecKindToCompression(int32_t codecKind)
{
    switch (codecKind)
    {
    case CodecMpeg1: return RecCompressionMpeg1;
    case CodecMpeg2: return RecCompressionMpeg2;
    case CodecMpeg4: return RecCompressionMpeg4;
    case CodecMjpeg: return RecCompressionMjpeg;
    case CodecH264: return RecCompressionH264;
    default: return 0;
    }
}

void RecImageHeader::Serialize(uint8_t out[kRecHeaderSize]) const
{
    std::memset(out, 0, kRecHeaderSize);
    std::memcpy(out + kRecHdrMagic, Magic(m_generation), 4);
    RecPutU32(out + kRecHdrPayloadKiB, static_cast<uint32_t>(m_payloadKiB));
    RecPutU32(out + kRecHdrRecordCount, static_cast<uint32_t>(m_recordCount));
    PutText(out + kRecHdrName, m_name);
    PutText(out + kRecHdrDescription, m_description);
    RecPutI64(out + kRecHdrStartTime, m_startTime);
    RecPutI64(out + kRecHdrEndTime, m_endTime);
    out[kRecHdrFlags] = m_flags;
}

bool RecImageHeader::Parse(const uint8_t in[kRecHeaderSize])
{
    // An unknown magic returns before any field is touched, so the struct keeps its earlier
    // values.
    if (RecHasMagic(in, RecGenerationRfl2))
        m_generation = RecGenerationRfl2;
    else if (RecHasMagic(in, RecGenerationRfle))
        m_generation = RecGenerationRfle;
    else
        return false;
    m_payloadKiB = static_cast<int32_t>(RecGetU32(in + kRecHdrPayloadKiB));
    m_recordCount = static_cast<int32_t>(RecGetU32(in + kRecHdrRecordCount));
    m_name = GetText(in + kRecHdrName);
    m_description = GetText(in + kRecHdrDescription);
    m_startTime = RecGetI64(in + kRecHdrStartTime);
    m_endTime = RecGetI64(in + kRecHdrEndTime);
    m_flags = in[kRecHdrFlags];
    return true;
}

size_t RecImageHeader::RecordHeaderSize() const
{
    return m_generation == RecGenerationRfle ? kRecRecordHeaderRfle : kRecRecordHeaderRfl2;
}

size_t RecImageHeader::RecordSize() const
{
    // Parse takes the payload size unchecked, so a negative one counts as 0 here instead of
    // becoming a huge size_t. With 64 KiB an RFL2 record is 64 * 1024 + 36 = 65572 bytes.
    return static_cast<size_t>(std::max<int32_t>(m_payloadKiB, 0)) * 1024 + RecordHeaderSize();
}

void RecRecordHeader::Serialize(uint8_t* out) const
{
    const size_t size = m_generation == RecGenerationRfle ? kRecRecordHeaderRfle : kRecRecordHeaderRfl2;
    std::memset(out, 0, size);
    std::memcpy(out + kRecRecMagic, Magic(m_generation), 4);
    RecPutU32(out + kRecRecValue, static_cast<uint32_t>(m_value));
    out[kRecRecCompression] = m_compression;
    out[kRecRecContainer] = m_container;
    if (m_generation == RecGenerationRfl2)
        out[kRecRecFramesPerSecond] = m_framesPerSecond;
    RecPutU32(out + kRecRecBitRate, static_cast<uint32_t>(m_bitRate));
    RecPutI64(out + kRecRecTime, m_time);
    RecPutU32(out + kRecRecKey, m_key);
}

bool RecRecordHeader::Parse(const uint8_t* in, int generation)
{
    m_generation = generation;
    m_value = static_cast<int32_t>(RecGetU32(in + kRecRecValue));
    m_compression = in[kRecRecCompression];
    m_container = in[kRecRecContainer];
    m_framesPerSecond = generation == RecGenerationRfl2 ? in[kRecRecFramesPerSecond] : 0;
    m_bitRate = static_cast<int32_t>(RecGetU32(in + kRecRecBitRate));
    m_time = RecGetI64(in + kRecRecTime);
    m_key = RecGetU32(in + kRecRecKey);
    // The magic is tested last, so the fields are already overwritten when this returns false. The
    // last field ends at byte 32, within the shorter RFLE header too.
    return RecHasMagic(in, generation);
}
