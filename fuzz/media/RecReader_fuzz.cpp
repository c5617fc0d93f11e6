// The recording reader over arbitrary bytes: kind selection, the ".rec"
// header and records (first byte chooses a password and the scramble and
// encryption flags a header may claim), the Matroska and simple EBML
// opens, reading and seeking. Nothing may crash or read out of bounds.
#include "media/CSelvoRecFilter.h"

#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstring>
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
    for (int i = 0; i < 64 && reader.ReadNextFrame(frame, nullptr) != S_FALSE; ++i)
    {
        if (frame.m_length > frame.m_capacity)
            __builtin_trap();
    }
    int64_t start = 0, end = 0, found = 0;
    reader.GetRecordingInfo(&start, &end, nullptr, nullptr, nullptr, nullptr, nullptr);
    reader.SeekToTime(start / 2 + end / 2, &found); // the times may be anything
    reader.ReadNextFrame(frame, nullptr);
    reader.SeekToTime(end < INT64_MAX ? end + 1 : end, &found);
    reader.ReadNextFrame(frame, nullptr);
    frame.Free();
    return 0;
}
