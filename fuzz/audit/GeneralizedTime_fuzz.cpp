// Fuzzes the reader of certificate validity times: any text either is
// refused (-1) or gives a file time whose civil fields are the ones the
// text spells.
#include "audit/CSigningHelper.h"
#include "base/LCTime.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int64_t fileTime = GeneralizedTimeToFileTime(text.c_str());
    if (fileTime == -1)
        return 0;
    auto field = [&text](size_t at, size_t digits) { return std::stoi(text.substr(at, digits)); };
    const CivilTime civil = FileTimeToCivil(fileTime);
    if (civil.year != field(0, 4) || civil.month != field(4, 2) || civil.day != field(6, 2) ||
        civil.hour != field(8, 2) || civil.minute != field(10, 2) || civil.second != field(12, 2) ||
        civil.millisecond != 0)
        std::abort();
    return 0;
}
