// The audit-trail document: element layout, round trips, the seal and
// parsing.
#include "audit/XAuditTrail.h"

#include "audit/CSigningHelper.h"
#include "tests/support/TestLogger.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace
{
// Builds audit trails in memory, writes them as UTF-8 XML, parses the text back and compares
// values, text and seal. FillComplete fills the file part, the actions and a tag through the
// smaller Fill helpers and seals last, so a later change leaves the stored seal out of date. The
// seal is a SHA-1 over the prolog and the data part. Further tests cover copying, parse errors and
// the local host data.
const char kProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Chosen to exercise the writer: number 12 gives system id -12, which is written unsigned as
// 4294967284, and the brackets in the system name need escaping.
void FillIdentity(XAuditIdentity& id, const wchar_t* name, int number)
{
    id.m_name.SetValue(name);
    id.m_id.SetValue(number);
    id.m_systemId.SetValue(-number);
    id.m_systemName.SetValue(L"System <A>");
}

void FillHost(XAuditHost& host)
{
    host.m_name.SetValue(L"STATION-1");
    host.m_user.SetValue(L"operator \u00e9");
    host.m_ip.SetValue(inet_addr("10.1.2.3"));
}

// Several values do not fit 32 signed bits: base 1234567890 gives a material end of 3434567890,
// above the limit of 2147483647. A truncated value would show in the round trip.
void FillVideo(XAuditVideo& video, int64_t base)
{
    video.m_videoCreated.SetValue(base);
    video.m_videoBegin.SetValue(base + 10);
    video.m_materialEnd.SetValue(base + 2200000000LL); // past 2038
    video.m_description.SetValue(L"Gate \"north\" & yard");
    video.m_trigerId.SetValue(4);
    video.m_sensorId.SetValue(-1);
    video.m_alarmCode.SetValue(77);
    video.m_alarmId.SetValue(-9000000000LL);
    video.m_alarmOn.SetValue(true);
    video.m_indexType.SetValue(L"motion");
    FillIdentity(video.m_user, L"Guard", 12);
}

// A document with a value in every element of every kind.
void FillComplete(XAuditTrail& doc)
{
    XAuditFile& file = doc.m_data.m_file;
    SGuid guid;
    guid.data1 = 0xDEADBEEF;
    guid.data2 = 0x1234;
    guid.data3 = 0xABCD;
    for (int i = 0; i < 8; ++i)
        guid.data4[i] = static_cast<uint8_t>(i * 17);
    file.m_fileGuid.SetValue(guid);
    file.m_fileName.SetValue(L"snapshot.jpg");
    guid.data1 = 1;
    file.m_originGuid.SetValue(guid);
    file.m_originName.SetValue(L"camera1.mkv");
    FillHost(file.m_host);
    FillIdentity(*file.m_cameras.AddItem(), L"Camera 1", 1);
    FillIdentity(*file.m_cameras.AddItem(), L"Camera 2", 2);
    FillIdentity(file.m_recorder, L"Recorder", 99);
    FillVideo(file.m_videoInfo, 1234567890);
    // Type 9 is the second action because its display text, Black & White, differs from its XML
    // text, Black and White.
    for (int type : {int(XActionType::Download), 9, int(XActionType::Snapshot)})
    {
        XAuditAction* action = doc.m_data.m_actions.AddItem();
        action->m_actionType.SetValue(type);
        action->m_actionTime.SetValue(1300000000 + type);
        FillIdentity(action->m_user, L"Clerk", type);
        FillHost(action->m_host);
    }
    FillVideo(*doc.m_data.m_tags.AddItem(), 1400000000);
    doc.m_data.m_videoChecksum.SetValue(L"c2lnbmF0dXJl");
    doc.m_data.m_signerCertificate.SetValue(L"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----");
    // Must stay the last step, since the checksum covers the data as it stands at this call.
    doc.UpdateChecksum(false);
}

TEST(XAuditTrailTest, CompleteDocumentRoundTripsByteForByte)
{
    XAuditTrail doc;
    FillComplete(doc);
    EXPECT_EQ(doc.FindMissing(true), nullptr);
    std::string text = doc.ToUtf8Document();
    // The prolog has 38 characters, so comparing 39 also proves that the root tag follows without
    // a line break.
    ASSERT_EQ(text.compare(0, 39, std::string(kProlog) + "<"), 0);
    EXPECT_EQ(text.compare(39, 11, "audit_trail"), 0);

    XAuditTrail back;
    ASSERT_TRUE(back.Parse(text.c_str()));
    EXPECT_EQ(back.ToUtf8Document(), text);
    EXPECT_EQ(back.m_data.m_file.m_videoInfo.m_materialEnd.GetValue(), 1234567890 + 2200000000LL);
    EXPECT_EQ(back.m_data.m_file.m_videoInfo.m_alarmId.GetValue(), -9000000000LL);
    EXPECT_EQ(back.m_data.m_file.m_videoInfo.m_sensorId.GetValue(), -1);
    EXPECT_EQ(back.m_data.m_file.m_cameras.Count(), 2u);
    EXPECT_EQ(back.m_data.m_actions.Count(), 3u);
    std::wstring display;
    XList<XAuditAction>::Next(back.m_data.m_actions.First())->m_actionType.GetDisplayText(display);
    EXPECT_EQ(display, L"Black & White");
    EXPECT_EQ(back.m_checksum.GetValueUtf8(), doc.m_checksum.GetValueUtf8());
    // Recomputed from the parsed data, whereas the line before compares only the stored text of
    // the seal.
    EXPECT_EQ(back.ComputeChecksum(), doc.m_checksum.GetValueUtf8());
}

TEST(XAuditTrailTest, ElementsAreWrittenInRegistrationOrder)
{
    XAuditTrail doc;
    FillComplete(doc);
    std::string text = doc.ToUtf8Document();
    const char* order[] = {"<audit_trail><audit_data><file><file_guid>", "<file_name>", "<origin_guid>",
                           "<origin_name>", "<host><name>", "<user>", "<ip>10.1.2.3</ip>", "<cameras><camera>",
                           "<recorder>", "<video_info><video_created>2009-02-13 23:31:30</video_created>",
                           "<video_begin>", "<material_end>", "<description>Gate &quot;north&quot; &amp; yard",
                           "<triger_id>", "<sensor_id>4294967295", "<alarm_code>", "<alarm_id>-9000000000",
                           "<alarm_on>true", "<index_type>", "<user><name>Guard</name><id>12</id>",
                           "<system_id>4294967284</system_id><system_name>System &lt;A&gt;</system_name>",
                           "<actions><action><action_type>Download</action_type><action_time>",
                           "<action_type>Black and White</action_type>", "<tags><video_info>",
                           "<video_checksum>c2lnbmF0dXJl</video_checksum><signer_certificate>",
                           "</audit_data><audit_checksum>"};
    size_t at = 0;
    for (const char* piece : order)
    {
        SCOPED_TRACE(piece);
        // The search resumes at the previous match, so a tag that occurs several times, such as
        // user, must turn up after the piece before it.
        size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
}

TEST(XAuditTrailTest, SealOfEmptyDocumentCoversPrologAndEmptyData)
{
    XAuditTrail doc;
    doc.UpdateChecksum(false);
    // Nothing is set, so the data part is absent, yet the seal is taken over its empty tag pair.
    // The audit_trail root is not covered.
    std::string covered = std::string(kProlog) + "<audit_data></audit_data>";
    EXPECT_EQ(doc.m_checksum.GetValueUtf8(), Sha1Hex(covered.data(), covered.size()));
    // SHA-1 yields 20 bytes: 40 hex digits plus 19 separators make 59 characters.
    EXPECT_EQ(doc.m_checksum.GetValueUtf8().size(), 59u);

    // Passing true blanks the checksum but keeps its element present. The absent data part is left
    // out of the written document.
    doc.UpdateChecksum(true);
    EXPECT_EQ(doc.ToUtf8Document(),
              std::string(kProlog) + "<audit_trail><audit_checksum></audit_checksum></audit_trail>");
}

struct SealChange
{
    const char* name;
    void (*change)(XAuditTrail&);
};

const SealChange kSealChanges[] = {
    {"a leaf value", [](XAuditTrail& d) { d.m_data.m_file.m_fileName.SetValue(L"other.jpg"); }},
    {"an added action",
     [](XAuditTrail& d) { d.m_data.m_actions.AddItem()->m_actionType.SetValue(XActionType::Extract); }},
    {"removed certificate", [](XAuditTrail& d) { d.m_data.m_signerCertificate.SetPresent(false); }},
    {"the picture signature", [](XAuditTrail& d) { d.m_data.m_videoChecksum.SetValue(L"AAAA"); }},
};

TEST(XAuditTrailTest, SealChangesWithEveryChangeOfTheDataPart)
{
    XAuditTrail sealed;
    FillComplete(sealed);
    std::string seal = sealed.m_checksum.GetValueUtf8();
    for (const auto& c : kSealChanges)
    {
        SCOPED_TRACE(c.name);
        XAuditTrail doc;
        FillComplete(doc);
        c.change(doc);
        // The document still stores the seal made before the change, so the checksum has to be
        // computed anew.
        EXPECT_NE(doc.ComputeChecksum(), seal);
    }
}

// Only an XML error fails a parse: a trail without a required element is
// logged and read with everything it does hold.
TEST(XAuditTrailTest, ParseLogsAMissingRequiredElementAndKeepsTheRest)
{
    XAuditTrail doc;
    FillComplete(doc);
    doc.m_data.m_file.m_fileName.SetPresent(false);
    std::string text = doc.ToUtf8Document();
    XAuditTrail back;
    TestLog().Clear();
    EXPECT_TRUE(back.Parse(text.c_str()));
    EXPECT_TRUE(TestLog().Contains("Missing required audit trail data <file_name>"));
    EXPECT_FALSE(back.m_data.m_file.m_fileName.IsPresent());
    // Video info and host follow the file name in the document, so these values show that reading
    // went on past the gap.
    EXPECT_EQ(back.m_data.m_file.m_videoInfo.m_videoBegin.GetValue(),
              doc.m_data.m_file.m_videoInfo.m_videoBegin.GetValue());
    EXPECT_EQ(back.m_data.m_file.m_host.m_name.GetValue(), doc.m_data.m_file.m_host.m_name.GetValue());
}

TEST(XAuditTrailTest, ParseReportsErrorTextAndLine)
{
    XAuditTrail doc;
    TestLog().Clear();
    // The text also breaks off early, but the unknown element on the third line stops the parse
    // first and determines the message.
    EXPECT_FALSE(doc.Parse("<audit_trail>\n<audit_data>\n<bogus/>"));
    EXPECT_TRUE(TestLog().Contains("Audit trail parsing error undefined entity in line 3"));
}

TEST(XAuditTrailTest, AssignCopiesMemberByMember)
{
    XAuditTrail source;
    FillComplete(source);
    XAuditData copy;
    // Assign must replace this value; a leftover would make the two documents below differ.
    copy.m_file.m_recorder.m_name.SetValue(L"stale");
    copy.Assign(source.m_data);
    XAuditTrail holder;
    holder.m_data.Assign(copy);
    holder.m_checksum.Assign(source.m_checksum);
    EXPECT_EQ(holder.ToUtf8Document(), source.ToUtf8Document());

    XAuditAction empty, target;
    // Absence is copied too: the source has no time, so the time set here must end up absent.
    target.m_actionTime.SetValue(5);
    XAuditAction typed;
    typed.m_actionType.SetValue(7);
    target.Assign(typed);
    EXPECT_EQ(target.m_actionType.GetValue(), 7);
    EXPECT_TRUE(target.m_actionType.IsPresent());
    EXPECT_FALSE(target.m_actionTime.IsPresent());

    XAuditFile fileCopy(source.m_data.m_file);
    std::wstring copied, original, scratch;
    for (XNode* n = fileCopy.FirstChild(); n; n = n->GetNext())
        n->WriteXml(copied, scratch);
    for (XNode* n = source.m_data.m_file.FirstChild(); n; n = n->GetNext())
        n->WriteXml(original, scratch);
    EXPECT_EQ(copied, original);
}

TEST(XAuditTrailTest, FillLocalMakesAllThreePresent)
{
    XAuditHost host;
    host.FillLocal();
    EXPECT_TRUE(host.m_name.IsPresent());
    EXPECT_TRUE(host.m_user.IsPresent());
    EXPECT_TRUE(host.m_ip.IsPresent());
    EXPECT_NE(ntohl(host.m_ip.GetValue()) >> 24, 127u);
}

} // namespace
