// The on-screen-text settings record. The player window, the settings
// database and the receiver library's overlay-format entry point all read it
// as it lies in memory, so its layout is fixed: 36 bytes, little-endian,
// with explicit padding.
#pragma once

#include <cstddef>
#include <cstdint>

struct OverlaySettings
{
    int32_t tag = 0; // 7 after every load
    int32_t fontFace = 0;
    int32_t fontSize = 0;
    int32_t xPos = 0;
    int32_t yPos = 0;
    uint8_t showSourceName = 0; // each flag 0 or 1
    uint8_t showSourceOperator = 0;
    uint8_t showSourcePosition = 0;
    uint8_t showPreset = 0;
    uint8_t showDate = 0;
    uint8_t showTime = 0;
    uint8_t showUserText = 0;
    uint8_t padding1 = 0;
    int32_t reserved = 0; // never written by the program
    uint8_t singleLine = 0;
    uint8_t padding2[3] = {0, 0, 0};
};

static_assert(sizeof(OverlaySettings) == 36, "receiver overlay record is 36 bytes");
static_assert(offsetof(OverlaySettings, showSourceName) == 20, "receiver overlay record layout");
static_assert(offsetof(OverlaySettings, showUserText) == 26, "receiver overlay record layout");
static_assert(offsetof(OverlaySettings, reserved) == 28, "receiver overlay record layout");
static_assert(offsetof(OverlaySettings, singleLine) == 32, "receiver overlay record layout");

// Equal in every field from fontFace to showUserText and in singleLine;
// tag and reserved are not compared.
bool OverlaySettingsEqual(const OverlaySettings& a, const OverlaySettings& b);
