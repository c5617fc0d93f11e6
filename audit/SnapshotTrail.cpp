/*
 * Builds the audit document of a snapshot from the recording's audit data and the facts of the
 * moment. The file record is filled first, partly with new values and partly from the recording,
 * and the single action then takes its user and host from that record. The two steps therefore
 * cannot change places.
 */
#include "audit/SnapshotTrail.h"

#include <openssl/rand.h>

#include <cstring>
#include <random>

namespace
{

// Accepts both kinds of slash. A path without one is returned whole, and one that ends in a slash
// gives an empty name.
std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

SGuid NewRandomGuid()
{
    uint8_t bytes[16];
    // If OpenSSL's generator fails, the bytes come from std::random_device, one call for each
    // byte.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
    {
        std::random_device device;
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(device());
    }
    SGuid guid;
    std::memcpy(&guid.data1, bytes, 4);
    std::memcpy(&guid.data2, bytes + 4, 2);
    std::memcpy(&guid.data3, bytes + 6, 2);
    std::memcpy(guid.data4, bytes + 8, 8);
    // Sets the version and variant bits over the random ones: 0xABCD becomes 0x4BCD, and a first
    // data4 byte of 0xFF becomes 0xBF.
    guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);
    return guid;
}

void BuildSnapshotTrail(const XAuditData& recording, const SSnapshotTrailInput& input, XAuditTrail& trail)
{
    XAuditFile& file = trail.m_data.m_file;
    file.m_fileGuid.SetValue(NewRandomGuid());
    file.m_fileName.SetValueUtf8(FileNameOf(input.snapshotPath));
    file.m_originName.SetValueUtf8(FileNameOf(input.recordingPath));
    file.m_host.FillLocal();
    file.m_cameras.Assign(recording.m_file.m_cameras);
    if (recording.m_file.m_cameras.IsPresent())
        file.m_cameras.SetPresent(true);
    file.m_recorder.Assign(recording.m_file.m_recorder);

    const XAuditVideo& source = recording.m_file.m_videoInfo;
    XAuditVideo& video = file.m_videoInfo;
    video.m_description.Assign(source.m_description);
    video.m_sensorId.Assign(source.m_sensorId);
    video.m_alarmCode.Assign(source.m_alarmCode);
    video.m_alarmId.Assign(source.m_alarmId);
    video.m_videoCreated.SetValue(input.now);
    // A still picture covers one instant, so begin and end get the same time.
    video.m_videoBegin.SetValue(input.shownTime);
    video.m_materialEnd.SetValue(input.shownTime);
    // The program made the picture; the operator who asked for it is the
    // host record's user.
    video.m_user.m_name.SetValueUtf8(input.applicationName);

    XAuditAction* action = trail.m_data.m_actions.AddItem();
    action->m_actionType.SetValue(XActionType::Snapshot);
    action->m_actionTime.SetValue(input.now);
    action->m_user.Assign(video.m_user);
    action->m_host.Assign(file.m_host);
    action->SetPresent(true);
}
