#include "audit/ui/AuditTrailView.h"

#include "audit/CAuditTrailReader.h"
#include "base/StringUtils.h"

#include <algorithm>
#include <cstdio>

namespace
{

constexpr const char* kNoData = "<no data>";

struct Builder
{
    const AuditTimeText& timeText;
    const AuditTranslate& tr;

    SAuditViewRow Row(const char* label, const std::string& value) const { return {tr(label), value, {}}; }

    // The material period: begin and end when they differ and the smaller
    // is set, else one "Material time" row.
    void Period(int64_t begin, int64_t end, std::vector<SAuditViewRow>& rows) const
    {
        const int64_t low = std::min(begin, end);
        const int64_t high = std::max(begin, end);
        if (low != 0 && low != high)
        {
            rows.push_back(Row("Begin of material", timeText(low)));
            rows.push_back(Row("End of material", timeText(high)));
            return;
        }
        rows.push_back(Row("Material time", high < 1 ? tr(kNoData) : timeText(high)));
    }

    std::string TagTime(int64_t begin, int64_t end) const
    {
        const int64_t low = std::min(begin, end);
        const int64_t high = std::max(begin, end);
        if (low != 0 && low != high)
            return timeText(low);
        return high < 1 ? tr(kNoData) : timeText(high);
    }
};

std::string Int(int64_t v)
{
    return std::to_string(v);
}

} // namespace

SAuditView BuildAuditView(const CXAuditDataWrapper& data, const AuditTimeText& timeText,
                          const AuditTranslate& translate)
{
    const Builder b{timeText, translate};
    SAuditView view;
    std::vector<SAuditViewRow>& rows = view.attributes;
    const XAuditFile& file = data.m_file;
    const XAuditVideo& video = file.m_videoInfo;

    rows.push_back(b.Row("File name", file.m_fileName.GetValueUtf8()));
    rows.push_back(b.Row("Owner", video.m_user.m_name.GetValueUtf8()));
    const std::string hostName = file.m_host.m_name.GetValueUtf8();
    const std::string hostUser = file.m_host.m_user.GetValueUtf8();
    rows.push_back(b.Row("Creation place", hostName.empty() ? hostUser : hostName + "\\" + hostUser));
    rows.push_back(b.Row("System user", video.m_user.m_systemName.GetValueUtf8()));
    const XAuditIdentity* camera = file.m_cameras.First();
    rows.push_back(b.Row("Camera name", camera ? camera->m_name.GetValueUtf8() : translate(kNoData)));
    rows.push_back(b.Row("Creation time",
                         video.m_videoCreated.GetValue() == 0 ? translate(kNoData) : timeText(video.m_videoCreated.GetValue())));
    b.Period(video.m_videoBegin.GetValue(), video.m_materialEnd.GetValue(), rows);
    rows.push_back(b.Row("Origin file", file.m_originName.GetValueUtf8()));
    rows.push_back(b.Row("Description", video.m_description.GetValueUtf8()));
    rows.push_back(b.Row("Fingerprint SHA-1 Video", data.m_videoFingerprint));
    rows.push_back(b.Row("Fingerprint SHA-1 Final", data.m_finalFingerprint));

    SAuditViewRow tags = b.Row("Tag(s)", "");
    for (const XAuditVideo* tag = data.m_tags.First(); tag; tag = XList<XAuditVideo>::Next(tag))
    {
        SAuditViewRow item{b.TagTime(tag->m_videoBegin.GetValue(), tag->m_materialEnd.GetValue()), "", {}};
        std::vector<SAuditViewRow>& t = item.children;
        t.push_back(b.Row("Description", tag->m_description.GetValueUtf8()));
        t.push_back(b.Row("Index type", tag->m_indexType.GetValueUtf8()));
        t.push_back(b.Row("Creation time", timeText(tag->m_videoCreated.GetValue())));
        b.Period(tag->m_videoBegin.GetValue(), tag->m_materialEnd.GetValue(), t);
        t.push_back(b.Row("User", tag->m_user.m_name.GetValueUtf8()));
        if (tag->m_user.m_id.IsPresent())
            t.push_back(b.Row("User ID", Int(tag->m_user.m_id.GetValue())));
        if (tag->m_user.m_systemId.IsPresent())
            t.push_back(b.Row("User system ID", Int(tag->m_user.m_systemId.GetValue())));
        t.push_back(b.Row("User system name", tag->m_user.m_systemName.GetValueUtf8()));
        if (tag->m_sensorId.IsPresent())
            t.push_back(b.Row("Sensor ID", Int(tag->m_sensorId.GetValue())));
        if (tag->m_trigerId.IsPresent())
            t.push_back(b.Row("Trigger ID", Int(tag->m_trigerId.GetValue())));
        if (tag->m_alarmOn.IsPresent())
            t.push_back(b.Row("Alarm status", translate(tag->m_alarmOn.GetValue() ? "Activated" : "Cleared")));
        if (tag->m_alarmId.IsPresent())
            t.push_back(b.Row("Alarm ID", Int(tag->m_alarmId.GetValue())));
        if (tag->m_alarmCode.IsPresent())
            t.push_back(b.Row("Alarm code", Int(tag->m_alarmCode.GetValue())));
        tags.children.push_back(std::move(item));
    }
    rows.push_back(std::move(tags));

    for (const XAuditAction* a = data.m_actions.First(); a; a = XList<XAuditAction>::Next(a))
    {
        std::wstring type;
        a->m_actionType.GetDisplayText(type);
        view.operations.push_back({timeText(a->m_actionTime.GetValue()), a->m_user.m_name.GetValueUtf8(),
                                   translate(WStringToUtf8String(type))});
    }
    return view;
}

std::string FoundRecordsText(size_t count, const AuditTranslate& translate)
{
    const std::string format = translate("Found %d record(s)");
    const size_t at = format.find("%d");
    if (at == std::string::npos)
        return format;
    return format.substr(0, at) + std::to_string(count) + format.substr(at + 2);
}
