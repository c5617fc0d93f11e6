// Where the audit trail of a JPEG snapshot lies. The trail is a comment
// segment (0xFF 0xFE, a 16-bit big-endian length = text bytes + 2, the
// text) standing between the picture data and the end-of-image marker. Both
// are found by walking the file's marker segments from its start, so an
// embedded thumbnail's end-of-image marker, a length field that reads like
// a marker or a marker that straddles a read block never mislead the
// search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSimpleFile;

// Offsets and sizes fit 32 bits: larger files are refused.
constexpr int64_t kMaxJpegFileSize = 0x7FFFFFFF;
// What the 16-bit length field of a comment segment can hold.
constexpr size_t kMaxJpegCommentText = 65533;

struct SJpegTrailPlace
{
    int64_t endOfImage = -1;    // offset of the main picture's 0xFF 0xD9, or -1
    int64_t segmentOffset = -1; // offset of the trail segment, or -1
    int64_t segmentSize = -1;   // its whole size (length field + 2), or -1
};

// Whether a comment segment at `segment` (starting with 0xFF 0xFE, `size`
// bytes in all) is a trail of the document element `rootName`: its length
// field is at least the name's length + 64 and the name starts within the
// first 56 bytes after the length field.
bool IsTrailSegment(const uint8_t* segment, size_t size, const char* rootName);

// Walks the JPEG in memory. False when the bytes are no JPEG or end before
// the main picture's end-of-image marker. The trail is the last qualifying
// comment segment after the last scan's coded data.
bool LocateJpegTrail(const uint8_t* data, size_t size, const char* rootName, SJpegTrailPlace& place);

enum EJpegReadResult
{
    JpegReadOk = 0,
    JpegReadFailed = -1,  // a short read or an I/O error
    JpegReadTooLarge = -2, // 2 GiB or more
};

// Reads the whole open file into `bytes`.
int ReadWholeJpeg(CSimpleFile& file, std::vector<uint8_t>& bytes);

// The offset of the end-of-image marker, or -1; the trail segment's offset
// and size, or -1 each.
int64_t FindJpegTrail(CSimpleFile& file, const char* rootName, int64_t& segmentOffset, int64_t& segmentSize);
