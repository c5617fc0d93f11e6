// The texts of the receiver interface's result codes, as the program shows
// them for a failed call. Both sides of the interface read this one table:
// the engine for its log lines, the program for its messages.
#pragma once

#include <cstdint>

struct PemoResultText
{
    int32_t code;
    const char* text;
};

// In the order the program searches its table. Code 17 appears with the
// text "Unknown error" like every code the table lacks.
inline constexpr PemoResultText kPemoResultTexts[] = {
    {0, "Success"},
    {1, "Operation failed"},
    {9, "Low-level error"},
    {2, "Object is not registered"},
    {3, "Operation timeout"},
    {4, "Sending data failed"},
    {5, "Transaction was canceled"},
    {6, "Incorrect response"},
    {7, "Not implemented"},
    {8, "Cannot execute now"},
    {10, "Lock conflict"},
    {11, "Incorrect parameter"},
    {12, "Device is unknown"},
    {15, "Unsupported operation"},
    {16, "External device error"},
    {28, "Unclassified error"},
    {17, "Unknown error"},
    {18, "Capacity exceeded"},
    {19, "Device locked by the system"},
    {20, "Access is denied"},
    {21, "Bandwidth allocation error"},
    {22, "Command execution failed"},
    {23, "Connector is unknown"},
    {24, "No image media"},
    {25, "Not enough disc space"},
    {27, "Server is not ready"},
    {31, "Wrong connector type"},
    {32, "Wrong device type"},
    {13, "Preset locked in sequence"},
    {14, "Unknown preset shot"},
    {26, "Sequence is in use"},
    {29, "Unknown audio message"},
    {30, "Unknown recording"},
    {33, "Unknown transaction number"},
    {35, "Unknown sequence name"},
    {36, "Wrong connection type"},
};

// The text of `code`; "Unknown error" for a code outside the table. Never
// null; static storage.
inline const char* PemoResultTextOf(int32_t code)
{
    for (const PemoResultText& entry : kPemoResultTexts)
        if (entry.code == code)
            return entry.text;
    return "Unknown error";
}
