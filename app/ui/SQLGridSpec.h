// What a T_GRID_SPEC row says about its cell, and the checks a grid makes
// on a cell's text before it is written. Plain code: no widgets.
#pragma once

#include <string>
#include <string_view>

// The value kind, access and protected variant of a CELL_ATTR text.
struct GridCellAttr
{
    char kind = 'E';       // one of "KENCLIHP"
    bool writable = false; // W; R or no letter: read-only
    int variant = 1;       // P cells: 1 enciphered, 2 hashed
};

// The kind is the first of "KENCLIHP" in the text (E without one), the
// access the first of R or W (R without one), the variant the first 1 or 2
// (1 without one).
GridCellAttr ParseCellAttr(std::string_view attr);

// True when an I cell may store `text`: an IPv4 address in the forms the
// system's address parser takes, "255.255.255.255" included.
bool IsValidGridAddress(const std::string& text);

// The integer of a stored value as the grid compares list values: leading
// digits after optional spaces and sign, 0 without any.
long GridValueNumber(const std::string& text);
