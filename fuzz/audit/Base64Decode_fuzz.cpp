// Fuzzes the base64 reader of signatures: the input is decoded as text into
// a buffer whose capacity its first byte picks, and, taken as bytes,
// encoded and decoded again, which must give it back unchanged.
#include "audit/CSigningHelper.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t capacity = static_cast<size_t>(data[0]) * 3;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Exactly the capacity, so that a write past it is caught.
    std::vector<uint8_t> buffer(capacity);
    const size_t decoded = Base64Decode(text, buffer.data(), capacity);
    if (decoded > capacity)
        std::abort();

    const std::string encoded = Base64Encode(data, size);
    std::vector<uint8_t> back(size);
    if (Base64Decode(encoded, back.data(), back.size()) != size || std::memcmp(back.data(), data, size) != 0)
        std::abort();
    return 0;
}
