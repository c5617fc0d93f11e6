// Stamp text: time, fixed lines and machine information.
#include "export/ExportStampText.h"

#include "export/ExportStampConstants.h"

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace
{
// Shifts the lowest byte out first, so the bytes are little-endian whatever the host's order:
// 0x00010000 is stored as 00 00 01 00.
void PutWord(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string HexLine(const uint8_t bytes[16])
{
    std::string line = ExportStamp::kHexLineHead;
    // Room for two hex digits and the terminating zero that snprintf writes.
    char pair[3];
    for (int i = 0; i < 16; ++i)
    {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        line += pair;
    }
    return line + ExportStamp::kHexLineTail;
}
} // namespace

StampMachineInfo CurrentMachineInfo()
{
    // The fields of a 32-bit process's system information: the address
    // range and granularity such a process sees, processor type 586
    // (Pentium class); level and revision are left 0.
    StampMachineInfo info;
    long page = sysconf(_SC_PAGESIZE);
    unsigned processors = std::thread::hardware_concurrency();
    // The standard library answers 0 when it cannot tell the count; the mask and the count field
    // need at least one processor.
    if (processors == 0)
        processors = 1;
    // Sets one bit per processor: 4 processors give 15. Shifting a 32-bit value by 32 is
    // undefined, so counts from 32 upwards take the full mask directly.
    uint32_t mask = processors >= 32 ? 0xFFFFFFFFu : (1u << processors) - 1;
    PutWord(info.m_memory, page > 0 ? uint32_t(page) : 4096u);
    PutWord(info.m_memory + 4, 0x00010000u);
    PutWord(info.m_memory + 8, 0x7FFEFFFFu);
    PutWord(info.m_memory + 12, mask);
    PutWord(info.m_processor, processors);
    PutWord(info.m_processor + 4, 586u);
    PutWord(info.m_processor + 8, 0x00010000u);
    return info;
}

std::string BuildStampText(const std::tm& t, const StampMachineInfo& machine)
{
    char when[32];
    // The remainders keep each field at two digits. Month comes before day, tm_mon counts from 0
    // and tm_year from 1900, so 5 March 2024 prints as 03/05/24.
    std::snprintf(when, sizeof(when), "%02d:%02d:%02d %02d/%02d/%02d", t.tm_hour % 100, t.tm_min % 100,
                  t.tm_sec % 100, (t.tm_mon + 1) % 100, t.tm_mday % 100, (t.tm_year + 1900) % 100);
    std::string text = std::string(ExportStamp::kStampPrefix) + when + "\n";
    text += std::string(ExportStamp::kLineOutside) + "\n";
    text += std::string(ExportStamp::kLineNoProof) + "\n";
    text += std::string(ExportStamp::kLinePadding) + "\n";
    text += HexLine(machine.m_memory) + "\n";
    text += HexLine(machine.m_processor);
    return text;
}

std::string BuildStampText()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return BuildStampText(local, CurrentMachineInfo());
}
