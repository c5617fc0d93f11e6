#include "receiver/RcvExtract.h"

#include "receiver/RcvOpen.h"
#include "receiver/RcvPasswordStore.h"
#include "receiver/RcvRecordingInfo.h"
#include "receiver/RcvResult.h"

#include "audit/XAuditTrail.h"
#include "base/CLCLogger.h"
#include "base/CSimpleFile.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "media/CMatroskaVerifier.h"
#include "media/CMkvRecordingWriter.h"
#include "media/CRecImageWriter.h"
#include "media/CSelvoRecFilter.h"
#include "media/MkvTrackNumbers.h"
#include "media/RecImageFormat.h"
#include "media/RecPayloadCipher.h"
#include "storage/CMFCRecordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

namespace
{
constexpr uint64_t kProgressBytes = 1 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Calls the progress callback when 100 ms or 1 MiB have passed since the
// last call.
class CProgressPacer
{
public:
    CProgressPacer(const RcvExtractProgress& progress, int64_t start, int64_t end)
        : m_progress(progress), m_start(start), m_end(end), m_last(std::chrono::steady_clock::now())
    {
    }
    // False when the caller asked to stop.
    bool Step(int64_t reached, uint64_t bytesAdded)
    {
        m_bytes += bytesAdded;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < kProgressInterval && m_bytes - m_lastBytes < kProgressBytes)
            return true;
        return Report(reached);
    }
    bool Report(int64_t reached)
    {
        m_last = std::chrono::steady_clock::now();
        m_lastBytes = m_bytes;
        if (!m_progress)
            return true;
        const int64_t current = std::clamp(reached, m_start, m_end);
        return m_progress(static_cast<uint64_t>(m_start), static_cast<uint64_t>(m_end),
                          static_cast<uint64_t>(current));
    }

private:
    const RcvExtractProgress& m_progress;
    int64_t m_start;
    int64_t m_end;
    std::chrono::steady_clock::time_point m_last;
    uint64_t m_bytes = 0;
    uint64_t m_lastBytes = 0;
};

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask()
{
    if (FILE* status = std::fopen("/proc/self/status", "r"))
    {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    return 022;
}

// The output's partial file: a name no one can foresee, made and opened
// exclusively by mkstemp in the output's folder (so the rename stays on one
// file system), with the permissions a new file would get; removed unless
// it was renamed into place. Empty when it could not be made.
class CTemporaryOutput
{
public:
    explicit CTemporaryOutput(const std::string& output) : m_output(output)
    {
        std::string pattern = output + ".tmp-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            return;
        fchmod(fd, 0666 & ~CurrentUmask());
        close(fd);
        m_path = pattern;
    }
    ~CTemporaryOutput()
    {
        if (!m_done && !m_path.empty())
            std::remove(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }
    // Syncs the written file and renames it to the output.
    bool Commit()
    {
        if (m_path.empty())
            return false;
        const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool synced = fsync(fd) == 0;
        close(fd);
        if (!synced || std::rename(m_path.c_str(), m_output.c_str()) != 0)
            return false;
        m_done = true;
        return true;
    }

private:
    std::string m_output;
    std::string m_path;
    bool m_done = false;
};

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa = {}, sb = {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The last key picture at or before `start`, looked for behind ever wider
// steps back; without one, the first key picture after it. A seek may land
// behind the target (Matroska seeks converge on sync points), so the seek
// time that reached the picture goes with it.
struct KeyPicture
{
    int64_t m_time = 0;
    int64_t m_seekTime = 0;
};

// `seek(target, &found)` and `read(frame)` as a source's SeekToTime and
// ReadNextFrame (RcvSourceResult).
template <typename Seek, typename Read>
std::optional<KeyPicture> FindKeyPicture(Seek seek, Read read, int64_t start, int64_t recordingStart)
{
    StreamFrame frame;
    if (frame.Alloc(CSelvoRecFilter::kWorkFrameBytes) != S_OK)
        return std::nullopt;
    std::optional<KeyPicture> key, after;
    int64_t step = 2 * kFileTimePerSecond;
    for (int attempt = 0; attempt < 8 && !key; ++attempt, step *= 2)
    {
        const int64_t target = attempt == 7 ? recordingStart : std::max(recordingStart, start - step);
        int64_t found = 0;
        if (seek(target, &found) != RcvSourceOk)
            break;
        for (;;)
        {
            const int32_t r = read(frame);
            if (r == RcvSourceSkipped)
                continue;
            if (r != RcvSourceOk)
                break;
            if (!IsMkvVideoTrackType(frame.m_trackNumber) && frame.m_codecKind >= CodecAudio1)
                continue;
            if (frame.m_frameKind != FrameKey)
                continue;
            if (frame.m_time <= start)
                key = KeyPicture{frame.m_time, target};
            else
            {
                if (!after || frame.m_time < after->m_time)
                    after = KeyPicture{frame.m_time, target};
                break;
            }
        }
        if (target == recordingStart)
            break;
    }
    frame.Free();
    return key ? key : after;
}

std::wstring Wide(const std::string& utf8)
{
    return Utf8StringToWString(utf8);
}

// --- ".rec" images -----------------------------------------------------------

int32_t ExtractRecImage(CMFCRecordings& registry, const RcvFragmentJob& job, std::string_view inputPassword,
                        int64_t keyTime, int64_t end, CProgressPacer& pacer, CTemporaryOutput& output)
{
    std::unique_ptr<CSimpleFile> file = registry.OpenRecording(job.m_input, std::nullopt, std::nullopt);
    uint8_t headerBytes[kRecHeaderSize];
    RecImageHeader header;
    if (!file || file->Read(headerBytes, kRecHeaderSize) != static_cast<int64_t>(kRecHeaderSize) ||
        !header.Parse(headerBytes))
        return RcvExtractBadInput;
    const size_t recordHeader = header.RecordHeaderSize();
    const size_t recordSize = header.RecordSize();
    if (header.m_payloadKiB <= 0 || recordSize <= recordHeader)
        return RcvExtractBadInput;

    // The records' times, read header by header, choose what is copied:
    // from the last record before the key picture (the one holding its
    // start) to the first record after the end (the one completing the
    // last picture).
    std::vector<int64_t> times;
    uint8_t probe[kRecRecordHeaderRfl2];
    for (int64_t at = kRecHeaderSize;; at += static_cast<int64_t>(recordSize))
    {
        if (file->Seek(at, CSimpleFile::begin) != at ||
            file->Read(probe, static_cast<int64_t>(recordHeader)) != static_cast<int64_t>(recordHeader))
            break;
        RecRecordHeader record;
        if (RecHasTrailerMagic(probe) || !record.Parse(probe, header.m_generation))
            break;
        times.push_back(record.m_time);
    }
    if (times.empty())
        return RcvExtractBadInput;
    size_t first = 0;
    for (size_t i = 0; i < times.size(); ++i)
        if (times[i] < keyTime)
            first = i;
    size_t last = times.size() - 1;
    for (size_t i = first; i < times.size(); ++i)
        if (times[i] > end)
        {
            last = i;
            break;
        }

    const bool encrypted =
        (header.m_flags & RecFlagEncrypted) != 0 && header.m_generation == RecGenerationRfl2;
    const bool scrambled = (header.m_flags & RecFlagScrambled) != 0;
    uint8_t inputKey[kRecKeyBytes];
    RecPasswordKey(inputPassword, inputKey);

    CRecImageWriter writer;
    CRecImageWriter::Options options;
    options.m_generation = RecGenerationRfl2;
    options.m_payloadKiB = header.m_payloadKiB;
    options.m_name = header.m_name;
    options.m_description = header.m_description;
    options.m_scrambled = scrambled;
    options.m_startTime = times[first];
    options.m_endTime = times[last];
    if (job.m_outputPassword != nullptr && *job.m_outputPassword != '\0')
    {
        options.m_encrypted = true;
        options.m_passwordDigest = true;
        options.m_password = job.m_outputPassword;
    }
    const HRESULT opened = writer.Open(output.Path(), options);
    WipeString(options.m_password);
    if (opened != S_OK)
        return opened == E_INVALIDARG ? RcvExtractKeyUnusable : RcvExtractBadOutput;

    std::vector<uint8_t> record(recordSize);
    int32_t result = RcvExtractOk;
    for (size_t i = first; i <= last && result == RcvExtractOk; ++i)
    {
        const int64_t at = static_cast<int64_t>(kRecHeaderSize + i * recordSize);
        RecRecordHeader recordHeaderFields;
        if (file->Seek(at, CSimpleFile::begin) != at ||
            file->Read(record.data(), static_cast<int64_t>(recordSize)) != static_cast<int64_t>(recordSize) ||
            !recordHeaderFields.Parse(record.data(), header.m_generation))
        {
            result = RcvExtractBadInput;
            break;
        }
        uint8_t* payload = record.data() + recordHeader;
        const size_t length = recordSize - recordHeader;
        // The clear payload, as the reader sees it; the writer protects it
        // again under the output's own key.
        if (encrypted && !RecDecrypt(inputKey, payload, length))
        {
            result = RcvExtractKeyUnusable;
            break;
        }
        if (scrambled)
            RecScramble(recordHeaderFields.m_key, payload, length);
        recordHeaderFields.m_generation = RecGenerationRfl2;
        if (writer.WriteRecord(recordHeaderFields, payload, length) != S_OK)
        {
            result = RcvExtractWriteError;
            break;
        }
        if (!pacer.Step(times[i], recordSize))
            result = RcvExtractCancelled;
    }
    std::fill(std::begin(inputKey), std::end(inputKey), 0);
    std::fill(record.begin(), record.end(), 0);
    if (result != RcvExtractOk)
        return result;
    return writer.Close() == S_OK ? RcvExtractOk : RcvExtractWriteError;
}

// --- Matroska ------------------------------------------------------------

SGuid RandomGuid()
{
    std::random_device random;
    SGuid guid;
    guid.data1 = random();
    guid.data2 = static_cast<uint16_t>(random());
    guid.data3 = static_cast<uint16_t>((random() & 0x0FFF) | 0x4000); // version 4
    for (uint8_t& b : guid.data4)
        b = static_cast<uint8_t>(random());
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);
    return guid;
}

// The input's trail (or, without one, a new trail naming the input) with
// the extraction as its newest action, sealed.
std::string ExtractAuditTrail(const std::string& input, bool onDisk, const RecordingInfo& info)
{
    XAuditTrail stored;
    XAuditTrail fresh;
    std::string text;
    const bool kept = onDisk && ReadMkvAuditTrail(input, text) == MkvTailOk && stored.Parse(text.c_str());
    XAuditTrail& trail = kept ? stored : fresh;
    if (!kept)
    {
        XAuditFile& file = trail.m_data.m_file;
        file.m_fileGuid.SetValue(RandomGuid());
        file.m_fileName.SetText(input.c_str());
        file.m_host.FillLocal();
        XAuditIdentity* camera = file.m_cameras.AddItem();
        camera->m_name.SetText(info.m_cameraName.c_str());
        camera->m_id.SetValue(static_cast<int32_t>(info.m_cameraId));
        file.m_videoInfo.m_videoCreated.SetValue(FileTimeToUnixTime(info.m_startTime));
        file.m_videoInfo.m_videoBegin.SetValue(FileTimeToUnixTime(info.m_startTime));
        file.m_videoInfo.m_materialEnd.SetValue(
            FileTimeToUnixTime(std::max(info.m_startTime, info.m_endTime)));
        if (!info.m_description.empty())
            file.m_videoInfo.m_description.SetText(info.m_description.c_str());
        file.m_videoInfo.m_user.m_name.SetValue(file.m_host.m_user.GetValue());
        trail.m_data.m_actions.SetPresent(true);
        trail.m_data.m_videoChecksum.SetPresent(true);
    }
    XAuditAction* action = trail.m_data.m_actions.AddItem();
    action->m_actionType.SetValue(XActionType::Extract);
    action->m_actionTime.SetValue(static_cast<int64_t>(time(nullptr)));
    action->m_host.FillLocal();
    action->m_user.m_name.SetValue(action->m_host.m_user.GetValue());
    trail.UpdateChecksum(false);
    return trail.ToUtf8Document();
}

int32_t ExtractMatroska(CSelvoRecFilter& reader, const RcvFragmentJob& job, bool inputOnDisk, KeyPicture key,
                        int64_t end, CProgressPacer& pacer, CTemporaryOutput& output)
{
    const RecordingInfo info = reader.GetRecordingDetails();
    int compression = 0, width = 0, height = 0, group = 0;
    int64_t bitRate = 0, frameDuration = 0;
    bool interlaced = false;
    reader.GetStreamInfo(&compression, &width, &height, &bitRate, &frameDuration, &group, nullptr, nullptr,
                         &interlaced);

    StreamFrame frame;
    if (frame.Alloc(CSelvoRecFilter::kWorkFrameBytes) != S_OK)
        return RcvExtractKeyUnusable;
    struct FrameFree
    {
        StreamFrame& f;
        ~FrameFree() { f.Free(); }
    } frameFree{frame};
    int64_t found = 0;
    if (reader.SeekToTime(key.m_seekTime, &found) != S_OK)
        return RcvExtractBadInput;
    HRESULT r = S_OK;
    for (;;)
    {
        r = reader.ReadNextFrame(frame, nullptr);
        if (r == E_OUTOFMEMORY)
            continue;
        if (r != S_OK)
            return RcvExtractBadInput;
        if (IsMkvVideoTrackType(frame.m_trackNumber) && frame.m_frameKind == FrameKey &&
            frame.m_time >= key.m_time)
            break;
    }
    const uint32_t videoTrack = frame.m_trackNumber;

    SMkvRecordingHeader header;
    header.m_name = Wide(info.m_name);
    header.m_description = Wide(info.m_description);
    header.m_cameraName = Wide(info.m_cameraName);
    header.m_cameraId = info.m_cameraId;
    header.m_bitrate = static_cast<uint64_t>(std::max<int64_t>(0, bitRate));
    // RecStartTime keeps whole seconds and block times count from it, so
    // the header starts at the second holding the key picture.
    header.m_startTime = frame.m_time - (frame.m_time % kFileTimePerSecond);
    header.m_endTime = end;
    if (job.m_outputPassword != nullptr)
        header.m_password = job.m_outputPassword;
    SMkvTrack track;
    track.m_trackNumber = videoTrack;
    track.m_width = width;
    track.m_height = height;
    track.m_interlaced = interlaced;
    track.m_framePeriodMs = static_cast<int32_t>(frameDuration / 10000);

    SSigningMaterial signer;
    const bool signing = !job.m_certificatePem.empty() || !job.m_keyPem.empty();
    std::string trail;
    if (signing)
    {
        signer.certificatePem = job.m_certificatePem;
        signer.privateKeyPem = job.m_keyPem;
        if (job.m_passPhrase)
        {
            std::string phrase;
            job.m_passPhrase(&phrase);
            signer.passPhrase.Assign(phrase);
            WipeString(phrase);
        }
        trail = ExtractAuditTrail(job.m_input, inputOnDisk, info);
    }
    CMkvRecordingWriter writer;
    const int opened = writer.Open(output.Path(), header, {track}, signing ? &signer : nullptr, trail);
    WipeString(header.m_password);
    signer.passPhrase.Clear();
    if (opened == MkvWriterSigningFailed)
        return RcvExtractKeyUnusable;
    if (opened != MkvWriterOk)
        return RcvExtractBadOutput;

    // Frames in stream order from the key picture up to the end; tracks
    // the writer does not carry are left out.
    for (;;)
    {
        if (frame.m_time > end)
            break;
        if (frame.m_trackNumber == videoTrack)
        {
            const int w = writer.WriteFrame(frame);
            if (w == MkvWriterIoFailed)
                return RcvExtractWriteError;
            if (w != MkvWriterOk && w != MkvWriterBadFrame)
                return RcvExtractKeyUnusable;
            if (!pacer.Step(frame.m_time, frame.m_length))
                return RcvExtractCancelled;
        }
        do
            r = reader.ReadNextFrame(frame, nullptr);
        while (r == E_OUTOFMEMORY);
        if (r != S_OK)
            break;
    }
    const int closed = writer.Close();
    if (closed == MkvWriterSigningFailed)
        return RcvExtractKeyUnusable;
    return closed == MkvWriterOk ? RcvExtractOk : RcvExtractWriteError;
}
// What the engine's own sources read: H.264 and Motion JPEG ".rec" images
// are cut by their records as every ".rec" image is; stills give 3 and
// plain containers 8, as nothing can write them again.
int32_t ExtractFromOwnSource(CMFCRecordings& registry, const RcvFragmentJob& job, std::string_view password,
                             RcvSourceIfc& source, const RcvExtractProgress& progress)
{
    const RcvSourceIfc::Details details = source.GetDetails();
    if (details.m_parameters != nullptr)
        return RcvExtractUnsupportedFormat;
    if (details.m_sourceKind != SourceRfle && details.m_sourceKind != SourceRfl2)
        return RcvExtractBadInput;
    if (SameFile(job.m_input, job.m_output))
        return RcvExtractBadOutput;
    const int64_t recordingEnd = std::max(details.m_begin, details.m_end);
    if (job.m_end < details.m_begin || job.m_start > recordingEnd)
        return RcvExtractOutOfRange;
    const int64_t start = std::max(job.m_start, details.m_begin);
    const std::optional<KeyPicture> key = FindKeyPicture(
        [&](int64_t target, int64_t* found) { return source.SeekToTime(target, found); },
        [&](StreamFrame& frame) { return source.ReadNextFrame(frame); }, start, details.m_begin);
    if (!key || key->m_time > job.m_end)
        return RcvExtractOutOfRange;
    CProgressPacer pacer(progress, job.m_start, job.m_end);
    if (!pacer.Report(job.m_start))
        return RcvExtractCancelled;
    CTemporaryOutput output(job.m_output);
    const int32_t result = ExtractRecImage(registry, job, password, key->m_time, job.m_end, pacer, output);
    if (result != RcvExtractOk)
        return result;
    if (!pacer.Report(job.m_end))
        return RcvExtractCancelled;
    return output.Commit() ? RcvExtractOk : RcvExtractWriteError;
}
} // namespace

int32_t RcvExtractFragment(CMFCRecordings& registry, const CRcvPasswordStore& passwords,
                           const RcvFragmentJob& job, const RcvExtractProgress& progress)
{
    if (job.m_input.empty() || job.m_output.empty())
        return job.m_input.empty() ? RcvExtractBadInput : RcvExtractBadOutput;
    if (job.m_start >= job.m_end)
        return RcvExtractOutOfRange;
    if (job.m_input.rfind("selvo://", 0) == 0)
        return RcvExtractUnsupportedFormat;

    CSecret password;
    if (job.m_inputPassword != nullptr)
        password.Assign(job.m_inputPassword);
    else
        passwords.Find(job.m_normalisedInput, &password);

    RcvOpenedReader opened;
    const int32_t openResult = RcvOpenReader(registry, job.m_input, password.View(), &opened);
    if (openResult == RcvAccessDenied)
        return RcvExtractWrongPassword;
    if (openResult != RcvOk)
        return RcvExtractBadInput;
    if (opened.m_source)
        return ExtractFromOwnSource(registry, job, password.View(), *opened.m_source, progress);
    std::unique_ptr<CSelvoRecFilter> reader = std::move(opened.m_reader);
    const int32_t kind = reader->GetSourceKind();
    const bool rec = kind == SourceRfle || kind == SourceRfl2;
    const bool matroska = kind == SourceSimpleEbml || kind == SourceMatroska;
    if (!rec && !matroska)
        return RcvExtractBadInput;

    struct stat st = {};
    const bool inputOnDisk = stat(job.m_input.c_str(), &st) == 0;
    if (SameFile(job.m_input, job.m_output))
        return RcvExtractBadOutput;

    const RecordingInfo info = reader->GetRecordingDetails();
    const int64_t recordingEnd = std::max(info.m_startTime, info.m_endTime);
    if (job.m_end < info.m_startTime || job.m_start > recordingEnd)
        return RcvExtractOutOfRange;
    const int64_t start = std::max(job.m_start, info.m_startTime);
    const int64_t end = job.m_end;
    const std::optional<KeyPicture> key = FindKeyPicture(
        [&](int64_t target, int64_t* found) { return RcvSourceResultFromMedia(reader->SeekToTime(target, found)); },
        [&](StreamFrame& frame) { return RcvSourceResultFromMedia(reader->ReadNextFrame(frame, nullptr)); }, start,
        info.m_startTime);
    if (!key || key->m_time > end)
        return RcvExtractOutOfRange;

    CProgressPacer pacer(progress, job.m_start, job.m_end);
    if (!pacer.Report(job.m_start))
        return RcvExtractCancelled;
    CTemporaryOutput output(job.m_output);
    int32_t result = RcvExtractOk;
    if (rec)
    {
        reader.reset();
        result = ExtractRecImage(registry, job, password.View(), key->m_time, end, pacer, output);
    }
    else
        result = ExtractMatroska(*reader, job, inputOnDisk, *key, end, pacer, output);
    reader.reset();
    if (result != RcvExtractOk)
        return result;
    // The last report comes before the output takes its name, so that a
    // stop asked then still leaves no file.
    if (!pacer.Report(job.m_end))
        return RcvExtractCancelled;
    return output.Commit() ? RcvExtractOk : RcvExtractWriteError;
}
