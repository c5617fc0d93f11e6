// The contents of the header of a simple EBML image (RawHeader): what the
// loop store knows of a recording when it presents it as a file, and what
// the recording reader takes back from it.
#pragma once

#include <cstdint>
#include <string>

class RawHeader;

struct RawRecordingInfo
{
    std::wstring m_description;
    std::wstring m_name;
    int64_t m_startTime = 0; // 100 ns since 1601-01-01 UTC
    int64_t m_endTime = 0;
    uint32_t m_recorderId = 0;
    std::wstring m_recorderName;
    uint32_t m_cameraId = 0;
    std::wstring m_cameraName;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_framePeriodMs = 0;
    bool m_interlaced = false;
    int32_t m_codecKind = 0; // CodecKind

    // Fills every child of the header (creating the missing ones), so that
    // it can be rendered; the times keep whole seconds. Always true.
    bool SaveToRawHeader(RawHeader& header) const;
    // Takes the values of a header that was read. False when a mandatory
    // date or number is missing; the fields read until then stay set.
    bool LoadFromRawHeader(const RawHeader& header);
};
