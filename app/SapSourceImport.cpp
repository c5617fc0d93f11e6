// Announced streams into T_SOURCE, behind the operator's switch.
#include "app/SapSourceImport.h"

#include "app/SettingsRecords.h"
#include "db/CDBRecord.h"
#include "db/DBDefs.h"
#include "media/SdpSession.h"

namespace
{
// Expects lines that end in LF alone, as a CR is put before each LF whatever precedes it. Adding
// and removing both store or compare this form, so a change here would stop removal from matching
// rows already written.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
} // namespace

int AddAnnouncedSources(CDBLink* link, const std::vector<SdpSession>& sessions,
                        std::vector<SAnnouncedSource>* added)
{
    // The switch is read at each call, so a change takes effect at the next one. A failed read
    // counts as off.
    if (LoadNamedInt(link, kSapTrustSetting, 0) != 1)
        return 0;
    int count = 0;
    for (const SdpSession& session : sessions)
    {
        SdpVideoStream v;
        if (!session.GetVideoStream(&v))
            continue;
        const unsigned port = static_cast<unsigned>(v.port);
        CDBRecord record(link);
        int existing = 0;
        // The count ignores ANNOUNCEMENT_MODE, so a source entered by other means also keeps the
        // same stream from being added again. A failed count skips the session, since a duplicate
        // could not be ruled out.
        if (record.QueryInt(existing,
                            "SELECT COUNT(*) FROM T_SOURCE WHERE SOURCE_NAME=%Q AND STREAM_ADDRESS=%Q AND "
                            "STREAM_PORT=%u",
                            v.sessionName.c_str(), v.address.c_str(), port) != kDBOk ||
            existing != 0)
            continue;
        // The mode 1 written here is the mark RemoveAnnouncedSources looks for. STREAM_TYPE is 2
        // for an RTP stream and 1 otherwise.
        if (record.Query("INSERT INTO T_SOURCE (SOURCE_NAME,ANNOUNCEMENT_MODE,STREAM_ADDRESS,STREAM_PORT,"
                         "STREAM_TYPE,STREAM_SDP) VALUES (%Q,1,%Q,%u,%u,%Q)",
                         v.sessionName.c_str(), v.address.c_str(), port, v.rtp ? 2u : 1u,
                         WithCrLf(session.Text()).c_str()) != kDBOk)
            continue;
        int id = 0;
        // SQLite keeps the last row id per connection, so it has to be asked over the same link
        // before another insert.
        if (record.QueryInt(id, "SELECT last_insert_rowid()") != kDBOk)
            continue;
        if (added != nullptr)
            added->push_back(SAnnouncedSource{id, v.sessionName});
        ++count;
    }
    return count;
}

int RemoveAnnouncedSources(CDBLink* link, const std::vector<SdpSession>& deleted, std::vector<int>* removed)
{
    if (LoadNamedInt(link, kSapTrustSetting, 0) != 1)
        return 0;
    int count = 0;
    for (const SdpSession& session : deleted)
    {
        SdpVideoStream v;
        if (!session.GetVideoStream(&v))
            continue;
        const unsigned port = static_cast<unsigned>(v.port);
        const std::string sdp = WithCrLf(session.Text());
        std::vector<int> ids;
        CDBRecord record(link);
        // The description must match as well as the stream, so a row written from a different
        // description of the same stream stays.
        if (record.Query("SELECT SOURCE_ID FROM T_SOURCE WHERE ANNOUNCEMENT_MODE=1 AND SOURCE_NAME=%Q AND "
                         "STREAM_ADDRESS=%Q AND STREAM_PORT=%u AND STREAM_SDP=%Q",
                         v.sessionName.c_str(), v.address.c_str(), port, sdp.c_str()) != kDBOk)
            continue;
        for (; !record.IsEmpty(); record.Next())
            ids.push_back(record.GetField("SOURCE_ID").AsInt());
        // The ids are collected before the first delete, so the table does not change while the
        // result is being walked.
        for (int id : ids)
        {
            CDBRecord remove(link);
            // The mark is tested again, so a row that lost it after the select survives.
            if (remove.Query("DELETE FROM T_SOURCE WHERE SOURCE_ID=%d AND ANNOUNCEMENT_MODE=1", id) != kDBOk)
                continue;
            if (removed != nullptr)
                removed->push_back(id);
            ++count;
        }
    }
    return count;
}
