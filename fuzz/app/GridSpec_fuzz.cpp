// The cell attributes and the address cells of the settings grids come
// from "config.dat" and from the operator: any text is parsed as a cell
// attribute, checked as an address and read as a list value.
#include "app/ui/SQLGridSpec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const GridCellAttr attr = ParseCellAttr(input);
    if (std::strchr("KENCLIHP", attr.kind) == nullptr || (attr.variant != 1 && attr.variant != 2))
        std::abort();
    IsValidGridAddress(input);
    GridValueNumber(input);
    return 0;
}
