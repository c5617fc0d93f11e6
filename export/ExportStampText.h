// The stamp text that the export writes piece by piece into re-exported
// MPEG-4 streams: when and on which kind of machine the signature was
// made, and that it was made outside the recording system and cannot
// serve as proof.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The two 16-byte runs of machine information the stamp shows in hex:
// page size, lowest and highest application address, active-processor
// mask (32 bits each); then processor count, processor type, allocation
// granularity (32 bits each), processor level and revision (16 bits each);
// little-endian as they lie in memory.
struct StampMachineInfo
{
    uint8_t m_memory[16] = {};
    uint8_t m_processor[16] = {};
};

StampMachineInfo CurrentMachineInfo();

// Six lines separated by line feeds (none after the last).
std::string BuildStampText(const std::tm& localTime, const StampMachineInfo& machine);
// The text for now and this machine.
std::string BuildStampText();
