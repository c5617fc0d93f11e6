// The recorders' Matroska track numbering: (stream index << 8) | base
// number, the low byte naming the codec. Shared by the readers, the loop
// store and the exporters. Timecodes of these recordings are milliseconds.
#pragma once

#include <cstdint>

constexpr uint64_t kMkvTimecodeScale = 1000000; // ns per timecode unit

enum EMkvTrackBase : uint32_t
{
    MkvTrackMpeg4 = 1,
    MkvTrackMpeg2 = 2,
    MkvTrackMpeg1 = 3,
    MkvTrackMjpeg = 4,
    MkvTrackH264 = 5,
    MkvTrackPcm = 10,
    MkvTrackAudio2 = 11,
    MkvTrackCustom = 100,
};

// One row of the track table: base number, Matroska track type, codec ID
// and codec kind. Base 11 has no track entry.
struct MkvTrackKind
{
    uint32_t m_base;
    uint32_t m_trackType; // 1 video, 2 audio, 32 custom
    const char* m_codecId;
    int32_t m_codecKind;
};

// The rows that have a track entry, base numbers 1 to 5, 10 and 100.
const MkvTrackKind* MkvTrackKinds(int* count);
// The row of a track number's base, or nullptr.
const MkvTrackKind* FindMkvTrackKind(uint32_t trackNumber);

// (index << 8) | base for codec kinds 1, 2, 4, 5 and 6; 0 for others.
uint32_t MakeMkvTrackNumber(int32_t codecKind, uint32_t index);
// Codec kind of a track number's base (0 for an unknown base).
int32_t MkvTrackCodecKind(uint32_t trackNumber);
// True for the video bases, those below 10.
bool IsMkvVideoTrackType(uint32_t trackNumber);
