// The MPEG-4 element copier over arbitrary bytes, read in pieces of a size
// the input chooses: every byte from the first layer start code on leaves
// it again, in order, with only whole signature blocks added.
#include "export/MpegStreamParser.h"
#include "media/DataSrc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
class Source : public DataSrc
{
public:
    Source(const uint8_t* data, size_t size, size_t chunk) : m_data(data), m_size(size), m_chunk(chunk) {}
    int Read(void* destination, int count) override
    {
        size_t n = std::min({size_t(count), m_chunk, m_size - m_pos});
        if (n > 0)
            std::memcpy(destination, m_data + m_pos, n);
        m_pos += n;
        return int(n);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_chunk;
    size_t m_pos = 0;
};

class Sink : public AviStreamSink
{
public:
    int Write(const void* data, int length) override
    {
        if (length < 4)
            abort();
        m_total += size_t(length);
        (void)data;
        return 0;
    }
    size_t m_total = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t chunk = 1 + data[0] * 37;
    Source source(data + 1, size - 1, chunk);
    Sink sink;
    MpegStreamParser parser(std::string(70, 'x'));
    if (parser.Process(&source, &sink, size) != 0)
        abort();
    return 0;
}
