#include "receiver/RcvExtract.h"

#include "receiver/RcvOpen.h"
#include "receiver/RcvPasswordStore.h"
#include "receiver/RcvRecordingInfo.h"
#include "receiver/RcvResult.h"

#include "audit/SnapshotTrail.h"
#include "audit/XAuditTrail.h"
#include "base/CLCLogger.h"
#include "base/CSimpleFile.h"
#include "base/CTemporaryOutput.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "media/CMatroskaVerifier.h"
#include "media/CMkvRecordingWriter.h"
#include "media/CRecImageSource.h"
#include "media/CRecImageWriter.h"
#include "media/CSelvoRecFilter.h"
#include "media/MkvTrackNumbers.h"
#include "media/RecImageFormat.h"
#include "storage/CMFCRecordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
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

// --- The source's seal or signature -----------------------------------------

// What the check of the source found, before anything is sealed or signed:
// RcvExtractOk intact, RcvExtractOkUnverified nothing to check; any other
// value refuses the source with that result.
using SourceCheck = int32_t;

// Identity of a file on disk, to tell that it was neither replaced nor
// written between its check and the end of the copy.
struct FileIdentity
{
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_size = 0;
    timespec m_modified = {};
    bool m_known = false;

    static FileIdentity Of(const std::string& path)
    {
        FileIdentity id;
        struct stat st = {};
        if (stat(path.c_str(), &st) == 0)
            id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, true};
        return id;
    }
    bool Same(const FileIdentity& other) const
    {
        return m_known == other.m_known && m_device == other.m_device && m_inode == other.m_inode &&
               m_size == other.m_size && m_modified.tv_sec == other.m_modified.tv_sec &&
               m_modified.tv_nsec == other.m_modified.tv_nsec;
    }
};

// The integrity command's check of a ".rec" image: its MD5 trailer over
// the whole image as the registry serves it (a loop recording's view
// carries no digest).
SourceCheck CheckRecSource(CMFCRecordings& registry, const RcvFragmentJob& job, std::string_view password,
                           CProgressPacer& pacer)
{
    std::unique_ptr<CSimpleFile> file = registry.OpenRecording(job.m_input, std::nullopt, std::nullopt);
    if (!file)
        return RcvExtractBadInput;
    RecVerifyProgress progress;
    bool cancelled = false;
    progress.m_goOn = [&]
    {
        cancelled = cancelled || !pacer.Step(job.m_start, 0);
        return !cancelled;
    };
    int verdict = RecVerifyChanged;
    if (VerifyRecImageFile(*file, password, progress, &verdict) != S_OK)
        return RcvExtractBadInput;
    switch (verdict)
    {
    case RecVerifyIntact:
        return RcvExtractOk;
    case RecVerifyNoTrailer:
        return RcvExtractOkUnverified;
    case RecVerifyNeedsPassword:
        return RcvExtractWrongPassword;
    case RecVerifyAborted:
        return RcvExtractCancelled;
    default:
        AppLog().Log(LogLevel::Warning, "Extract> %s does not match its integrity trailer; refused",
                     job.m_input.c_str());
        return RcvExtractSourceChanged;
    }
}

// The Matroska verifier reporting to the job's progress, which may stop it.
class CSourceVerifier : public CMKVFileVerifier
{
public:
    CSourceVerifier(CProgressPacer& pacer, int64_t at) : m_pacer(pacer), m_at(at) {}
    int OnProgress(uint64_t bytes, int) override
    {
        m_cancelled = m_cancelled || !m_pacer.Step(m_at, bytes);
        return m_cancelled ? 5 : 0;
    }
    bool Cancelled() const { return m_cancelled; }

private:
    CProgressPacer& m_pacer;
    int64_t m_at;
    bool m_cancelled = false;
};

// The integrity command's check of a Matroska recording: its chain of
// signatures, walked from the first byte to the last. A recording without
// a signature slot has nothing to check, nor has a loop recording or a
// simple EBML image, which carry none.
SourceCheck CheckMatroskaSource(const RcvFragmentJob& job, int32_t kind, bool onDisk, CProgressPacer& pacer)
{
    if (!onDisk)
        return RcvExtractOkUnverified;
    CSourceVerifier verifier(pacer, job.m_start);
    if (!verifier.OpenFile(job.m_input))
        return RcvExtractBadInput;
    const int state = verifier.Verify();
    if (verifier.Cancelled())
        return RcvExtractCancelled;
    if (state == VerifyFileVerified)
        return RcvExtractOk;
    if (state == VerifyFileOpened || (state == VerifyNotEbml && kind == SourceSimpleEbml))
        return RcvExtractOkUnverified;
    AppLog().Log(LogLevel::Warning, "Extract> The signature of %s fails at stage %d; refused",
                 job.m_input.c_str(), state);
    return RcvExtractSourceSignatureBase + std::clamp(state, 0, 99);
}

// --- ".rec" images -----------------------------------------------------------

// Packs whole pictures into records of the image's payload size. A
// record's time is that of the picture holding the fourth byte before it:
// the reader gives a record's time to the first picture it completes after
// taking the record, and a picture is complete once the start code of the
// next one is seen.
class CRecordPacker
{
public:
    CRecordPacker(CRecImageWriter& writer, const RecRecordHeader& values, size_t payload)
        : m_writer(writer), m_values(values), m_payload(payload)
    {
        m_record.reserve(payload);
    }
    ~CRecordPacker() { std::fill(m_record.begin(), m_record.end(), 0); }

    bool Add(const uint8_t* bytes, size_t length, int64_t time)
    {
        m_pictures.push_back({m_offset, time});
        m_offset += length;
        while (length > 0)
        {
            const size_t n = std::min(length, m_payload - m_record.size());
            m_record.insert(m_record.end(), bytes, bytes + n);
            bytes += n;
            length -= n;
            if (m_record.size() == m_payload && !Flush())
                return false;
        }
        return true;
    }
    bool Finish() { return m_record.empty() || Flush(); }

private:
    struct Start
    {
        uint64_t m_offset;
        int64_t m_time;
    };
    bool Flush()
    {
        const uint64_t probe = m_recordStart >= 4 ? m_recordStart - 4 : 0;
        while (m_pictures.size() > 1 && m_pictures[1].m_offset <= probe)
            m_pictures.pop_front();
        RecRecordHeader header = m_values;
        header.m_time = m_pictures.front().m_time;
        const bool written = m_writer.WriteRecord(header, m_record.data(), m_record.size()) == S_OK;
        m_recordStart += m_record.size();
        std::fill(m_record.begin(), m_record.end(), 0);
        m_record.clear();
        return written;
    }

    CRecImageWriter& m_writer;
    RecRecordHeader m_values;
    size_t m_payload;
    std::vector<uint8_t> m_record;
    std::deque<Start> m_pictures; // from the one holding the probe byte on
    uint64_t m_offset = 0;        // bytes added
    uint64_t m_recordStart = 0;   // offset of the record being filled
};

// `seek(target, &found)` and `read(frame)` answer as a source's SeekToTime
// and ReadNextFrame (RcvSourceResult).
using SeekPictures = std::function<int32_t(int64_t target, int64_t* found)>;
using ReadPicture = std::function<int32_t(StreamFrame& frame)>;

// A work frame, freed with its scope; no capacity when it could not be
// allocated.
struct CWorkFrame
{
    StreamFrame m_frame;
    CWorkFrame() { m_frame.Alloc(CSelvoRecFilter::kWorkFrameBytes); }
    ~CWorkFrame() { m_frame.Free(); }
    CWorkFrame(const CWorkFrame&) = delete;
    CWorkFrame& operator=(const CWorkFrame&) = delete;
};

// Reads from the key picture's seek time up to that picture, which is then
// in `frame`.
int32_t ReadToKeyPicture(const SeekPictures& seek, const ReadPicture& read, KeyPicture key,
                         StreamFrame& frame)
{
    if (frame.m_capacity == 0)
        return RcvExtractKeyUnusable;
    int64_t found = 0;
    if (seek(key.m_seekTime, &found) != RcvSourceOk)
        return RcvExtractBadInput;
    for (;;)
    {
        if (read(frame) != RcvSourceOk)
            return RcvExtractBadInput;
        if (frame.m_frameKind == FrameKey && frame.m_time >= key.m_time)
            return RcvExtractOk;
    }
}

// The pictures from the key picture at or before the start through the
// last one at or before the end, each exactly as the source holds it,
// packed into new records.
int32_t ExtractRecImage(CMFCRecordings& registry, const RcvFragmentJob& job, const SeekPictures& seek,
                        const ReadPicture& read, KeyPicture key, int64_t end, bool sealed,
                        CProgressPacer& pacer, CTemporaryOutput& output)
{
    RecImageHeader header;
    RecRecordHeader values;
    {
        std::unique_ptr<CSimpleFile> file = registry.OpenRecording(job.m_input, std::nullopt, std::nullopt);
        uint8_t bytes[kRecHeaderSize];
        if (!file || file->Read(bytes, kRecHeaderSize) != static_cast<int64_t>(kRecHeaderSize) ||
            !header.Parse(bytes) || header.m_payloadKiB <= 0)
            return RcvExtractBadInput;
        const int64_t recordHeader = static_cast<int64_t>(header.RecordHeaderSize());
        if (file->Read(bytes, recordHeader) != recordHeader || !values.Parse(bytes, header.m_generation))
            return RcvExtractBadInput;
    }
    // The pictures are written as the elementary stream they are, whatever
    // carried them in the source.
    values.m_generation = RecGenerationRfl2;
    values.m_container = 0;

    CWorkFrame work;
    StreamFrame& frame = work.m_frame;
    if (const int32_t r = ReadToKeyPicture(seek, read, key, frame); r != RcvExtractOk)
        return r;

    CRecImageWriter writer;
    CRecImageWriter::Options options;
    options.m_generation = RecGenerationRfl2;
    options.m_payloadKiB = header.m_payloadKiB;
    options.m_name = header.m_name;
    options.m_description = header.m_description;
    options.m_scrambled = (header.m_flags & RecFlagScrambled) != 0;
    options.m_startTime = frame.m_time;
    options.m_sealed = sealed;
    if (job.m_outputPassword != nullptr && *job.m_outputPassword != '\0')
    {
        options.m_encrypted = true;
        options.m_passwordDigest = sealed;
        options.m_password = job.m_outputPassword;
    }
    const HRESULT opened = writer.Open(output.Path(), options);
    WipeString(options.m_password);
    if (opened != S_OK)
        return opened == E_INVALIDARG ? RcvExtractKeyUnusable : RcvExtractBadOutput;

    CRecordPacker packer(writer, values, static_cast<size_t>(header.m_payloadKiB) * 1024);
    for (;;)
    {
        if (!packer.Add(frame.m_data, frame.m_length, frame.m_time))
            return RcvExtractWriteError;
        if (!pacer.Step(frame.m_time, frame.m_length))
            return RcvExtractCancelled;
        const int32_t r = read(frame);
        if (r == RcvSourceEnd)
            break;
        if (r != RcvSourceOk)
            return RcvExtractBadInput; // a picture that cannot be copied whole
        // Times count in stream order. The B pictures right behind the
        // last picture of the range are shown before it, so they belong
        // to the range: without them its pictures would not follow on.
        if (frame.m_time > end && frame.m_pictureType != PictureB)
            break;
    }
    if (!packer.Finish())
        return RcvExtractWriteError;
    return writer.Close() == S_OK ? RcvExtractOk : RcvExtractWriteError;
}

// --- Matroska ------------------------------------------------------------

std::string BareName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The fragment's trail: the input's history (or, without a trail, what the
// recording says of itself) now describing the fragment, with the
// extraction as its newest action, sealed. A source that could not be
// verified says so in a tag made with that action: the document has no
// other place for such a fact that every reader of trails accepts.
std::string ExtractAuditTrail(const RcvFragmentJob& job, bool onDisk, const RecordingInfo& info,
                              int64_t first, int64_t last, bool verified)
{
    XAuditTrail stored;
    XAuditTrail fresh;
    std::string text;
    const bool kept =
        onDisk && ReadMkvAuditTrail(job.m_input, text) == MkvTailOk && stored.Parse(text.c_str());
    XAuditTrail& trail = kept ? stored : fresh;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    XAuditFile& file = trail.m_data.m_file;
    if (kept && file.m_fileGuid.IsPresent())
        file.m_originGuid.SetValue(file.m_fileGuid.GetValue());
    file.m_fileGuid.SetValue(NewRandomGuid());
    file.m_fileName.SetValueUtf8(BareName(job.m_output));
    file.m_originName.SetValueUtf8(BareName(job.m_input));
    file.m_host.FillLocal();
    if (!kept)
    {
        XAuditIdentity* camera = file.m_cameras.AddItem();
        camera->m_name.SetText(info.m_cameraName.c_str());
        camera->m_id.SetValue(static_cast<int32_t>(info.m_cameraId));
        if (!info.m_description.empty())
            file.m_videoInfo.m_description.SetText(info.m_description.c_str());
        file.m_videoInfo.m_user.m_name.SetValue(file.m_host.m_user.GetValue());
        trail.m_data.m_actions.SetPresent(true);
        trail.m_data.m_videoChecksum.SetPresent(true);
    }
    XAuditVideo& video = file.m_videoInfo;
    video.m_videoCreated.SetValue(now);
    video.m_videoBegin.SetValue(FileTimeToUnixTime(first));
    video.m_materialEnd.SetValue(FileTimeToUnixTime(std::max(first, last)));

    XAuditAction* action = trail.m_data.m_actions.AddItem();
    action->m_actionType.SetValue(XActionType::Extract);
    action->m_actionTime.SetValue(now);
    action->m_host.FillLocal();
    action->m_user.m_name.SetValue(action->m_host.m_user.GetValue());
    if (!verified)
    {
        XAuditVideo* tag = trail.m_data.m_tags.AddItem();
        tag->m_videoCreated.SetValue(now);
        tag->m_videoBegin.SetValue(video.m_videoBegin.GetValue());
        tag->m_materialEnd.SetValue(video.m_materialEnd.GetValue());
        tag->m_description.SetValueUtf8(kRcvUnverifiedSourceTag);
        tag->m_user.Assign(action->m_user);
    }
    trail.UpdateChecksum(false);
    return trail.ToUtf8Document();
}

int32_t ExtractMatroska(CSelvoRecFilter& reader, const SeekPictures& seek, const ReadPicture& read,
                        const RcvFragmentJob& job, bool inputOnDisk, KeyPicture key, int64_t end,
                        bool verified, CProgressPacer& pacer, CTemporaryOutput& output)
{
    const RecordingInfo info = reader.GetRecordingDetails();
    int compression = 0, width = 0, height = 0, group = 0;
    int64_t bitRate = 0, frameDuration = 0;
    bool interlaced = false;
    reader.GetStreamInfo(&compression, &width, &height, &bitRate, &frameDuration, &group, nullptr, nullptr,
                         &interlaced);

    CWorkFrame work;
    StreamFrame& frame = work.m_frame;
    if (const int32_t r = ReadToKeyPicture(seek, read, key, frame); r != RcvExtractOk)
        return r;
    HRESULT r = S_OK;
    const uint32_t videoTrack = frame.m_trackNumber;
    const int64_t firstTime = frame.m_time;
    int64_t lastTime = firstTime;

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
    }
    CMkvRecordingWriter writer;
    const int opened = writer.Open(output.Path(), header, {track}, signing ? &signer : nullptr);
    WipeString(header.m_password);
    signer.passPhrase.Clear();
    if (opened == MkvWriterSigningFailed)
        return RcvExtractKeyUnusable;
    if (opened != MkvWriterOk)
        return RcvExtractBadOutput;

    auto write = [&](const StreamFrame& picture) -> int32_t
    {
        const int w = writer.WriteFrame(picture);
        if (w == MkvWriterIoFailed)
            return RcvExtractWriteError;
        if (w != MkvWriterOk && w != MkvWriterBadFrame)
            return RcvExtractKeyUnusable;
        lastTime = std::max(lastTime, picture.m_time);
        return pacer.Step(picture.m_time, picture.m_length) ? RcvExtractOk : RcvExtractCancelled;
    };
    // Frames in stream order from the key picture through the last one
    // shown at or before the end; tracks the writer does not carry are
    // left out. Times are presentation times: B pictures behind the key
    // picture that are shown before it lean on the group before it and are
    // left out; B pictures behind the first picture past the end may still
    // be shown before the end, and then need that picture.
    for (;;)
    {
        if (frame.m_trackNumber == videoTrack && frame.m_time > end)
            break;
        if (frame.m_trackNumber == videoTrack && frame.m_time >= firstTime)
            if (const int32_t w = write(frame); w != RcvExtractOk)
                return w;
        r = reader.ReadNextFrame(frame, nullptr);
        if (r == S_FALSE)
            break;
        if (r != S_OK)
            return RcvExtractBadInput; // a picture that cannot be copied whole
    }
    if (r == S_OK)
    {
        struct Held
        {
            std::vector<uint8_t> m_bytes;
            StreamFrame m_frame;
        };
        auto hold = [](const StreamFrame& f)
        {
            Held held{std::vector<uint8_t>(f.m_data, f.m_data + f.m_length), f};
            held.m_frame.m_data = held.m_bytes.data();
            held.m_frame.m_capacity = 0; // the copy owns nothing
            return held;
        };
        std::deque<Held> pending;
        pending.push_back(hold(frame));
        bool needed = false;
        while ((r = reader.ReadNextFrame(frame, nullptr)) == S_OK)
        {
            if (frame.m_trackNumber != videoTrack)
                continue;
            if (frame.m_pictureType != PictureB)
                break;
            // All of them, so that what is shown runs on without a gap up
            // to the picture they lean on.
            needed = needed || frame.m_time <= end;
            pending.push_back(hold(frame));
        }
        if (r != S_OK && r != S_FALSE)
            return RcvExtractBadInput;
        for (Held& held : pending)
        {
            if (!needed)
                break;
            held.m_frame.m_data = held.m_bytes.data();
            if (const int32_t w = write(held.m_frame); w != RcvExtractOk)
                return w;
        }
    }
    if (signing)
        writer.SetAuditTrail(ExtractAuditTrail(job, inputOnDisk, info, firstTime, lastTime, verified));
    const int closed = writer.Close();
    if (closed == MkvWriterSigningFailed)
        return RcvExtractKeyUnusable;
    return closed == MkvWriterOk ? RcvExtractOk : RcvExtractWriteError;
}

// --- The road every fragment takes -------------------------------------------

struct SExtractRoad
{
    int64_t m_begin = 0; // the recording's first and last times
    int64_t m_end = 0;
    SeekPictures m_seek;
    ReadPicture m_read;
    std::function<SourceCheck(CProgressPacer&)> m_check;
    // Writes the fragment from `key` to `output`; `verified` as the check
    // found.
    std::function<int32_t(KeyPicture key, bool verified, CProgressPacer&, CTemporaryOutput&)> m_write;
};

// The range checked against the recording, its key picture found, the
// source checked, then the fragment written beside its name and renamed
// into place.
int32_t RunExtraction(const RcvFragmentJob& job, const RcvExtractProgress& progress, const SExtractRoad& road)
{
    if (SameFile(job.m_input, job.m_output))
        return RcvExtractBadOutput;
    const int64_t recordingEnd = std::max(road.m_begin, road.m_end);
    if (job.m_end < road.m_begin || job.m_start > recordingEnd)
        return RcvExtractOutOfRange;
    const int64_t start = std::max(job.m_start, road.m_begin);
    const std::optional<KeyPicture> key = FindKeyPicture(road.m_seek, road.m_read, start, road.m_begin);
    if (!key || key->m_time > job.m_end)
        return RcvExtractOutOfRange;

    CProgressPacer pacer(progress, job.m_start, job.m_end);
    if (!pacer.Report(job.m_start))
        return RcvExtractCancelled;
    const FileIdentity checked = FileIdentity::Of(job.m_input);
    const SourceCheck check = road.m_check(pacer);
    if (check != RcvExtractOk && check != RcvExtractOkUnverified)
        return check;
    const bool verified = check == RcvExtractOk;

    CTemporaryOutput output(job.m_output);
    const int32_t result = road.m_write(*key, verified, pacer, output);
    if (result != RcvExtractOk)
        return result;
    // What was copied is what was checked: the file was neither replaced
    // nor written meanwhile.
    if (!FileIdentity::Of(job.m_input).Same(checked))
    {
        AppLog().Log(LogLevel::Warning, "Extract> %s changed during the extraction; refused",
                     job.m_input.c_str());
        return RcvExtractSourceChanged;
    }
    // The last report comes before the output takes its name, so that a
    // stop asked then still leaves no file.
    if (!pacer.Report(job.m_end))
        return RcvExtractCancelled;
    if (!output.Commit())
        return RcvExtractWriteError;
    return verified ? RcvExtractOk : RcvExtractOkUnverified;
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
    struct stat st = {};
    const bool inputOnDisk = stat(job.m_input.c_str(), &st) == 0;
    const std::string_view inputPassword = password.View();

    SExtractRoad road;
    auto recImage = [&]
    {
        road.m_check = [&](CProgressPacer& pacer)
        { return CheckRecSource(registry, job, inputPassword, pacer); };
        road.m_write = [&](KeyPicture key, bool verified, CProgressPacer& pacer, CTemporaryOutput& output) {
            return ExtractRecImage(registry, job, road.m_seek, road.m_read, key, job.m_end, verified, pacer,
                                   output);
        };
    };
    if (opened.m_source)
    {
        // What the engine's own sources read: H.264 and Motion JPEG ".rec"
        // images are cut as every ".rec" image is; stills give 3 and plain
        // containers 8, as nothing can write them again.
        RcvSourceIfc& source = *opened.m_source;
        const RcvSourceIfc::Details details = source.GetDetails();
        if (details.m_parameters != nullptr)
            return RcvExtractUnsupportedFormat;
        if (details.m_sourceKind != SourceRfle && details.m_sourceKind != SourceRfl2)
            return RcvExtractBadInput;
        road.m_begin = details.m_begin;
        road.m_end = details.m_end;
        road.m_seek = [&](int64_t target, int64_t* found) { return source.SeekToTime(target, found); };
        road.m_read = [&](StreamFrame& frame)
        {
            const int32_t r = source.ReadNextFrame(frame);
            return r == RcvSourceSkipped ? static_cast<int32_t>(RcvSourceFailed) : r;
        };
        recImage();
        return RunExtraction(job, progress, road);
    }

    CSelvoRecFilter& reader = *opened.m_reader;
    const int32_t kind = reader.GetSourceKind();
    const bool rec = kind == SourceRfle || kind == SourceRfl2;
    const bool matroska = kind == SourceSimpleEbml || kind == SourceMatroska;
    if (!rec && !matroska)
        return RcvExtractBadInput;
    const RecordingInfo info = reader.GetRecordingDetails();
    road.m_begin = info.m_startTime;
    road.m_end = info.m_endTime;
    road.m_seek = [&](int64_t target, int64_t* found)
    { return RcvSourceResultFromMedia(reader.SeekToTime(target, found)); };
    // Pictures of the video track; one too big to be read whole cannot be
    // copied, which is an error here, never a gap.
    road.m_read = [&](StreamFrame& frame)
    {
        for (;;)
        {
            const HRESULT r = reader.ReadNextFrame(frame, nullptr);
            if (r == S_OK && !IsMkvVideoTrackType(frame.m_trackNumber) && frame.m_codecKind >= CodecAudio1)
                continue;
            return r == E_OUTOFMEMORY ? static_cast<int32_t>(RcvSourceFailed) : RcvSourceResultFromMedia(r);
        }
    };
    if (rec)
    {
        recImage();
        return RunExtraction(job, progress, road);
    }
    road.m_check = [&](CProgressPacer& pacer) { return CheckMatroskaSource(job, kind, inputOnDisk, pacer); };
    road.m_write = [&](KeyPicture key, bool verified, CProgressPacer& pacer, CTemporaryOutput& output)
    {
        return ExtractMatroska(reader, road.m_seek, road.m_read, job, inputOnDisk, key, job.m_end, verified,
                               pacer, output);
    };
    return RunExtraction(job, progress, road);
}
