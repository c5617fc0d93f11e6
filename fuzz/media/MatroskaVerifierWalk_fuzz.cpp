// Feeds arbitrary bytes to the signature verifier's EBML walk, as a file
// of unknown origin would reach it.
#include "media/CMatroskaVerifier.h"

#include <cstring>

namespace
{
class CMemorySource : public EbmlByteSource
{
public:
    CMemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t Read(uint8_t* buffer, size_t size) override
    {
        size_t n = size < m_size - m_pos ? size : m_size - m_pos;
        if (n)
            std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return n;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMatroskaVerifier verifier(false);
    verifier.Reset();
    CMemorySource source(data, size);
    ParseEbmlStream(source, verifier);
    return 0;
}
