// A recorder's live stream over arbitrary datagrams: the first byte picks
// the datagram size (1 to 256 bytes, 0 one datagram of up to 64 KiB), the
// rest is the stream. The reader probes it as MPEG-4 and reads its
// pictures until it falls silent. Nothing may crash or read out of bounds.
#include "media/CSelvoRecFilter.h"
#include "media/RecorderStream.h"

#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace
{
class CDatagrams : public RecorderPacketSource
{
public:
    std::deque<std::vector<uint8_t>> m_datagrams;
    int Receive(uint8_t* buffer, uint32_t size, int) override
    {
        if (m_datagrams.empty())
            return 0;
        const std::vector<uint8_t>& d = m_datagrams.front();
        const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(d.size()));
        if (n)
            std::memcpy(buffer, d.data(), n);
        m_datagrams.pop_front();
        return static_cast<int>(n);
    }
    int Wait(int) override { return m_datagrams.empty() ? 0 : 1; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    if (size < 1)
        return 0;
    const size_t step = data[0] ? data[0] : 65536;
    auto source = std::make_unique<CDatagrams>();
    for (size_t at = 1; at < size; at += step)
        source->m_datagrams.emplace_back(data + at, data + std::min(size, at + step));
    // One reader serves every input: its buffers take megabytes to set up.
    static CSelvoRecFilter& reader = *new CSelvoRecFilter();
    if (reader.LoadRecorderStream("selvo://239.1.2.3:5000", std::move(source)) != S_OK)
        return 0;
    StreamFrame frame;
    frame.Alloc(1 + (data[0] >> 4) * 1000);
    for (int i = 0; i < 10000 && reader.ReadNextFrame(frame, nullptr) != S_FALSE; ++i)
    {
        if (frame.m_length > frame.m_capacity)
            __builtin_trap();
    }
    frame.Free();
    return 0;
}
