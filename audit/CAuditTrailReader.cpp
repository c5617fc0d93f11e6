/*
 * Finds the audit data for a path in two places, in a fixed order: the trail embedded in the file
 * itself, then the rows of a database found by walking up its folders. GetAuditData answers from
 * the cache or fills a fresh wrapper, going to the database when the embedded read returns
 * nonzero, and caches the wrapper only after success. The database read depends on FindDatabase
 * for two results at once: the open link and the folder-relative name under which the file's row
 * is looked up. The two read methods don't take the lock; GetAuditData holds it around them.
 */
#include "audit/CAuditTrailReader.h"

#include "audit/CSigningHelper.h"
#include "audit/FileExtension.h"
#include "base/StringUtils.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace
{

// Strips spaces only, so tabs stay; " PC 1 " gives "PC 1", and text of nothing but spaces gives an
// empty string.
std::string TrimSpaces(const std::string& text)
{
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

// The creation place is "computer / user" or only the user.
void SetCreationPlace(XAuditHost& host, const std::string& place)
{
    // Splits at the first slash: "PC1 / anna" gives name "PC1" and user "anna", and a further
    // slash would stay in the user part.
    const size_t slash = place.find('/');
    if (slash == std::string::npos)
    {
        // Without a slash the text is stored untrimmed and the host's name is left alone.
        host.m_user.SetValueUtf8(place);
        return;
    }
    host.m_name.SetValueUtf8(TrimSpaces(place.substr(0, slash)));
    host.m_user.SetValueUtf8(TrimSpaces(place.substr(slash + 1)));
}

int64_t FieldInt64(CDBRecord& record, const char* name)
{
    return record.GetField(name).AsInt64();
}

int FieldInt(CDBRecord& record, const char* name)
{
    return record.GetField(name).AsInt();
}

// The recorders store some texts in UTF-8 and others (camera names among
// them) in the system's ANSI code page, and the file does not say which:
// text that is not valid UTF-8 is read in the code page, so that no name
// is shown empty.
std::string FieldText(CDBRecord& record, const char* name)
{
    std::string text = record.GetField(name).AsString();
    if (IsValidUtf8(text))
        return text;
    return CodePageToUtf8String(text, kCodePageAnsi);
}

} // namespace

CAuditTrailReader::CAuditTrailReader(MkvTrailReadFn mkvReader) : m_mkvReader(mkvReader)
{
}

CAuditTrailReader::~CAuditTrailReader() = default;

int CAuditTrailReader::GetAuditData(const std::string& path, CXAuditDataWrapper*& out)
{
    out = nullptr;
    std::scoped_lock lock(m_lock);
    auto cached = m_cache.find(path);
    if (cached != m_cache.end())
    {
        out = cached->second.get();
        return Found;
    }
    auto wrapper = std::make_unique<CXAuditDataWrapper>();
    if (ReadFromRecordingFile(path, *wrapper) != 0)
    {
        const int result = ReadFromDatabase(path, *wrapper);
        if (result != Found)
            return result;
    }
    // Taken before the move below; moving the unique_ptr hands over the same object, so this
    // pointer stays valid once the map owns it.
    out = wrapper.get();
    m_cache.emplace(path, std::move(wrapper));
    return Found;
}

int CAuditTrailReader::ReadFromRecordingFile(const std::string& path, CXAuditDataWrapper& wrapper)
{
    const std::string ext = LowerExtension(path);
    if (ext == ".jpg" || ext == ".jpeg")
    {
        XAuditTrail trail;
        if (!trail.ReadFromFile(path))
            return 1;
        wrapper.Assign(trail.m_data);
        wrapper.m_finalFingerprint = trail.m_checksum.GetValueUtf8();
        uint8_t signature[516];
        // The fingerprint is the SHA-1 of the decoded signature bytes, not of their Base64 text.
        const size_t length =
            Base64Decode(trail.m_data.m_videoChecksum.GetValueUtf8(), signature, sizeof(signature));
        wrapper.m_videoFingerprint = Sha1Hex(signature, length);
        return 0;
    }
    if (ext == ".mkv" && m_mkvReader)
    {
        std::string text;
        const int result = m_mkvReader(path, text, &wrapper.m_videoFingerprint, &wrapper.m_finalFingerprint);
        if ((result != 0 && result != 4) || text.empty())
            return 1;
        XAuditTrail trail;
        // A nonempty text counts as found even when it doesn't parse: the wrapper then carries the
        // fingerprints alone, and the database is not asked.
        if (trail.Parse(text.c_str()))
            wrapper.Assign(trail.m_data);
        return 0;
    }
    // Other extensions, and Matroska files when no reader was given, end here and send
    // GetAuditData to the database.
    return 1;
}

bool CAuditTrailReader::FindDatabase(const std::string& path, const char* dbName, CDBLocalLink& link,
                                     std::string& relativeName)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path file = fs::absolute(fs::path(path), error);
    if (error)
        return false;
    // Resolves "." and ".." first, since the folder names met on the way up become part of
    // relativeName.
    file = file.lexically_normal();
    relativeName = file.filename().string();
    fs::path folder = file.parent_path();
    // For a file 2024\a.avi under a folder that holds the database, the first pass tries folder
    // 2024 with the name "a.avi", the second tries the folder above with "2024\a.avi".
    for (;;)
    {
        if (link.Open((folder / dbName).string(), true, kDBDefaultBusyTimeoutMs, kDBEngineV2))
            return true;
        const fs::path parent = folder.parent_path();
        // At a root the path has no file name or is its own parent; without this stop the loop
        // would not end.
        if (folder.filename().empty() || parent == folder)
            return false;
        relativeName = folder.filename().string() + "\\" + relativeName;
        folder = parent;
    }
}

int CAuditTrailReader::ReadFromDatabase(const std::string& path, CXAuditDataWrapper& wrapper)
{
    CDBLocalLink link;
    std::string name;
    bool found = false;
    // Each name is searched all the way to the root before the next is tried, so the first name in
    // a distant folder wins over the second beside the file.
    for (const char* dbName : kDatabaseNames)
    {
        if (FindDatabase(path, dbName, link, name))
        {
            found = true;
            break;
        }
    }
    if (!found)
        return NoDatabase;

    CDBRecord file(&link);
    const char* fileQuery = "SELECT * FROM T_FILE_DATA WHERE (UPPER(FD_NAME)==UPPER(%Q));";
    if (file.Query(fileQuery, name.c_str()) != kDBOk || file.IsEmpty())
    {
        // A row may hold the name with a leading ".\", so "2024\a.avi" is tried again as
        // ".\2024\a.avi" before giving up.
        const std::string dotted = ".\\" + name;
        if (file.Query(fileQuery, dotted.c_str()) != kDBOk || file.IsEmpty())
            return NoFileData;
    }

    XAuditFile& data = wrapper.m_file;
    XAuditVideo& video = data.m_videoInfo;
    data.m_fileName.SetValueUtf8(FieldText(file, "FD_NAME"));
    data.m_originName.SetValueUtf8(FieldText(file, "FD_ORIGIN_FILE"));
    video.m_user.m_name.SetValueUtf8(FieldText(file, "FD_OWNER"));
    video.m_user.m_systemName.SetValueUtf8(FieldText(file, "FD_SYSTEM_USER"));
    video.m_videoCreated.SetValue(FieldInt64(file, "FD_CREATION_TIME"));
    video.m_videoBegin.SetValue(FieldInt64(file, "FD_V_MATERIAL_BEGIN"));
    video.m_materialEnd.SetValue(FieldInt64(file, "FD_V_MATERIAL_END"));
    video.m_description.SetValueUtf8(FieldText(file, "FD_DESCRIPTION"));
    XAuditIdentity* camera = data.m_cameras.AddItem();
    camera->m_name.SetValueUtf8(FieldText(file, "FD_CAMERA_NAME"));
    camera->m_id.SetValue(FieldInt(file, "FD_CAMERA_ID"));
    SetCreationPlace(data.m_host, FieldText(file, "FD_CREATION_PLACE"));
    video.m_trigerId.SetValue(FieldInt(file, "FD_TRIGER_ID"));
    video.m_sensorId.SetValue(FieldInt(file, "FD_SENSOR_ID"));
    video.m_alarmCode.SetValue(FieldInt(file, "FD_ALARM_CODE"));
    const int fileId = FieldInt(file, "FD_ID");
    // Read again as 64 bits because it selects the alarm rows below; the video's own field takes
    // the int form.
    const int64_t triggerId = FieldInt64(file, "FD_TRIGER_ID");

    CDBRecord operations(&link);
    // The order by operation number sets the order of m_actions. A failed query leaves the list
    // empty and the result still Found.
    if (operations.Query("SELECT * FROM T_FILE_OPERATION_LOG WHERE FOL_FILE_ID=%d ORDER BY FOL_OPERATION_NU;",
                         fileId) == kDBOk)
    {
        for (; !operations.IsEmpty(); operations.Next())
        {
            XAuditAction* action = wrapper.m_actions.AddItem();
            action->m_actionTime.SetValue(FieldInt64(operations, "FOL_TIME"));
            action->m_user.m_name.SetValueUtf8(FieldText(operations, "FOL_USER"));
            action->m_actionType.SetText(FieldText(operations, "FOL_OPERATION").c_str());
        }
    }

    // Zero means no alarm is linked to the file, so no tags are added.
    if (triggerId != 0)
    {
        CDBRecord alarms(&link);
        if (alarms.Query("SELECT * FROM T_SYSTEM_ALARMS WHERE ALARM_ID=%lld;", static_cast<long long>(triggerId)) ==
            kDBOk)
        {
            for (; !alarms.IsEmpty(); alarms.Next())
            {
                XAuditVideo* tag = wrapper.m_tags.AddItem();
                tag->m_alarmId.SetValue(triggerId);
                tag->m_alarmCode.SetValue(FieldInt(alarms, "ALARM_CODE"));
                tag->m_videoCreated.SetValue(FieldInt64(alarms, "TIME"));
                // In a tag this field holds the alarm's device, while in the file's video data it
                // holds FD_TRIGER_ID.
                tag->m_trigerId.SetValue(FieldInt(alarms, "DEVICE_ID"));
                tag->m_alarmOn.SetValue(alarms.GetField("RAISED").AsBool());
                tag->m_description.SetValueUtf8(FieldText(alarms, "DESCRYPTION"));
            }
        }
    }
    return Found;
}
