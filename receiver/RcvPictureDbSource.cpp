// Picture databases as a source of the engine's decoder.
#include "receiver/RcvPictureDbSource.h"

#include "base/CLCLogger.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvResult.h"

// The FFmpeg headers are plain C and need C linkage declared around them.
extern "C"
{
#include <libavcodec/avcodec.h>
}

namespace
{
// Failed pictures in a row after which reading ends.
constexpr int kFailuresInARow = 16;
} // namespace

// Takes the reader over in any case: on failure it is destroyed with the call, and a non-null out
// is left empty once the parameter check has passed.
int32_t CRcvPictureDbSource::Open(std::unique_ptr<CSelvoRecFilter> reader,
                                  std::unique_ptr<CRcvPictureDbSource>* out)
{
    if (out == nullptr || reader == nullptr)
        return RcvIncorrectParameter;
    out->reset();
    if (!RcvLoader().IsLoaded())
        return RcvUnsupported;
    std::unique_ptr<CRcvPictureDbSource> source(new CRcvPictureDbSource);
    reader->GetStreamInfo(nullptr, &source->m_width, &source->m_height, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    // The size read here is kept for the life of the source and later sets the buffer size of each
    // picture, so it must be positive.
    if (source->m_width <= 0 || source->m_height <= 0)
    {
        AppLog().Log(LogLevel::Warning, "RCV open: no picture of %s decodes",
                     reader->GetRecordingDetails().m_fileName.c_str());
        return RcvUnsupported;
    }
    AVCodecParameters* p = RcvLoader().Api().avcodec_parameters_alloc();
    if (p == nullptr)
        return RcvFailed;
    // The pictures come already decoded, so the parameters describe raw video, three bytes per
    // pixel in RGB order.
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = AV_CODEC_ID_RAWVIDEO;
    p->format = AV_PIX_FMT_RGB24;
    p->width = source->m_width;
    p->height = source->m_height;
    // From here the source owns the parameters and its destructor frees them.
    source->m_parameters = p;
    source->m_reader = std::move(reader);
    *out = std::move(source);
    return RcvOk;
}

CRcvPictureDbSource::~CRcvPictureDbSource()
{
    if (m_parameters != nullptr)
        RcvLoader().Api().avcodec_parameters_free(&m_parameters);
}

RcvSourceIfc::Details CRcvPictureDbSource::GetDetails()
{
    Details d;
    d.m_codecKind = CodecNone;
    // Lent, not given: the pointer holds only as long as this source lives.
    d.m_parameters = m_parameters;
    d.m_sourceKind = SourcePictureDatabase;
    d.m_width = m_width;
    d.m_height = m_height;
    m_reader->GetStreamInfo(&d.m_compression, nullptr, nullptr, &d.m_bitRate, &d.m_framePeriod, nullptr,
                            nullptr, nullptr, nullptr);
    // Each picture stands alone, which matches the key frames that ReadNextFrame reports.
    d.m_groupLength = 1;
    const RecordingInfo info = m_reader->GetRecordingDetails();
    d.m_begin = info.m_startTime;
    d.m_end = info.m_endTime;
    d.m_description = info.m_description;
    // The channel text names the camera on screen.
    d.m_cameraName = info.m_description;
    return d;
}

int32_t CRcvPictureDbSource::SeekToTime(int64_t target, int64_t* found)
{
    // A seek starts a new run, so earlier failures do not count against the pictures at the new
    // place.
    m_failures = 0;
    // Reading starts at the picture found, at or before the target.
    return m_reader->SeekPicture(target, found, true) == S_OK ? RcvSourceOk : RcvSourceFailed;
}

int32_t CRcvPictureDbSource::ReadNextFrame(StreamFrame& frame)
{
    // Three bytes per pixel without row padding: 704 x 576 needs 1,216,512 bytes. The caller's
    // buffer is reused and grows only when it is too small.
    const uint32_t bytes = static_cast<uint32_t>(m_width) * static_cast<uint32_t>(m_height) * 3;
    if (frame.m_capacity < bytes && frame.Regrow(bytes) != S_OK)
        return RcvSourceFailed;
    RecPictureSample sample;
    sample.m_data = frame.m_data;
    sample.m_capacity = frame.m_capacity;
    const HRESULT r = m_reader->FillBufferFromPicture(sample, 1);
    if (r == S_FALSE)
        return RcvSourceEnd;
    // The first 15 failures in a row return RcvSourceSkipped, and the 16th returns
    // RcvSourceFailed. The end of the recording was dealt with above and does not count.
    if (r != S_OK)
        // A picture that cannot be decoded is passed over, unless the
        // library keeps failing.
        return ++m_failures < kFailuresInARow ? RcvSourceSkipped : RcvSourceFailed;
    // One good picture ends the run, so scattered failures do not add up to the limit.
    m_failures = 0;
    int64_t time = 0, period = 0;
    m_reader->GetRecordingInfo(nullptr, nullptr, &time, nullptr, nullptr, nullptr, nullptr);
    m_reader->GetStreamInfo(nullptr, nullptr, nullptr, nullptr, &period, nullptr, nullptr, nullptr, nullptr);
    frame.m_length = static_cast<uint32_t>(sample.m_length);
    frame.m_time = time;
    frame.m_duration = period;
    frame.m_width = m_width;
    frame.m_height = m_height;
    frame.m_interlaced = 0;
    frame.m_frameKind = FrameKey;
    frame.m_pictureType = PictureI;
    frame.m_codecKind = CodecNone;
    frame.m_pictureOffset = frame.m_layerOffset = 0;
    frame.m_trackNumber = 0;
    return RcvSourceOk;
}
