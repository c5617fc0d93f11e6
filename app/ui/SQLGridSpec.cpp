/*
 * Reads the short texts that describe or fill a grid cell, its attributes, an address or a number,
 * without keeping any state.
 */
#include "app/ui/SQLGridSpec.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

GridCellAttr ParseCellAttr(std::string_view attr)
{
    GridCellAttr out;
    static constexpr std::string_view kinds = "KENCLIHP";
    bool kind = false, access = false, variant = false;
    for (char c : attr)
    {
        // The first letter of each group counts, in any order, and other characters are skipped:
        // P2W gives a writable password of variant 2. A missing group keeps its default.
        if (!kind && kinds.find(c) != std::string_view::npos)
        {
            out.kind = c;
            kind = true;
        }
        else if (!access && (c == 'R' || c == 'W'))
        {
            out.writable = c == 'W';
            access = true;
        }
        else if (!variant && (c == '1' || c == '2'))
        {
            out.variant = c - '0';
            variant = true;
        }
    }
    return out;
}

bool IsValidGridAddress(const std::string& text)
{
    // inet_aton takes what inet_addr takes, and tells the broadcast
    // address apart from a failure.
    if (text.find('\0') != std::string::npos)
        return false;
    in_addr address{};
    // Shortened forms pass as well: 10.1 is read as 10.0.0.1.
    return inet_aton(text.c_str(), &address) != 0;
}

long GridValueNumber(const std::string& text)
{
    // Text without leading digits gives 0, and 12abc gives 12.
    return std::strtol(text.c_str(), nullptr, 10);
}
