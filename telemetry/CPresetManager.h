// Preset numbers per camera head: which are in use, which were freed and
// are handed out again first, which are reserved for a head's built-in
// functions; kept across runs in a small text file, one line per entry:
// "T" (in use) or "F" (freed), the device address and the preset number in
// four upper-case hexadecimal digits each ("T0003000A").
//
// No lock of its own: used under the positioner lock of the telemetry that
// contains it.
#pragma once

#include "telemetry/TelemetryTypes.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

class CPresetManager
{
public:
    CPresetManager() = default;
    virtual ~CPresetManager() = default;

    // False when the number is outside minIndex..maxIndex or already in use
    // on the device; true without recording anything when not managed.
    virtual bool RegisterPresetIndex(uint32_t device, int32_t number);
    // Both answer true without touching a file when the index file is off.
    virtual bool LoadPresetIndex(const std::string& path);
    virtual bool SavePresetIndex(const std::string& path);

    // Gives the record a preset number; whether it has one.
    bool AllocatePresetIndex(S_CAMERA_POSITION& record);
    bool IsPresetRegistered(const S_CAMERA_POSITION& record) const;
    void DeletePresetIndex(const S_CAMERA_POSITION& record);
    void ReservePresetIndex(int32_t number) { m_reserved.insert(number); }
    bool IsPresetIndexReserved(int32_t number) const { return m_reserved.count(number) != 0; }
    // The first number from minIndex up that is neither reserved nor in use
    // on the device; maxIndex + 1 when there is none.
    int32_t FindFreePresetIndex(uint32_t device) const;

    // The place of a preset index file: a plain file name is put in the
    // program's folder, beside the settings database, never in the current
    // directory. A name with a folder part is refused (empty result).
    static std::string PresetIndexFilePath(const std::string& fileName);

    int32_t m_minIndex = 0;
    int32_t m_maxIndex = 0;
    std::map<uint32_t, std::set<int32_t>> m_registered;
    std::map<uint32_t, std::set<int32_t>> m_freed;
    // The preset index file of the protocol (a full path, see
    // PresetIndexFilePath); the manager itself does not read it.
    std::string m_indexFilePath;
    bool m_indexFileEnabled = false;
    bool m_managed = false;
    std::set<int32_t> m_reserved;
};
