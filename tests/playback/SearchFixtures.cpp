/*
 * Produces the recordings that the search tests look for. The audit trail is filled in memory with
 * the given camera and time range plus fixed names, then given its checksum and turned into UTF-8
 * text. The recording function embeds that text in a small signed file and passes on the writer's
 * result.
 */
#include "tests/playback/SearchFixtures.h"

#include "audit/XAuditTrail.h"
#include "tests/media/MatroskaTestUtil.h"

std::string MakeSearchTrail(int32_t cameraId, const std::wstring& cameraName, int64_t begin, int64_t end)
{
    XAuditTrail doc;
    XAuditFile& file = doc.m_data.m_file;
    SGuid guid{};
    // The GUID depends only on the camera id, so recordings of one camera share it.
    guid.data1 = static_cast<uint32_t>(cameraId);
    file.m_fileGuid.SetValue(guid);
    file.m_fileName.SetValue(L"recording.mkv");
    file.m_host.FillLocal();
    XAuditIdentity* camera = file.m_cameras.AddItem();
    camera->m_name.SetValue(cameraName);
    camera->m_id.SetValue(cameraId);
    file.m_recorder.m_name.SetValue(L"Recorder");
    file.m_videoInfo.m_videoCreated.SetValue(begin);
    file.m_videoInfo.m_videoBegin.SetValue(begin);
    file.m_videoInfo.m_materialEnd.SetValue(end);
    file.m_videoInfo.m_user.m_name.SetValue(L"Guard");
    XAuditAction* action = doc.m_data.m_actions.AddItem();
    action->m_actionType.SetValue(XActionType::Download);
    action->m_actionTime.SetValue(end);
    action->m_user.m_name.SetValue(L"Clerk");
    action->m_host.FillLocal();
    doc.m_data.m_videoChecksum.SetValue(L"c2lnbmF0dXJl");
    // The checksum comes after the last field is set, since a later change would not be covered by
    // it.
    doc.UpdateChecksum(false);
    return doc.ToUtf8Document();
}

int WriteSearchRecording(const std::string& path, const SSigningMaterial& signer, int32_t cameraId,
                         const std::wstring& cameraName, int64_t begin, int64_t end)
{
    std::vector<Bytes> pictures(3, Bytes{0xFF, 0xD8, 0x11, 0x22, 0xFF, 0xD9});
    return WriteTestRecording(path, pictures, &signer, MakeSearchTrail(cameraId, cameraName, begin, end));
}
