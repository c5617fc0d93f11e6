// The marker-segment walk that finds a snapshot's picture end and trail.
#include "audit/JpegTrail.h"

#include "base/CSimpleFile.h"

#include <cstring>

namespace
{
constexpr uint8_t kMarkerSoi = 0xD8;
constexpr uint8_t kMarkerEoi = 0xD9;
constexpr uint8_t kMarkerSos = 0xDA;
constexpr uint8_t kMarkerCom = 0xFE;
constexpr uint8_t kMarkerTem = 0x01;
constexpr size_t kRootSearchSpan = 56;
constexpr size_t kMinTrailLengthOverName = 64;

// These markers carry no length field. The walk steps over their two bytes; reading a length there
// would take the following data for a size and lose its place.
bool IsStandalone(uint8_t marker)
{
    return marker == kMarkerTem || (marker >= 0xD0 && marker <= 0xD7);
}

// Skips a scan's entropy-coded data from `pos`; returns the offset of the
// marker that ends it, or `size` when the data runs to the end.
size_t SkipCodedData(const uint8_t* data, size_t size, size_t pos)
{
    while (pos + 1 < size)
    {
        // The last byte is left out of the search so that data[pos + 1] stays in range: with size
        // 10 and pos 4, offsets 4 to 8 are searched.
        const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(data + pos, 0xFF, size - pos - 1));
        if (!ff)
            return size;
        pos = static_cast<size_t>(ff - data);
        uint8_t next = data[pos + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
            pos += 2; // stuffed byte or restart marker: still coded data
        else if (next == 0xFF)
            pos += 1; // fill byte before a marker
        else
            return pos;
    }
    return size;
}
} // namespace

bool IsTrailSegment(const uint8_t* segment, size_t size, const char* rootName)
{
    if (size < 4 || segment[0] != 0xFF || segment[1] != kMarkerCom)
        return false;
    size_t nameLength = std::strlen(rootName);
    size_t length = (static_cast<size_t>(segment[2]) << 8) | segment[3];
    // The length field counts itself but not the two marker bytes, hence length + 2 for the whole
    // segment. A 10-letter name needs a length of at least 74, which is 72 bytes of text.
    if (length < nameLength + kMinTrailLengthOverName || length + 2 > size)
        return false;
    const uint8_t* text = segment + 4;
    size_t textLength = length - 2;
    // The name may start at text offsets 0 to 55, and the second condition keeps the comparison
    // inside the text.
    for (size_t at = 0; at < kRootSearchSpan && at + nameLength <= textLength; ++at)
        if (std::memcmp(text + at, rootName, nameLength) == 0)
            return true;
    return false;
}

// Trail offsets are collected in locals and reach `place` only at the end-of-image marker, so
// after false all its fields are -1. True with segmentOffset -1 means a complete picture without a
// trail.
bool LocateJpegTrail(const uint8_t* data, size_t size, const char* rootName, SJpegTrailPlace& place)
{
    place = SJpegTrailPlace();
    if (size < 4 || data[0] != 0xFF || data[1] != kMarkerSoi)
        return false;
    int64_t trailOffset = -1;
    int64_t trailSize = -1;
    size_t pos = 2;
    while (pos < size)
    {
        if (data[pos] != 0xFF)
            return false; // not a marker where one must stand
        // Stops on the last 0xFF of a run, so the recorded offsets point at the marker itself and
        // not at its fill bytes.
        while (pos + 1 < size && data[pos + 1] == 0xFF)
            ++pos; // fill bytes
        if (pos + 1 >= size)
            return false;
        uint8_t marker = data[pos + 1];
        if (marker == kMarkerEoi)
        {
            place.endOfImage = static_cast<int64_t>(pos);
            place.segmentOffset = trailOffset;
            place.segmentSize = trailSize;
            return true;
        }
        // A thumbnail's start marker lies inside a segment that is skipped by its length, so one
        // met at this level means broken data.
        if (marker == kMarkerSoi || marker == 0x00)
            return false;
        if (IsStandalone(marker))
        {
            pos += 2;
            continue;
        }
        if (pos + 4 > size)
            return false;
        size_t length = (static_cast<size_t>(data[pos + 2]) << 8) | data[pos + 3];
        // The length includes its own two bytes, so less than 2 is impossible. With pos 2 and
        // length 16 the next marker is expected at offset 20.
        if (length < 2 || pos + 2 + length > size)
            return false;
        size_t end = pos + 2 + length;
        // A later qualifying comment overwrites an earlier one, so the last one counts.
        if (marker == kMarkerCom && IsTrailSegment(data + pos, size - pos, rootName))
        {
            trailOffset = static_cast<int64_t>(pos);
            trailSize = static_cast<int64_t>(length + 2);
        }
        if (marker == kMarkerSos)
        {
            // Only a trail behind the last scan is the snapshot's trail.
            trailOffset = trailSize = -1;
            // `end` is just behind the scan header here; the coded data after it has no length and
            // must be searched. If no marker ends it, the walk reaches `size` and answers false.
            end = SkipCodedData(data, size, end);
        }
        pos = end;
    }
    return false;
}

int ReadWholeJpeg(CSimpleFile& file, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    int64_t length = file.GetLength();
    if (length < 0)
        return JpegReadFailed;
    if (length > kMaxJpegFileSize)
        return JpegReadTooLarge;
    bytes.resize(static_cast<size_t>(length));
    int64_t done = 0;
    while (done < length)
    {
        // ReadAt may deliver less than asked, so the loop continues from `done`. Zero before the
        // full length, as when the file has shrunk, counts as a failure.
        int64_t n = file.ReadAt(done, bytes.data() + done, length - done);
        if (n <= 0)
        {
            bytes.clear();
            return JpegReadFailed;
        }
        done += n;
    }
    return JpegReadOk;
}

// An unreadable file, one that is too large and one that is no complete JPEG all give -1; callers
// who must tell them apart need ReadWholeJpeg and LocateJpegTrail.
int64_t FindJpegTrail(CSimpleFile& file, const char* rootName, int64_t& segmentOffset, int64_t& segmentSize)
{
    segmentOffset = segmentSize = -1;
    std::vector<uint8_t> bytes;
    if (ReadWholeJpeg(file, bytes) != JpegReadOk)
        return -1;
    SJpegTrailPlace place;
    if (!LocateJpegTrail(bytes.data(), bytes.size(), rootName, place))
        return -1;
    segmentOffset = place.segmentOffset;
    segmentSize = place.segmentSize;
    return place.endOfImage;
}
