// The Matroska loop reader over arbitrary bytes of a loop stream: marker
// search both ways, cluster loading and frame filling. The first byte
// chooses the stream type, the frame's first capacity and the size limit
// the caller passes. Nothing may crash, hang or read out of bounds.
#include "media/CMkvLoopReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// A loop stream in memory that notifies its attached reader before every
// read and seek, as the loop store's file view does.
class CFuzzLoopStream : public LoopByteStreamIfc
{
public:
    CFuzzLoopStream(const uint8_t* data, size_t size, uint8_t type) : m_data(data, data + size), m_type(type) {}
    int Read(void* buffer, uint32_t length, uint32_t* bytesRead) override
    {
        if (m_reader)
            m_reader->Invalidate();
        const int64_t left = static_cast<int64_t>(m_data.size()) - m_position;
        const uint32_t n = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, length));
        if (n)
            std::memcpy(buffer, m_data.data() + m_position, n);
        m_position += n;
        *bytesRead = n;
        m_eof = n < length;
        return 0;
    }
    int Seek(int64_t offset, int origin) override
    {
        if (m_reader)
            m_reader->Invalidate();
        const int64_t base = origin == 0 ? 0 : origin == 1 ? m_position : static_cast<int64_t>(m_data.size());
        if (base + offset < 0)
            return -1;
        m_position = base + offset;
        m_eof = m_position >= static_cast<int64_t>(m_data.size());
        return 0;
    }
    int GetPosition(int64_t* position) override
    {
        *position = m_position;
        return 0;
    }
    bool IsEof() override { return m_eof; }
    int GetRdStreamType(uint8_t* streamType) override
    {
        *streamType = m_type;
        return 0;
    }
    void SetAttachedReader(LoopFileAttachedReader* reader) override { m_reader = reader; }

private:
    std::vector<uint8_t> m_data;
    uint8_t m_type;
    int64_t m_position = 0;
    bool m_eof = false;
    LoopFileAttachedReader* m_reader = nullptr;
};

void ReadSome(CMkvLoopReader& reader, StreamFrame& frame, uint32_t limit, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const HRESULT r = reader.ReadFrame(frame, limit);
        if (frame.m_length > frame.m_capacity)
            __builtin_trap();
        if (r < 0 && r != E_OUTOFMEMORY)
            return;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    CFuzzLoopStream stream(data + 1, size - 1, control & 0x80 ? 3 : kLoopStreamMatroska);
    const uint32_t limit = control & 0x40 ? kMkvFrameLimit : 4096;
    StreamFrame frame;
    if (frame.Alloc(1 + (control & 0x0F) * 1000) != S_OK)
        return 0;
    {
        CMkvLoopReader reader;
        reader.Attach(nullptr, &stream);
        ReadSome(reader, frame, limit, 64);
        // Someone else moves the stream: the reader starts over from a marker
        // found backwards from the end, then forwards.
        stream.Seek(0, 2);
        if (reader.Resync(false, false) == S_OK)
            ReadSome(reader, frame, limit, 4);
        stream.Seek(static_cast<int64_t>(size / 2), 0);
        if (reader.Resync(true, true) == S_OK)
            ReadSome(reader, frame, limit, 4);
        reader.Attach(nullptr, nullptr);
    }
    frame.Free();
    return 0;
}
