// What a display's setters store: option flags, view, on-screen text,
// processing and the overlay callback. They survive disconnects and loads.
// The presenter reads them per picture from an immutable snapshot that a
// setter replaces whole.
#pragma once

#include "media/OverlaySettings.h"
#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <string>

struct RcvDisplaySettings
{
    static constexpr uint32_t kOptionMask =
        PEMO_OPT_KEY_FRAMES_ONLY | PEMO_OPT_LOWEST_LATENCY | PEMO_OPT_KEEP_ASPECT;
    static constexpr uint32_t kOverlayTextLimit = 4096;

    uint32_t m_optFlags = PEMO_OPT_KEEP_ASPECT; // unknown bits kept, ignored
    double m_zoom = 1.0;
    int32_t m_offX = 0;
    int32_t m_offY = 0;
    OverlaySettings m_overlay{};
    std::string m_overlayText;
    VideoProcessingOptions m_processing{}; // m_processing.dewarp_text is null: the text is m_dewarpText
    std::string m_dewarpText;
    int32_t m_audioStreamId = 0;
    PemoOverlayCallback m_overlayCallback = nullptr;
    void* m_overlayUser = nullptr;
};
