// Preset index allocation and preset index files.
#include "telemetry/CPresetManager.h"

#include "base/StringUtils.h"
#include "telemetry/CLoggingDevice.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>

bool CPresetManager::RegisterPresetIndex(uint32_t device, int32_t number)
{
    // When numbers are not managed, every number is accepted, even one out of range, because this
    // test comes before the range check.
    if (!m_managed)
        return true;
    if (number < m_minIndex || number > m_maxIndex)
    {
        TraceDiscard(1, "RegisterPresetIndex: Incorrect index (dev: %u, ndx: %u)!", device,
                     static_cast<unsigned>(number));
        return false;
    }
    // The lookup creates an empty set for a device seen for the first time. The range check comes
    // before it, so a refused number leaves no empty entry behind.
    std::set<int32_t>& used = m_registered[device];
    if (used.count(number))
    {
        TraceDiscard(1, "RegisterPreset: Preset index already registered (dev: %u, ndx: %u)!", device,
                     static_cast<unsigned>(number));
        return false;
    }
    used.insert(number);
    return true;
}

int32_t CPresetManager::FindFreePresetIndex(uint32_t device) const
{
    int32_t number = m_minIndex;
    // The first loop skips reserved numbers, which is enough for a device with nothing registered.
    // Otherwise the search goes on past the numbers in use: from 1, with 1 and 2 reserved and 3
    // and 4 in use, the result is 5. Freed numbers are not consulted here; AllocatePresetIndex
    // does that first.
    while (IsPresetIndexReserved(number) && number <= m_maxIndex)
        ++number;
    auto it = m_registered.find(device);
    if (it == m_registered.end() || it->second.empty())
        return number;
    for (; number <= m_maxIndex; ++number)
        if (!IsPresetIndexReserved(number) && !it->second.count(number))
            return number;
    return m_maxIndex + 1;
}

bool CPresetManager::AllocatePresetIndex(S_CAMERA_POSITION& record)
{
    if (record.hardwareIndex)
    {
        // Such a record brings its own number, so the result is ignored: a number already
        // registered is no failure here.
        RegisterPresetIndex(record.deviceAddress, record.presetIndex());
        return true;
    }
    int32_t number = -1;
    auto freed = m_freed.find(record.deviceAddress);
    if (freed != m_freed.end() && !freed->second.empty())
    {
        // The lowest freed number is reused first, and it leaves the freed set at once so that it
        // cannot be handed out from there twice.
        number = *freed->second.begin();
        freed->second.erase(freed->second.begin());
    }
    if (number == -1)
        number = FindFreePresetIndex(record.deviceAddress);
    // This is also how a full range is noticed: FindFreePresetIndex then returns maxIndex + 1,
    // which registration refuses when managed, and the record receives -1.
    if (!RegisterPresetIndex(record.deviceAddress, number))
        number = -1;
    record.presetIndex() = number;
    return number != -1;
}

bool CPresetManager::IsPresetRegistered(const S_CAMERA_POSITION& record) const
{
    if (record.hardwareIndex)
        return true;
    auto it = m_registered.find(record.deviceAddress);
    return it != m_registered.end() && it->second.count(record.presetIndex()) != 0;
}

void CPresetManager::DeletePresetIndex(const S_CAMERA_POSITION& record)
{
    int32_t number = record.presetIndex();
    // -1 is what AllocatePresetIndex writes when it finds no number, so there is nothing to free
    // and nothing worth logging.
    if (number == -1)
        return;
    if (number < m_minIndex || number > m_maxIndex)
    {
        TraceDiscard(1, "DeletePresetIndex: Incorrect index (dev: %u, ndx: %u)!", record.deviceAddress,
                     static_cast<unsigned>(number));
        return;
    }
    auto it = m_registered.find(record.deviceAddress);
    if (it != m_registered.end())
        it->second.erase(number);
    // The next allocation for this device looks here first, before it searches for an unused
    // number.
    m_freed[record.deviceAddress].insert(number);
}

bool CPresetManager::SavePresetIndex(const std::string& path)
{
    if (!m_indexFileEnabled)
        return true;
    try
    {
        // The pointer closes the file if an exception leaves the block early.
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), &std::fclose);
        if (!file)
        {
            TraceDiscard(1, "SavePresetIndex> [\"%s\"] %s", path.c_str(), "Cannot open file to write.");
            return false;
        }
        bool ok = true;
        auto write = [&](char letter, const std::map<uint32_t, std::set<int32_t>>& sets)
        {
            for (const auto& [device, numbers] : sets)
                for (int32_t number : numbers)
                    if (std::fprintf(file.get(), "%c%04X%04X\n", letter, device,
                                     static_cast<unsigned>(number)) < 0)
                        ok = false;
        };
        write('T', m_registered);
        write('F', m_freed);
        // Buffered output may fail only when it is flushed at closing, so the result of fclose
        // counts towards success. Releasing the pointer first prevents a second close.
        if (std::fclose(file.release()) != 0)
            ok = false;
        if (!ok)
            TraceDiscard(1, "SavePresetIndex> UEX [\"%s\"] %s", path.c_str(), "write failed");
        return ok;
    }
    catch (...)
    {
        TraceDiscard(1, "SavePresetIndex> UEX [\"%s\"] %s", path.c_str(), "exception");
        return false;
    }
}

bool CPresetManager::LoadPresetIndex(const std::string& path)
{
    if (!m_indexFileEnabled)
        return true;
    try
    {
        std::ifstream in(path);
        if (!in)
        {
            TraceDiscard(1, "LoadPresetIndex> [\"%s\"] %s", path.c_str(), "Cannot open file to read");
            return false;
        }
        std::string line;
        while (std::getline(in, line))
        {
            // A file with CRLF line ends would otherwise give lines of 10 characters, and the
            // length test below would skip them all.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // One letter and eight digits make up an entry; lines of another length, such as blank
            // ones, are skipped without failing the load.
            if (line.size() != 9)
                continue;
            uint32_t value = 0;
            for (size_t i = 1; i < 9; ++i)
            {
                unsigned char c = static_cast<unsigned char>(line[i]);
                if (!std::isxdigit(c))
                    continue;
                uint32_t digit =
                    std::isdigit(c) ? c - '0' : static_cast<uint32_t>(std::toupper(c) - 'A' + 10);
                value = (value << 4) | digit;
            }
            // The eight digits form one 32-bit value with the device in the upper half:
            // "T0003000A" gives 0x0003000A, that is device 3 and number 10.
            uint32_t device = value >> 16;
            int32_t number = static_cast<int32_t>(value & 0xFFFF);
            // Entries are added to what the sets already hold, since loading does not clear them
            // first. A line with another letter is ignored.
            if (line[0] == 'F')
                m_freed[device].insert(number);
            else if (line[0] == 'T')
                m_registered[device].insert(number);
        }
        // Reaching the end of the file also ends the loop, so only bad(), a real read error,
        // counts as failure.
        if (in.bad())
        {
            TraceDiscard(1, "LoadPresetIndex> UEX [\"%s\"]", path.c_str());
            return false;
        }
        return true;
    }
    catch (...)
    {
        TraceDiscard(1, "LoadPresetIndex> UEX [\"%s\"]", path.c_str());
        return false;
    }
}

std::string CPresetManager::PresetIndexFilePath(const std::string& fileName)
{
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
        return std::string();
    return JoinPath(GetModuleFolder(), fileName);
}
