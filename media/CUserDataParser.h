// The overlay text block "#CAM_OV": the camera's on-screen text that the
// recorders put into the user data of key pictures, and that the recording
// reader builds itself for sources without one. The builders format a
// block; CUserDataParser turns a block into display strings, flags and the
// placement values the exporters draw with.
#pragma once

#include "base/LCTime.h"

#include <cstdint>
#include <string>
#include <string_view>

constexpr char kOverlayMarker[] = "#CAM_OV";

// Block of a picture-database picture: date and time of the picture (UTC
// file time, shown in local time) and the channel text as its name.
std::string FormatPictureOverlay(int64_t fileTimeUtc, const std::string& channel);
// The same from the picture's local time as the database gives it.
std::string FormatPictureOverlay(const CivilTime& local, const std::string& channel);
// Block built from a frame time (UTC file time, shown in local time).
std::string FormatTimeOverlay(int64_t fileTimeUtc);

// Belongs to one exporter thread.
class CUserDataParser
{
public:
    CUserDataParser() = default;

    // Parses a block (8-bit text read as UTF-8). `unixSeconds` is the
    // picture's time in seconds since 1970 or 0 (then a UTC line may give
    // it). 1 when the block holds "#CAM_OV", else 0; the display text is
    // then empty, while flags and placement numbers may still be taken.
    int Parse(std::string_view block, int64_t unixSeconds);

    // The composed display text, one item per line.
    std::wstring m_text;
    std::wstring m_name, m_operator, m_position, m_preset, m_date, m_time, m_user;
    bool m_showName = false, m_showOperator = false, m_showPosition = false, m_showPreset = false;
    bool m_showDate = false, m_showTime = false, m_showUser = false;
    int m_hp = -1, m_pv = -1, m_vs = -1; // -1 until a block gives them
    int m_x = 0, m_y = 0, m_fontFace = 0, m_fontSize = 0;
    int64_t m_pictureTime = 0; // 100 ns since 1601-01-01 UTC, 0 when none
};
