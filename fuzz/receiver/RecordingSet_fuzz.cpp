// Recording-set databases: the display frame hands the engine a small
// database whose T_FILE_DATA rows name the members of a synchronous group;
// a hostile one may hold any names, bounds and types. The rows are read as
// the engine reads them and opened as one source over stand-in members
// (pictures every 40 ms over each row's range, shifted by the input), then
// played forwards, backwards and by seeking.
//
// Input: a first byte 'F' makes the rest the database file itself;
// otherwise the rest is fields separated by zero bytes, three to a row
// (name, begin, end), inserted into a fresh database. A field's first byte
// picks its SQL type: 'i' integer, 'r' real, 'n' NULL, anything else a text
// of the whole field.
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "fuzz/FuzzSupport.h"
#include "receiver/RcvRecordingSet.h"
#include "receiver/RcvResult.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int64_t kPeriod = 400000;

// Pictures every 40 ms over [begin, end], made as they are asked for.
class CStandInMember : public RcvDecoderIfc
{
public:
    CStandInMember(int64_t begin, int64_t end) : m_begin(begin), m_count(end > begin ? (end - begin) / kPeriod : 0) {}
    Range GetRange() const override { return {m_begin, m_begin + m_count * kPeriod}; }
    StreamDetails GetStreamDetails() const override
    {
        StreamDetails d;
        d.m_width = 32;
        d.m_height = 32;
        d.m_framePeriod = kPeriod;
        return d;
    }
    std::string GetDisplayName(uint32_t) const override { return "member"; }
    int32_t Seek(int64_t t, RcvPicturePtr* picture) override
    {
        m_at = t <= m_begin ? 0 : std::min<int64_t>((t - m_begin) / kPeriod, m_count);
        *picture = Make();
        return RcvOk;
    }
    int32_t Next(RcvPicturePtr* picture) override
    {
        if (m_at >= m_count)
            return RcvEndOfData;
        ++m_at;
        *picture = Make();
        return RcvOk;
    }
    int32_t Previous(RcvPicturePtr* picture) override
    {
        if (m_at == 0)
            return RcvEndOfData;
        --m_at;
        *picture = Make();
        return RcvOk;
    }
    void SetKeyFramesOnly(bool) override {}
    void TakeAudio(std::vector<RcvAudioBlock>* blocks) override { blocks->clear(); }

private:
    RcvPicturePtr Make() const
    {
        auto p = std::make_shared<RcvPicture>();
        p->m_time = m_begin + m_at * kPeriod;
        p->m_sequence = static_cast<uint64_t>(m_at) + 1;
        p->m_key = true;
        return p;
    }
    int64_t m_begin;
    int64_t m_count;
    int64_t m_at = 0;
};

// The SQL literal of one field.
std::string Literal(const std::string& field)
{
    if (!field.empty() && field[0] == 'i')
        return std::to_string(std::strtoll(field.c_str() + 1, nullptr, 10));
    if (!field.empty() && field[0] == 'r')
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", std::strtod(field.c_str() + 1, nullptr));
        return text;
    }
    if (!field.empty() && field[0] == 'n')
        return "NULL";
    std::string quoted = "'";
    for (char c : field)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

bool WriteRows(const std::string& path, const std::string& input)
{
    CDBLocalLink link;
    if (!link.Open(path, false, 3000, 2))
        return false;
    CDBRecord record(&link);
    if (record.Query("CREATE TABLE T_FILE_DATA (FD_ID INTEGER PRIMARY KEY,FD_NAME TEXT NOT NULL,"
                     "FD_V_MATERIAL_BEGIN INTEGER NOT NULL,FD_V_MATERIAL_END INTERGER)") != kDBOk)
        return false;
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= input.size() && fields.size() < 3 * 16)
    {
        size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        fields.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i + 2 < fields.size(); i += 3)
    {
        const std::string sql = "INSERT INTO T_FILE_DATA (FD_NAME,FD_V_MATERIAL_BEGIN,FD_V_MATERIAL_END) VALUES (" +
                                Literal(fields[i]) + "," + Literal(fields[i + 1]) + "," + Literal(fields[i + 2]) + ")";
        record.Query("%s", sql.c_str()); // a NOT NULL refusal leaves the row out
    }
    return true;
}

void Play(RcvDecoderIfc& set)
{
    const RcvDecoderIfc::Range range = set.GetRange();
    set.GetStreamDetails();
    RcvPicturePtr picture;
    set.Seek(range.m_begin, &picture);
    for (int i = 0; i < 8 && set.Next(&picture) == RcvOk; ++i)
        set.GetDisplayName(picture ? picture->m_member : 0);
    for (int i = 0; i < 4 && set.Previous(&picture) == RcvOk; ++i)
    {
    }
    set.Seek(range.m_begin / 2 + range.m_end / 2, &picture);
    set.Next(&picture);
    set.Seek(range.m_end, &picture);
    set.Next(&picture);
    set.Previous(&picture);
    set.Seek(INT64_MIN, &picture);
    set.Seek(INT64_MAX, &picture);
    std::vector<RcvAudioBlock> audio;
    set.TakeAudio(&audio);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = ScratchPath("set.dat");
    RemoveScratch({"set.dat"});
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] == 'F')
    {
        if (WriteInput("set.dat", rest.data(), rest.size()).empty())
            return 0;
    }
    else if (!WriteRows(path, rest))
        return 0;

    std::vector<RcvSetRow> rows;
    if (RcvReadRecordingSet(path, &rows) != RcvOk)
        return 0;
    const uint8_t shift = data[0];
    auto open = [shift](const std::string& name, int64_t begin, int64_t end,
                        std::unique_ptr<RcvDecoderIfc>* decoder) -> int32_t
    {
        if (name.empty())
            return RcvUnknownRecording;
        // The member's recording starts and ends a little off its row.
        const int64_t offset = (static_cast<int64_t>(name.size() % 7) - 3) * kPeriod * (shift % 5);
        *decoder = std::make_unique<CStandInMember>(begin + offset, end - offset);
        return RcvOk;
    };
    // An empty set is refused.
    const int64_t second = rows.empty() ? 0 : rows.front().m_begin + kPeriod;
    for (const int64_t from : {int64_t{0}, second})
    {
        std::unique_ptr<RcvDecoderIfc> set;
        if (CRcvSetDecoder::Open(rows, from, 0, open, &set) == RcvOk && set)
            Play(*set);
    }
    return 0;
}
