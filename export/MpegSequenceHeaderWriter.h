// Writes the sequence header of an MPEG-1 (ISO/IEC 11172-2) or MPEG-2
// (ISO/IEC 13818-2, with sequence and display extensions) video stream
// from its fields, for media types and streams that carry one.
#pragma once

#include <cstddef>
#include <cstdint>

class MpegSequenceHeaderWriter
{
public:
    // The fields, public as the header's own.
    int m_width = 0;
    int m_height = 0;
    int m_aspectRatioCode = 0;
    int m_frameRateCode = 0;
    double m_frameRate = 0; // from the frame-rate code
    double m_bitRate = 0;   // bits per second
    int m_vbvBufferSize = 0;
    bool m_constrained = false;
    int m_profile = 4; // main
    int m_level = 8;   // main
    bool m_progressive = true;
    int m_chromaFormat = 1; // 4:2:0
    int m_videoFormat = 1;
    int m_colourPrimaries = 5;
    int m_transfer = 5;
    int m_matrix = 5;
    int m_displayWidth = 0;
    int m_displayHeight = 0;
    bool m_mpeg2 = false;

    // Presets: 352 x 288 / 240 (MPEG-1) or 704 x 576 / 480 (MPEG-2) PAL or NTSC.
    void Preset(bool mpeg2, bool pal);
    // Frames per second of a frame-rate code 1 to 8; 0 for any other.
    static double FrameRateOfCode(int code);
    // Writes the header into `buffer`; the bytes written, 0 when the
    // buffer is too small (32 bytes always suffice).
    size_t Write(uint8_t* buffer, size_t size);
};
