// Protected grid cells are read from "config.dat", which any user can
// edit: a stored variant-1 value is deciphered, a stored variant-2 value is
// parsed and compared (its iteration count forced to 1 so that a run stays
// quick), and a text enciphered from the input reads back the same.
#include "db/ProtectedCells.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string text;
    RevealCellText(input, &text);
    if (input.rfind("pbkdf2-sha256$", 0) != 0)
        CellPasswordMatches(input, "password");
    CellPasswordMatches("pbkdf2-sha256$1$" + input, "password");
    const std::string plain = input.substr(0, input.find('\0'));
    if (!plain.empty() && plain.back() != '\0')
    {
        std::string back;
        if (!RevealCellText(ProtectCellText(plain), &back) || back != plain)
            std::abort();
    }
    return 0;
}
