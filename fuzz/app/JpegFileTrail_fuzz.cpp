// Audit trails read from snapshot files: the input is written as a file
// (its first byte picks ".jpg", ".jpeg" or ".mkv") and read as the audit
// viewer loads it, as the integrity check verifies it (with the file's own
// certificate and a trusted location that does not exist) and as the tag
// page lists its tags. Nothing may crash, leak or read out of bounds.
#include "app/RecordingPages.h"
#include "audit/CAuditTrailReader.h"
#include "audit/XAuditTrail.h"

#include "fuzz/FuzzSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace
{
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kExtensions[] = {".jpg", ".jpeg", ".mkv", ".jpg"};
    const std::string path = WriteInput(std::string("input") + kExtensions[data[0] & 3], data + 1, size - 1);
    if (path.empty())
        return 0;

    {
        XAuditTrail trail;
        std::vector<uint8_t> buffer;
        size_t trailOffset = 0;
        if (trail.LoadTrailFromJpeg(path, true, buffer, trailOffset) == XAuditTrail::LoadOk)
        {
            if (trailOffset > buffer.size())
                __builtin_trap();
            trail.ComputeChecksum();
            trail.ToUtf8Document();
        }
    }
    {
        XAuditTrail trail;
        SAuditVerification verification;
        trail.VerifyFile(path, ScratchPath("no-trusted.pem"), verification);
        verification.GetVerdict();
    }
    {
        // A reader of its own for each input: a reader answers a path it
        // has read from its cache.
        CAuditTrailReader reader(&ReadMatroskaAuditTrail);
        std::vector<SRecordingTag> tags;
        ReadAuditTags(reader, path, tags);
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return 0;
}
