// Matroska recordings: their header, track list and first video block,
// and the video properties their track entries give.
#include "media/CMatroskaSource.h"

#include "media/EbmlElements.h"
#include "media/H264Header.h"
#include "media/MkvTrackNumbers.h"
#include "media/RecImageFormat.h"

#include <cryptopp/sha.h>
#include <ebml/EbmlHead.h>
#include <matroska/KaxInfo.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTracks.h>

#include <algorithm>
#include <cstring>

using namespace libebml;
using namespace libmatroska;

namespace
{
// Only clusters that LoadCluster really delivered use up this limit; an S_FALSE result is retried
// without being counted.
constexpr int kMatroskaProbeClusters = 5;

// A dynamic_cast of a null pointer gives null, so a failed NextElement also answers false here and
// callers need no null test of their own.
template <class T>
bool Is(const EbmlElement* element)
{
    return dynamic_cast<const T*>(element) != nullptr;
}

template <class T>
T* Child(EbmlMaster& master)
{
    return EbmlChild<T>(master);
}

// An absent child gives an empty string, so the optional names in the header need no test where
// they are read.
std::string Utf8(const EbmlUnicodeString* s)
{
    return s ? s->GetValueUTF8() : std::string();
}
} // namespace

CMatroskaSource::CMatroskaSource(RecSourceState& state) : CEbmlClusterSource(state) {}

// m_lastEntry points into m_tracks, so the two have to be dropped together or the next
// DescribeVideo would follow a dangling pointer.
void CMatroskaSource::DropEbmlStream()
{
    CEbmlClusterSource::DropEbmlStream();
    m_tracks.clear();
    m_lastEntry = nullptr;
    m_lastTrack = 0;
}

// Fills a frame from its track's entry. The lookup and the H.264 header parse run only when the
// track changes; frames of the same track that follow reuse m_lastEntry.
void CMatroskaSource::DescribeVideo(StreamFrame& frame)
{
    if (m_tracks.empty())
        return CEbmlClusterSource::DescribeVideo(frame);
    // While no entry has been found the pointer stays null, so each further frame repeats the
    // lookup.
    const bool anew = !m_lastEntry || m_lastTrack != frame.m_trackNumber;
    if (anew)
    {
        // A track number missing from the list falls back to the lowest-numbered video track, as
        // the map is ordered by number. The predicate looks at the key because the track number
        // itself tells the kind of track.
        auto it = m_tracks.find(frame.m_trackNumber);
        if (it == m_tracks.end())
            it = std::find_if(m_tracks.begin(), m_tracks.end(),
                              [](const auto& e) { return IsMkvVideoTrackType(e.first); });
        // Map nodes do not move, so this pointer holds until the map is cleared; ReadTrackList and
        // DropEbmlStream both reset it then.
        m_lastEntry = it == m_tracks.end() ? nullptr : &it->second;
        m_lastTrack = frame.m_trackNumber;
    }
    TrackEntry* entry = m_lastEntry;
    if (!entry)
        return;
    int width = 0, height = 0;
    bool interlaced = false;
    // The size found in the picture data replaces the track list's in the entry as well as in the
    // shared state, so later frames get it without parsing. If parsing fails, the entry keeps the
    // values it had.
    if (anew && frame.m_codecKind == CodecH264 &&
        ParseH264PictureSize(frame.m_data, frame.m_length, &width, &height, &interlaced) == S_OK)
    {
        entry->m_width = m_state.m_width = width;
        entry->m_height = m_state.m_height = height;
        entry->m_interlaced = m_state.m_interlaced = interlaced;
        m_state.m_framePeriodMs = static_cast<int>(entry->m_defaultDuration / 1000000);
    }
    frame.m_width = entry->m_width;
    frame.m_height = entry->m_height;
    frame.m_interlaced = entry->m_interlaced ? 1 : 0;
    // Nanoseconds become units of 100 ns: a 40 ms picture has 40,000,000 in the entry and 400,000
    // in the frame. A track without a default duration gives 0.
    frame.m_duration = static_cast<int64_t>(entry->m_defaultDuration / 100);
}

// --- Opening ----------------------------------------------------------------

HRESULT CMatroskaSource::Open()
{
    if (!EnsureEbmlStream())
        return E_FAIL;
    // The phases read one stream forwards, each starting where the previous one stopped, so their
    // order is the order of the elements in the file.
    HRESULT r = ReadRecordingHeader();
    if (r == S_OK)
        r = ReadTrackList();
    if (r == S_OK)
        r = ProbeFirstVideoBlock();
    if (r != S_OK)
    {
        // A failed phase may leave a partly filled track map and a half-read stream; both go
        // before the error is returned.
        DropEbmlStream();
        return r;
    }
    // The end is the last picture's; reading resynchronises from the start.
    TakeLastPictureAsEnd();
    return S_OK;
}

HRESULT CMatroskaSource::ReadRecordingHeader()
{
    EbmlElementPtr head = NextElement(EbmlHead::ClassInfos);
    if (!Is<EbmlHead>(head.get()) || !SkipElement(*head))
        return E_FAIL;
    m_state.m_kind = SourceMatroska;
    // ProbeFirstVideoBlock compares the read position with this length to recognise the end of the
    // file.
    m_state.m_fileLength = m_state.m_reader->GetLength();

    EbmlElementPtr element = NextElement(RecHeader::ClassInfos);
    std::unique_ptr<RecHeader> headerElement = TakeEbmlElement<RecHeader>(element);
    if (!headerElement || !ReadWhole(*headerElement, kHeaderLeafLimit))
        return E_FAIL;
    RecHeader& header = *headerElement;
    m_state.m_info.m_name = Utf8(Child<RecName>(header));
    m_state.m_info.m_description = Utf8(Child<RecDescription>(header));
    auto* start = Child<RecStartTime>(header);
    auto* end = Child<RecEndTime>(header);
    // A missing time is stored as 0, like a missing bit rate or camera number below.
    m_state.m_info.m_startTime = start ? EbmlDateToFileTime(*start) : 0;
    m_state.m_info.m_endTime = end ? EbmlDateToFileTime(*end) : 0;
    auto* encryption = Child<RecEncryption>(header);
    // Only the value 1 means encrypted; a missing element or another number leaves the recording
    // plain.
    m_state.m_info.m_encrypted = encryption && encryption->GetValue() == 1;
    m_state.m_info.m_cameraName = Utf8(Child<RecCameraName>(header));
    auto* bitRate = Child<RecBitrate>(header);
    m_state.m_bitRate = bitRate ? static_cast<int64_t>(bitRate->GetValue()) : 0;
    auto* cameraId = Child<RecCameraId>(header);
    m_state.m_recordValue = cameraId ? static_cast<int32_t>(cameraId->GetValue()) : 0;
    // The detour through the signed value keeps the bits: 4294967295 is held as -1 in
    // m_recordValue and becomes 4294967295 again here.
    m_state.m_info.m_cameraId = static_cast<uint32_t>(m_state.m_recordValue);
    m_state.m_info.m_timeOffset = 0;
    m_state.m_info.m_scrambled = m_state.m_info.m_passwordDigest = false;
    m_state.m_info.m_recordKiB = 0;

    if (m_state.m_info.m_encrypted)
    {
        uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
        CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(m_state.m_password.CStr()),
                                           m_state.m_password.Size());
        if (auto* stored = Child<RecPwdDigest>(header))
        {
            // The length is compared first, so memcmp cannot read past a shorter stored digest. A
            // mismatch ends Open with E_ACCESSDENIED before a key is derived.
            if (stored->GetSize() != sizeof digest || std::memcmp(stored->GetBuffer(), digest, sizeof digest) != 0)
                return E_ACCESSDENIED;
        }
        RecPasswordKey(m_state.m_password.View(), m_state.m_key);
    }
    return S_OK;
}

HRESULT CMatroskaSource::ReadTrackList()
{
    EbmlElementPtr element;
    // Elements ahead of the segment are skipped whole. The segment itself is not, because its
    // content is what gets read next.
    for (;;)
    {
        element = NextElement(KaxSegment::ClassInfos, kAnySize);
        if (!element)
            return E_FAIL;
        if (Is<KaxSegment>(element.get()))
            break;
        if (!SkipElement(*element))
            return E_FAIL;
    }
    // The segment information has to be present, but nothing in it is used.
    element = NextElement(KaxInfo::ClassInfos);
    if (!Is<KaxInfo>(element.get()) || !SkipElement(*element))
        return E_FAIL;
    element = NextElement(KaxTracks::ClassInfos);
    std::unique_ptr<KaxTracks> tracks = TakeEbmlElement<KaxTracks>(element);
    if (!tracks || !ReadWhole(*tracks, kHeaderLeafLimit))
        return E_FAIL;
    m_tracks.clear();
    m_state.m_tracks.clear();
    m_lastEntry = nullptr;
    for (EbmlElement* child : tracks->GetElementList())
    {
        auto* found = dynamic_cast<KaxTrackEntry*>(child);
        if (!found)
            continue;
        auto& entry = *found;
        auto* number = Child<KaxTrackNumber>(entry);
        if (!number)
            continue;
        TrackEntry row;
        if (auto* duration = Child<KaxTrackDefaultDuration>(entry))
            row.m_defaultDuration = duration->GetValue();
        if (auto* video = Child<KaxTrackVideo>(entry))
        {
            auto* width = Child<KaxVideoPixelWidth>(*video);
            auto* height = Child<KaxVideoPixelHeight>(*video);
            auto* interlaced = Child<KaxVideoFlagInterlaced>(*video);
            // Leaving the iteration here keeps an incomplete video entry out of both the map and
            // the shared list; an audio entry without a sampling frequency is treated the same
            // way.
            if (!width || !height || !interlaced)
                continue;
            row.m_width = static_cast<int>(width->GetValue());
            row.m_height = static_cast<int>(height->GetValue());
            // In Matroska 2 means progressive and 0 undetermined, so only 1 counts as interlaced.
            row.m_interlaced = interlaced->GetValue() == 1;
        }
        else if (auto* audio = Child<KaxTrackAudio>(entry))
        {
            auto* frequency = Child<KaxAudioSamplingFreq>(*audio);
            if (!frequency)
                continue;
            row.m_samplingFrequency = static_cast<int>(frequency->GetValue());
            auto* channels = Child<KaxAudioChannels>(*audio);
            // One channel is Matroska's default when the element is absent.
            row.m_channels = channels ? static_cast<int>(channels->GetValue()) : 1;
        }
        const auto trackNumber = static_cast<uint32_t>(number->GetValue());
        // A repeated track number replaces the earlier row in the map, while the shared list gets
        // a row for each accepted entry. An entry with neither video nor audio settings is listed
        // with zero sizes.
        m_tracks[trackNumber] = row;
        RecTrackInfo info;
        info.m_number = trackNumber;
        info.m_codecKind = MkvTrackCodecKind(trackNumber);
        info.m_width = row.m_width;
        info.m_height = row.m_height;
        info.m_defaultDuration = row.m_defaultDuration;
        info.m_samplingRate = row.m_samplingFrequency;
        info.m_channels = row.m_channels;
        m_state.m_tracks.push_back(info);
    }
    return S_OK;
}

HRESULT CMatroskaSource::ProbeFirstVideoBlock()
{
    // The loop has no step of its own: the counter moves only once a cluster has loaded.
    for (int clusters = 0; clusters < kMatroskaProbeClusters;)
    {
        HRESULT r = LoadCluster(nullptr);
        if (r == E_FAIL)
            return E_FAIL;
        if (r == S_FALSE)
        {
            // S_FALSE ends the search only when nothing is loaded and the reader has reached the
            // file's length; otherwise the next call goes on from there.
            if (!m_loaded && m_state.m_reader->GetPosition() >= m_state.m_fileLength)
                return E_FAIL;
            continue;
        }
        ++clusters;
        int videoBlocks = 0;
        for (const Block& block : m_blocks)
            videoBlocks += IsMkvVideoTrackType(block.m_track) ? 1 : 0;
        // The group length is the number of video blocks in the cluster: 25 video blocks among 60
        // give 25. Each probed cluster overwrites it, so the one that supplies the first usable
        // block decides.
        m_state.m_groupLength = videoBlocks;
        for (const Block& block : m_blocks)
        {
            const uint32_t track = block.m_track;
            auto it = m_tracks.find(track);
            // A block is usable only if its number denotes video and the track list gave that
            // track a non-zero width and height.
            if (!IsMkvVideoTrackType(track) || it == m_tracks.end() || !it->second.m_width ||
                !it->second.m_height)
                continue;
            TrackEntry& entry = it->second;
            StreamFrame first;
            if (first.Alloc(kRecWorkFrameBytes) != S_OK)
                return E_OUTOFMEMORY;
            HRESULT fr = FillFromBlock(first, block);
            // Refused access ends the probe at once. Other failures do not: the codec and frame
            // period are still taken from the track.
            if (fr == E_ACCESSDENIED)
            {
                first.Free();
                return E_ACCESSDENIED;
            }
            m_state.m_codec = MkvTrackCodecKind(track);
            if (m_state.m_codec == CodecH264)
            {
                int width = 0, height = 0;
                bool interlaced = false;
                if (fr == S_OK && ParseH264PictureSize(first.m_data, first.m_length, &width, &height, &interlaced) == S_OK)
                {
                    // The entry is updated too, so that DescribeVideo hands out the picture's own
                    // size rather than the track list's.
                    entry.m_width = m_state.m_width = width;
                    entry.m_height = m_state.m_height = height;
                    entry.m_interlaced = m_state.m_interlaced = interlaced;
                }
            }
            else
            {
                m_state.m_width = entry.m_width;
                m_state.m_height = entry.m_height;
                m_state.m_interlaced = entry.m_interlaced;
            }
            first.Free();
            m_state.m_compression = RecCodecKindToCompression(m_state.m_codec);
            // Whole milliseconds, rounded down: 33,366,667 ns gives 33.
            m_state.m_framePeriodMs = static_cast<int>(entry.m_defaultDuration / 1000000);
            ResetClusterState();
            return S_OK;
        }
        ResetClusterState();
    }
    return E_FAIL;
}
