/*
 * Builds a snapshot's trail from a recording's audit data and checks what ends up in it. The
 * camera, recorder, description, sensor and alarm values come over from the recording, while the
 * file names, times and program name come from the second argument. The finished document is then
 * given its signature fields, sealed and parsed again to show that the text survives the round
 * trip. A last test compares two random GUIDs.
 */
#include "audit/SnapshotTrail.h"

#include <gtest/gtest.h>
#include <string>
#include <pwd.h>
#include <unistd.h>

namespace
{

// Looks up the effective user of the process; an account without a passwd entry gives an empty
// string.
std::string LoginUser()
{
    const passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_name ? pw->pw_name : "";
}

} // namespace

TEST(SnapshotTrail, NamesTheFilesTheOperatorAndOneSnapshotAction)
{
    XAuditData recording;
    recording.m_file.m_cameras.AddItem()->m_name.SetValue(L"Gate");
    recording.m_file.m_recorder.m_name.SetValue(L"NVR 1");
    recording.m_file.m_videoInfo.m_description.SetValue(L"north door");
    recording.m_file.m_videoInfo.m_sensorId.SetValue(4);
    recording.m_file.m_videoInfo.m_alarmCode.SetValue(9);
    // Above 4294967295, so an alarm id squeezed into 32 bits on the way would not match.
    recording.m_file.m_videoInfo.m_alarmId.SetValue(5000000000LL);
    recording.m_file.m_videoInfo.m_user.m_name.SetValue(L"recorder's owner");

    XAuditTrail trail;
    BuildSnapshotTrail(
        recording, {"/home/op/shots/door.jpg", "/data/cam1/rec 01.mkv", 1700000123, 1700009999, "Quillbeam"}, trail);

    const XAuditFile& f = trail.m_data.m_file;
    EXPECT_TRUE(f.m_fileGuid.IsPresent());
    // The top four bits of data3 hold the UUID version, and 4 marks a random one: 0x4A1C >> 12 is
    // 4.
    EXPECT_EQ((f.m_fileGuid.GetValue().data3 >> 12), 4);
    EXPECT_EQ(f.m_fileName.GetValueUtf8(), "door.jpg");
    EXPECT_EQ(f.m_originName.GetValueUtf8(), "rec 01.mkv");
    ASSERT_EQ(f.m_cameras.Count(), 1u);
    EXPECT_EQ(f.m_cameras.First()->m_name.GetValueUtf8(), "Gate");
    EXPECT_EQ(f.m_recorder.m_name.GetValueUtf8(), "NVR 1");
    EXPECT_EQ(f.m_videoInfo.m_description.GetValueUtf8(), "north door");
    EXPECT_EQ(f.m_videoInfo.m_sensorId.GetValue(), 4);
    EXPECT_EQ(f.m_videoInfo.m_alarmCode.GetValue(), 9);
    EXPECT_EQ(f.m_videoInfo.m_alarmId.GetValue(), 5000000000LL);
    EXPECT_EQ(f.m_videoInfo.m_videoCreated.GetValue(), 1700009999);
    // A still picture spans no time: begin and end are the same first time value, while the second
    // one serves as creation and action time.
    EXPECT_EQ(f.m_videoInfo.m_videoBegin.GetValue(), 1700000123);
    EXPECT_EQ(f.m_videoInfo.m_materialEnd.GetValue(), 1700000123);

    // The program made the picture: it is the picture's user and the
    // action's actor; the operator who asked is the host's user. The
    // recording's owner is neither.
    const std::string user = LoginUser();
    EXPECT_EQ(f.m_host.m_user.GetValueUtf8(), user);
    EXPECT_EQ(f.m_videoInfo.m_user.m_name.GetValueUtf8(), "Quillbeam");
    ASSERT_EQ(trail.m_data.m_actions.Count(), 1u);
    const XAuditAction* action = trail.m_data.m_actions.First();
    EXPECT_EQ(action->m_actionType.GetValue(), XActionType::Snapshot);
    EXPECT_EQ(action->m_actionTime.GetValue(), 1700009999);
    EXPECT_EQ(action->m_user.m_name.GetValueUtf8(), "Quillbeam");
    EXPECT_EQ(action->m_host.m_user.GetValueUtf8(), user);
    EXPECT_EQ(action->m_host.m_name.GetValueUtf8(), f.m_host.m_name.GetValueUtf8());

    // Once signed and sealed the document is complete and reads back the same.
    XNode* missing = trail.FindMissing(false);
    EXPECT_TRUE(missing && std::string(missing->GetName()) == "video_checksum") << (missing ? missing->GetName() : "");
    trail.m_data.m_videoChecksum.SetValue(L"c2ln");
    trail.m_data.m_signerCertificate.SetValue(L"cert");
    // Sealing comes last: a field changed after it would no longer match the seal.
    trail.UpdateChecksum(false);
    XAuditTrail copy;
    ASSERT_TRUE(copy.Parse(trail.ToUtf8Document().c_str()));
    EXPECT_EQ(copy.ToUtf8Document(), trail.ToUtf8Document());
}

TEST(SnapshotTrail, GuidsDiffer)
{
    EXPECT_FALSE(NewRandomGuid() == NewRandomGuid());
}
