// Exports a time range of one recording into an AVI file or a raw MPEG
// elementary stream (".mp1", ".mp2", ".mp4"). Plain class: the dialog runs
// Run on its worker and shows the progress it reports. Routes:
//   raw MPEG, codec 1, 2, 4   -> the elementary stream copied from its
//                                first sequence header / object start code
//   AVI, codec 4, 5, 6        -> one AVI sample per frame ("DX50", "MJPG",
//                                "H264"), optionally at a fixed frame rate
// The file is written under a partial name and renamed onto the target
// when complete: a failed or cancelled export leaves the target as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CSelvoRecFilter;

// A message for the operator: English text, possibly with one "%s" that
// the argument fills in after translation. Empty text: no message.
struct ExportMessage
{
    std::string m_text;
    std::string m_argument;
    bool empty() const { return m_text.empty(); }
    // The text with the argument put in, untranslated.
    std::string Format() const;
};

// Receives progress on the worker; answers false to stop.
class AviExportProgress
{
public:
    virtual bool OnProgress(uint64_t total, uint64_t done) = 0;

protected:
    ~AviExportProgress() = default;
};

struct AviExportOptions
{
    bool m_rawMpeg = false;
    bool m_fixedFrameRate = false;
    int m_timeResetMs = 2000; // avi_time_reset
    int m_clusterCount = -1;  // avi_cluster_count (the reader scans every cluster)
};

class AviExportJob
{
public:
    AviExportJob();
    ~AviExportJob();
    AviExportJob(const AviExportJob&) = delete;
    AviExportJob& operator=(const AviExportJob&) = delete;

    // Opens the recording (a plain file or one inside a loop directory).
    bool OpenSource(const std::string& path, std::string_view password);
    // The codec kind of the open recording (CodecKind), 0 when none.
    int32_t GetCodecKind() const;
    // Milliseconds between pictures, 0 when unknown.
    int64_t GetFramePeriodMs() const;
    bool IsMpeg2FramePeriodValid() const;
    // Default extension of the target ("avi", "mp1", "mp2", "mp4"); empty
    // when the recording cannot be exported that way.
    std::string TargetExtension(bool rawMpeg) const;

    // Runs the export on the calling thread: start and end in 100 ns since
    // 1601, 0 for the recording's own begin and end. Returns the error text
    // empty on success and after a cancel. The reader's position is
    // restored afterwards.
    ExportMessage Run(const std::string& target, int64_t start, int64_t end, const AviExportOptions& options,
                    AviExportProgress* progress);
    bool WasCancelled() const { return m_cancelled; }
    // Pictures the reader could not hold and skipped in the last run.
    uint32_t SkippedFrames() const { return m_skipped; }

private:
    ExportMessage RunRaw(const std::string& target, int64_t start, int64_t end, AviExportProgress* progress);
    ExportMessage RunDirect(const std::string& target, int64_t start, int64_t end, const AviExportOptions& options,
                          AviExportProgress* progress);
    bool Report(AviExportProgress* progress, uint64_t total, uint64_t done);

    std::unique_ptr<CSelvoRecFilter> m_reader;
    bool m_cancelled = false;
    uint32_t m_skipped = 0;
};
