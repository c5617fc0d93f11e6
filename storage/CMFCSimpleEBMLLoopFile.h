// A recording that a loop holds as a Matroska stream, within a time
// window, presented as a simple EBML image: a RawHeader element (what the
// loop knows of the recording: names, times, camera, picture size, frame
// period, codec) followed by the recording's own bytes from the window's
// first sector on. The bytes are read from the loop while the view is read.
//
// Threads: one reader at a time.
#pragma once

#include "storage/CLoopFile2.h"
#include "storage/CMFCLoopFileBase.h"

#include <cstdint>
#include <string>
#include <vector>

// What the stream probe learns of a loop recording.
struct LoopStreamInfo
{
    int32_t streamKind = 0; // 0 none found; else a CodecKind (1, 2, 4, 5, 6)
    int32_t width = 0;
    int32_t height = 0;
    int32_t framePeriodMs = 0;
    bool interlaced = false;
};

class CMFCSimpleEBMLLoopFile : public CMFCLoopFileBase
{
public:
    // Frames the probe looks at, and its limits.
    static constexpr int kProbeFrames = 200;
    static constexpr uint32_t kProbeFrameBytes = 200000;
    static constexpr uint32_t kProbeReadBytes = 131072;
    static constexpr uint64_t kProbeTotalBytes = 5000000;
    // The loop sector's compression code of a Matroska stream.
    static constexpr uint8_t kCompressionMatroska = 16;

    CMFCSimpleEBMLLoopFile() = default;
    ~CMFCSimpleEBMLLoopFile() override;

    // 0; E_FAIL (refused: open already, a bad window, not a Matroska
    // stream, no picture found); a negative code of the loop or the stream.
    // Every refusal is silent: the registry tries the ".rec" view next.
    int OpenRecording(const LoopFileOpenParams& params) override;
    int OpenLengthOnly(const LoopFileOpenParams& params) override;
    bool IsViewOpen() const override { return m_open; }

    // Bytes served, 0 at the end or when closed, -1 when the loop cannot
    // be read.
    int64_t Read(void* buffer, int64_t count) override;
    // Clamped into [0, length]; a closed view seeks to 0.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t GetPosition() const override { return m_position; }
    int64_t GetLength() const override { return m_length; }
    void Close() override;

    // Learns the stream's kind, picture size and frame period from its
    // first frames; `matroska` tells whether the loop holds a Matroska
    // stream. The stream is left somewhere inside the data.
    static void ProbeStream(CLoopFile2& stream, LoopStreamInfo& info, bool& matroska);
    // Renders the RawHeader of the open stream into m_header. 0 or E_FAIL.
    int BuildHeader(CMetaFileSystem2& fileSystem);

    const std::vector<uint8_t>& GetHeaderBytes() const { return m_header; }
    int64_t GetStartTime() const { return m_startTime; }
    int64_t GetEndTime() const { return m_endTime; }

private:
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    uint64_t m_dataStart = 0; // byte position of the window in the loop stream
    int64_t m_length = 0;     // header + data
    int64_t m_position = 0;
    bool m_open = false;
    CLoopFile2 m_stream;
    std::string m_lengthText;     // the whole content of a length-only view
    std::vector<uint8_t> m_header; // the rendered RawHeader
};
