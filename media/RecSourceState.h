// What the recording reader and the kind of recording it has loaded share:
// the file and its read-ahead reader, the password and key, the recording
// information, the stream properties and the reading times. The reader owns
// it and lends it to every kind (RecSourceIfc.h); a kind fills it when it
// opens a recording and keeps it up to date while reading.
#pragma once

#include "base/CSecret.h"
#include "media/CFileAsyncReader.h"
#include "media/RecPayloadCipher.h"
#include "media/StreamFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum SourceKind : int32_t
{
    SourceNone = 0,
    SourceRfle = 1,
    SourceRfl2 = 2,
    SourcePlainStream = 3,
    SourceSimpleEbml = 4,
    SourceRecorderStream = 5,
    SourcePictureDatabase = 6,
    SourceMatroska = 7,
};

struct RecordingInfo
{
    std::string m_fileName;
    std::string m_name;        // UTF-8
    std::string m_description; // UTF-8
    uint32_t m_cameraId = 0;
    std::string m_cameraName;   // UTF-8
    std::string m_recorderName; // UTF-8
    uint32_t m_cameraId2 = 0;
    int32_t m_recordKiB = 0; // ".rec" only
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    int64_t m_timeOffset = 0; // simple EBML images only
    bool m_scrambled = false;
    bool m_encrypted = false;
    bool m_passwordDigest = false;
};

// One entry of a Matroska recording's track list.
struct RecTrackInfo
{
    uint32_t m_number = 0;   // the recorders' numbering, (index << 8) | base
    int32_t m_codecKind = 0; // CodecKind of the base; 0 unknown
    int m_width = 0;         // video
    int m_height = 0;
    uint64_t m_defaultDuration = 0; // ns; 0 none
    int m_samplingRate = 0;         // audio, Hz
    int m_channels = 0;             // audio
};

// The first capacity of every frame the reader fills for itself.
constexpr uint32_t kRecWorkFrameBytes = 200000;
// The largest block of an EBML recording a frame grows for.
constexpr uint32_t kRecBlockLimit = 2000000;
constexpr int kRecDefaultFramePeriodMs = 40;

struct RecSourceState
{
    RecSourceState();
    ~RecSourceState();
    RecSourceState(const RecSourceState&) = delete;
    RecSourceState& operator=(const RecSourceState&) = delete;

    // Back to an empty recording: no kind, default stream properties,
    // times 0; the key back to that of no password when asked.
    void Reset(bool resetKey);
    // Drops the file (an EBML kind drops its stream over it first).
    void DropReader() { m_reader.reset(); }

    std::unique_ptr<CFileAsyncReader> m_reader;
    RecordingInfo m_info;
    // The ".rec" probes' picture: grows for the largest one met. Made with
    // kRecWorkFrameBytes by the first probe that asks (PrepareWork), so a
    // reader that never probes one allocates nothing for it.
    StreamFrame m_work;
    void PrepareWork()
    {
        if (!m_work.m_data)
            m_work.Alloc(kRecWorkFrameBytes);
    }
    CSecret m_password;
    uint8_t m_key[kRecKeyBytes] = {};
    // What GetSourceKind reports: the kind that opened the recording, or
    // the one that last tried.
    int32_t m_kind = SourceNone;

    // The track list of a Matroska recording; empty for the other kinds.
    std::vector<RecTrackInfo> m_tracks;

    int32_t m_codec = CodecNone;
    int m_compression = 1;
    int m_width = 0;
    int m_height = 0;
    bool m_interlaced = false;
    int m_framePeriodMs = kRecDefaultFramePeriodMs;
    int64_t m_bitRate = 0;
    int m_groupLength = 1;
    int m_container = 0;
    int32_t m_recordValue = 0;
    int64_t m_fileLength = 0;
    bool m_tsExtraction = false;

    // The time reading stands at (the stop time is held against it) and
    // the time of the picture last delivered.
    int64_t m_currentTime = 0;
    int64_t m_lastDelivered = 0;

    // Builds the overlay text of a Motion JPEG picture's time; set by the
    // reader.
    std::function<void(int64_t)> m_timeOverlay;
};
