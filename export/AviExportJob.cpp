// AVI and raw MPEG export routes over the recording reader.
#include "export/AviExportJob.h"

#include "base/CLCLogger.h"
#include "base/CTemporaryOutput.h"
#include "export/AviFileWriter.h"
#include "export/AviRiffWriter.h"
#include "export/RecFrameSource.h"
#include "media/CSelvoRecFilter.h"
#include "media/H264Header.h"
#include "media/MkvTrackNumbers.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace
{
// Exports a time range of an opened recording, either as an elementary stream copied unchanged or
// as an AVI file with one or more samples per picture. OpenSource creates the reader that the
// other methods share. Run needs it, picks the route from the options and the codec kind, and
// gives RunRaw or RunDirect a partial path, which it commits only when no message and no cancel
// came back. Both routes pull their data through a RecFrameSource and call Report, which can end
// them early through m_cancelled. Run then puts the reader back where it was.
constexpr size_t kRawBlockBytes = 0x20000;
constexpr int64_t kDefaultPeriod = 400000; // 100 ns: 25 pictures per second
constexpr auto kProgressInterval = std::chrono::milliseconds(500);
// Samples written beside the pictures (headers, index) stay well below
// this share of the AVI 1.0 limit.
constexpr double kAviEstimateShare = 0.95;

struct FileCloser
{
    void operator()(std::FILE* f) const
    {
        if (f != nullptr)
            std::fclose(f);
    }
};
} // namespace

// Replaces only the first "%s": "Failed to create mpg file %s" with "a.mp2" gives "Failed to
// create mpg file a.mp2". Without a "%s" the argument is dropped.
std::string ExportMessage::Format() const
{
    std::string out = m_text;
    size_t at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, m_argument);
    return out;
}

AviExportJob::AviExportJob() = default;
AviExportJob::~AviExportJob() = default;

// A failed load drops the new reader, and the one opened earlier is gone too. Afterwards
// GetCodecKind answers 0 and Run refuses with a message.
bool AviExportJob::OpenSource(const std::string& path, std::string_view password)
{
    m_reader = std::make_unique<CSelvoRecFilter>();
    if (!password.empty())
        m_reader->SetPassword(CSecret(password));
    HRESULT r = m_reader->LoadFromPath(path);
    if (r < 0)
    {
        m_reader.reset();
        return false;
    }
    return true;
}

int32_t AviExportJob::GetCodecKind() const { return m_reader ? m_reader->GetCodecKind() : 0; }

int64_t AviExportJob::GetFramePeriodMs() const
{
    int64_t period = 0;
    if (m_reader)
        m_reader->GetStreamInfo(nullptr, nullptr, nullptr, nullptr, &period, nullptr, nullptr, nullptr, nullptr);
    return period / 10000;
}

bool AviExportJob::IsMpeg2FramePeriodValid() const { return m_reader && m_reader->IsMpeg2FramePeriodValid(); }

std::string AviExportJob::TargetExtension(bool rawMpeg) const
{
    int32_t kind = GetCodecKind();
    // The kinds listed here and below are those Run accepts for the same route. Both must change
    // together, or a target gets an extension for an export that Run refuses.
    if (!rawMpeg)
        return kind == CodecMpeg4 || kind == CodecMjpeg || kind == CodecH264 ? "avi" : "";
    switch (kind)
    {
    case CodecMpeg1: return "mp1";
    case CodecMpeg2: return "mp2";
    case CodecMpeg4: return "mp4";
    default: return "";
    }
}

// A refusal sticks: once OnProgress has answered false, each later call returns false as well
// until m_cancelled is cleared. Without a progress object nothing new can cancel.
bool AviExportJob::Report(AviExportProgress* progress, uint64_t total, uint64_t done)
{
    if (progress != nullptr && !progress->OnProgress(total, done))
        m_cancelled = true;
    return !m_cancelled;
}

ExportMessage AviExportJob::Run(const std::string& target, int64_t start, int64_t end,
                                const AviExportOptions& options, AviExportProgress* progress)
{
    m_cancelled = false;
    m_skipped = 0;
    if (!m_reader)
        return {"Export failed!", ""};
    // Reading the range moves the reader, so its position is kept here; the end of Run seeks back
    // to it.
    int64_t begin = 0, finish = 0, position = 0;
    m_reader->GetRecordingInfo(&begin, &finish, &position, nullptr, nullptr, nullptr, nullptr);
    // A start and end of 0 are the whole recording: every picture, with
    // no end to cut at. The estimates of its size take the recording's end.
    if (start == 0)
        start = begin;
    const int64_t last = end == 0 ? finish : end;

    int32_t kind = m_reader->GetCodecKind();
    ExportMessage message;
    // raw and direct need opposite values of m_rawMpeg, so they exclude each other. When neither
    // holds, the chain below has set a message and no file is created.
    const bool raw = options.m_rawMpeg && (kind == CodecMpeg1 || kind == CodecMpeg2 || kind == CodecMpeg4);
    bool direct = !options.m_rawMpeg && (kind == CodecMpeg4 || kind == CodecMjpeg || kind == CodecH264);
    if (direct)
    {
        int64_t estimate = m_reader->TimeToFilePosition(last - start);
        // Refuses before a file is created and leaves 5 % for headers and index: a limit of 2000
        // MB would refuse estimates above 1900 MB. WriteSample can still report kTooLarge later.
        if (double(estimate) > double(AviRiffWriter::kMaxFileBytes) * kAviEstimateShare)
        {
            message = {"The marked range is too large for an AVI file (more than 2 GB). Mark a shorter range.", ""};
            direct = false;
        }
    }
    else if (!raw && !options.m_rawMpeg)
        message = {"Recordings of this compression cannot be exported as AVI files; export them as MPEG files.", ""};
    else if (!raw)
        message = {"Recordings of this compression cannot be exported as MPEG files.", ""};

    if (raw || direct)
    {
        // The file is written under a partial name beside the target and
        // renamed onto it when complete: a failed or cancelled export
        // leaves the target as it was, and a read-only one is never
        // replaced.
        const ExportMessage cannotCreate{raw ? "Failed to create mpg file %s" : "Failed to create AVI file %s",
                                         target};
        std::optional<CTemporaryOutput> partial;
        if (CTemporaryOutput::MayReplace(target))
            partial.emplace(target);
        if (!partial || partial->Path().empty())
            message = cannotCreate;
        else
        {
            message = raw ? RunRaw(partial->Path(), start, end, progress)
                          : RunDirect(partial->Path(), start, end, options, progress);
            if (message.m_argument == partial->Path())
                message.m_argument = target;
            // After a cancel the message can be empty too, so m_cancelled has to be tested as
            // well, or a cut-off file would replace the target.
            if (message.empty() && !m_cancelled && !partial->Commit())
                message = raw ? ExportMessage{"Failed to write mpg file %s", target}
                              : ExportMessage{"Creation of AVI file failed: %s", "write error"};
        }
    }
    m_reader->SeekToTime(position, nullptr);
    m_reader->SetStopTime(finish);
    return message;
}

ExportMessage AviExportJob::RunRaw(const std::string& target, int64_t start, int64_t end,
                                   AviExportProgress* progress)
{
    const int32_t kind = m_reader->GetCodecKind();
    int64_t finish = end;
    if (finish == 0)
        m_reader->GetRecordingInfo(nullptr, &finish, nullptr, nullptr, nullptr, nullptr, nullptr);
    const uint64_t total = uint64_t(m_reader->TimeToFilePosition(finish - start));
    uint64_t done = 0;
    m_reader->SetTsExtraction(true);
    // The destructor turns extraction off on every return path. Since tsOff is declared before
    // source, it runs after source has been destroyed.
    struct TsOff
    {
        CSelvoRecFilter& r;
        ~TsOff() { r.SetTsExtraction(false); }
    } tsOff{*m_reader};
    RecFrameSource source(*m_reader);
    if (source.Start(start, end) < 0)
        return {"MPG start code was not found", ""};
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(target.c_str(), "wb"));
    if (!file)
        return {"Failed to create mpg file %s", target};
    std::vector<uint8_t> block(kRawBlockBytes);
    const ExportMessage writeFailed{"Failed to write mpg file %s", target};
    auto put = [&](const uint8_t* d, size_t n) { return n == 0 || std::fwrite(d, 1, n, file.get()) == n; };

    bool found = false;
    bool goOn = true;
    while (!found)
    {
        int n = source.Read(block.data(), int(block.size()));
        if (n <= 0)
            return {"MPG start code was not found", ""};
        for (int i = 0; i + 5 <= n; ++i)
        {
            const uint8_t* p = block.data() + i;
            if (p[0] != 0 || p[1] != 0 || p[2] != 1)
                continue;
            // Copying must begin where a decoder can start: for MPEG-4 at a video object start
            // code (00 to 1F), otherwise at a sequence header (B3). In an MPEG-4 stream 00 00 01
            // B6, a picture, is passed over, while 00 00 01 00 is taken.
            bool accepted = kind == CodecMpeg4 ? p[3] <= 0x1F : p[3] == 0xB3;
            if (!accepted)
                continue;
            // Everything before the start code is dropped. The rest of this block goes out here,
            // and the loop below copies later blocks whole.
            if (!put(p, size_t(n - i)))
                return writeFailed;
            found = true;
            break;
        }
        done += uint64_t(n);
        goOn = Report(progress, total, done);
        if (!goOn && !found)
            return {"MPG start code was not found", ""};
    }
    while (goOn)
    {
        int n = source.Read(block.data(), int(block.size()));
        if (n <= 0)
            break;
        if (!put(block.data(), size_t(n)))
            return writeFailed;
        done += uint64_t(n);
        goOn = Report(progress, total, done);
    }
    // release hands the file to fclose, so that it is closed once and its result can be checked.
    // When fflush fails, the unique_ptr still closes the file.
    if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0)
        return writeFailed;
    m_skipped = source.SkippedFrames();
    return {};
}

ExportMessage AviExportJob::RunDirect(const std::string& target, int64_t start, int64_t end,
                                      const AviExportOptions& options, AviExportProgress* progress)
{
    using Clock = std::chrono::steady_clock;
    auto due = Clock::now();
    const int32_t kind = m_reader->GetCodecKind();
    int width = 0, height = 0;
    int64_t period = 0;
    m_reader->GetStreamInfo(nullptr, &width, &height, nullptr, &period, nullptr, nullptr, nullptr, nullptr);
    // A fixed rate takes the smallest frame interval of the range, so that longer gaps can be
    // filled by repeating pictures. An end of 0 means no limit.
    if (options.m_fixedFrameRate)
        period = m_reader->GetMinFrameInterval(MakeMkvTrackNumber(kind, 0), start, end == 0 ? INT64_MAX : end);
    if (period <= 0)
    {
        // No period known: 25 pictures per second rather than no rate.
        AppLog().Log(LogLevel::Warning, "Export> no frame period known; 25 pictures per second are written");
        period = kDefaultPeriod;
    }
    const char* code = kind == CodecMpeg4 ? "DX50" : kind == CodecMjpeg ? "MJPG" : "H264";
    const ExportMessage failed{"Creation of AVI file failed: %s", "write error"};

    AviRiffWriter avi;
    if (avi.Open(target) != 0)
        return {"Failed to create AVI file %s", target};
    AviVideoFormat f;
    f.m_handler = f.m_compression = uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
                                    uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
    f.m_width = width;
    f.m_height = height;
    f.m_scale = 100;
    // With a scale of 100 the rate counts hundredths of a picture per second: 1000000000 / 400000
    // = 2500, that is 25.00. The default above keeps the period from being 0 here.
    f.m_rate = uint32_t(1000000000ull / uint64_t(period));
    if (int r = avi.CreateVideoStream(f); r != 0)
        return {"Creation of AVI file failed: %s", AviRiffWriterResultText(r)};

    RecFrameSource source(*m_reader);
    if (source.Start(start, end) < 0)
        return {"Creation of AVI file failed: %s", "the start of the range cannot be read"};
    bool first = true;
    int64_t base = 0, previous = 0, writtenCount = 0;
    const int64_t reset = int64_t(options.m_timeResetMs) * 10000;
    std::vector<uint8_t> sampleBytes;
    const RecLentBytes noLent;
    ExportSample sample;
    HRESULT r;
    while ((r = source.NextSample(sample)) == S_OK)
    {
        const StreamFrame& frame = *sample.m_frame;
        if (frame.m_codecKind != kind)
            continue;
        const uint8_t* data = frame.m_data;
        uint32_t length = frame.m_length;
        if (kind == CodecH264)
        {
            const H264Framing framing = H264FramingOf(data, length);
            if (framing == H264Framing::Neither)
                continue;
            if (framing == H264Framing::Lengths)
            {
                // The reader's bytes are only read: the lengths are rewritten in a copy.
                sampleBytes.assign(data, data + length);
                LengthPrefixesToStartCodes(sampleBytes.data(), length);
                data = sampleBytes.data();
            }
        }
        // Only the first sample gets the 18 header bytes, so a picture of 5000 bytes becomes 5018.
        // data then points into sampleBytes, which is reused, so the sample goes out without lent
        // bytes.
        if (kind == CodecMpeg4 && first)
        {
            sampleBytes.assign(kMpeg4AviPrefix, kMpeg4AviPrefix + sizeof(kMpeg4AviPrefix));
            sampleBytes.insert(sampleBytes.end(), data, data + length);
            data = sampleBytes.data();
            length = uint32_t(sampleBytes.size());
        }
        first = false;
        bool key = frame.m_frameKind == FrameKey;
        int64_t copies = 1;
        if (options.m_fixedFrameRate)
        {
            // A step back in time, or one longer than m_timeResetMs (2000 ms is 20000000 units),
            // restarts the slot count at this picture instead of filling the gap with copies. The
            // first picture also lands here, as previous is still 0.
            if (frame.m_time < previous || frame.m_time - previous > reset)
            {
                base = frame.m_time;
                writtenCount = 0;
            }
            previous = frame.m_time;
            if (key)
            {
                // index is the slot this picture belongs in. With a period of 400000, three
                // samples written and a key picture 2000000 after base, index is 5, gap 2 and
                // copies 3, which fill slots 3 to 5. A negative difference turns huge as unsigned
                // and gives one copy. Other pictures go out once, since repeating a difference
                // picture would apply it twice.
                int64_t index = (frame.m_time - base) / period;
                uint64_t gap = uint64_t(index - writtenCount);
                copies = gap < 0x7FFFFFFFu ? int64_t(gap) + 1 : 1;
            }
            writtenCount += copies;
        }
        // The reader's bytes may be held until written; a copy made here may not.
        const RecLentBytes& lent = data == frame.m_data ? sample.m_lent : noLent;
        for (int64_t i = 0; i < copies; ++i)
        {
            int w = avi.WriteSample(data, length, key, lent);
            if (w != 0)
            {
                avi.Close();
                if (w == AviRiffWriter::kTooLarge)
                    return {"The marked range is too large for an AVI file (more than 2 GB). Mark a shorter range.",
                            ""};
                return failed;
            }
            if (Clock::now() >= due)
            {
                due = Clock::now() + kProgressInterval;
                if (!Report(progress, uint64_t(m_reader->GetFileLength()), uint64_t(m_reader->GetReadPosition())))
                {
                    // The message stays empty, and m_cancelled makes Run skip the commit.
                    avi.Close();
                    return {};
                }
            }
        }
    }
    m_skipped = source.SkippedFrames();
    if (r < 0)
    {
        avi.Close();
        return {"Creation of AVI file failed: %s", "the recording cannot be read"};
    }
    if (avi.SampleCount() == 0)
    {
        avi.Close();
        return {"Creation of AVI file failed: %s", "the marked range holds no pictures"};
    }
    if (int c = avi.Close(); c != 0)
        return {"Creation of AVI file failed: %s", AviRiffWriterResultText(c)};
    uint64_t length = uint64_t(m_reader->GetFileLength());
    Report(progress, length, length);
    // The last report may have been answered with a stop, but the file is complete by now;
    // clearing the flag lets Run commit it.
    m_cancelled = false;
    return {};
}
