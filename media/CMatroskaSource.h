// Matroska recordings as a kind of recording for the recording reader: an
// EBML head, the recorders' RecHeader (names, times, camera, and for a
// protected recording the digest of its password), then a segment whose
// track list gives each track's picture size and frame duration. Blocks of
// a protected recording are decrypted with the key of the password.
//
// Threads, ownership and results as RecSourceIfc says.
#pragma once

#include "media/CEbmlClusterSource.h"

#include <cstdint>
#include <map>

class CMatroskaSource : public CEbmlClusterSource
{
public:
    explicit CMatroskaSource(RecSourceState& state);

    HRESULT Open() override;

private:
    struct TrackEntry
    {
        uint64_t m_defaultDuration = 0; // ns
        int m_width = 0;
        int m_height = 0;
        bool m_interlaced = false;
        int m_samplingFrequency = 0;
        int m_channels = 0;
    };

    // The phases of Open: the EBML head and the recorders' header (with
    // the password check), the segment's track list, and the first usable
    // video block within the first clusters.
    HRESULT ReadRecordingHeader();
    HRESULT ReadTrackList();
    HRESULT ProbeFirstVideoBlock();

    void DropEbmlStream() override;
    // A video frame's properties from its track entry; an H.264 track's
    // picture size from its first frame.
    void DescribeVideo(StreamFrame& frame) override;

    std::map<uint32_t, TrackEntry> m_tracks;
    uint32_t m_lastTrack = 0;
    TrackEntry* m_lastEntry = nullptr;
};
