// The marker-segment walk over synthetic JPEG layouts.
#include "audit/JpegTrail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Builds one marker segment. The big-endian length field counts its own two bytes but not the
// marker, so a 200-byte payload gives 0xFF marker 0x00 0xCA and 204 bytes in all. The payload must
// stay within 65533 bytes for the length to fit its 16 bits.
Bytes Segment(uint8_t marker, const std::string& payload)
{
    size_t length = payload.size() + 2;
    Bytes b = {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Pads a trail document with 'x' to exactly size bytes. The prolog and opening tag take 51 bytes
// and the closing tag 14, so size must be at least 65; below that the unsigned subtraction would
// wrap. TrailText(80) holds 15 fill characters.
std::string TrailText(size_t size)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><audit_trail>";
    std::string tail = "</audit_trail>";
    text.append(size - text.size() - tail.size(), 'x');
    return text + tail;
}

// The left side is taken by value and returned, so chains of parts leave the shared constants
// unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
// A scan: its header, then coded data holding a stuffed byte, a restart
// marker and fill bytes before the next marker.
const Bytes kScan = Segment(0xDA, std::string("\x01\x01\x00\x00\x3f\x00", 6)) +
                    Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0x00, 0xD9, 0x78, 0xFF, 0xFF};
// The explicit length keeps the NUL inside the JFIF payload; a plain literal would end at it.
const Bytes kHeader = Segment(0xE0, std::string("JFIF\0\x01\x01", 7)) + Segment(0xDB, std::string(65, '\x01')) +
                      Segment(0xC0, std::string(15, '\x02')) + Segment(0xC4, std::string(30, '\x03'));

// Offsets count from the start of the file; -1 as offset and size means that no trail is expected.
// When ok is false the three numbers are not compared.
struct Case
{
    const char* name;
    Bytes file;
    bool ok;
    int64_t endOfImage;
    int64_t trailOffset;
    int64_t trailSize;
};

std::vector<Case> Cases()
{
    Bytes thumbnail = kSoi + kHeader + kScan + kEoi;
    Bytes exif = Segment(0xE1, "Exif\0\0" + std::string(thumbnail.begin(), thumbnail.end()));
    Bytes trail = Segment(0xFE, TrailText(200));
    Bytes foreign = Segment(0xFE, "made by a camera");
    // A trail whose length field is itself 0xFF 0xD9.
    Bytes markerLength = Segment(0xFE, TrailText(0xFFD9 - 2));
    Bytes picture = kSoi + kHeader + kScan;
    Bytes progressive = kSoi + kHeader + kScan + Segment(0xC4, "table") + kScan;
    // p is where the marker after the scan starts: 158 here, past the two fill bytes. With t =
    // 204, a trail put there moves the end marker to 362, and a second trail begins at 362 and
    // moves it to 566.
    int64_t p = static_cast<int64_t>(picture.size());
    int64_t t = static_cast<int64_t>(trail.size());
    return {
        {"plain picture", picture + kEoi, true, p, -1, -1},
        {"thumbnail's end marker is not the picture's", kSoi + exif + kHeader + kScan + kEoi, true,
         static_cast<int64_t>(exif.size()) + p, -1, -1},
        {"trail before the end marker", picture + trail + kEoi, true, p + t, p, t},
        {"foreign comment after the trail", picture + trail + foreign + kEoi, true,
         p + t + static_cast<int64_t>(foreign.size()), p, t},
        {"foreign comment only", picture + foreign + kEoi, true, p + static_cast<int64_t>(foreign.size()), -1, -1},
        {"of two trails the later", picture + trail + trail + kEoi, true, p + 2 * t, p + t, t},
        {"trail-like comment in the header is not the trail", kSoi + trail + kHeader + kScan + kEoi, true,
         p + t, -1, -1},
        {"trail before a later scan is not the trail", kSoi + kHeader + kScan + trail + Segment(0xC4, "t") + kScan + kEoi,
         true, -2, -1, -1},
        {"length field reading like a marker", picture + markerLength + kEoi, true,
         p + static_cast<int64_t>(markerLength.size()), p, static_cast<int64_t>(markerLength.size())},
        {"bytes after the end marker", picture + kEoi + Bytes{0xFF, 0xD9, 0, 0}, true, p, -1, -1},
        {"progressive scans", progressive + trail + kEoi, true, static_cast<int64_t>(progressive.size()) + t,
         static_cast<int64_t>(progressive.size()), t},
        {"truncated in the coded data", picture, false, -1, -1, -1},
        {"truncated inside a segment", Bytes(picture.begin(), picture.begin() + 30), false, -1, -1, -1},
        {"trail cut short", picture + Bytes(trail.begin(), trail.end() - 5), false, -1, -1, -1},
        {"not a JPEG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xD9}, false, -1, -1, -1},
        {"empty", Bytes{}, false, -1, -1, -1},
    };
}

TEST(JpegTrailTest, WalkFindsPictureEndAndTrail)
{
    for (const auto& c : Cases())
    {
        SCOPED_TRACE(c.name);
        // A fresh place for each case, so no offset is carried over from the one before.
        SJpegTrailPlace place;
        ASSERT_EQ(LocateJpegTrail(c.file.data(), c.file.size(), "audit_trail", place), c.ok);
        if (!c.ok)
            continue;
        if (c.endOfImage == -2) // the marker at the file's end
            EXPECT_EQ(place.endOfImage, static_cast<int64_t>(c.file.size()) - 2);
        else
            EXPECT_EQ(place.endOfImage, c.endOfImage);
        EXPECT_EQ(place.segmentOffset, c.trailOffset);
        EXPECT_EQ(place.segmentSize, c.trailSize);
    }
}

// Qualification looks at size and at where the root name stands, not at XML well-formedness:
// spaces followed by the name pass. The name may start at text offset 55 at the latest, and 56 is
// refused although the text is long enough. A 65-byte text fails on its size even with the name at
// offset 39, where 80 bytes pass.
TEST(JpegTrailTest, TrailQualification)
{
    struct Q
    {
        const char* name;
        std::string text;
        bool trail;
    };
    const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><";
    const Q cases[] = {
        {"own text", TrailText(80), true},
        {"too short", prolog + "audit_trail></audit_trail>", false},
        {"root name too late", std::string(56, ' ') + "audit_trail" + std::string(100, ' '), false},
        {"root name at the last position", std::string(55, ' ') + "audit_trail" + std::string(100, ' '), true},
        {"other root", prolog + "other_trail>" + std::string(100, ' '), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes seg = Segment(0xFE, c.text);
        EXPECT_EQ(IsTrailSegment(seg.data(), seg.size(), "audit_trail"), c.trail);
    }
}
} // namespace
