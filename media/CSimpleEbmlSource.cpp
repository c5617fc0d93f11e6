// Simple EBML images of loop recordings: their RawHeader and the probe of
// their first clusters.
#include "media/CSimpleEbmlSource.h"

#include "base/StringUtils.h"
#include "media/EbmlElements.h"
#include "media/H264Header.h"
#include "media/MkvTrackNumbers.h"
#include "media/RawRecordingInfo.h"
#include "media/RecImageFormat.h"

#include <cstring>

using namespace libebml;

namespace
{
// Opens a recording in two phases that share m_state. ReadRawHeader finds the header element near
// the start of the file and fills in names, times, codec and picture size. ProbeFirstVideoCluster
// then walks sync points and clusters until one holds video, which gives the time offset and the
// group length. The header must come first, because the probe tests the codec it stored and may
// replace its picture size.
constexpr int kSimpleEbmlPasses = 31;
} // namespace

CSimpleEbmlSource::CSimpleEbmlSource(RecSourceState& state) : CEbmlClusterSource(state) {}

HRESULT CSimpleEbmlSource::Open()
{
    if (!EnsureEbmlStream())
        return E_FAIL;
    HRESULT r = ReadRawHeader();
    if (r == S_OK)
        r = ProbeFirstVideoCluster();
    if (r != S_OK)
        return r;
    // Set only after both phases succeed; a failed Open may already have filled parts of m_info.
    m_state.m_kind = SourceSimpleEbml;
    m_state.m_fileLength = m_state.m_reader->GetLength();
    const int64_t duration = m_state.m_info.m_endTime - m_state.m_info.m_startTime;
    // The product is formed in 128 bits because a length above about 115 GB times 80000000 would
    // overflow 64 bits. A length of 1,000,000 with a duration of 100,000,000 gives 800,000. An
    // empty or reversed time range gives 0 instead of a division by zero.
    m_state.m_bitRate =
        duration > 0 ? static_cast<int64_t>(static_cast<__int128>(m_state.m_fileLength) * 80000000 / duration) : 0;
    // The bit rate is the header's; reading resynchronises from the start.
    TakeLastPictureAsEnd();
    return S_OK;
}

HRESULT CSimpleEbmlSource::ReadRawHeader()
{
    uint8_t window[kScanWindow];
    m_state.m_reader->Seek(0, 0);
    const uint32_t got = m_state.m_reader->Read(window, kScanWindow);
    const uint8_t id[3] = {0x2E, 0x87, 0x52};
    int at = -1;
    // Adding the id's size on the left keeps the compare inside the bytes actually read, and a
    // read shorter than the id skips the loop. The first match wins.
    for (uint32_t o = 0; o + sizeof id <= got && at < 0; ++o)
        if (std::memcmp(window + o, id, sizeof id) == 0)
            at = static_cast<int>(o);
    if (at < 0)
        return E_FAIL;
    // Back to the id itself, since the scan has read past it and NextElement must start on the
    // element's first byte.
    m_state.m_reader->Seek(at, 0);
    EbmlElementPtr element = NextElement(RawHeader::ClassInfos);
    std::unique_ptr<RawHeader> header = TakeEbmlElement<RawHeader>(element);
    if (!header || !ReadWhole(*header, kHeaderLeafLimit))
        return E_FAIL;
    RawRecordingInfo raw;
    if (!raw.LoadFromRawHeader(*header))
        return E_FAIL;
    header.reset();
    m_state.m_info.m_name = WStringToUtf8String(raw.m_name);
    m_state.m_info.m_description = WStringToUtf8String(raw.m_description);
    m_state.m_info.m_cameraName = WStringToUtf8String(raw.m_cameraName);
    m_state.m_info.m_recorderName = WStringToUtf8String(raw.m_recorderName);
    m_state.m_info.m_cameraId = raw.m_cameraId;
    m_state.m_info.m_cameraId2 = raw.m_recorderId;
    m_state.m_info.m_startTime = raw.m_startTime;
    m_state.m_info.m_endTime = raw.m_endTime;
    m_state.m_width = raw.m_width;
    m_state.m_height = raw.m_height;
    m_state.m_framePeriodMs = raw.m_framePeriodMs;
    m_state.m_codec = raw.m_codecKind;
    m_state.m_interlaced = raw.m_interlaced;
    m_state.m_compression = RecCodecKindToCompression(m_state.m_codec);
    // A codec kind that maps to no compression makes the whole header unusable.
    if (m_state.m_compression == 0)
        return E_FAIL;
    return S_OK;
}

HRESULT CSimpleEbmlSource::ProbeFirstVideoCluster()
{
    m_state.m_groupLength = 0;
    m_state.m_info.m_timeOffset = 0;
    bool offsetKnown = false, videoSeen = false;
    for (int pass = 0; pass < kSimpleEbmlPasses && !videoSeen; ++pass)
    {
        int64_t timecode = -1;
        HRESULT r = S_FALSE;
        // A result other than S_OK or E_FAIL moves on to the next sync point, at most 31 times per
        // pass.
        for (int attempt = 0; attempt < kSimpleEbmlPasses && r != S_OK; ++attempt)
        {
            if (SyncScan(true, true) != S_OK)
                return E_FAIL;
            EbmlElementPtr sync = NextElement(SyncElem::ClassInfos);
            if (!sync || !SkipElement(*sync))
                return E_FAIL;
            r = LoadCluster(&timecode);
            if (r == E_FAIL)
                return E_FAIL;
        }
        if (r != S_OK)
            return E_FAIL;
        // The first cluster's time code makes cluster times count from it;
        // a first time code of 0 is as valid as any other.
        if (!offsetKnown && timecode >= 0)
        {
            // A first time code of 5000 gives an offset of -50,000,000. It comes from the first
            // cluster loaded with a time code of at least 0, even if that cluster has no video.
            m_state.m_info.m_timeOffset = -timecode * 10000;
            offsetKnown = true;
        }
        for (const Block& block : m_blocks)
        {
            if (!IsMkvVideoTrackType(block.m_track))
                continue;
            // Earlier passes found no video, so this ends up as the number of video blocks in the
            // first cluster that has some.
            ++m_state.m_groupLength;
            if (!videoSeen && m_state.m_codec == CodecH264)
            {
                int width = 0, height = 0;
                bool interlaced = false;
                // Only the first video block is parsed; if that fails, the picture size from the
                // header stays.
                if (ParseH264PictureSize(block.m_data, block.m_size, &width, &height, &interlaced) == S_OK)
                {
                    m_state.m_width = width;
                    m_state.m_height = height;
                    m_state.m_interlaced = interlaced;
                }
            }
            videoSeen = true;
        }
        ResetClusterState();
    }
    return videoSeen && offsetKnown ? S_OK : E_FAIL;
}

