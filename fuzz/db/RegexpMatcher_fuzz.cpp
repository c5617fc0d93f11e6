// Fuzzes the regexp matcher: patterns come from SQL text, so any byte
// string must compile or fail cleanly. Input: pattern, a zero byte, text.
#include "db/DBFunctions.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string pattern = input.substr(0, split);
    std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);
    std::string error;
    RegexpMatcher(nullptr, pattern.c_str(), text.c_str(), &error);
    return 0;
}
