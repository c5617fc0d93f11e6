// Frame-accurate decoding of one recording through the process's loader.
#include "receiver/RcvDecoder.h"

#include "base/CLCLogger.h"
#include "media/CFfmpegLoader.h"
#include "media/MediaResult.h"
#include "media/H264Header.h"
#include "media/RecSourceState.h"
#include "media/RecUserData.h"
#include "media/StartCodes.h"
#include "media/TimeBrackets.h"
#include "base/LCTime.h"
#include "receiver/RcvAudio.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvResult.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
constexpr int64_t kDefaultPeriod = 400000; // 40 ms
constexpr int kMulawRate = 8000;
constexpr int64_t kD1Pixels = 704 * 576;
constexpr int64_t kBudgetUpToD1 = 64ll << 20;
constexpr int64_t kBudgetAboveD1 = 192ll << 20;
constexpr int64_t kBudgetTotal = 512ll << 20;

// The process's accountant of kept pictures: what every decoder holds for
// stepping back, against one limit for all displays.
std::atomic<int64_t> g_keptBytes{0};
std::atomic<int64_t> g_totalBudget{kBudgetTotal};
// A ring this long answers stepping back without decoding again.
constexpr size_t kStepRing = 16;
// In forward play only this many stay behind the current picture: each kept
// picture holds one of the codec's frame buffers, and a long ring rotates
// them all through the cache.
constexpr size_t kPlayRing = 2;
// A seek that finds its key frame behind the target doubles the distance
// this often before it reads from the start.
constexpr int kSeekDoublings = 5;
// How far the reader reads beyond the range's end for pictures shown before
// it but decoded after it.
constexpr int64_t kReadBehindEnd = kFileTimePerSecond;
// Made-up times may run this far ahead of the reader's before they snap back.
constexpr int64_t kMaxDrift = 5000000; // 500 ms
constexpr int kMaxReadFailures = 64;

// Times, durations and group lengths come from the file, and a damaged one
// may hold any value. They are held to bounds no recording reaches (times
// within about 14000 years of 1601 either way, a picture's duration and the
// frame period under two hours, groups under 65536 pictures), so that the
// sums, differences and doubled search distances below stay in range.
constexpr int64_t kTimeBound = int64_t{1} << 62;
constexpr int64_t kPeriodBound = int64_t{1} << 36;
constexpr int kGroupBound = 1 << 16;

int64_t BoundTime(int64_t time)
{
    return std::clamp(time, -kTimeBound, kTimeBound);
}

// True when an H.264 picture holds an IDR slice.
bool HasIdrSlice(const uint8_t* data, size_t length)
{
    bool idr = false;
    ForEachH264Unit(data, length, [&](const uint8_t* unit, size_t) {
        idr = (unit[0] & 0x1F) == 5;
        return !idr;
    });
    return idr;
}

AVCodecID CodecIdOf(int32_t codecKind)
{
    switch (codecKind)
    {
    case CodecMpeg1:
        return AV_CODEC_ID_MPEG1VIDEO;
    case CodecMpeg2:
        return AV_CODEC_ID_MPEG2VIDEO;
    case CodecMpeg4:
        return AV_CODEC_ID_MPEG4;
    case CodecMjpeg:
        return AV_CODEC_ID_MJPEG;
    case CodecH264:
        return AV_CODEC_ID_H264;
    default:
        return AV_CODEC_ID_NONE;
    }
}
} // namespace

int32_t RcvSourceResultFromMedia(int32_t mediaResult)
{
    if (mediaResult == S_OK)
        return RcvSourceOk;
    if (mediaResult == S_FALSE)
        return RcvSourceEnd;
    if (mediaResult == E_OUTOFMEMORY)
        return RcvSourceSkipped;
    AppLog().Log(LogLevel::Debug, "RCV reader: %s", MediaResultText(mediaResult));
    return RcvSourceFailed;
}

namespace
{
// The recording reader as a source of the decoder.
class CReaderSource : public RcvSourceIfc
{
public:
    explicit CReaderSource(std::unique_ptr<CSelvoRecFilter> reader) : m_reader(std::move(reader)) {}

    Details GetDetails() override
    {
        Details d;
        d.m_codecKind = m_reader->GetCodecKind();
        d.m_sourceKind = m_reader->GetSourceKind();
        int container = 0;
        int32_t value = 0;
        m_reader->GetStreamInfo(&d.m_compression, &d.m_width, &d.m_height, &d.m_bitRate, &d.m_framePeriod,
                                &d.m_groupLength, &container, &value, nullptr);
        const RecordingInfo info = m_reader->GetRecordingDetails();
        d.m_begin = info.m_startTime;
        d.m_end = info.m_endTime;
        d.m_description = info.m_description;
        d.m_cameraId = info.m_cameraId;
        d.m_cameraName = info.m_cameraName;
        d.m_encrypted = info.m_encrypted;
        d.m_passwordDigest = info.m_passwordDigest;
        d.m_blockTimes = d.m_sourceKind == SourceMatroska || d.m_sourceKind == SourceSimpleEbml;
        for (const RecTrackInfo& track : m_reader->GetTracks())
            if (track.m_codecKind == CodecAudio1 && track.m_samplingRate > 0)
            {
                d.m_hasAudio = true;
                d.m_audioRate = track.m_samplingRate;
                d.m_audioChannels = std::max(track.m_channels, 1);
                break;
            }
        return d;
    }

    int32_t SeekToTime(int64_t target, int64_t* found) override
    {
        return RcvSourceResultFromMedia(m_reader->SeekToTime(target, found));
    }

    int32_t ReadNextFrame(StreamFrame& frame) override
    {
        return RcvSourceResultFromMedia(m_reader->ReadNextFrame(frame, nullptr));
    }

private:
    std::unique_ptr<CSelvoRecFilter> m_reader;
};
} // namespace

// The source with its work frame.
struct CRcvDecoder::Source
{
    std::unique_ptr<RcvSourceIfc> m_reader;
    StreamFrame m_work;

    ~Source() { m_work.Free(); }
};

CRcvDecoder::CRcvDecoder(const CFfmpegLoader& loader, const Options& options)
    : m_loader(loader), m_options(options), m_keyOnly(options.m_keyFramesOnly)
{
}

CRcvDecoder::~CRcvDecoder()
{
    m_ready.clear();
    m_history.clear();
    Account();
    if (m_loader.IsLoaded())
    {
        const FfmpegApi& api = m_loader.Api();
        if (m_frame != nullptr)
            api.av_frame_free(&m_frame);
        if (m_packet != nullptr)
            api.av_packet_free(&m_packet);
        // Buffers still held by a packet are freed when it lets them go.
        if (m_packetPool != nullptr)
            api.av_buffer_pool_uninit(&m_packetPool);
        if (m_context != nullptr)
            api.avcodec_free_context(&m_context);
    }
}

int32_t CRcvDecoder::Open(RcvOpenedReader opened, const Options& options, std::unique_ptr<RcvDecoderIfc>* out)
{
    if (out == nullptr)
        return RcvIncorrectParameter;
    out->reset();
    std::unique_ptr<CRcvDecoder> decoder(new CRcvDecoder(RcvLoader(), options));
    const int32_t result = decoder->Start(std::move(opened));
    if (result == RcvOk)
        *out = std::move(decoder);
    return result;
}

int CRcvDecoder::DefaultThreads(int width, int height)
{
    return static_cast<int64_t>(width) * height > kD1Pixels ? 2 : 1;
}

int32_t CRcvDecoder::Start(RcvOpenedReader opened)
{
    if (!m_loader.IsLoaded())
        return RcvUnsupported;
    m_source = std::make_unique<Source>();
    if (opened.m_reader)
        m_source->m_reader = std::make_unique<CReaderSource>(std::move(opened.m_reader));
    else if (opened.m_source)
        m_source->m_reader = std::move(opened.m_source);
    else
        return RcvUnsupported;
    RcvSourceIfc& reader = *m_source->m_reader;
    if (m_source->m_work.Alloc(CSelvoRecFilter::kWorkFrameBytes) != S_OK)
        return RcvFailed;

    const RcvSourceIfc::Details details = reader.GetDetails();
    m_codecKind = details.m_codecKind;
    m_presentationTimes = details.m_presentationTimes;
    m_blockTimes = details.m_blockTimes;
    m_recSource = details.m_sourceKind == SourceRfle || details.m_sourceKind == SourceRfl2;
    m_live = details.m_sourceKind == SourceRecorderStream;
    AVCodecID id = CodecIdOf(m_codecKind);
    if (id == AV_CODEC_ID_NONE && details.m_parameters != nullptr)
        id = details.m_parameters->codec_id;
    const FfmpegApi& api = m_loader.Api();
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : api.avcodec_find_decoder(id);
    m_h264 = id == AV_CODEC_ID_H264;
    // Pictures are told apart from the reader's bytes (start-code framed
    // once sent); plain containers' packets may be framed otherwise.
    switch (m_codecKind)
    {
    case CodecH264:
        m_pictureCodec = RcvPictureCodec::H264;
        break;
    case CodecMpeg4:
        m_pictureCodec = RcvPictureCodec::Mpeg4;
        break;
    case CodecMpeg1:
    case CodecMpeg2:
        m_pictureCodec = RcvPictureCodec::Mpeg12;
        break;
    default:
        break;
    }
    if (codec == nullptr)
    {
        AppLog().Log(LogLevel::Warning, "RCV decoder: no decoder for codec kind %d (%d)", m_codecKind,
                     static_cast<int>(id));
        return RcvUnsupported;
    }
    const int width = details.m_width;
    const int height = details.m_height;
    m_details.m_width = width;
    m_details.m_height = height;
    m_details.m_framePeriod = details.m_framePeriod > 0 ? std::min(details.m_framePeriod, kPeriodBound) : kDefaultPeriod;
    m_details.m_hasAudio = details.m_hasAudio;
    m_details.m_still = details.m_still;
    m_details.m_live = m_live;
    m_audioRate = details.m_audioRate;
    m_audioChannels = std::max(details.m_audioChannels, 1);
    m_groupLength = std::clamp(details.m_groupLength, 1, kGroupBound);
    m_osd = CRcvOsdTracker(details.m_cameraName);

    m_context = api.avcodec_alloc_context3(codec);
    m_packet = api.av_packet_alloc();
    m_frame = api.av_frame_alloc();
    if (m_context == nullptr || m_packet == nullptr || m_frame == nullptr)
        return RcvFailed;
    if (details.m_parameters != nullptr &&
        api.avcodec_parameters_to_context(m_context, details.m_parameters) < 0)
        return RcvUnsupported;
    int threads = m_options.m_threads;
    if (threads <= 0)
        threads = DefaultThreads(width, height);
    m_context->thread_count = threads;
    m_framePool = std::make_unique<CRcvFramePool>(api);
    m_framePool->Attach(m_context);
    if (threads > 1)
        m_codecThreads.BeforeOpen();
    const int codecOpened = m_loader.OpenCodec(m_context, codec);
    if (threads > 1)
        m_codecThreads.AfterOpen();
    if (codecOpened < 0)
    {
        AppLog().Log(LogLevel::Warning, "RCV decoder: cannot open the decoder for codec kind %d",
                     m_codecKind);
        return RcvUnsupported;
    }

    const int64_t begin = BoundTime(details.m_begin);
    const int64_t end = BoundTime(details.m_end);
    if (m_options.m_begin)
        m_options.m_begin = BoundTime(*m_options.m_begin);
    if (m_options.m_end)
        m_options.m_end = BoundTime(*m_options.m_end);
    m_range.m_begin = begin;
    m_range.m_end = end;
    if (m_options.m_begin && *m_options.m_begin > m_range.m_begin)
        m_range.m_begin = *m_options.m_begin;
    // The end applies to presentation times, which B pictures put after
    // their decode times: the reader reads on a little behind it.
    if (m_options.m_end)
        m_range.m_end = *m_options.m_end;

    if (m_live)
        return StartLive();

    int32_t result = FindLastTime(begin, end);
    if (result != RcvOk)
        return result;

    // The first picture of the range: the last one at or before its begin.
    std::deque<RcvPicturePtr> first;
    result = DecodeUpTo(m_range.m_begin, &first, false, 1);
    if (result == RcvLowLevelError)
        return result;
    if (first.empty())
    {
        AppLog().Log(LogLevel::Warning, "RCV decoder: no picture decodes in %s",
                     m_options.m_displayName.c_str());
        return RcvCommandFailed;
    }
    m_range.m_begin = first.back()->m_time;
    ForgetAudioBefore(m_range.m_begin);
    if (m_range.m_end < m_range.m_begin)
        m_range.m_end = m_range.m_begin;
    m_ready.push_front(first.back());
    TakeFirstPicture();
    return RcvOk;
}

void CRcvDecoder::TakeFirstPicture()
{
    m_openedAtBegin = true;
    const AVFrame* frame = m_ready.front()->m_frame;
    m_details.m_width = frame->width;
    m_details.m_height = frame->height;
    m_details.m_sarNum = frame->sample_aspect_ratio.num;
    m_details.m_sarDen = frame->sample_aspect_ratio.den;
    if (m_details.m_sarNum <= 0 || m_details.m_sarDen <= 0)
        m_details.m_sarNum = m_details.m_sarDen = 0;
}

int32_t CRcvDecoder::StartLive()
{
    // No end to find: the first picture that arrives begins the range, and
    // the range ends nowhere the stream has not reached. Nor is there a
    // range to cut out of it.
    m_options.m_begin.reset();
    m_options.m_end.reset();
    const int32_t result = DecodeMore();
    if (result == RcvLowLevelError)
        return result;
    if (result != RcvOk)
    {
        AppLog().Log(LogLevel::Warning, "RCV decoder: no picture decodes in %s",
                     m_options.m_displayName.c_str());
        return RcvCommandFailed;
    }
    m_range.m_begin = m_range.m_end = m_ready.front()->m_time;
    ForgetAudioBefore(m_range.m_begin);
    TakeFirstPicture();
    return RcvOk;
}

void CRcvDecoder::DrainAtSilence()
{
    if (m_pendingTimes.empty())
        return;
    // What the codec holds back for reordering comes out now; decoding
    // goes on from the next key picture once the stream speaks again.
    const FfmpegApi& api = m_loader.Api();
    api.avcodec_send_packet(m_context, nullptr);
    ReceiveFrames();
    api.avcodec_flush_buffers(m_context);
    m_pendingTimes.clear();
    m_presentation.clear();
    m_haveOpenReference = false;
    m_awaitKey = true;
    m_haveStartKey = false;
}

int32_t CRcvDecoder::FindLastTime(int64_t begin, int64_t end)
{
    // The recording's end time is that of its last record or a header's
    // guess; the last picture's time is what reading its group gives, as
    // forward decoding will (times made rising from the key frame on).
    RcvSourceIfc& reader = *m_source->m_reader;
    int64_t found = 0;
    const int64_t farAhead = std::max(end, begin) + 3600 * kFileTimePerSecond;
    int64_t guess = end;
    if (reader.SeekToTime(farAhead, &found) == RcvSourceOk)
        guess = std::max(guess, BoundTime(found));
    if (m_options.m_end)
        guess = std::min(guess, *m_options.m_end);
    const bool keyOnly = m_keyOnly;
    m_keyOnly = false;
    // From a key frame before the guess, not necessarily the last one: what
    // is read from there to the end gives the same greatest time, and one
    // seek of the reader fewer.
    int32_t r = SeekToKeyFrame(guess, false, false);
    if (r == RcvOk)
    {
        // The times forward decoding makes of what is read: the greatest
        // (presentation times come in decode order; made-up ones rise).
        // The groups read are noted, as a scan for a seek notes them (not
        // in ".rec" images, whose made-up times depend on where reading
        // began).
        const StreamFrame& work = m_source->m_work;
        int64_t last = m_workTime;
        int64_t key = work.m_time;
        if (!m_recSource)
            m_keys.emplace(key, 0);
        while ((r = ReadPicture()) == RcvOk)
        {
            last = std::max(last, m_workTime);
            if (!m_recSource && work.m_frameKind == FrameKey && work.m_time > key)
            {
                m_keys[key] = work.m_time;
                key = work.m_time;
                m_keys.emplace(key, 0);
            }
        }
        if (r == 1)
        {
            if (!m_recSource)
                m_keys[key] = std::numeric_limits<int64_t>::max(); // the last group
            r = RcvOk;
        }
        m_range.m_end = m_options.m_end ? std::min(last, *m_options.m_end) : last;
    }
    else if (r == RcvEndOfData)
        r = RcvOk; // no key frame: decoding the first picture tells
    m_keyOnly = keyOnly;
    return r;
}

RcvDecoderIfc::Range CRcvDecoder::GetRange() const
{
    return m_range;
}

RcvDecoderIfc::StreamDetails CRcvDecoder::GetStreamDetails() const
{
    return m_details;
}

std::string CRcvDecoder::GetDisplayName(uint32_t) const
{
    return m_options.m_displayName;
}

int32_t CRcvDecoder::ReadPicture()
{
    StreamFrame& work = m_source->m_work;
    // Failed reads in a row: the reader reads past damage (a wiped
    // cluster) as it does for export, but one that fails again and again
    // makes no progress.
    int failures = 0;
    for (;;)
    {
        if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed))
            return RcvCannotExecuteNow;
        const int32_t read = m_source->m_reader->ReadNextFrame(work);
        if (read == RcvSourceOk)
        {
            work.m_time = BoundTime(work.m_time);
            work.m_duration = std::clamp<int64_t>(work.m_duration, 0, kPeriodBound);
        }
        if (read == RcvSourceOk && m_options.m_end && work.m_time > *m_options.m_end + kReadBehindEnd)
        {
            EndDecodeOrder();
            return 1;
        }
        if (read == RcvSourceOk)
        {
            if (work.m_codecKind >= CodecAudio1)
            {
                CollectAudio(); // and passes data blocks over
                continue;
            }
            NoteDecodeOrder();
            if (work.m_pictureType == PictureB)
                m_bPicturesRead = true;
            if (m_h264 && work.m_frameKind == FrameKey && !m_refreshStream && work.m_data != nullptr &&
                !HasIdrSlice(work.m_data, work.m_length))
            {
                m_refreshStream = true;
                AppLog().Log(LogLevel::Info, "RCV decoder: %s refreshes its pictures periodically",
                             m_options.m_displayName.c_str());
            }
            if (m_keyOnly && work.m_frameKind != FrameKey && !m_refreshStream)
                continue;
            return RcvOk;
        }
        if (read == RcvSourceEnd)
        {
            EndDecodeOrder();
            return 1;
        }
        if (read == RcvSourceSkipped)
        {
            // A picture beyond the frame limit was skipped.
            m_errorsSinceLast = true;
            ++m_decodeErrorCount;
            continue;
        }
        if (failures == 0 && !m_readFailureLogged)
            AppLog().Log(LogLevel::Warning, "RCV decoder: reading %s failed (%d); reading on",
                         m_options.m_displayName.c_str(), read);
        m_readFailureLogged = true;
        m_errorsSinceLast = true;
        ++m_decodeErrorCount;
        if (++failures > kMaxReadFailures)
        {
            AppLog().Log(LogLevel::Warning, "RCV decoder: reading %s failed %d times in a row (%d)",
                         m_options.m_displayName.c_str(), failures, read);
            return RcvLowLevelError;
        }
    }
}

void CRcvDecoder::ResetDecodeOrder()
{
    m_presentation.clear();
    m_discontinuities.clear();
    m_recOffset = 0;
    m_compressing = false;
    m_haveOpenReference = false;
    m_haveLastSent = false;
    m_haveLastRaw = false;
}

bool CRcvDecoder::RecSecondOf(const StreamFrame& work, uint32_t* seconds) const
{
    if (work.m_data == nullptr || work.m_length == 0)
        return false;
    if (m_codecKind == CodecH264)
    {
        // H.264: an SEI message behind the recorders' identifier.
        bool found = false;
        RcvForEachRecSeiPayload(work.m_data, work.m_length, [&](const uint8_t* payload, size_t size) {
            RecUserDataHolder sei{0, CodecMpeg4};
            if (!found && ReadRecUserDataValue(sei, payload, size))
            {
                *seconds = sei.m_value;
                found = true;
            }
        });
        return found;
    }
    // MPEG user data blocks (00 00 01 B2) of the reader's pictures.
    RecUserDataHolder holder{0, m_codecKind};
    if (m_codecKind != CodecMpeg4 && m_codecKind != CodecMpeg2 && m_codecKind != CodecMpeg1)
        return false;
    const uint8_t* at = work.m_data;
    const uint8_t* end = work.m_data + work.m_length;
    const uint8_t* userData = nullptr;
    size_t count = 0;
    while (at < end && FindMpeg4UserData(at, static_cast<size_t>(end - at), &userData, &count) == S_OK)
    {
        if (userData < work.m_data + 4)
            return false;
        if (ReadRecUserDataValue(holder, userData - 4, count + 4))
        {
            *seconds = holder.m_value;
            return true;
        }
        if (userData <= at)
            return false;
        at = userData;
    }
    return false;
}

bool CRcvDecoder::ReordersByPictureType() const
{
    return m_codecKind == CodecMpeg1 || m_codecKind == CodecMpeg2 || m_codecKind == CodecMpeg4;
}

void CRcvDecoder::NoteDecodeOrder()
{
    const StreamFrame& work = m_source->m_work;
    // Block times that fall in stream order are presentation times: the
    // stream is reordered and its container says when each picture shows.
    // A fall longer than any reordering is a jump of the camera's clock.
    const bool fell = m_blockTimes && !m_presentationTimes && m_haveLastRaw && work.m_time < m_lastRawTime &&
                      m_lastRawTime - work.m_time <= std::max<int64_t>(32 * m_details.m_framePeriod,
                                                                       2 * kFileTimePerSecond);
    m_lastRawTime = work.m_time;
    m_haveLastRaw = true;
    if (fell)
    {
        AppLog().Log(LogLevel::Info, "RCV decoder: %s gives presentation times", m_options.m_displayName.c_str());
        m_presentationTimes = true;
        // Pictures sent so far kept their own times (they rose), so the
        // decoder's pictures can all take their own from now on.
        m_presentation.clear();
        m_haveOpenReference = false;
    }
    if (m_presentationTimes)
    {
        m_workTime = work.m_time;
        return;
    }
    // Times rise strictly: a repeated or earlier time follows the previous
    // one by a picture's duration. They are decode times.
    // The recorders stamp ".rec" key pictures with their whole second
    // ("#REC" user data): from such a picture on, the reader's times move
    // by whole seconds so that its second is the stamped one.
    uint32_t stamped = 0;
    if (m_recSource && RecSecondOf(work, &stamped))
        m_recOffset = BoundTime((static_cast<int64_t>(stamped) - FileTimeToUnixTime(work.m_time)) * kFileTimePerSecond);
    int64_t time = BoundTime(AddTime(work.m_time, m_recOffset));
    // Made-up times are held against the latest time the reader gave, which
    // falls back where records repeat or go back in time.
    const int64_t reference = m_haveLastSent ? std::max(time, m_lastReference) : time;
    m_lastReference = reference;
    const int64_t duration = work.m_duration > 0 ? work.m_duration : m_details.m_framePeriod;
    bool discontinuity = false;
    if (m_haveLastSent && time <= m_lastSentTime)
    {
        time = m_lastSentTime + duration;
        // Repeated times pile up ahead of the reader's. Past the limit they
        // stop running ahead: going back would break the order seeks and
        // steps rely on, so the pictures follow each other by the smallest
        // step until the reader's times catch up, and the first is marked.
        if (time - reference > kMaxDrift)
        {
            time = m_lastSentTime + 1;
            discontinuity = !m_compressing;
            m_compressing = true;
        }
        else
            m_compressing = false;
    }
    else
        m_compressing = false;
    if (discontinuity)
        m_discontinuities.insert(time);
    const int64_t previous = m_haveLastSent ? m_lastSentTime : time;
    m_lastSentTime = time;
    m_haveLastSent = true;
    m_workTime = time;
    if (!ReordersByPictureType())
        return;
    // MPEG-1, MPEG-2, MPEG-4: a B picture shows in the slot of the picture
    // before it in decode order, a reference picture in the slot before the
    // next reference picture. The map takes each decode time to its
    // presentation time, so pictures the decoder drops (B pictures whose
    // reference lies before a seek) shift no other picture's time.
    if (work.m_pictureType == PictureB)
        m_presentation[time] = previous;
    else
    {
        if (m_haveOpenReference)
            m_presentation[m_openReference] = previous;
        m_openReference = time;
        m_haveOpenReference = true;
    }
    TrimPresentations();
}

void CRcvDecoder::TrimPresentations()
{
    // A picture the decoder handed out before its entry was made (a
    // reference picture with no B picture after it) or never hands out
    // leaves its entry behind: keep only the newest, more than any decoder
    // holds back, so that long play does not grow the map.
    while (m_presentation.size() > kMaxPendingPresentations)
        m_presentation.erase(m_presentation.begin());
}

void CRcvDecoder::EndDecodeOrder()
{
    if (m_haveOpenReference && m_haveLastSent)
        m_presentation[m_openReference] = m_lastSentTime;
    m_haveOpenReference = false;
    TrimPresentations();
}

bool CRcvDecoder::NewPacket(size_t length)
{
    const FfmpegApi& api = m_loader.Api();
    if (length > static_cast<size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE))
        return false;
    const size_t bytes = length + AV_INPUT_BUFFER_PADDING_SIZE;
    if (bytes > m_packetPoolBytes || m_packetPool == nullptr)
    {
        // A quarter more than the largest picture so far: a stream's key
        // pictures settle the size after a few groups.
        const size_t grown = std::max<size_t>({bytes + bytes / 4, m_packetPoolBytes, size_t{64} << 10});
        const size_t size = std::min<size_t>(grown, static_cast<size_t>(std::numeric_limits<int>::max()));
        if (m_packetPool != nullptr)
            api.av_buffer_pool_uninit(&m_packetPool);
        m_packetPool = api.av_buffer_pool_init(size, nullptr);
        m_packetPoolBytes = m_packetPool != nullptr ? size : 0;
        if (m_packetPool == nullptr)
            return false;
    }
    AVBufferRef* buffer = api.av_buffer_pool_get(m_packetPool);
    if (buffer == nullptr)
        return false;
    api.av_packet_unref(m_packet);
    m_packet->buf = buffer;
    m_packet->data = buffer->data;
    m_packet->size = static_cast<int>(length);
    std::memset(buffer->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

void CRcvDecoder::SendWork()
{
    const FfmpegApi& api = m_loader.Api();
    StreamFrame& work = m_source->m_work;
    if (!NewPacket(work.m_length))
    {
        ++m_decodeErrorCount;
        m_errorsSinceLast = true;
        return;
    }
    std::memcpy(m_packet->data, work.m_data, work.m_length);
    if (m_codecKind == CodecH264)
        LengthPrefixesToStartCodes(m_packet->data, work.m_length);
    const int64_t time = m_workTime;
    const bool key = work.m_frameKind == FrameKey;
    if (!key && PassOver())
    {
        api.av_packet_unref(m_packet);
        return;
    }
    // The recorders stamp their text on key pictures only.
    if (key)
        m_osd.NotePicture(m_codecKind, m_packet->data, work.m_length);
    if (key && m_awaitKey && !m_haveStartKey)
    {
        m_startKeyTime = time;
        m_haveStartKey = true;
    }
    if (key && m_refreshStream)
        m_keyPacketTimes.insert(time);
    if (key)
    {
        if (m_lastKeySeen != 0 && m_lastKeySeen < work.m_time)
            m_keys[m_lastKeySeen] = work.m_time;
        m_keys.emplace(work.m_time, 0);
        m_lastKeySeen = work.m_time;
    }
    m_packet->pts = time;
    m_packet->dts = time;
    m_packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    // Presentation times come in decode order; the decoder's pictures
    // take them in rising order.
    m_pendingTimes.insert(std::upper_bound(m_pendingTimes.begin(), m_pendingTimes.end(), time), time);
    int r = api.avcodec_send_packet(m_context, m_packet);
    if (r == AVERROR(EAGAIN))
    {
        ReceiveFrames();
        r = api.avcodec_send_packet(m_context, m_packet);
    }
    api.av_packet_unref(m_packet);
    if (r < 0)
    {
        ++m_decodeErrorCount;
        m_errorsSinceLast = true;
        const auto sent = std::find(m_pendingTimes.begin(), m_pendingTimes.end(), time);
        if (sent != m_pendingTimes.end())
            m_pendingTimes.erase(sent);
    }
    ReceiveFrames();
}

bool CRcvDecoder::PassOver()
{
    // Only with presentation times: each picture out of the decoder then
    // takes its own time, whatever was left out before it.
    if (!m_presentationTimes || m_workTime >= m_passOverBefore ||
        !RcvIsNonReferencePicture(m_pictureCodec, m_packet->data, static_cast<size_t>(m_packet->size)))
        return false;
    m_passedOver = std::max(m_passedOver, m_workTime);
    return true;
}

void CRcvDecoder::ReceiveFrames()
{
    const FfmpegApi& api = m_loader.Api();
    for (;;)
    {
        const int r = api.avcodec_receive_frame(m_context, m_frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        if (r < 0)
        {
            ++m_decodeErrorCount;
            m_errorsSinceLast = true;
            return;
        }
        const bool key = m_frame->key_frame != 0;
        const int64_t own = m_frame->pts;
        int64_t time = 0;
        bool timed = false;
        if (ReordersByPictureType() && !m_presentationTimes && own != AV_NOPTS_VALUE)
        {
            auto it = m_presentation.find(own);
            if (it != m_presentation.end())
            {
                time = it->second;
                timed = true;
                m_presentation.erase(it);
            }
        }
        if (m_presentationTimes && own != AV_NOPTS_VALUE)
        {
            const auto it = std::find(m_pendingTimes.begin(), m_pendingTimes.end(), own);
            if (it != m_pendingTimes.end())
            {
                time = own;
                timed = true;
                m_pendingTimes.erase(it);
            }
        }
        // After a flush at an H.264 recovery point that is no IDR (intra
        // refresh), libavcodec holds pictures back until they are whole and
        // flags none as key: the first it hands out that is no leading
        // picture of the recovery point is where showing starts.
        const bool recovered = m_awaitKey && !key && m_h264 && m_haveStartKey &&
                               m_frame->pict_type != AV_PICTURE_TYPE_B && own != AV_NOPTS_VALUE &&
                               own >= m_startKeyTime;
        if (!timed)
        {
            // A key picture shows at or after its own packet's time: times
            // left in front of it belong to pictures the decoder lost (or
            // held back while recovering).
            if ((key || recovered) && own != AV_NOPTS_VALUE)
                while (!m_pendingTimes.empty() && m_pendingTimes.front() < own)
                {
                    m_pendingTimes.pop_front();
                    m_errorsSinceLast = true;
                }
            if (m_pendingTimes.empty())
            {
                // More pictures than packets: the decoder made one up.
                api.av_frame_unref(m_frame);
                ++m_decodeErrorCount;
                m_errorsSinceLast = true;
                continue;
            }
            time = m_pendingTimes.front();
            m_pendingTimes.pop_front();
        }
        // After a flush, pictures before the first key picture refer to
        // pictures before the key frame: they are not shown; nor are
        // pictures beyond the range.
        if ((m_awaitKey && !key && !recovered) || (m_options.m_end && time > *m_options.m_end))
        {
            api.av_frame_unref(m_frame);
            continue;
        }
        m_awaitKey = false;
        if (own != AV_NOPTS_VALUE && !m_keyPacketTimes.empty())
            m_keyPacketTimes.erase(m_keyPacketTimes.begin(), m_keyPacketTimes.lower_bound(own));
        // A picture not after the one before it cannot be shown in its
        // place: the file's times are out of order there.
        if (m_haveLastOut && time <= m_lastOutTime)
        {
            api.av_frame_unref(m_frame);
            ++m_disorderPending;
            if (!m_disorderLogged)
            {
                m_disorderLogged = true;
                AppLog().Log(LogLevel::Warning,
                             "RCV decoder: %s holds pictures out of time order (%lld after %lld); they are "
                             "dropped",
                             m_options.m_displayName.c_str(), static_cast<long long>(time),
                             static_cast<long long>(m_lastOutTime));
            }
            continue;
        }
        // The picture takes the decoded frame as it stands, and the decoder
        // a new one to receive into: no references taken and dropped.
        auto picture = std::make_shared<RcvPicture>();
        AVFrame* next = api.av_frame_alloc();
        if (next == nullptr)
        {
            api.av_frame_unref(m_frame);
            ++m_decodeErrorCount;
            m_errorsSinceLast = true;
            continue;
        }
        picture->m_frame = m_frame;
        m_frame = next;
        picture->m_time = time;
        picture->m_sequence = m_sequence++;
        // Decoded on from before, a refresh stream's key packet gives a
        // whole picture: it is a key picture of the stream.
        picture->m_key = key || (own != AV_NOPTS_VALUE && m_keyPacketTimes.count(own) > 0);
        if (own != AV_NOPTS_VALUE && m_discontinuities.erase(own) > 0)
            picture->m_discontinuity = true;
        picture->m_decodeErrors = m_errorsSinceLast;
        picture->m_droppedBefore = m_disorderPending;
        m_disorderPending = 0;
        m_lastOutTime = time;
        m_haveLastOut = true;
        picture->m_osd = m_osd.FieldsFor(time);
        m_errorsSinceLast = false;
        ++m_decoded;
        m_ready.push_back(std::move(picture));
    }
}

int32_t CRcvDecoder::DecodeMore()
{
    while (m_ready.empty())
    {
        if (m_drained)
            return RcvEndOfData;
        if (m_workHeld)
        {
            // Read ahead by a seek and not sent yet.
            m_workHeld = false;
            SendWork();
            continue;
        }
        if (!m_sourceEnded)
        {
            const int32_t r = ReadPicture();
            if (r == RcvOk)
            {
                SendWork();
                continue;
            }
            if (r != 1)
                return r;
            if (m_live)
            {
                // Silence: a live stream has not ended.
                DrainAtSilence();
                if (m_ready.empty())
                    return RcvNothingYet;
                continue;
            }
            m_sourceEnded = true;
        }
        // Every picture read: take what the decoder still holds.
        m_loader.Api().avcodec_send_packet(m_context, nullptr);
        ReceiveFrames();
        m_drained = true;
    }
    return RcvOk;
}

void CRcvDecoder::Flush()
{
    m_loader.Api().avcodec_flush_buffers(m_context);
    m_ready.clear();
    // What was read belongs to the position left.
    m_audio.clear();
    m_pendingTimes.clear();
    m_awaitKey = true;
    m_haveStartKey = false;
    m_keyPacketTimes.clear();
    m_haveLastOut = false;
    m_disorderPending = 0;
    ResetDecodeOrder();
    m_osd.Reset();
    m_sourceEnded = false;
    m_drained = false;
    m_lastKeySeen = 0;
    m_passedOver = std::numeric_limits<int64_t>::min();
    m_workHeld = false;
}

int32_t CRcvDecoder::ScanKeysUpTo(int64_t t)
{
    const StreamFrame& work = m_source->m_work;
    int64_t previous = work.m_time;
    m_keys.emplace(previous, 0);
    // Reordered pictures may show before a key frame read after them: a
    // little beyond t a group without a key frame ends the scan.
    const int64_t limit = t + std::max<int64_t>(32 * m_details.m_framePeriod, 2 * kFileTimePerSecond);
    for (;;)
    {
        const int32_t r = ReadPicture();
        if (r == 1)
        {
            m_keys[previous] = std::numeric_limits<int64_t>::max(); // the last group
            return RcvOk;
        }
        if (r != RcvOk)
            return r;
        if (work.m_frameKind == FrameKey && work.m_time > previous)
        {
            m_keys[previous] = work.m_time;
            if (work.m_time > t)
                return RcvOk;
            previous = work.m_time;
            m_keys.emplace(previous, 0);
        }
        else if (work.m_time > limit)
            return RcvOk;
    }
}

int32_t CRcvDecoder::SeekToKeyFrame(int64_t t, bool send, bool scan)
{
    t = BoundTime(t);
    RcvSourceIfc& reader = *m_source->m_reader;
    Flush();
    // A key frame known to start the group holding t.
    auto known = m_keys.upper_bound(t);
    if (known != m_keys.begin())
    {
        --known;
        int64_t found = 0;
        const int64_t key = known->first;
        // Where blocks carry presentation times, the pictures a key picture
        // leads (decoded after it, shown before it) may open the next
        // cluster with times before the key's: a seek of the reader to the
        // key's time then lands behind it. From the key before it, reading
        // on (without decoding) finds it.
        int64_t from = key;
        bool tried = false;
        for (int attempt = 0; attempt < 2 && known->second > t; ++attempt)
        {
            tried = true;
            // A seek the reader cannot make (damage around the key frame) is
            // searched as for an unknown group.
            if (reader.SeekToTime(from, &found) < 0)
                break;
            ResetDecodeOrder();
            for (;;)
            {
                const int32_t r = ReadPicture();
                if (r != RcvOk)
                    return r == 1 ? RcvEndOfData : r;
                if (m_source->m_work.m_frameKind == FrameKey && m_source->m_work.m_time >= key)
                    break;
            }
            if (m_source->m_work.m_time == key)
            {
                if (send)
                    SendWork();
                return RcvOk;
            }
            if (known == m_keys.begin())
                break;
            from = std::prev(known)->first;
        }
        if (tried)
            Flush(); // the index was wrong: search as for an unknown group
    }

    const int64_t groupSpan = static_cast<int64_t>(m_groupLength) * m_details.m_framePeriod;
    int64_t delta = std::max(groupSpan * 3 / 2, 2 * kFileTimePerSecond);
    for (int attempt = 0; attempt <= kSeekDoublings + 1; ++attempt)
    {
        // After the doublings, the start of the recording.
        const bool fromStart = attempt > kSeekDoublings;
        int64_t found = 0;
        const int32_t sought = reader.SeekToTime(fromStart ? 0 : t - delta, &found);
        if (sought != RcvSourceOk)
        {
            // Damage where the seek lands: further back, at last the start.
            AppLog().Log(LogLevel::Debug, "RCV decoder: seek in %s failed (%d)", m_options.m_displayName.c_str(),
                         sought);
            if (fromStart)
                return RcvLowLevelError;
            delta *= 2;
            continue;
        }
        ResetDecodeOrder();
        bool ended = false;
        for (;;)
        {
            const int32_t r = ReadPicture();
            if (r == 1)
            {
                ended = true;
                break;
            }
            if (r != RcvOk)
                return r;
            if (m_source->m_work.m_frameKind == FrameKey)
                break;
        }
        // (Not in ".rec" images, whose made-up times depend on where
        // reading began.)
        if (!ended && scan && !m_recSource && !fromStart && m_source->m_work.m_time < t)
        {
            // The search lands up to twice its distance before t: decoding
            // starts at the last key frame at or before t instead, which
            // reading on (cheaper than decoding) finds. (A key frame at t
            // is that one: key frames come in time order.)
            const int32_t scanned = ScanKeysUpTo(t);
            if (scanned != RcvOk)
                return scanned;
            return SeekToKeyFrame(t, send, false);
        }
        if (!ended && (m_source->m_work.m_time <= t || fromStart))
        {
            if (send)
                SendWork();
            return RcvOk;
        }
        delta *= 2;
    }
    return RcvEndOfData;
}

int32_t CRcvDecoder::DecodeUpTo(int64_t t, std::deque<RcvPicturePtr>* upTo, bool passOver, size_t keep)
{
    std::deque<RcvPicturePtr> kept;
    int64_t target = t;
    int64_t previousKey = std::numeric_limits<int64_t>::max();
    struct PassOverScope
    {
        int64_t& m_before;
        ~PassOverScope() { m_before = std::numeric_limits<int64_t>::min(); }
    } scope{m_passOverBefore};
    m_passOverBefore = passOver ? t : std::numeric_limits<int64_t>::min();
    for (;;)
    {
        int32_t r = SeekToKeyFrame(target, true);
        if (r == RcvEndOfData)
            return RcvOk; // reading ended while searching: nothing decodes
        if (r != RcvOk)
            return r;
        const int64_t key = m_source->m_work.m_time;
        kept.clear();
        for (;;)
        {
            bool found = false;
            r = FoundWithoutDecodingOn(kept, t, &found);
            if (r != RcvOk)
                return r;
            if (found)
                break;
            r = DecodeMore();
            if (r == RcvEndOfData)
                break;
            if (r != RcvOk)
                return r;
            if (m_ready.front()->m_time > t && !kept.empty())
                break;
            // A refresh stream reads every picture even for key pictures
            // only: the others are passed over here.
            if (m_keyOnly && !m_ready.front()->m_key)
            {
                m_ready.pop_front();
                continue;
            }
            kept.push_back(m_ready.front());
            m_ready.pop_front();
            const size_t limit = upTo == nullptr ? 1 : keep != 0 ? std::min(keep, HistoryLimit()) : HistoryLimit();
            while (kept.size() > limit)
                kept.pop_front();
            if (kept.back()->m_time > t)
                break; // t before the first picture: the first one
        }
        // A key frame that shows after t (pictures of the group before it
        // follow it in decode order), or a recovery point whose pictures are
        // not whole by t or by the end: decode from the key frame before it.
        if ((kept.empty() || (kept.size() == 1 && kept.front()->m_time > t)) && key < previousKey)
        {
            previousKey = key;
            target = key - 1;
            continue;
        }
        break;
    }
    if (m_passedOver != std::numeric_limits<int64_t>::min())
    {
        // A picture left out that shows after the one found, or before the
        // first one when t comes before it, was the answer: decode whole.
        const bool found = !kept.empty() && kept.back()->m_time <= t;
        if (!found || m_passedOver > kept.back()->m_time)
        {
            m_passOverBefore = std::numeric_limits<int64_t>::min();
            return DecodeUpTo(t, upTo, false, keep);
        }
        // The pictures kept before the last one left out are not
        // consecutive with the rest.
        while (!kept.empty() && kept.front()->m_time < m_passedOver)
            kept.pop_front();
    }
    if (upTo != nullptr)
        *upTo = std::move(kept);
    else if (!kept.empty())
        m_ready.push_front(kept.back());
    return RcvOk;
}

int32_t CRcvDecoder::FoundWithoutDecodingOn(const std::deque<RcvPicturePtr>& kept, int64_t t, bool* found)
{
    // Without reordering pictures come out in the order they are read, with
    // rising times: once a picture after t was read and every one sent at
    // or before t came out, the last of those is the answer, and the
    // picture after it need not be decoded first (only read, and held for
    // the next decode).
    *found = false;
    // Codecs reordered by picture type without B pictures (the decoder's
    // delay is none and none was read) give pictures in reading order too:
    // each reference picture then shows at its own decode time.
    if (kept.empty() || kept.back()->m_time > t || !m_ready.empty() || m_presentationTimes ||
        m_context->has_b_frames != 0 || (ReordersByPictureType() && m_bPicturesRead) || m_sourceEnded ||
        (!m_pendingTimes.empty() && m_pendingTimes.front() <= t))
        return RcvOk;
    if (!m_workHeld && m_workTime <= t)
    {
        const int32_t r = ReadPicture();
        if (r == 1)
        {
            m_sourceEnded = true;
            *found = true;
            return RcvOk;
        }
        if (r != RcvOk)
            return r;
        m_workHeld = true;
    }
    *found = m_workTime > t && !m_bPicturesRead;
    return RcvOk;
}

int64_t CRcvDecoder::PictureBytes() const
{
    // Planar 4:2:0 as most sources decode; 4:2:2 Motion JPEG is larger, which
    // the margin of the budget covers.
    const int64_t pixels =
        static_cast<int64_t>(std::max(m_details.m_width, 16)) * std::max(m_details.m_height, 16);
    return pixels * 3 / 2;
}

size_t CRcvDecoder::HistoryLimit() const
{
    int64_t budget = m_options.m_budgetBytes;
    if (budget <= 0)
        budget = static_cast<int64_t>(m_details.m_width) * m_details.m_height > kD1Pixels ? kBudgetAboveD1
                                                                                          : kBudgetUpToD1;
    // Within what the other displays leave of the total.
    const int64_t others = g_keptBytes.load(std::memory_order_relaxed) - m_accountedBytes;
    budget = std::min(budget, g_totalBudget.load(std::memory_order_relaxed) - others);
    return static_cast<size_t>(std::max<int64_t>(2, budget / PictureBytes()));
}

bool CRcvDecoder::OverTotalBudget() const
{
    // The other displays alone keep more than all may: stepping back
    // through groups in segments would only make it worse.
    const int64_t others = g_keptBytes.load(std::memory_order_relaxed) - m_accountedBytes;
    return others > g_totalBudget.load(std::memory_order_relaxed);
}

void CRcvDecoder::Account()
{
    const int64_t mine = static_cast<int64_t>(m_history.size()) * PictureBytes();
    g_keptBytes.fetch_add(mine - m_accountedBytes, std::memory_order_relaxed);
    m_accountedBytes = mine;
}

void CRcvDecoder::SetTotalBudget(int64_t bytes)
{
    g_totalBudget.store(bytes > 0 ? bytes : kBudgetTotal, std::memory_order_relaxed);
}

int64_t CRcvDecoder::KeptBytes()
{
    return g_keptBytes.load(std::memory_order_relaxed);
}

void CRcvDecoder::Hand(const RcvPicturePtr& picture, RcvPicturePtr* out)
{
    Account();
    if (out != nullptr)
        *out = picture;
}

void CRcvDecoder::TrimHistory()
{
    // Pictures well behind the current one go, and any beyond the budget.
    const size_t budgetLimit = HistoryLimit();
    const size_t ring = StepRing();
    while (m_cursor > 0 && (m_cursor > ring || m_history.size() > budgetLimit))
    {
        m_history.pop_front();
        --m_cursor;
    }
}

int32_t CRcvDecoder::Seek(int64_t t, RcvPicturePtr* picture)
{
    t = BoundTime(t);
    if (t < m_range.m_begin)
        t = m_range.m_begin;
    const bool openedAtBegin = std::exchange(m_openedAtBegin, false);
    const bool atFirst = openedAtBegin && t == m_range.m_begin && !m_ready.empty() && m_ready.front()->m_time == t;
    if (m_live && !atFirst)
        return RcvUnsupported; // shown as it arrives: no way back or ahead
    if (atFirst)
    {
        // The load's first picture, decoded by Open: the decoder reads on
        // behind it as after a seek there.
        m_audioHorizon = std::numeric_limits<int64_t>::min();
        m_history.assign(1, m_ready.front());
        m_ready.pop_front();
        m_cursor = 0;
        ForgetAudioBefore(t);
        Hand(m_history[0], picture);
        return RcvOk;
    }
    // Inside what is kept, no decoding: the kept pictures are consecutive.
    if (!m_history.empty() && m_history.front()->m_time <= t && t <= m_history.back()->m_time)
    {
        size_t i = m_history.size() - 1;
        while (i > 0 && m_history[i]->m_time > t)
            --i;
        m_cursor = i;
        ForgetAudioBefore(m_history[i]->m_time);
        Hand(m_history[i], picture);
        return RcvOk;
    }
    // Sound plays again from the picture found.
    m_audioHorizon = std::numeric_limits<int64_t>::min();
    std::deque<RcvPicturePtr> found;
    const int32_t r = DecodeUpTo(t, &found, true, StepRing() + 1);
    if (r != RcvOk)
        return r;
    if (found.empty())
        return RcvCommandFailed;
    // Keep the ring of pictures before the target for stepping back.
    while (found.size() > StepRing() + 1)
        found.pop_front();
    m_history = std::move(found);
    m_cursor = m_history.size() - 1;
    ForgetAudioBefore(m_history[m_cursor]->m_time);
    Hand(m_history[m_cursor], picture);
    return RcvOk;
}

int32_t CRcvDecoder::Next(RcvPicturePtr* picture)
{
    m_openedAtBegin = false;
    if (!m_history.empty() && m_cursor + 1 < m_history.size())
    {
        ++m_cursor;
        Hand(m_history[m_cursor], picture);
        return RcvOk;
    }
    for (;;)
    {
        const int32_t r = DecodeMore();
        if (r != RcvOk)
            return r;
        RcvPicturePtr next = m_ready.front();
        m_ready.pop_front();
        // Pictures already handed out (decoding again after a step back)
        // are passed over.
        if (!m_history.empty() && next->m_time <= m_history.back()->m_time)
            continue;
        if (m_keyOnly && !next->m_key)
            continue;
        m_droppedPictures += next->m_droppedBefore;
        m_history.push_back(std::move(next));
        m_cursor = m_history.size() - 1;
        TrimHistory();
        Hand(m_history[m_cursor], picture);
        return RcvOk;
    }
}

int32_t CRcvDecoder::Previous(RcvPicturePtr* picture)
{
    m_openedAtBegin = false;
    if (m_live)
        return RcvUnsupported;
    if (m_history.empty())
        return RcvEndOfData;
    if (m_cursor > 0)
    {
        --m_cursor;
        Hand(m_history[m_cursor], picture);
        return RcvOk;
    }
    const RcvPicturePtr current = m_history[m_cursor];
    if (current->m_time <= m_range.m_begin)
        return RcvEndOfData;
    // Decode the group up to the current picture once and keep it; when
    // the process's budget cannot take a group, only its key picture.
    std::deque<RcvPicturePtr> group;
    const bool keyOnly = m_keyOnly;
    if (!keyOnly && OverTotalBudget())
        m_keyOnly = true;
    const int32_t r = DecodeUpTo(current->m_time - 1, &group);
    m_keyOnly = keyOnly;
    if (r != RcvOk)
        return r;
    if (group.empty() || group.back()->m_time >= current->m_time)
        return RcvEndOfData;
    // The decoder now stands behind the group's end; what follows the
    // current picture is decoded again and passed over in Next.
    std::deque<RcvPicturePtr> history = std::move(group);
    const size_t before = history.size();
    for (size_t i = 0; i < m_history.size(); ++i)
        history.push_back(m_history[i]);
    m_history = std::move(history);
    m_cursor = before - 1;
    const size_t limit = HistoryLimit();
    while (m_history.size() > limit && m_history.size() - 1 > m_cursor)
        m_history.pop_back();
    Hand(m_history[m_cursor], picture);
    return RcvOk;
}

size_t CRcvDecoder::StepRing() const
{
    return m_forwardPlay ? kPlayRing : kStepRing;
}

void CRcvDecoder::SetForwardPlay(bool on)
{
    // What lies behind the short ring goes at the next picture forward;
    // stepping back keeps what is there.
    m_forwardPlay = on;
}

void CRcvDecoder::SetKeyFramesOnly(bool on)
{
    if (on == m_keyOnly)
        return;
    m_keyOnly = on;
    // What is kept was read the other way: only the current picture stays.
    if (m_history.empty())
    {
        m_ready.erase(std::remove_if(m_ready.begin(), m_ready.end(),
                                     [on](const RcvPicturePtr& p) { return on && !p->m_key; }),
                      m_ready.end());
        return;
    }
    RcvPicturePtr current = m_history[m_cursor];
    m_history.clear();
    m_history.push_back(current);
    m_cursor = 0;
    if (on)
        m_ready.erase(
            std::remove_if(m_ready.begin(), m_ready.end(), [](const RcvPicturePtr& p) { return !p->m_key; }),
            m_ready.end());
    else
    {
        // Every picture again: decode on from the current one.
        std::deque<RcvPicturePtr> upTo;
        if (DecodeUpTo(current->m_time, &upTo, false, StepRing() + 1) == RcvOk && !upTo.empty())
        {
            m_history = std::move(upTo);
            while (m_history.size() > StepRing() + 1)
                m_history.pop_front();
            m_cursor = m_history.size() - 1;
        }
    }
    Account();
}

void CRcvDecoder::CollectAudio()
{
    const StreamFrame& work = m_source->m_work;
    if (work.m_time <= m_audioHorizon || work.m_data == nullptr || work.m_length == 0)
        return;
    RcvAudioBlock block;
    block.m_time = work.m_time;
    if (work.m_codecKind == CodecAudio1 && m_audioRate > 0)
    {
        block.m_rate = m_audioRate;
        RcvPcmToMono(work.m_data, work.m_length, m_audioChannels, &block.m_samples);
    }
    else if (work.m_codecKind == CodecAudio2)
    {
        // The recorders' second audio kind has no track entry: mu-law at
        // 8000 Hz, as their players take it.
        block.m_rate = kMulawRate;
        RcvMulawToPcm(work.m_data, work.m_length, &block.m_samples);
    }
    if (block.m_samples.empty())
        return;
    m_audio.push_back(std::move(block));
}

void CRcvDecoder::ForgetAudioBefore(int64_t time)
{
    m_audioHorizon = time - 1;
    m_audio.erase(std::remove_if(m_audio.begin(), m_audio.end(),
                                 [this](const RcvAudioBlock& b) { return b.m_time <= m_audioHorizon; }),
                  m_audio.end());
}

void CRcvDecoder::TakeAudio(std::vector<RcvAudioBlock>* blocks)
{
    if (blocks == nullptr)
        return;
    blocks->clear();
    blocks->swap(m_audio);
    // What was handed out does not come again when the same stretch is
    // read anew (stepping back decodes groups again).
    if (!blocks->empty())
        m_audioHorizon = std::max(m_audioHorizon, blocks->back().m_time);
}

uint32_t CRcvDecoder::TakeDroppedPictures()
{
    return std::exchange(m_droppedPictures, 0u);
}
