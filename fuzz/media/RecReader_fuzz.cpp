// The recording reader over arbitrary bytes: kind selection, the ".rec"
// header and records (first byte chooses a password and the scramble and
// encryption flags a header may claim), the Matroska and simple EBML
// opens, reading (the second bit chooses shared reads, holding the latest
// lent pictures as the exporter does) and seeking. Nothing may crash or
// read out of bounds.
#include "media/CSelvoRecFilter.h"

#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace
{
// A file held in memory, read through the ordinary file operations.
class CMemoryFile : public CSimpleFile
{
public:
    CMemoryFile(const uint8_t* data, size_t size) : m_bytes(data, data + size) {}
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, Size() - m_position));
        if (n > 0)
            std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(n));
        m_position += n;
        return n;
    }
    int64_t Seek(int64_t offset, int from) override
    {
        const int64_t base = from == begin ? 0 : from == current ? m_position : Size();
        if (base + offset < 0)
            return -1;
        m_position = base + offset;
        return m_position;
    }
    int64_t GetPosition() const override { return m_position; }
    int64_t GetLength() const override { return Size(); }

private:
    int64_t Size() const { return static_cast<int64_t>(m_bytes.size()); }
    std::vector<uint8_t> m_bytes;
    int64_t m_position = 0;
};
// Reads every byte of a picture, so that bytes lent out of bounds or
// already freed show.
uint8_t Touch(const StreamFrame& picture)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < picture.m_length; ++i)
        sum = static_cast<uint8_t>(sum + picture.m_data[i]);
    return sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    // One reader serves every input, as an exporter's serves one file after
    // another: its stream buffers take megabytes to set up, and every load
    // starts with a close. An empty password counts as none.
    static CSelvoRecFilter& reader = *new CSelvoRecFilter();
    reader.SetPassword(control & 1 ? "secret" : "");
    if (reader.LoadFromFile(std::make_unique<CMemoryFile>(data + 1, size - 1), "fuzz") < 0)
        return 0;
    StreamFrame frame;
    frame.Alloc(1 + (control >> 4) * 1000);
    const bool shared = control & 2;
    StreamFrame picture;
    RecLentBytes lent;
    std::deque<std::pair<StreamFrame, RecLentBytes>> held;
    volatile uint8_t sink = 0;
    auto read = [&]
    {
        if (!shared)
        {
            const HRESULT r = reader.ReadNextFrame(frame, nullptr);
            if (frame.m_length > frame.m_capacity)
                __builtin_trap();
            return r;
        }
        const HRESULT r = reader.ReadNextFrameShared(frame, picture, lent, nullptr);
        if (r != S_OK)
            return r;
        if (!lent && (picture.m_data != frame.m_data || picture.m_length > frame.m_capacity))
            __builtin_trap();
        sink = Touch(picture);
        held.emplace_back(picture, std::move(lent));
        if (held.size() > 8)
            held.pop_front();
        for (const auto& h : held)
            if (h.second)
                sink = Touch(h.first);
        return r;
    };
    for (int i = 0; i < 64 && read() != S_FALSE; ++i)
    {
    }
    int64_t start = 0, end = 0, found = 0;
    reader.GetRecordingInfo(&start, &end, nullptr, nullptr, nullptr, nullptr, nullptr);
    reader.SeekToTime(start / 2 + end / 2, &found); // the times may be anything
    read();
    reader.SeekToTime(end < INT64_MAX ? end + 1 : end, &found);
    read();
    held.clear();
    frame.Free();
    return 0;
}
