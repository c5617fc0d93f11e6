// Names of the media result codes for log lines.
#include "media/MediaResult.h"

#include <cstdio>

// Returns a literal for the listed codes and formats other values as hexadecimal.
const char* MediaResultText(HRESULT result)
{
    switch (result)
    {
    case S_OK:
        return "S_OK";
    case S_FALSE:
        return "S_FALSE";
    case E_NOTIMPL:
        return "E_NOTIMPL";
    case E_POINTER:
        return "E_POINTER";
    case E_FAIL:
        return "E_FAIL";
    case E_ACCESSDENIED:
        return "E_ACCESSDENIED";
    case E_OUTOFMEMORY:
        return "E_OUTOFMEMORY";
    case E_INVALIDARG:
        return "E_INVALIDARG";
    case E_UNEXPECTED:
        return "E_UNEXPECTED";
    default:
        break;
    }
    // Static, so the pointer outlives the call, and per thread, so threads do not share it; the
    // next unlisted code on the same thread overwrites the text.
    static thread_local char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}
