// Live sources: the connection record and camera sequences.
#include "playback/LiveSources.h"

#include "base/CSecret.h"
#include "db/CDBLink.h"
#include "db/CDBRecord.h"
#include "db/DBDefs.h"

#include <cstring>

namespace
{
// Writing byte by byte gives the same record whatever the host's byte order or alignment: 256 at
// offset 12 becomes 00 01 00 00. The offset is not checked, so callers must keep at + 3 inside the
// record.
void PutWord(ConnectDescriptor& d, size_t at, uint32_t value)
{
    // Little-endian 32-bit words, as the receiver reads them.
    for (int i = 0; i < 4; ++i)
        d.bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies a text into a zero-terminated field of `room` bytes, cut to fit.
void PutText(ConnectDescriptor& d, size_t at, size_t room, const std::string& text)
{
    // The last byte of the field is left untouched and no terminator is written, so the record
    // must already be zeroed. `room` must be at least 1, or the subtraction wraps.
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(d.bytes + at, text.data(), n);
}

// The test sees the full 64-bit value before it is narrowed; otherwise 4294967297 would pass as 1.
uint32_t InRange(int64_t value, bool (*allowed)(int64_t))
{
    return allowed(value) ? static_cast<uint32_t>(value) : 0;
}
} // namespace

LiveSourceRow::~LiveSourceRow()
{
    WipeString(password);
}

std::optional<LiveSourceRow> ReadLiveSource(CDBLink& link, uint32_t sourceId)
{
    CDBRecord record(&link);
    if (record.Query("SELECT * FROM T_SOURCE WHERE SOURCE_ID=%u;", sourceId) != kDBOk || record.IsEmpty())
        return std::nullopt;
    LiveSourceRow row;
    row.id = sourceId;
    row.name = record.GetField("SOURCE_NAME").AsString();
    row.address = record.GetField("STREAM_ADDRESS").AsString();
    row.port = record.GetField("STREAM_PORT").AsInt64();
    row.bitRate = record.GetField("STREAM_BITRATE").AsInt64();
    row.streamType = record.GetField("STREAM_TYPE").AsInt64();
    row.session = record.GetField("STREAM_SESSION").AsInt64();
    row.encoding = record.GetField("STREAM_ENCODING").AsInt64();
    row.login = record.GetField("STREAM_LOGIN").AsString();
    row.password = record.GetField("STREAM_PASSWD").AsString();
    return row;
}

ConnectDescriptor BuildConnectDescriptor(const LiveSourceRow& row)
{
    // Value-initialisation zeroes the record: PutText takes its terminators from it, and words not
    // written below stay 0.
    ConnectDescriptor d{};
    PutWord(d, 0, 1);
    PutWord(d, 4, 2);
    PutWord(d, 8, 1);
    PutText(d, 16, 256, row.address);
    PutWord(d, 272, static_cast<uint32_t>(row.port));
    PutWord(d, 540, static_cast<uint32_t>(row.bitRate));
    PutWord(d, 548, 8);
    PutWord(d, 560, InRange(row.streamType, [](int64_t v) { return v >= 0 && v <= 6; }));
    PutWord(d, 564, InRange(row.session, [](int64_t v) { return v >= 0 && v <= 4; }));
    PutWord(d, 568, 0);
    // The accepted values have a gap: 7 to 9 become 0 just as 13 does.
    PutWord(d, 572, InRange(row.encoding, [](int64_t v) { return (v >= 0 && v <= 6) || (v >= 10 && v <= 12); }));
    // At most 63 bytes fit beside the terminator. A longer login or password would be cut by
    // PutText, so the pair is left out and the word at 12 stays 0.
    const bool credentials = !row.login.empty() && !row.password.empty() && row.login.size() < 64 &&
                             row.password.size() < 64;
    if (credentials)
    {
        PutWord(d, 12, 256);
        PutText(d, 604, 64, row.login);
        PutText(d, 668, 64, row.password);
    }
    return d;
}

std::string LiveSourceCaption(const LiveSourceRow& row)
{
    return row.name + " " + row.address;
}

bool CameraSequence::Load(CDBLink& link, uint32_t sequenceId)
{
    // Clearing before the query means a failed load leaves no steps of the previous sequence
    // behind.
    Clear();
    CDBRecord record(&link);
    if (record.Query("SELECT * FROM T_SEQ_STEP WHERE SEQUENCE_ID=%u;", sequenceId) != kDBOk)
        return false;
    // A sequence without rows is still a successful load, with Empty() true.
    for (; !record.IsEmpty(); record.Next())
    {
        SequenceStep step;
        step.dwellSeconds = static_cast<uint32_t>(record.GetField("DWELL_TIME_SEC").AsInt64());
        step.sourceId = static_cast<uint32_t>(record.GetField("SOURCE_ID").AsInt64());
        step.presetId = static_cast<uint32_t>(record.GetField("PRESET_ID").AsInt64());
        m_steps.push_back(step);
    }
    return true;
}

// Index and seconds go back together with the steps: Tick and CurrentSource use m_index unchecked
// whenever steps exist, so an old index could lie past a shorter list.
void CameraSequence::Clear()
{
    m_steps.clear();
    m_index = 0;
    m_seconds = 0;
}

// With dwell times 5 and 10, the fifth call returns the second step's source and the tenth call
// after that the first's again. The starting step is not reported here; CurrentSource gives it. A
// single step returns its own source after each dwell.
std::optional<uint32_t> CameraSequence::Tick()
{
    if (m_steps.empty())
        return std::nullopt;
    ++m_seconds;
    // The count is raised before this test, so a dwell time of 0 acts like 1 and switches on every
    // call.
    if (m_seconds < m_steps[m_index].dwellSeconds)
        return std::nullopt;
    m_index = (m_index + 1) % m_steps.size();
    m_seconds = 0;
    return m_steps[m_index].sourceId;
}
