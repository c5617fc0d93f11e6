// Fixtures of the recording reader tests.
#include "tests/media/RecTestUtil.h"

#include "tests/media/MediaTestUtil.h"

#include <algorithm>

bool EncodeStream(const std::string& dir, const std::string& encoder, const std::string& format, int frames,
                  int group, EncodedStream& out, const std::string& extra)
{
    const std::string path = dir + "/stream." + format;
    if (!RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v " + std::to_string(frames) + " -c:v " +
                   encoder + " -g " + std::to_string(group) + " -bf 0 " + extra + " -f " + format + " '" + path +
                   "'"))
        return false;
    out.m_bytes = ReadFileBytes(path);
    auto packets = Probe(path, "packet");
    if (packets.empty())
        return false;
    out.m_pictures.clear();
    for (size_t i = 0; i < packets.size(); ++i)
    {
        const size_t from = i == 0 ? 0 : std::stoul(packets[i].at("pos"));
        const size_t to = i + 1 < packets.size() ? std::stoul(packets[i + 1].at("pos")) : out.m_bytes.size();
        ExpectedPicture p;
        p.m_bytes.assign(out.m_bytes.begin() + from, out.m_bytes.begin() + to);
        p.m_time = kTestStart + static_cast<int64_t>(i) * kTestPeriod;
        p.m_key = packets[i].at("flags").find('K') != std::string::npos;
        out.m_pictures.push_back(std::move(p));
    }
    return true;
}

namespace
{
RecRecordHeader RecordHeader(const RecImageSpec& spec, int64_t time, uint32_t index)
{
    RecRecordHeader h;
    h.m_value = spec.m_value;
    h.m_compression = static_cast<uint8_t>(spec.m_compression);
    h.m_container = spec.m_container;
    h.m_framesPerSecond = spec.m_framesPerSecond;
    h.m_bitRate = spec.m_bitRate;
    h.m_time = time;
    h.m_key = 0x9E3779B9u * (index + 1);
    return h;
}
} // namespace

bool WriteRecImage(const std::string& path, const RecImageSpec& spec, const EncodedStream& stream)
{
    CRecImageWriter writer;
    RecImageSpec s = spec;
    s.m_options.m_startTime = kTestStart;
    if (writer.Open(path, s.m_options) != S_OK)
        return false;
    const size_t payload = static_cast<size_t>(s.m_options.m_payloadKiB) * 1024;
    std::vector<size_t> starts;
    size_t at = 0;
    for (const auto& p : stream.m_pictures)
    {
        starts.push_back(at);
        at += p.m_bytes.size();
    }
    for (size_t offset = 0; offset < stream.m_bytes.size(); offset += payload)
    {
        const size_t probe = offset >= 4 ? offset - 4 : 0;
        const size_t picture = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), probe) - starts.begin()) - 1;
        const size_t length = std::min(payload, stream.m_bytes.size() - offset);
        if (writer.WriteRecord(RecordHeader(s, stream.m_pictures[picture].m_time, static_cast<uint32_t>(offset / payload)),
                               stream.m_bytes.data() + offset, length) != S_OK)
            return false;
    }
    return writer.Close() == S_OK;
}

bool WriteRecPayload(const std::string& path, const RecImageSpec& spec, const std::vector<uint8_t>& payloadBytes,
                     int64_t recordTime)
{
    CRecImageWriter writer;
    RecImageSpec s = spec;
    s.m_options.m_startTime = kTestStart;
    if (writer.Open(path, s.m_options) != S_OK)
        return false;
    const size_t payload = static_cast<size_t>(s.m_options.m_payloadKiB) * 1024;
    for (size_t offset = 0; offset < payloadBytes.size(); offset += payload)
    {
        const size_t length = std::min(payload, payloadBytes.size() - offset);
        if (writer.WriteRecord(RecordHeader(s, recordTime, static_cast<uint32_t>(offset / payload)),
                               payloadBytes.data() + offset, length) != S_OK)
            return false;
    }
    return writer.Close() == S_OK;
}
