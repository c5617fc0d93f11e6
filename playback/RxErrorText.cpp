// The receiver library's result texts, in the order the program searches
// them. Code 17 appears with the text "Unknown error" like every code the
// table lacks.
#include "playback/RxErrorText.h"

namespace
{
struct ErrorText
{
    int32_t code;
    const char* text;
};

constexpr ErrorText kErrorTexts[kReceiverErrorCount] = {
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
} // namespace

const char* GetReceiverErrorText(int32_t code)
{
    for (const ErrorText& entry : kErrorTexts)
        if (entry.code == code)
            return entry.text;
    return "Unknown error";
}

int32_t ReceiverErrorCodeAt(int index)
{
    return index >= 0 && index < kReceiverErrorCount ? kErrorTexts[index].code : -1;
}
