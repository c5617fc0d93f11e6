// The ".rec" image: a recording copied out of a recorder's loop store into
// one file. A 541-byte header, then fixed-size records (a record header and
// one loop sector's payload), and in the second generation ("RFL2") a
// 36-byte integrity trailer. Shared by the image writer and the recording
// reader; every offset here is fixed by the stored format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kRecHeaderSize = 541;
constexpr size_t kRecRecordHeaderRfle = 32;
constexpr size_t kRecRecordHeaderRfl2 = 36;
constexpr size_t kRecTrailerSize = 36;
// How much of an image a reader goes through looking for its first picture
// before it gives up (and, for a protected image, counts the password as
// wrong).
constexpr int64_t kRecProbeLimitBytes = 5000000;
constexpr uint32_t kRecTrailerMagic = 0x87654321u; // bytes 21 43 65 87
constexpr size_t kRecTextBytes = 256;               // name and description fields

// Header offsets.
constexpr size_t kRecHdrMagic = 0;
constexpr size_t kRecHdrPayloadKiB = 4;
constexpr size_t kRecHdrRecordCount = 8;
constexpr size_t kRecHdrName = 12;
constexpr size_t kRecHdrDescription = 268;
constexpr size_t kRecHdrStartTime = 524;
constexpr size_t kRecHdrEndTime = 532;
constexpr size_t kRecHdrFlags = 540;

// Record header offsets.
constexpr size_t kRecRecMagic = 0;
constexpr size_t kRecRecValue = 4;
constexpr size_t kRecRecCompression = 8;
constexpr size_t kRecRecContainer = 9;
constexpr size_t kRecRecFramesPerSecond = 10;
constexpr size_t kRecRecBitRate = 12;
constexpr size_t kRecRecTime = 20;
constexpr size_t kRecRecKey = 28;

// Header flag bits (byte 540).
enum ERecFlags : uint8_t
{
    RecFlagScrambled = 0x01,
    RecFlagEncrypted = 0x02,
    RecFlagPasswordDigest = 0x04, // the trailer digest includes the password
};

// Generations: the source kinds of the recording reader.
enum ERecGeneration : int
{
    RecGenerationRfle = 1,
    RecGenerationRfl2 = 2,
};

// Container byte of a record: the payload is an MPEG transport stream.
constexpr uint8_t kRecContainerTransportStream = 4;

// The compression codes of the record header: 2 Motion JPEG, 3 MPEG-1,
// 4 MPEG-2, 5 and 6 MPEG-4, 10 H.264.
enum ERecCompression : uint8_t
{
    RecCompressionMjpeg = 2,
    RecCompressionMpeg1 = 3,
    RecCompressionMpeg2 = 4,
    RecCompressionMpeg4a = 5,
    RecCompressionMpeg4 = 6,
    RecCompressionH264 = 10,
};

// Codec kind of a compression code; 0 for a code outside the table.
int32_t RecCompressionToCodecKind(int compression);
// Compression code of a codec kind (MPEG-4 gives 6); 0 for other kinds.
int RecCodecKindToCompression(int32_t codecKind);

struct RecImageHeader
{
    int m_generation = RecGenerationRfl2; // from the magic
    int32_t m_payloadKiB = 0;
    int32_t m_recordCount = 0;
    std::string m_name;        // UTF-8 (stored in the ANSI code page)
    std::string m_description; // UTF-8 (stored in the ANSI code page)
    int64_t m_startTime = 0;   // 100 ns since 1601-01-01 UTC
    int64_t m_endTime = 0;
    uint8_t m_flags = 0; // ERecFlags

    // The 541 stored bytes; texts longer than 255 bytes are cut.
    void Serialize(uint8_t out[kRecHeaderSize]) const;
    // False when the magic is neither "RFLE" nor "RFL2".
    bool Parse(const uint8_t in[kRecHeaderSize]);
    size_t RecordHeaderSize() const;
    size_t RecordSize() const; // payload + record header
};

struct RecRecordHeader
{
    int m_generation = RecGenerationRfl2;
    int32_t m_value = 0;
    uint8_t m_compression = 0;
    uint8_t m_container = 0;
    uint8_t m_framesPerSecond = 0; // "RFL2" only
    int32_t m_bitRate = 0;
    int64_t m_time = 0; // 100 ns since 1601-01-01 UTC
    uint32_t m_key = 0; // scrambling key word

    // 32 ("RFLE") or 36 ("RFL2") bytes; bytes no field names are zero.
    void Serialize(uint8_t* out) const;
    // Takes every field; false when the magic is not the generation's.
    bool Parse(const uint8_t* in, int generation);
};

// Little-endian field access.
uint32_t RecGetU32(const uint8_t* p);
int64_t RecGetI64(const uint8_t* p);
void RecPutU32(uint8_t* p, uint32_t v);
void RecPutI64(uint8_t* p, int64_t v);
bool RecHasMagic(const uint8_t* p, int generation);
bool RecHasTrailerMagic(const uint8_t* p);
