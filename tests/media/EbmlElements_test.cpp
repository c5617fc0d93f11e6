// The own EBML elements as libebml renders and reads them, and the header
// of the simple EBML image saved and loaded through RawRecordingInfo.
#include "media/EbmlElements.h"

#include "base/LCTime.h"
#include "media/RawRecordingInfo.h"

#include <ebml/EbmlStream.h>
#include <ebml/MemIOCallback.h>
#include <ebml/MemReadIOCallback.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace libebml;

namespace
{
// The second argument makes libebml write children that still hold their default value too. The
// bytes are copied out because the buffer belongs to the callback and goes away with it.
std::vector<uint8_t> Render(EbmlElement& element)
{
    MemIOCallback memory;
    element.Render(memory, true);
    return std::vector<uint8_t>(memory.GetDataBuffer(), memory.GetDataBuffer() + memory.GetDataBufferSize());
}

// Reads the RawHeader at the start of `bytes`.
std::unique_ptr<RawHeader> ReadRawHeader(const std::vector<uint8_t>& bytes)
{
    // The callback reads straight from the vector without copying it, so the vector must outlive
    // the parsing.
    MemReadIOCallback memory(bytes.data(), bytes.size());
    EbmlStream stream(memory);
    // The size limit is switched off with the largest 64-bit value. An element with another ID can
    // come back as a placeholder object, so the ID is compared before the cast to RawHeader below.
    std::unique_ptr<EbmlElement> element(stream.FindNextID(RawHeader::ClassInfos, ~0ull));
    if (!element || EbmlId(*element) != RawHeader::ClassInfos.GlobalId)
        return nullptr;
    // Read reports through these two when it meets an element that belongs to a level above the
    // header. Such an element is the caller's to free; deleting null does nothing.
    int upper = 0;
    EbmlElement* found = nullptr;
    element->Read(stream, RawHeader::ClassInfos.Context, upper, found, false);
    delete found;
    return std::unique_ptr<RawHeader>(static_cast<RawHeader*>(element.release()));
}

// The header's bytes without one child. libebml refuses to render a master
// that lacks a mandatory child, so the master is put together here from
// its rendered children.
std::vector<uint8_t> RenderWithout(RawHeader& header, const EbmlCallbacks& removed)
{
    // Children are matched by ID and keep their order. The header must already be filled by
    // SaveToRawHeader, since only what is in its list gets rendered.
    std::vector<uint8_t> content;
    for (EbmlElement* child : header.GetElementList())
        if (EbmlId(*child) != removed.GlobalId)
        {
            std::vector<uint8_t> bytes = Render(*child);
            content.insert(content.end(), bytes.begin(), bytes.end());
        }
    // Three ID bytes of RawHeader, then the content size as a two-byte EBML number: the 0x40 bit
    // marks the width and 14 bits remain for the value. A content of 300 bytes (0x012C) is written
    // as 41 2C. Content of 16383 bytes or more wouldn't fit this form.
    std::vector<uint8_t> out = {0x2E, 0x87, 0x52, static_cast<uint8_t>(0x40 | (content.size() >> 8)),
                                static_cast<uint8_t>(content.size() & 0xFF)};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

RawRecordingInfo SampleInfo()
{
    RawRecordingInfo info;
    info.m_description = L"Nachtaufnahme";
    info.m_name = L"Einfahrt";
    // A whole second, which the test of dropped fractions relies on when it compares with this
    // value.
    info.m_startTime = UnixTimeToFileTime(MakeUnixTime(2023, 11, 5, 22, 0, 0));
    // File times count units of 100 ns, so one hour is 3600 * 10000000 = 36000000000. That exceeds
    // 32 bits, hence the LL.
    info.m_endTime = info.m_startTime + 3600LL * 10000000;
    info.m_recorderId = 12;
    info.m_recorderName = L"NVR-3";
    info.m_cameraId = 4;
    info.m_cameraName = L"Tor";
    info.m_width = 704;
    info.m_height = 576;
    info.m_framePeriodMs = 40;
    info.m_interlaced = true;
    info.m_codecKind = 6;
    return info;
}
} // namespace

TEST(EbmlElements, SyncElemRendersTheMarker)
{
    SyncElem sync;
    // Two ID bytes 55 55, the size byte 88 (the 0x80 width mark plus 8), then eight bytes of
    // payload: 11 in all. A newly built element must already carry this payload, as no value is
    // set here.
    const std::vector<uint8_t> expected = {0x55, 0x55, 0x88, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
    EXPECT_EQ(Render(sync), expected);
    EXPECT_EQ(expected.size(), kSyncElemSize);
}

TEST(EbmlElements, IdentifiersAndDebugNames)
{
    struct Row
    {
        const EbmlCallbacks& info;
        uint32_t id;
        const char* name;
    };
    // The leading bits of an EBML ID give its length: 1B starts with 0001 and has four bytes, 2E
    // with 001 has three, 7E with 01 has two. A changed ID would make files already written
    // unreadable.
    const Row rows[] = {
        {SignatureSlot::ClassInfos, 0x1B538667, "SignatureSlot"}, {LastSignature::ClassInfos, 0x7EB7, "LastSignature"},
        {RecHeader::ClassInfos, 0x2E8751, "RecHeader"},           {RawHeader::ClassInfos, 0x2E8752, "RawHeader"},
        {RecCameraId::ClassInfos, 0x2E1455, "CameraId"},          {RawRecorderId::ClassInfos, 0x2E1452, "CameraId"},
        {RawInterlaced::ClassInfos, 0x2E1450, "RawInterlaced"},   {AuditTrail::ClassInfos, 0x7EA2, "AuditTrail"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.info.GlobalId.GetValue(), row.id);
        EXPECT_STREQ(row.info.DebugName, row.name);
    }
}

TEST(RawRecordingInfo, SaveAndLoadKeepEveryField)
{
    struct Row
    {
        const char* name;
        // A plain function pointer, so the lambdas in the rows can't capture anything.
        void (*change)(RawRecordingInfo&);
    };
    const Row rows[] = {
        {"plain", [](RawRecordingInfo&) {}},
        {"non-ASCII names", [](RawRecordingInfo& i) {
             i.m_name = L"Ústí nad Labem – 北門";
             i.m_cameraName = L"Kamera Ö";
         }},
        {"empty strings", [](RawRecordingInfo& i) {
             i.m_description.clear();
             i.m_name.clear();
             i.m_cameraName.clear();
             i.m_recorderName.clear();
         }},
        {"after 2038", [](RawRecordingInfo& i) {
             // Seconds since 1970 no longer fit a signed 32-bit number here, so a narrowing
             // anywhere on the way would show.
             i.m_startTime = UnixTimeToFileTime(MakeUnixTime(2100, 1, 1, 0, 0, 0));
             i.m_endTime = i.m_startTime + 10000000;
         }},
        {"before 1970", [](RawRecordingInfo& i) { i.m_startTime = UnixTimeToFileTime(-86400); }},
        {"progressive MPEG-4", [](RawRecordingInfo& i) {
             i.m_interlaced = false;
             i.m_codecKind = 4;
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        RawRecordingInfo saved = SampleInfo();
        row.change(saved);
        RawHeader header;
        ASSERT_TRUE(saved.SaveToRawHeader(header));
        // One child for each of the 13 fields. The count holds for the row with empty strings too:
        // an empty text is still written as a child and read back.
        EXPECT_EQ(header.ListSize(), 13u);
        std::unique_ptr<RawHeader> read = ReadRawHeader(Render(header));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->ListSize(), 13u);
        RawRecordingInfo loaded;
        ASSERT_TRUE(loaded.LoadFromRawHeader(*read));
        EXPECT_EQ(loaded.m_name, saved.m_name);
        EXPECT_EQ(loaded.m_description, saved.m_description);
        EXPECT_EQ(loaded.m_cameraName, saved.m_cameraName);
        EXPECT_EQ(loaded.m_recorderName, saved.m_recorderName);
        EXPECT_EQ(loaded.m_startTime, saved.m_startTime);
        EXPECT_EQ(loaded.m_endTime, saved.m_endTime);
        EXPECT_EQ(loaded.m_recorderId, saved.m_recorderId);
        EXPECT_EQ(loaded.m_cameraId, saved.m_cameraId);
        EXPECT_EQ(loaded.m_width, saved.m_width);
        EXPECT_EQ(loaded.m_height, saved.m_height);
        EXPECT_EQ(loaded.m_framePeriodMs, saved.m_framePeriodMs);
        EXPECT_EQ(loaded.m_interlaced, saved.m_interlaced);
        EXPECT_EQ(loaded.m_codecKind, saved.m_codecKind);
    }
}

TEST(RawRecordingInfo, TimesKeepWholeSeconds)
{
    RawRecordingInfo saved = SampleInfo();
    // Adds 0.4999999 s, since a second has 10000000 units. The loaded time must equal the start
    // without it.
    saved.m_startTime += 4999999; // half a second and a bit
    RawHeader header;
    saved.SaveToRawHeader(header);
    RawRecordingInfo loaded;
    ASSERT_TRUE(loaded.LoadFromRawHeader(*ReadRawHeader(Render(header))));
    EXPECT_EQ(loaded.m_startTime, SampleInfo().m_startTime);
}

// The camera and recorder names may be absent: loading succeeds and leaves those fields as they
// were. Without the interlace flag, the width or the end time it returns false.
TEST(RawRecordingInfo, MissingChildren)
{
    struct Row
    {
        const char* name;
        const EbmlCallbacks& removed;
        bool result;
    };
    const Row rows[] = {
        {"no camera name", RawCameraName::ClassInfos, true},
        {"no recorder name", RawRecorderName::ClassInfos, true},
        {"no interlace flag", RawInterlaced::ClassInfos, false},
        {"no width", RawResX::ClassInfos, false},
        {"no end time", RawEndTime::ClassInfos, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        RawHeader header;
        SampleInfo().SaveToRawHeader(header);
        std::unique_ptr<RawHeader> read = ReadRawHeader(RenderWithout(header, row.removed));
        ASSERT_TRUE(read);
        RawRecordingInfo loaded;
        // Values set beforehand tell a field left alone from one that was cleared.
        loaded.m_cameraName = L"kept";
        loaded.m_recorderName = L"kept too";
        EXPECT_EQ(loaded.LoadFromRawHeader(*read), row.result);
        // Checked in the failing rows as well: after a false result the object may already be
        // partly overwritten.
        EXPECT_EQ(loaded.m_name, L"Einfahrt");
        // Comparing addresses works because the rows hold references to the one static ClassInfos
        // of each class.
        if (&row.removed == &RawCameraName::ClassInfos)
        {
            EXPECT_EQ(loaded.m_cameraName, L"kept");
        }
        if (&row.removed == &RawRecorderName::ClassInfos)
        {
            EXPECT_EQ(loaded.m_recorderName, L"kept too");
        }
    }
}

TEST(RawRecordingInfo, AnyNonZeroInterlaceValueIsInterlaced)
{
    RawHeader header;
    SampleInfo().SaveToRawHeader(header);
    // SaveToRawHeader has already created this child, so GetChild returns it and the 5 replaces
    // the saved flag instead of adding a second one.
    GetChild<RawInterlaced>(header).SetValue(5);
    RawRecordingInfo loaded;
    ASSERT_TRUE(loaded.LoadFromRawHeader(*ReadRawHeader(Render(header))));
    EXPECT_TRUE(loaded.m_interlaced);
}
