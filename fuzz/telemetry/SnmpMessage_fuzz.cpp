// Fuzzes the SNMP message decoder: a message it accepts and that can be
// written again decodes from that encoding to the same encoding.
#include "telemetry/SnmpMessage.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    snmp::Message message;
    std::string error;
    if (!snmp::DecodeMessage(data, size, &message, &error))
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    std::vector<uint8_t> first(size * 2 + 64);
    size_t n = snmp::EncodeMessage(message, first.data(), first.size());
    if (n == 0)
        return 0;
    first.resize(n);
    snmp::Message back;
    if (!snmp::DecodeMessage(first.data(), first.size(), &back, &error))
        std::abort();
    std::vector<uint8_t> second(n);
    if (snmp::EncodeMessage(back, second.data(), second.size()) != n || second != first)
        std::abort();
    return 0;
}
