// The engine's on-screen text: overlay text blocks found in compressed
// pictures, the text a display's settings and field list make of them, and
// the text that recordings made at test time carry to the frame sink.
#include "receiver/RcvOsd.h"

#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "media/RecUserData.h"
#include "media/StreamFrame.h"
#include "receiver/RcvDecoder.h"
#include "receiver/RcvDisplaySettings.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvResult.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/receiver/support/CoreHarness.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace
{
// Takes ints so that values such as 0xB6 can be written without casts; each is cut to its low
// eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// The bytes of the text without a closing zero, so a block built from it ends where the next unit
// starts.
std::vector<uint8_t> Text(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An SEI NAL unit (start code included) with one user_data_unregistered
// message: the identifier, then the text.
std::vector<uint8_t> SeiNal(const uint8_t (&uuid)[16], const std::string& text)
{
    std::vector<uint8_t> payload(uuid, uuid + 16);
    payload.insert(payload.end(), text.begin(), text.end());
    // The three-byte start code, then 6 for an SEI unit and 5 for the message type
    // user_data_unregistered.
    std::vector<uint8_t> nal = {0, 0, 1, 6, 5};
    size_t size = payload.size();
    // The size is written as one 0xFF for each full 255 and then the rest, which may be 0. A
    // payload of 329 bytes gives FF 4A, one of exactly 255 gives FF 00. It counts the bytes before
    // any emulation-prevention byte is put in.
    while (size >= 255)
    {
        nal.push_back(0xFF);
        size -= 255;
    }
    nal.push_back(static_cast<uint8_t>(size));
    // Two zero bytes in a row take an emulation-prevention byte.
    int zeros = 0;
    for (uint8_t b : payload)
    {
        // After two zeros a byte of 3 or less would look like a start code or an escape, so 00 00
        // 01 becomes 00 00 03 01. The count restarts after the inserted 3, and the current byte is
        // then counted in its turn, so a long run of zeros is broken up repeatedly.
        if (zeros >= 2 && b <= 3)
        {
            nal.push_back(3);
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        nal.push_back(b);
    }
    // The stop bit and its padding, which close the unit.
    nal.push_back(0x80);
    return nal;
}

// The same unit with a 4-byte length in place of its start code.
std::vector<uint8_t> WithLength(const std::vector<uint8_t>& nal)
{
    // Takes off three bytes, so the unit passed in must begin with the short start code; with the
    // four-byte form a stray byte would stay in front. The length is written high byte first: a
    // unit of 334 bytes gets 00 00 01 4E.
    const auto n = static_cast<uint32_t>(nal.size() - 3);
    std::vector<uint8_t> out = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), nal.begin() + 3, nal.end());
    return out;
}

constexpr uint8_t kOtherUuid[16] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x',
                                    'x', 'x', 'x', 'x', 'x', 'x', 'x', 0};

// The marker line, then one item to a line, with a code, a number and the value set apart by
// semicolons. The tracker test below shows NM ending up as the name, TM as the time and OP as the
// operator.
const std::string kGate = "#CAM_OV\nOC;100;200;2;3\nNM;1;Gate\nDT;1;2011.03.05\nTM;1;08:04:09";
} // namespace

TEST(RcvOsdBlocks, FoundInMpegUserDataAndH264Sei)
{
    const auto vop = Bytes({0, 0, 1, 0xB6, 0x10, 0x20});
    const auto userData = Bytes({0, 0, 1, 0xB2});
    struct Row
    {
        const char* name;
        int32_t codec;
        std::vector<uint8_t> data;
        bool found;
        std::string block;
    };
    // A block runs up to the next start code or the end of the data, less any zeros before it, and
    // the last one in a picture wins. The codec decides where to look: the same user data that is
    // found for MPEG-4 must be ignored for H.264 and motion JPEG.
    const Row rows[] = {
        {"mpeg4 user data before the plane", CodecMpeg4, Join({userData, Text(kGate), vop}), true, kGate},
        {"mpeg2 user data", CodecMpeg2,
         Join({Bytes({0, 0, 1, 0}), userData, Text(kGate), Bytes({0, 0, 1, 1})}), true, kGate},
        {"zero padding cut", CodecMpeg4, Join({userData, Text("#CAM_OV\nNM;1;A"), Bytes({0}), vop}), true,
         "#CAM_OV\nNM;1;A"},
        {"last of two blocks", CodecMpeg4,
         Join({userData, Text("#CAM_OV\nNM;1;A"), userData, Text("#CAM_OV\nNM;1;B"), vop}), true,
         "#CAM_OV\nNM;1;B"},
        {"block up to the end of the data", CodecMpeg4, Join({vop, userData, Text("#CAM_OV\nNM;1;End")}),
         true, "#CAM_OV\nNM;1;End"},
        {"recorders' time block is not text", CodecMpeg4,
         Join({userData, Text("#REC"), Bytes({1, 2, 3, 4}), vop}), false, ""},
        {"other user data", CodecMpeg4, Join({userData, Text("#CAM_O"), vop}), false, ""},
        {"h264 sei behind the identifier", CodecH264,
         Join({Bytes({0, 0, 0, 1, 0x67, 1, 2}), SeiNal(kRecSeiIdentifier, kGate),
               Bytes({0, 0, 1, 0x65, 0x88})}),
         true, kGate},
        {"h264 sei of a long block", CodecH264,
         Join({SeiNal(kRecSeiIdentifier, "#CAM_OV\nUT;1;" + std::string(300, 'u')),
               Bytes({0, 0, 1, 0x65, 0x88})}),
         true, "#CAM_OV\nUT;1;" + std::string(300, 'u')},
        {"h264 sei in unit lengths", CodecH264,
         Join({WithLength({0, 0, 1, 0x67, 1, 2}), WithLength(SeiNal(kRecSeiIdentifier, kGate)),
               WithLength({0, 0, 1, 0x65, 0x88})}),
         true, kGate},
        // Its length begins 00 00 01, as a start code does.
        {"h264 sei of 256 to 511 bytes first, in unit lengths", CodecH264,
         Join({WithLength(SeiNal(kRecSeiIdentifier, "#CAM_OV\nUT;1;" + std::string(300, 'u'))),
               WithLength({0, 0, 1, 0x65, 0x88})}),
         true, "#CAM_OV\nUT;1;" + std::string(300, 'u')},
        {"h264 sei of another identifier", CodecH264,
         Join({SeiNal(kOtherUuid, kGate), Bytes({0, 0, 1, 0x65, 0x88})}), false, ""},
        {"h264 sei whose size runs past the data", CodecH264,
         Join({Bytes({0, 0, 1, 6, 5, 200}), Bytes(std::initializer_list<int>{'T', 'w'})}), false, ""},
        {"user data start code in h264 is not text", CodecH264, Join({userData, Text(kGate), vop}), false,
         ""},
        {"motion jpeg carries none", CodecMjpeg, Join({userData, Text(kGate), vop}), false, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The text is compared only in rows where a block is found; what a failed search leaves in
        // it is not checked.
        std::string block = "untouched";
        EXPECT_EQ(row.found, RcvFindOverlayBlock(row.codec, row.data.data(), row.data.size(), &block));
        if (row.found)
        {
            EXPECT_EQ(row.block, block);
        }
        // Every shorter cut of the data stays inside it (ASan).
        for (size_t n = 0; n < row.data.size(); ++n)
        {
            // Each cut is copied into a buffer of exactly n bytes. Passing a shorter length over
            // the full data would hide an overrun, because the bytes beyond the cut would still be
            // valid memory.
            std::vector<uint8_t> cut(row.data.begin(), row.data.begin() + static_cast<ptrdiff_t>(n));
            RcvFindOverlayBlock(row.codec, cut.data(), cut.size(), &block);
        }
    }
}

TEST(RcvOsdResolve, FieldListTakesTheBlocksItems)
{
    RcvOsdFields f;
    f.m_name = "Gate";
    f.m_operator = "Op";
    // Left empty on purpose, so that rows listing the position show what happens to an item
    // without a value.
    f.m_position = "";
    f.m_preset = "Preset 2";
    f.m_date = "2011.03.05";
    f.m_time = "08:04:09";
    f.m_user = "Hello";
    // The block's place and font differ from those in the settings below, so the expected numbers
    // tell which of the two was used.
    f.m_x = 600, f.m_y = 700, f.m_fontFace = 1, f.m_fontSize = 2;
    OverlaySettings loaded;
    // Tags 0 and 0x8000 mark records that show nothing, as the last two rows check, so the base
    // record needs another value.
    loaded.tag = 7;
    loaded.fontFace = 3;
    loaded.fontSize = 4;
    loaded.xPos = 10;
    loaded.yPos = 20;
    // Changes a copy, so each row differs from the base record just by what it names.
    auto with = [&](const std::function<void(OverlaySettings&)>& change)
    {
        OverlaySettings s = loaded;
        change(s);
        return s;
    };
    struct Row
    {
        const char* name;
        OverlaySettings settings;
        std::string list;
        std::string text;
        int32_t x, y, face, size;
        bool singleLine;
    };
    // Each item carries the separator that follows it and takes it along when its value is empty,
    // so "#oflPosition" and "#oflName" on two lines give "Gate" alone, and the separator at the
    // end is dropped. "#oflUser" is also the beginning of "#oflUserText", so the longer name must
    // be tried first, or the latter would come out as "OpText". A place of -1, a font face of 0
    // and a size of 9 are replaced by the block's 600, 700, 1 and 2.
    const Row rows[] = {
        {"every field, lines", loaded,
         "#oflName\n#oflUser\n#oflPosition\n#oflPreset\n#oflRemoteDate #oflRemoteTime\n#oflUserText\n",
         "Gate\nOp\nPreset 2\n2011.03.05 08:04:09\nHello", 10, 20, 3, 4, false},
        {"single line", with([](OverlaySettings& s) { s.singleLine = 1; }),
         "#oflName #oflRemoteDate #oflRemoteTime #oflUserText ", "Gate 2011.03.05 08:04:09 Hello", 10, 20, 3,
         4, true},
        {"user and user text apart", loaded, "#oflUserText\n#oflUser\n", "Hello\nOp", 10, 20, 3, 4, false},
        {"empty item drops its separator", loaded, "#oflPosition\n#oflName\n", "Gate", 10, 20, 3, 4, false},
        {"time alone", loaded, "#oflRemoteTime\n", "08:04:09", 10, 20, 3, 4, false},
        {"empty list", loaded, "", "", 10, 20, 3, 4, false},
        {"position from the block", with([](OverlaySettings& s) { s.xPos = s.yPos = -1; }), "#oflName\n",
         "Gate", 600, 700, 3, 4, false},
        {"font from the block", with([](OverlaySettings& s) { s.fontFace = 0, s.fontSize = 9; }),
         "#oflName\n", "Gate", 10, 20, 1, 2, false},
        {"default record shows nothing", with([](OverlaySettings& s) { s.tag = 0; }), "#oflName\n", "", 0, 0,
         0, 0, false},
        {"blank record at creation shows nothing", with([](OverlaySettings& s) { s.tag = 0x8000; }),
         "#oflName\n", "", 0, 0, 0, 0, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        RcvResolvedOsd r = RcvResolveOsd(f, row.settings, row.list);
        EXPECT_EQ(row.text, r.m_text);
        // With no text to draw, the place and the font have no effect and are not compared.
        if (!row.text.empty())
        {
            EXPECT_EQ(row.x, r.m_x);
            EXPECT_EQ(row.y, r.m_y);
            EXPECT_EQ(row.face, r.m_fontFace);
            EXPECT_EQ(row.size, r.m_fontSize);
            EXPECT_EQ(row.singleLine, r.m_singleLine);
        }
    }
}

TEST(RcvOsdTracker, LatestBlockUntilASeekThenEachPicturesTime)
{
    CRcvOsdTracker tracker("Camera 9");
    // In units of 100 ns this lies about 1.23 seconds after the start, so the time is not on a
    // whole second and t + 1 should still fall within the same one.
    const int64_t t = kTestStart + 12345678;
    // No block: the picture's own time in local time, the camera's name.
    auto fallback = tracker.FieldsFor(t);
    ASSERT_NE(nullptr, fallback);
    // The expected text goes through the local time zone of the machine, so the test holds
    // wherever it runs.
    const CivilTime c = FileTimeToCivil(FileTimeUtcToLocal(t));
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%d.%02d.%02d", c.year, c.month, c.day);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", c.hour, c.minute, c.second);
    EXPECT_EQ(date, fallback->m_date);
    EXPECT_EQ(time, fallback->m_time);
    EXPECT_EQ("Camera 9", fallback->m_name);
    // Compares pointers, not contents: the same object must come back within a second and a new
    // one after it.
    EXPECT_EQ(fallback, tracker.FieldsFor(t + 1)) << "one parse per second";
    EXPECT_NE(fallback, tracker.FieldsFor(t + kFileTimePerSecond));

    tracker.NoteBlock("#CAM_OV\nNM;1;Gate\nTM;1;08:00:00\nOP;1;Anna");
    auto gate = tracker.FieldsFor(t);
    EXPECT_EQ("Gate", gate->m_name);
    EXPECT_EQ("08:00:00", gate->m_time);
    // Once a block is noted the picture's own time no longer matters, so five seconds later the
    // very same object is returned.
    EXPECT_EQ(gate, tracker.FieldsFor(t + 5 * kFileTimePerSecond)) << "the block holds until the next";
    // The second block is laid over the first. It has no OP item, so Anna remains, but its NM item
    // is present and empty, which yields the camera's name and not the earlier Gate.
    tracker.NoteBlock("#CAM_OV\nNM;1;\nTM;1;08:00:01");
    auto next = tracker.FieldsFor(t);
    EXPECT_EQ("08:00:01", next->m_time);
    EXPECT_EQ("Camera 9", next->m_name) << "an empty name takes the camera's";
    EXPECT_EQ("Anna", next->m_operator) << "items a block leaves out stay";
    // Drops all that the blocks brought, the operator included, so the date comes from the
    // picture's time again.
    tracker.Reset();
    EXPECT_EQ(date, tracker.FieldsFor(t)->m_date);
    EXPECT_EQ("", tracker.FieldsFor(t)->m_operator);
}

// Recordings made at test time whose key pictures carry blocks naming their
// group; the decoder's pictures and the frames a sink gets carry the text.
namespace
{
enum class Kind
{
    Mpeg4Rec,
    Mpeg4Mkv,
    H264Rec,
};

struct RecordingCase
{
    const char* m_name;
    Kind m_kind;
    // When false the recording has no blocks, and the text must come from the picture's time and
    // the recording's camera name.
    bool m_stamped;
};

constexpr int kPictures = 60;
// Also the key picture distance given to the encoder, so pictures 0, 20 and 40 are keys and index
// / kGroup is the number of the group.
constexpr int kGroup = 20;

// Each value names the group, so text left over from a neighbour is noticed: group 1 gives "Gate
// 1", 2012.03.02, 10:00:01 and "Group 1". The digits are appended to a fixed 0, so the group must
// stay below 9.
std::string GroupBlock(int group)
{
    return "#CAM_OV\nOC;0;0;0;0\nNM;1;Gate " + std::to_string(group) + "\nDT;1;2012.03.0" +
           std::to_string(group + 1) + "\nTM;1;10:00:0" + std::to_string(group) + "\nUT;1;Group " +
           std::to_string(group);
}

// Puts a block in front of the picture's plane (MPEG-4) or its IDR slice
// (H.264) in every key picture.
EncodedStream Stamp(const EncodedStream& stream, bool h264)
{
    EncodedStream out;
    for (size_t i = 0; i < stream.m_pictures.size(); ++i)
    {
        ExpectedPicture p = stream.m_pictures[i];
        if (p.m_key)
        {
            const std::string text = GroupBlock(static_cast<int>(i) / kGroup);
            std::vector<uint8_t> block;
            // Starts at the end as a mark for not found, which the check after the search reports.
            auto at = p.m_bytes.end();
            if (h264)
            {
                block = SeiNal(kRecSeiIdentifier, text);
                // The low five bits of the byte after a start code are the unit type, and 5 is an
                // IDR slice: 0x65 & 0x1F = 5. If the slice has a four-byte start code, the match
                // begins at its second zero, and the first zero then stands before the inserted
                // unit. Writing the bound as k + 3 < size keeps the type byte in range and does
                // not wrap for tiny pictures.
                for (size_t k = 0; k + 3 < p.m_bytes.size(); ++k)
                    if (p.m_bytes[k] == 0 && p.m_bytes[k + 1] == 0 && p.m_bytes[k + 2] == 1 &&
                        (p.m_bytes[k + 3] & 0x1F) == 5)
                    {
                        at = p.m_bytes.begin() + static_cast<ptrdiff_t>(k);
                        break;
                    }
            }
            else
            {
                // Needs no terminator: the start code of the plane that follows ends the text.
                block = Join({Bytes({0, 0, 1, 0xB2}), Text(text)});
                const std::vector<uint8_t> plane = {0x00, 0x00, 0x01, 0xB6};
                at = std::search(p.m_bytes.begin(), p.m_bytes.end(), plane.begin(), plane.end());
            }
            EXPECT_NE(at, p.m_bytes.end()) << "picture " << i;
            p.m_bytes.insert(at, block.begin(), block.end());
        }
        // The whole stream is rebuilt from the changed pictures, so both forms agree. This must
        // precede the move on the next line, which empties p.
        out.m_bytes.insert(out.m_bytes.end(), p.m_bytes.begin(), p.m_bytes.end());
        out.m_pictures.push_back(std::move(p));
    }
    return out;
}

class RcvOsdRecordingTest : public ::testing::TestWithParam<RecordingCase>
{
protected:
    // A fatal failure here keeps the test body from running on a recording that was not written.
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        ASSERT_TRUE(RcvLoader().IsLoaded());
        const RecordingCase& c = GetParam();
        const bool h264 = c.m_kind == Kind::H264Rec;
        EncodedStream stream;
        // For H.264, -bf 0 turns off B pictures, so the order in the stream is the order shown and
        // picture i belongs to group i / kGroup.
        ASSERT_TRUE(EncodeStream(m_dir.Path(), h264 ? "libx264" : "mpeg4", h264 ? "h264" : "m4v", kPictures,
                                 kGroup, stream, h264 ? "-bf 0" : ""));
        if (c.m_stamped)
            stream = Stamp(stream, h264);
        if (c.m_kind == Kind::Mpeg4Mkv)
        {
            m_path = m_dir.File("recording.mkv");
            ASSERT_TRUE(WriteMkvRecording(m_path, stream, CodecMpeg4));
        }
        else
        {
            RecImageSpec spec;
            spec.m_options.m_payloadKiB = 8;
            spec.m_compression = h264 ? 10 : 6;
            m_path = m_dir.File("recording.rec");
            ASSERT_TRUE(WriteRecImage(m_path, spec, stream));
        }
    }

    // Goes through the same opening step as a load, so the decoder gets either a reader or a
    // source, depending on the file. The opened object is moved into the decoder.
    std::unique_ptr<RcvDecoderIfc> OpenDecoder()
    {
        RcvOpenedReader opened;
        std::unique_ptr<RcvDecoderIfc> decoder;
        EXPECT_EQ(RcvOk, RcvOpenReader(m_registry, m_path, "", &opened));
        CRcvDecoder::Options options;
        options.m_displayName = m_path;
        EXPECT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), options, &decoder));
        return decoder;
    }

    // The name each picture should carry.
    std::string ExpectedName(int index, int64_t time) const
    {
        if (GetParam().m_stamped)
            return "Gate " + std::to_string(index / kGroup);
        (void)time;
        // Without blocks the name comes from the recording: the Matroska files made here carry
        // "Cam 1", while the .rec images give none.
        return GetParam().m_kind == Kind::Mpeg4Mkv ? "Cam 1" : "";
    }

    std::string ExpectedTime(int index, int64_t time) const
    {
        if (GetParam().m_stamped)
            return "10:00:0" + std::to_string(index / kGroup);
        // An unstamped picture shows its own time, turned to local time the way the tracker test
        // expects it.
        const CivilTime c = FileTimeToCivil(FileTimeUtcToLocal(time));
        char text[32];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", c.hour, c.minute, c.second);
        return text;
    }

    TempDir m_dir;
    CMFCRecordings m_registry;
    std::string m_path;
};
} // namespace

TEST_P(RcvOsdRecordingTest, DecodedPicturesCarryTheirGroupsBlock)
{
    auto decoder = OpenDecoder();
    ASSERT_NE(nullptr, decoder);
    std::vector<int64_t> times;
    RcvPicturePtr picture;
    // Time 0 lies before the whole recording, so the seek must land on the first picture; the loop
    // checks it before it asks for the next.
    ASSERT_EQ(RcvOk, decoder->Seek(0, &picture));
    for (int i = 0;; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(nullptr, picture->m_osd);
        EXPECT_EQ(ExpectedName(i, picture->m_time), picture->m_osd->m_name);
        EXPECT_EQ(ExpectedTime(i, picture->m_time), picture->m_osd->m_time);
        times.push_back(picture->m_time);
        if (decoder->Next(&picture) != RcvOk)
            break;
    }
    // The loop stops at the first result other than RcvOk, so an early error would show here as
    // too few pictures.
    ASSERT_EQ(static_cast<size_t>(kPictures), times.size());
    // A seek into the last group, then steps back over its key picture.
    struct Row
    {
        const char* name;
        int index;
    };
    // Picture 40 is the key of the last group, so the step back to 39 must bring back the block of
    // group 1. Steps from 50 to 49 and from 25 to 24 stay within a group, where the key's block
    // applies to pictures that carry none.
    const Row rows[] = {{"last group", 50}, {"second group", 25}, {"first picture", 0}, {"last key", 40}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(RcvOk, decoder->Seek(times[static_cast<size_t>(row.index)], &picture));
        EXPECT_EQ(ExpectedName(row.index, picture->m_time), picture->m_osd->m_name);
        // The first picture has none before it to step back to.
        if (row.index > 0)
        {
            ASSERT_EQ(RcvOk, decoder->Previous(&picture));
            EXPECT_EQ(ExpectedName(row.index - 1, picture->m_time), picture->m_osd->m_name);
        }
    }
}

TEST_P(RcvOsdRecordingTest, SinkFramesCarryTheResolvedText)
{
    constexpr int32_t kId = 1000;
    CCoreHarness h(false);
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    OverlaySettings settings;
    settings.tag = 7;
    settings.fontFace = 2;
    settings.fontSize = 3;
    // Asks for the block's horizontal place while the vertical one is fixed, so the two are seen
    // to be resolved separately.
    settings.xPos = -1;
    settings.yPos = 50;
    const std::string list = "#oflName\n#oflRemoteTime\n#oflUserText\n";
    // Format and list are set before the load, so the very first picture already has its text.
    ASSERT_EQ(0, h.Receiver().SetOverlayFormat(kId, &settings));
    ASSERT_EQ(0, h.Receiver().SetOverlayText(kId, list.data(), static_cast<uint32_t>(list.size())));
    ASSERT_EQ(0, h.Receiver().LoadRecording(kId, m_path.c_str(), nullptr, nullptr));
    ASSERT_TRUE(h.Settle(kId));
    // Loading may present more than once; the last presentation so far is taken as picture 0,
    // which is why picture i is found at first - 1 + i below.
    const size_t first = probe.PresentCount();
    for (int i = 1; i < kPictures; ++i)
    {
        h.Time().Advance(kTestPeriod / 10); // microseconds: one picture
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= first + static_cast<size_t>(i); }))
            << i;
    }
    const auto presented = probe.Presented();
    ASSERT_GE(presented.size(), static_cast<size_t>(kPictures));
    for (int i = 0; i < kPictures; ++i)
    {
        SCOPED_TRACE(i);
        const CorePresented& p = presented[first - 1 + static_cast<size_t>(i)];
        // Builds the lines in the order of the list. Picture 25 of a stamped recording gives "Gate
        // 1", "10:00:01" and "Group 1"; a plain .rec has no name and no user text, so its time
        // stands alone without a line break.
        std::string expected = ExpectedName(i, p.m_time);
        if (!expected.empty())
            expected += "\n";
        expected += ExpectedTime(i, p.m_time);
        if (GetParam().m_stamped)
            expected += "\nGroup " + std::to_string(i / kGroup);
        EXPECT_EQ(expected, p.m_osdText);
        EXPECT_EQ(2, p.m_osd.font_face);
        EXPECT_EQ(3, p.m_osd.font_size);
        EXPECT_EQ(600, p.m_osd.x_permille) << "the blocks give no place: the default";
        EXPECT_EQ(50, p.m_osd.y_permille);
        EXPECT_EQ(0u, p.m_osd.single_line);
    }
    // Settings of the blank record: the picture shown again has no text.
    settings.tag = 0x8000;
    ASSERT_EQ(0, h.Receiver().SetOverlayFormat(kId, &settings));
    h.Time().Advance(kTestPeriod / 10); // microseconds: one picture
    ASSERT_TRUE(h.Settle(kId));
    // A step of 0 asks for the current picture again, so the changed settings are seen without
    // moving on in the recording.
    ASSERT_EQ(0, h.Receiver().ImageFrame(kId, 0));
    ASSERT_TRUE(h.Settle(kId));
    EXPECT_EQ("", probe.Presented().back().m_osdText);
}

// The names become part of the test names, where googletest takes only letters, digits and
// underscores and requires them to be unique.
INSTANTIATE_TEST_SUITE_P(Recordings, RcvOsdRecordingTest,
                         ::testing::Values(RecordingCase{"StampedMpeg4Rec", Kind::Mpeg4Rec, true},
                                           RecordingCase{"StampedMpeg4Mkv", Kind::Mpeg4Mkv, true},
                                           RecordingCase{"StampedH264Rec", Kind::H264Rec, true},
                                           RecordingCase{"PlainMpeg4Rec", Kind::Mpeg4Rec, false},
                                           RecordingCase{"PlainMpeg4Mkv", Kind::Mpeg4Mkv, false}),
                         [](const ::testing::TestParamInfo<RecordingCase>& info)
                         { return std::string(info.param.m_name); });
