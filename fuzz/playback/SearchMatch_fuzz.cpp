// The search's own reading of outside text: wildcard patterns against file
// and camera names, and the match of an audit trail's file record against
// criteria. Input: one flags byte, then pattern, text and trail separated
// by zero bytes.
#include "audit/XAuditTrail.h"
#include "playback/CSearchMKV.h"
#include "playback/WildcardFind.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string parts[3];
    size_t at = 0;
    for (int i = 0; i < 3; ++i)
    {
        size_t zero = i < 2 ? rest.find('\0', at) : std::string::npos;
        parts[i] = rest.substr(at, zero == std::string::npos ? std::string::npos : zero - at);
        if (zero == std::string::npos)
            break;
        at = zero + 1;
    }
    WildcardFindUtf8(parts[1], parts[0], flags & 1, flags & 2, flags & 4);

    CSearchMKV::TaskMKV task;
    task.cameraName = parts[0];
    task.cameraId = flags >> 4;
    XAuditTrail document;
    SearchResultRecord record;
    std::string reason;
    MatchAuditTrail(document, parts[2], task, 0, CSearchMKV::kOpenEnd, record, reason);
    return 0;
}
