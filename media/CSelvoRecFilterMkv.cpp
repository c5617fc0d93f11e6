// The recording reader's EBML sources: Matroska recordings that begin with
// the recorders' RecHeader, and simple EBML images of loop recordings that
// begin with a RawHeader. Both carry their pictures as blocks in clusters
// with SyncElem markers between them, at which the reader resynchronises.
#include "media/CSelvoRecFilter.h"

#include "base/CLCLogger.h"
#include "base/StringUtils.h"
#include "media/BlockPictureKind.h"
#include "media/EbmlElements.h"
#include "media/EbmlReader.h"
#include "media/H264Header.h"
#include "media/MkvTrackNumbers.h"
#include "media/Mpeg12Header.h"
#include "media/Mpeg4Header.h"
#include "media/RawRecordingInfo.h"
#include "media/StartCodes.h"

#include <cryptopp/sha.h>
#include <ebml/EbmlHead.h>
#include <ebml/EbmlStream.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxClusterData.h>
#include <matroska/KaxContexts.h>
#include <matroska/KaxInfo.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTracks.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>

using namespace libebml;
using namespace libmatroska;

namespace
{
// libebml's FindNextID refuses an element larger than the size it is given:
// headers, sync elements and clusters stay far below this.
constexpr uint64_t kSearchBound = 50000000;
// The segment holds the whole recording, however long it is.
constexpr uint64_t kAnySize = UINT64_MAX;
constexpr uint32_t kScanWindow = 1024;
constexpr int kSimpleEbmlPasses = 31;
constexpr int kMatroskaProbeClusters = 5;
constexpr int kSeekPasses = 64;
// Reads from the last sync point to the end: far more than a cluster holds.
constexpr size_t kMaxEndReads = 1000000;
constexpr int64_t kMaxFrameGap = 20000000; // 2 s

struct TrackEntry
{
    uint64_t m_defaultDuration = 0; // ns
    int m_width = 0;
    int m_height = 0;
    bool m_interlaced = false;
    int m_samplingFrequency = 0;
};

// Leaves of headers and track lists: names, texts and digests.
constexpr uint64_t kHeaderLeafLimit = 1 << 20;
// A block's head (track number, time code, flags, lacing) beside its data.
constexpr uint64_t kBlockHeadSlack = 64;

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

int Compression(int32_t codecKind)
{
    return RecCodecKindToCompression(codecKind);
}
} // namespace

struct CSelvoRecFilter::MkvBlock
{
    uint32_t m_track = 0;
    int16_t m_relativeTime = 0; // in cluster time code units
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
};

struct CSelvoRecFilter::MkvState
{
    std::unique_ptr<EbmlStream> m_stream; // over m_reader
    bool m_synchronised = false;
    bool m_loaded = false; // m_blocks hold the current cluster's blocks
    // A cluster libebml parsed; null when the cluster was parsed in
    // m_clusterBytes.
    std::unique_ptr<KaxCluster> m_cluster;
    std::vector<MkvBlock> m_blocks; // point into m_cluster or m_clusterBytes
    // The current cluster's contents, kept for the reader's life: it grows
    // to the largest cluster and is reused for every cluster.
    std::unique_ptr<uint8_t[]> m_clusterBytes;
    size_t m_clusterCapacity = 0;
    size_t m_cursor = 0; // the block to deliver next
    int64_t m_clusterTime = 0; // 100 ns, with the time offset
    std::map<uint32_t, TrackEntry> m_tracks;
    uint32_t m_lastTrack = 0;
    TrackEntry* m_lastEntry = nullptr;
    // The recording's last picture, found on the first seek: the sync
    // point it is read from, how many frames from there, and its time.
    bool m_endKnown = false;
    int64_t m_endSync = 0;
    size_t m_endFrames = 0; // reads from the sync point up to it
    int64_t m_endTime = 0;
};

void CSelvoRecFilter::MkvStateDeleter::operator()(MkvState* state) const
{
    delete state;
}

CSelvoRecFilter::MkvState& CSelvoRecFilter::Mkv()
{
    if (!m_mkv)
        m_mkv.reset(new MkvState);
    return *m_mkv;
}

bool CSelvoRecFilter::HasEbmlStream() const
{
    return m_mkv && m_mkv->m_stream;
}

bool CSelvoRecFilter::EnsureEbmlStream()
{
    if (!m_reader)
        return false;
    if (!Mkv().m_stream)
    {
        Mkv().m_stream = std::make_unique<EbmlStream>(*m_reader);
        Mkv().m_endKnown = false;
    }
    return true;
}

void CSelvoRecFilter::ResetMatroskaState()
{
    if (!m_mkv)
        return;
    m_mkv->m_synchronised = false;
    m_mkv->m_loaded = false;
    m_mkv->m_blocks.clear();
    m_mkv->m_cluster.reset();
    m_mkv->m_cursor = 0;
    m_mkv->m_clusterTime = 0;
}

void CSelvoRecFilter::DropEbmlStream()
{
    if (!m_mkv)
        return;
    ResetMatroskaState();
    m_mkv->m_stream.reset();
    m_mkv->m_tracks.clear();
    m_mkv->m_lastEntry = nullptr;
    m_mkv->m_lastTrack = 0;
    m_mkv->m_endKnown = false;
}

// --- Element helpers --------------------------------------------------------

namespace
{
// The element at the reader's position, of the class asked or a dummy;
// null when there is none or it is larger than `largest` bytes.
EbmlElementPtr NextElement(IOCallback& io, const EbmlCallbacks& info, uint64_t largest = kSearchBound)
{
    return FindEbmlElement(io, info, largest);
}

// Moves behind an element found by NextElement; false for an element of
// unknown size.
bool SkipElement(IOCallback& io, const EbmlElement& element)
{
    if (!element.IsFiniteSize())
        return false;
    const uint64_t end = element.GetElementPosition() + element.HeadSize() + element.GetSize();
    io.setFilePointer(static_cast<int64_t>(end), seek_beginning);
    return io.getFilePointer() == end;
}

// Reads a master element found by NextElement with all its children, none
// ending behind the file's end nor holding a leaf above `largestLeaf`.
bool ReadWhole(EbmlStream& stream, EbmlMaster& master, uint64_t fileLength, uint64_t largestLeaf)
{
    return ReadEbmlMaster(stream, master, SEbmlReadLimits{fileLength, largestLeaf});
}

template <class Block>
void CollectBlocks(KaxCluster& cluster, std::vector<Block>& blocks)
{
    blocks.clear();
    for (EbmlElement* child : cluster.GetElementList())
    {
        auto* group = dynamic_cast<KaxBlockGroup*>(child);
        if (!group)
            continue;
        for (EbmlElement* inner : group->GetElementList())
        {
            auto* found = dynamic_cast<KaxBlock*>(inner);
            if (!found)
                continue;
            auto& block = *found;
            if (block.NumberFrames() == 0)
                continue;
            DataBuffer& first = block.GetBuffer(0);
            Block row;
            row.m_track = block.TrackNum();
            row.m_relativeTime = block.GetRelativeTimestamp();
            row.m_data = first.Buffer();
            row.m_size = first.Size();
            blocks.push_back(row);
        }
    }
}

// Element identifiers of the cluster's contents read in place.
constexpr uint32_t kIdClusterTimecode = 0xE7;
constexpr uint32_t kIdBlockGroup = 0xA0;
constexpr uint32_t kIdBlock = 0xA1;
constexpr uint32_t kIdReferenceBlock = 0xFB;
constexpr uint32_t kIdBlockDuration = 0x9B;
constexpr uint32_t kIdReferencePriority = 0xFA;

// An element head at `at` in [data, data + count): identifier with its
// length marker, and a known data size that fits in the bytes left. False
// for anything else.
//
// The file's three EBML readers keep apart on purpose. libebml (through
// EbmlReader.h) reads the heads, track lists and any cluster out of the
// ordinary, with its semantic checks. This reader decodes the same heads as
// ReadEbmlId and ReadEbmlSize (EbmlWalk.h), but on bytes already in memory
// rather than bit by bit, because it runs for every block of every cluster;
// and unlike the verifier's walk, which must pass every byte on as written
// and so takes an all-ones size as a number, it refuses an unknown size, so
// that such a cluster goes to libebml.
bool InPlaceHead(const uint8_t* data, size_t count, size_t& at, uint32_t& id, size_t& size)
{
    if (at >= count)
        return false;
    const uint8_t first = data[at];
    const int idLength = first & 0x80 ? 1 : first & 0x40 ? 2 : first & 0x20 ? 3 : first & 0x10 ? 4 : 0;
    if (idLength == 0 || count - at < static_cast<size_t>(idLength) + 1)
        return false;
    id = 0;
    for (int i = 0; i < idLength; ++i)
        id = (id << 8) | data[at + i];
    at += idLength;
    const uint8_t lead = data[at];
    if (lead == 0)
        return false;
    int sizeLength = 1;
    while (!(lead & (0x80 >> (sizeLength - 1))))
        ++sizeLength;
    if (count - at < static_cast<size_t>(sizeLength))
        return false;
    uint64_t value = lead & (0xFF >> sizeLength);
    bool allOnes = value == (0xFFu >> sizeLength);
    for (int i = 1; i < sizeLength; ++i)
    {
        value = (value << 8) | data[at + i];
        allOnes = allOnes && data[at + i] == 0xFF;
    }
    if (allOnes) // unknown size
        return false;
    at += sizeLength;
    if (value > count - at)
        return false;
    size = static_cast<size_t>(value);
    return true;
}

// Parses a cluster's contents in place: its time code and the blocks of its
// block groups. False when the contents hold anything but these plain
// elements, which libebml then reads instead.
template <class Block>
bool ParseClusterInPlace(const uint8_t* data, size_t count, bool& timecodeSeen, uint64_t& timecode,
                         std::vector<Block>& blocks)
{
    blocks.clear();
    timecodeSeen = false;
    timecode = 0;
    size_t at = 0;
    while (at < count)
    {
        uint32_t id = 0;
        size_t size = 0;
        if (!InPlaceHead(data, count, at, id, size))
            return false;
        const uint8_t* body = data + at;
        if (id == kIdClusterTimecode)
        {
            if (timecodeSeen || size == 0 || size > 8)
                return false;
            for (size_t i = 0; i < size; ++i)
                timecode = (timecode << 8) | body[i];
            timecodeSeen = true;
        }
        else if (id == kIdBlockGroup)
        {
            size_t inner = 0;
            while (inner < size)
            {
                uint32_t innerId = 0;
                size_t innerSize = 0;
                if (!InPlaceHead(body, size, inner, innerId, innerSize))
                    return false;
                const uint8_t* block = body + inner;
                if (innerId == kIdBlock)
                {
                    // One-byte track number, time code, flags without lacing.
                    if (innerSize < 4 || !(block[0] & 0x80) || (block[3] & 0x06) != 0)
                        return false;
                    Block row;
                    row.m_track = block[0] & 0x7F;
                    row.m_relativeTime = static_cast<int16_t>((block[1] << 8) | block[2]);
                    row.m_data = block + 4;
                    row.m_size = static_cast<uint32_t>(innerSize - 4);
                    blocks.push_back(row);
                }
                else if (innerId != kIdReferenceBlock && innerId != kIdBlockDuration &&
                         innerId != kIdReferencePriority)
                    return false;
                else if (innerSize == 0 || innerSize > 8)
                    return false;
                inner += innerSize;
            }
        }
        else
            return false;
        at += size;
    }
    return true;
}

std::string Utf8(const EbmlUnicodeString* s)
{
    return s ? s->GetValueUTF8() : std::string();
}

int FindMarkerForward(const uint8_t* data, uint32_t count)
{
    for (uint32_t o = 0; o + sizeof kSyncMarker <= count; ++o)
        if (std::memcmp(data + o, kSyncMarker, sizeof kSyncMarker) == 0)
            return static_cast<int>(o);
    return -1;
}

int FindMarkerBackward(const uint8_t* data, uint32_t count)
{
    for (int o = static_cast<int>(count) - static_cast<int>(sizeof kSyncMarker); o >= 0; --o)
        if (std::memcmp(data + o, kSyncMarker, sizeof kSyncMarker) == 0)
            return o;
    return -1;
}
} // namespace

// --- Synchronisation --------------------------------------------------------

HRESULT CSelvoRecFilter::SyncScan(bool forward, bool forwardOnly)
{
    if (!m_reader)
        return E_FAIL;
    uint8_t window[kScanWindow];
    if (forward)
    {
        for (;;)
        {
            const int64_t at = m_reader->GetPosition();
            const uint32_t got = m_reader->Read(window, kScanWindow);
            if (got <= sizeof kSyncMarker)
                break;
            const int hit = FindMarkerForward(window, got);
            if (hit >= 0)
            {
                // The element starts with two identifier bytes and one size byte.
                m_reader->Seek(std::max<int64_t>(0, at + hit - 3), 0);
                return S_OK;
            }
            m_reader->Seek(at + got - sizeof kSyncMarker, 0);
        }
        if (forwardOnly)
            return S_FALSE;
    }
    int64_t windowStart = m_reader->GetPosition();
    for (;;)
    {
        if (windowStart <= 0)
            return S_FALSE;
        const int64_t end = windowStart;
        windowStart = std::max<int64_t>(0, windowStart - kScanWindow);
        m_reader->Seek(windowStart, 0);
        const uint32_t got = m_reader->Read(window, static_cast<uint32_t>(end - windowStart));
        if (got == 0)
            return S_FALSE;
        const int hit = FindMarkerBackward(window, got);
        if (hit >= 0)
        {
            m_reader->Seek(std::max<int64_t>(0, windowStart + hit - 3), 0);
            return S_OK;
        }
        // Windows overlap by the marker's length less one byte.
        windowStart += sizeof kSyncMarker - 1;
        if (windowStart >= end)
            return S_FALSE;
    }
}

HRESULT CSelvoRecFilter::StepOverSync()
{
    const int64_t at = m_reader->GetPosition();
    EbmlElementPtr element = NextElement(*m_reader, SyncElem::ClassInfos);
    if (element && Is<SyncElem>(element.get()) && SkipElement(*m_reader, *element))
        return S_OK;
    m_reader->Seek(at, 0);
    if (at >= m_reader->GetLength())
        return E_FAIL;
    // Resynchronise on the next marker ahead. The element found starts three
    // bytes before its marker, so the search starts far enough on that the
    // element lies behind `at`: every resynchronisation moves forward, and
    // reading cannot go round in circles on a marker without its head.
    m_reader->Seek(at + 4, 0);
    HRESULT r = SyncScan(true, true);
    return r == S_OK && m_reader->GetPosition() > at ? S_FALSE : E_FAIL;
}

HRESULT CSelvoRecFilter::LoadCluster(int64_t* clusterTimecode)
{
    MkvState& mkv = Mkv();
    EbmlElementPtr element = NextElement(*m_reader, KaxCluster::ClassInfos);
    if (!element)
        return E_FAIL;
    std::unique_ptr<KaxCluster> cluster = TakeEbmlElement<KaxCluster>(element);
    if (!cluster)
        return SkipElement(*m_reader, *element) ? S_FALSE : E_FAIL;
    const uint64_t start = cluster->GetElementPosition() + cluster->HeadSize();
    const uint64_t fileLength = static_cast<uint64_t>(std::max<int64_t>(0, m_reader->GetLength()));
    // A size the file cannot hold is damage: whatever follows is looked for
    // behind the cluster's head, never by trusting that size.
    auto damaged = [&] {
        mkv.m_blocks.clear();
        m_reader->Seek(static_cast<int64_t>(start), 0);
        return S_FALSE;
    };
    if (!cluster->IsFiniteSize() || start > fileLength || cluster->GetSize() > fileLength - start)
        return damaged();
    // Plain clusters are read into the reader's own buffer and parsed there;
    // any other goes to libebml.
    if (cluster->GetSize() <= kSearchBound)
    {
        const size_t size = static_cast<size_t>(cluster->GetSize());
        if (size > mkv.m_clusterCapacity)
        {
            const size_t capacity =
                std::max(size, std::min<size_t>(mkv.m_clusterCapacity * 2, static_cast<size_t>(kSearchBound)));
            mkv.m_blocks.clear(); // no block refers to the old buffer
            mkv.m_clusterBytes.reset();
            mkv.m_clusterCapacity = 0;
            mkv.m_clusterBytes.reset(new (std::nothrow) uint8_t[capacity]);
            if (mkv.m_clusterBytes)
                mkv.m_clusterCapacity = capacity;
        }
        bool timecodeSeen = false;
        uint64_t timecode = 0;
        m_reader->Seek(static_cast<int64_t>(start), 0);
        if (mkv.m_clusterBytes && size <= mkv.m_clusterCapacity &&
            m_reader->Read(mkv.m_clusterBytes.get(), static_cast<uint32_t>(size)) == size &&
            ParseClusterInPlace(mkv.m_clusterBytes.get(), size, timecodeSeen, timecode, mkv.m_blocks))
        {
            if (timecode > kMaxClusterTimecode)
                return damaged();
            if (clusterTimecode)
                *clusterTimecode = timecodeSeen ? static_cast<int64_t>(timecode) : -1;
            mkv.m_clusterTime = (timecodeSeen ? static_cast<int64_t>(timecode) * 10000 : 0) + m_info.m_timeOffset;
            if (mkv.m_blocks.empty())
                return S_FALSE;
            mkv.m_cluster.reset();
            mkv.m_loaded = true;
            mkv.m_cursor = 0;
            return S_OK;
        }
        mkv.m_blocks.clear();
    }
    if (!ReadWhole(*mkv.m_stream, *cluster, fileLength, kMatroskaBlockLimit + kBlockHeadSlack))
        return damaged();
    auto* timecode = Child<KaxClusterTimecode>(*cluster);
    if (timecode && timecode->GetValue() > kMaxClusterTimecode)
        return damaged();
    if (clusterTimecode)
        *clusterTimecode = timecode ? static_cast<int64_t>(timecode->GetValue()) : -1;
    mkv.m_clusterTime = (timecode ? static_cast<int64_t>(timecode->GetValue()) * 10000 : 0) + m_info.m_timeOffset;
    CollectBlocks(*cluster, mkv.m_blocks);
    if (mkv.m_blocks.empty())
        return S_FALSE;
    mkv.m_cluster = std::move(cluster);
    mkv.m_loaded = true;
    mkv.m_cursor = 0;
    return S_OK;
}

// --- Blocks -----------------------------------------------------------------

HRESULT CSelvoRecFilter::DecryptBlockPayload(uint8_t* data, uint32_t* length)
{
    if (!RecDecrypt(m_key, data, *length))
        return E_FAIL;
    if (*length < 4)
        return E_ACCESSDENIED;
    const uint32_t payload = RecGetU32(data);
    // A length that cannot be right means the key is not the recording's.
    if (payload > *length - 4)
        return E_ACCESSDENIED;
    std::memmove(data, data + 4, payload);
    *length = payload;
    return S_OK;
}

HRESULT CSelvoRecFilter::FillFromBlock(StreamFrame& frame, const MkvBlock& block)
{
    MkvState& mkv = Mkv();
    frame.m_trackNumber = block.m_track;
    frame.m_codecKind = MkvTrackCodecKind(frame.m_trackNumber);
    uint32_t size = block.m_size;
    if (size > frame.m_capacity)
    {
        if (size > kMatroskaBlockLimit || frame.Regrow(size + 8) != S_OK)
            return E_OUTOFMEMORY;
    }
    frame.m_time = m_info.m_startTime + mkv.m_clusterTime + static_cast<int64_t>(block.m_relativeTime) * 10000;
    frame.m_pictureOffset = 0;
    frame.m_layerOffset = 0;
    if (size)
        std::memcpy(frame.m_data, block.m_data, size);
    if (m_info.m_encrypted)
    {
        HRESULT r = DecryptBlockPayload(frame.m_data, &size);
        if (r != S_OK)
            return r;
    }
    frame.m_length = size;
    const uint8_t* data = frame.m_data;

    if (IsMkvVideoTrackType(frame.m_trackNumber))
    {
        if (m_kind == SourceMatroska && !mkv.m_tracks.empty())
        {
            const bool anew = !mkv.m_lastEntry || mkv.m_lastTrack != frame.m_trackNumber;
            if (anew)
            {
                auto it = mkv.m_tracks.find(frame.m_trackNumber);
                if (it == mkv.m_tracks.end())
                    it = std::find_if(mkv.m_tracks.begin(), mkv.m_tracks.end(),
                                      [](const auto& e) { return IsMkvVideoTrackType(e.first); });
                mkv.m_lastEntry = it == mkv.m_tracks.end() ? nullptr : &it->second;
                mkv.m_lastTrack = frame.m_trackNumber;
            }
            TrackEntry* entry = mkv.m_lastEntry;
            if (entry)
            {
                int width = 0, height = 0;
                bool interlaced = false;
                if (anew && frame.m_codecKind == CodecH264 &&
                    ParseH264PictureSize(data, size, &width, &height, &interlaced) == S_OK)
                {
                    entry->m_width = m_width = width;
                    entry->m_height = m_height = height;
                    entry->m_interlaced = m_interlaced = interlaced;
                    m_framePeriodMs = static_cast<int>(entry->m_defaultDuration / 1000000);
                }
                frame.m_width = entry->m_width;
                frame.m_height = entry->m_height;
                frame.m_interlaced = entry->m_interlaced ? 1 : 0;
                frame.m_duration = static_cast<int64_t>(entry->m_defaultDuration / 100);
            }
        }
        else
        {
            frame.m_width = m_width;
            frame.m_height = m_height;
            frame.m_interlaced = m_interlaced ? 1 : 0;
        }
    }

    return ClassifyBlockPicture(frame, EMpeg4KeyRule::PlaneType);
}

// --- Opening ----------------------------------------------------------------

HRESULT CSelvoRecFilter::OpenMatroska()
{
    if (!EnsureEbmlStream())
        return E_FAIL;
    HRESULT r = ReadRecordingHeader();
    if (r == S_OK)
        r = ReadTrackList();
    if (r == S_OK)
        r = ProbeFirstVideoBlock();
    if (r != S_OK)
        DropEbmlStream();
    return r;
}

HRESULT CSelvoRecFilter::ReadRecordingHeader()
{
    EbmlElementPtr head = NextElement(*m_reader, EbmlHead::ClassInfos);
    if (!Is<EbmlHead>(head.get()) || !SkipElement(*m_reader, *head))
        return E_FAIL;
    m_kind = SourceMatroska;
    m_fileLength = m_reader->GetLength();
    const uint64_t fileLength = static_cast<uint64_t>(std::max<int64_t>(0, m_fileLength));

    EbmlElementPtr element = NextElement(*m_reader, RecHeader::ClassInfos);
    std::unique_ptr<RecHeader> headerElement = TakeEbmlElement<RecHeader>(element);
    if (!headerElement || !ReadWhole(*Mkv().m_stream, *headerElement, fileLength, kHeaderLeafLimit))
        return E_FAIL;
    RecHeader& header = *headerElement;
    m_info.m_name = Utf8(Child<RecName>(header));
    m_info.m_description = Utf8(Child<RecDescription>(header));
    auto* start = Child<RecStartTime>(header);
    auto* end = Child<RecEndTime>(header);
    m_info.m_startTime = start ? EbmlDateToFileTime(*start) : 0;
    m_info.m_endTime = end ? EbmlDateToFileTime(*end) : 0;
    auto* encryption = Child<RecEncryption>(header);
    m_info.m_encrypted = encryption && encryption->GetValue() == 1;
    m_info.m_cameraName = Utf8(Child<RecCameraName>(header));
    auto* bitRate = Child<RecBitrate>(header);
    m_bitRate = bitRate ? static_cast<int64_t>(bitRate->GetValue()) : 0;
    auto* cameraId = Child<RecCameraId>(header);
    m_recordValue = cameraId ? static_cast<int32_t>(cameraId->GetValue()) : 0;
    m_info.m_cameraId = static_cast<uint32_t>(m_recordValue);
    m_info.m_timeOffset = 0;
    m_info.m_scrambled = m_info.m_passwordDigest = false;
    m_info.m_recordKiB = 0;

    if (m_info.m_encrypted)
    {
        uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
        CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(m_password.data()),
                                           m_password.size());
        if (auto* stored = Child<RecPwdDigest>(header))
        {
            if (stored->GetSize() != sizeof digest || std::memcmp(stored->GetBuffer(), digest, sizeof digest) != 0)
                return E_ACCESSDENIED;
        }
        RecPasswordKey(m_password, m_key);
    }
    return S_OK;
}

HRESULT CSelvoRecFilter::ReadTrackList()
{
    MkvState& mkv = Mkv();
    const uint64_t fileLength = static_cast<uint64_t>(std::max<int64_t>(0, m_fileLength));
    EbmlElementPtr element;
    for (;;)
    {
        element = NextElement(*m_reader, KaxSegment::ClassInfos, kAnySize);
        if (!element)
            return E_FAIL;
        if (Is<KaxSegment>(element.get()))
            break;
        if (!SkipElement(*m_reader, *element))
            return E_FAIL;
    }
    element = NextElement(*m_reader, KaxInfo::ClassInfos);
    if (!Is<KaxInfo>(element.get()) || !SkipElement(*m_reader, *element))
        return E_FAIL;
    element = NextElement(*m_reader, KaxTracks::ClassInfos);
    std::unique_ptr<KaxTracks> tracks = TakeEbmlElement<KaxTracks>(element);
    if (!tracks || !ReadWhole(*mkv.m_stream, *tracks, fileLength, kHeaderLeafLimit))
        return E_FAIL;
    mkv.m_tracks.clear();
    mkv.m_lastEntry = nullptr;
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
            if (!width || !height || !interlaced)
                continue;
            row.m_width = static_cast<int>(width->GetValue());
            row.m_height = static_cast<int>(height->GetValue());
            row.m_interlaced = interlaced->GetValue() == 1;
        }
        else if (auto* audio = Child<KaxTrackAudio>(entry))
        {
            auto* frequency = Child<KaxAudioSamplingFreq>(*audio);
            if (!frequency)
                continue;
            row.m_samplingFrequency = static_cast<int>(frequency->GetValue());
        }
        mkv.m_tracks[static_cast<uint32_t>(number->GetValue())] = row;
    }
    return S_OK;
}

HRESULT CSelvoRecFilter::ProbeFirstVideoBlock()
{
    MkvState& mkv = Mkv();
    for (int clusters = 0; clusters < kMatroskaProbeClusters;)
    {
        HRESULT r = LoadCluster(nullptr);
        if (r == E_FAIL)
            return E_FAIL;
        if (r == S_FALSE)
        {
            if (!mkv.m_loaded && m_reader->GetPosition() >= m_fileLength)
                return E_FAIL;
            continue;
        }
        ++clusters;
        int videoBlocks = 0;
        for (const MkvBlock& block : mkv.m_blocks)
            videoBlocks += IsMkvVideoTrackType(block.m_track) ? 1 : 0;
        m_groupLength = videoBlocks;
        for (const MkvBlock& block : mkv.m_blocks)
        {
            const uint32_t track = block.m_track;
            auto it = mkv.m_tracks.find(track);
            if (!IsMkvVideoTrackType(track) || it == mkv.m_tracks.end() || !it->second.m_width ||
                !it->second.m_height)
                continue;
            TrackEntry& entry = it->second;
            StreamFrame first;
            if (first.Alloc(kWorkFrameBytes) != S_OK)
                return E_OUTOFMEMORY;
            HRESULT fr = FillFromBlock(first, block);
            if (fr == E_ACCESSDENIED)
            {
                first.Free();
                return E_ACCESSDENIED;
            }
            m_codec = MkvTrackCodecKind(track);
            if (m_codec == CodecH264)
            {
                int width = 0, height = 0;
                bool interlaced = false;
                if (fr == S_OK && ParseH264PictureSize(first.m_data, first.m_length, &width, &height, &interlaced) == S_OK)
                {
                    entry.m_width = m_width = width;
                    entry.m_height = m_height = height;
                    entry.m_interlaced = m_interlaced = interlaced;
                }
            }
            else
            {
                m_width = entry.m_width;
                m_height = entry.m_height;
                m_interlaced = entry.m_interlaced;
            }
            first.Free();
            m_compression = Compression(m_codec);
            m_framePeriodMs = static_cast<int>(entry.m_defaultDuration / 1000000);
            ResetMatroskaState();
            return S_OK;
        }
        ResetMatroskaState();
    }
    return E_FAIL;
}

HRESULT CSelvoRecFilter::OpenSimpleEbml()
{
    if (!EnsureEbmlStream())
        return E_FAIL;
    MkvState& mkv = Mkv();
    uint8_t window[kScanWindow];
    m_reader->Seek(0, 0);
    const uint32_t got = m_reader->Read(window, kScanWindow);
    const uint8_t id[3] = {0x2E, 0x87, 0x52};
    int at = -1;
    for (uint32_t o = 0; o + sizeof id <= got && at < 0; ++o)
        if (std::memcmp(window + o, id, sizeof id) == 0)
            at = static_cast<int>(o);
    if (at < 0)
        return E_FAIL;
    m_reader->Seek(at, 0);
    EbmlElementPtr element = NextElement(*m_reader, RawHeader::ClassInfos);
    std::unique_ptr<RawHeader> header = TakeEbmlElement<RawHeader>(element);
    if (!header || !ReadWhole(*mkv.m_stream, *header, static_cast<uint64_t>(std::max<int64_t>(0, m_reader->GetLength())),
                              kHeaderLeafLimit))
        return E_FAIL;
    RawRecordingInfo raw;
    if (!raw.LoadFromRawHeader(*header))
        return E_FAIL;
    header.reset();
    m_info.m_name = WStringToUtf8String(raw.m_name);
    m_info.m_description = WStringToUtf8String(raw.m_description);
    m_info.m_cameraName = WStringToUtf8String(raw.m_cameraName);
    m_info.m_recorderName = WStringToUtf8String(raw.m_recorderName);
    m_info.m_cameraId = raw.m_cameraId;
    m_info.m_cameraId2 = raw.m_recorderId;
    m_info.m_startTime = raw.m_startTime;
    m_info.m_endTime = raw.m_endTime;
    m_width = raw.m_width;
    m_height = raw.m_height;
    m_framePeriodMs = raw.m_framePeriodMs;
    m_codec = raw.m_codecKind;
    m_interlaced = raw.m_interlaced;
    m_compression = Compression(m_codec);
    if (m_compression == 0)
        return E_FAIL;

    m_groupLength = 0;
    m_info.m_timeOffset = 0;
    bool offsetKnown = false, videoSeen = false;
    for (int pass = 0; pass < kSimpleEbmlPasses && !videoSeen; ++pass)
    {
        int64_t timecode = -1;
        HRESULT r = S_FALSE;
        for (int attempt = 0; attempt < kSimpleEbmlPasses && r != S_OK; ++attempt)
        {
            if (SyncScan(true, true) != S_OK)
                return E_FAIL;
            EbmlElementPtr sync = NextElement(*m_reader, SyncElem::ClassInfos);
            if (!sync || !SkipElement(*m_reader, *sync))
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
            m_info.m_timeOffset = -timecode * 10000;
            offsetKnown = true;
        }
        for (const MkvBlock& block : mkv.m_blocks)
        {
            if (!IsMkvVideoTrackType(block.m_track))
                continue;
            ++m_groupLength;
            if (!videoSeen && m_codec == CodecH264)
            {
                int width = 0, height = 0;
                bool interlaced = false;
                if (ParseH264PictureSize(block.m_data, block.m_size, &width, &height, &interlaced) == S_OK)
                {
                    m_width = width;
                    m_height = height;
                    m_interlaced = interlaced;
                }
            }
            videoSeen = true;
        }
        ResetMatroskaState();
    }
    if (!videoSeen || !offsetKnown)
        return E_FAIL;
    m_kind = SourceSimpleEbml;
    m_fileLength = m_reader->GetLength();
    const int64_t duration = m_info.m_endTime - m_info.m_startTime;
    m_bitRate = duration > 0 ? static_cast<int64_t>(static_cast<__int128>(m_fileLength) * 80000000 / duration) : 0;
    return S_OK;
}

// --- Reading ------------------------------------------------------------------

HRESULT CSelvoRecFilter::ReadMatroskaFrame(StreamFrame& frame)
{
    if (!m_reader || !HasEbmlStream())
        return S_FALSE;
    MkvState& mkv = Mkv();
    if (!mkv.m_synchronised)
    {
        HRESULT r = SyncScan(true, false);
        if (r != S_OK)
            return r;
        mkv.m_synchronised = true;
    }
    bool delivered = false;
    while (mkv.m_loaded && !delivered)
    {
        if (mkv.m_cursor < mkv.m_blocks.size())
            delivered = FillFromBlock(frame, mkv.m_blocks[mkv.m_cursor++]) == S_OK;
        else
        {
            mkv.m_loaded = false;
            mkv.m_blocks.clear();
            mkv.m_cluster.reset();
        }
    }
    if (!delivered)
    {
        while (!mkv.m_loaded)
        {
            HRESULT r = StepOverSync();
            if (r == S_FALSE)
                continue;
            if (r != S_OK)
                return S_FALSE;
            const int64_t before = m_reader->GetPosition();
            r = LoadCluster(nullptr);
            if (r == E_FAIL)
                return m_reader->GetPosition() != before ? E_FAIL : S_FALSE;
        }
        mkv.m_cursor = 1;
        HRESULT r = FillFromBlock(frame, mkv.m_blocks[0]);
        if (r != S_OK)
            return r;
    }
    if (frame.m_codecKind == CodecMjpeg)
        BuildTimeOverlay(frame.m_time);
    m_currentTime = m_lastDelivered = frame.m_time;
    return S_OK;
}

// --- Seeking ------------------------------------------------------------------

HRESULT CSelvoRecFilter::SeekMatroska(int64_t target, int64_t* found)
{
    if (!m_reader || !EnsureEbmlStream())
        return E_FAIL;
    TimeBrackets brackets;
    double fraction = brackets.Start(target, m_info.m_startTime, m_info.m_endTime);

    StreamFrame probe;
    if (probe.Alloc(kWorkFrameBytes) != S_OK)
        return E_OUTOFMEMORY;
    // Past the last picture the search could only end on some sync point
    // before it: the reader stands on that picture instead.
    MkvState& mkv = Mkv();
    if (target > m_info.m_startTime && FindLastPicture(probe) == S_OK && target > mkv.m_endTime &&
        StandOnLastPicture(probe) == S_OK)
    {
        probe.Free();
        m_currentTime = m_lastDelivered = mkv.m_endTime;
        if (found)
            *found = mkv.m_endTime;
        return S_OK;
    }
    // `noted` is the sync point a pass found; `prevNoted` with `frameTime`
    // the last one whose first frame was read.
    int64_t noted = -1, prevNoted = -1, frameTime = 0;
    HRESULT result = S_OK;
    for (int pass = 0;; ++pass)
    {
        // A target behind the end asks for a fraction above 1: the probe
        // goes to the end, and the brackets take the fraction actually used,
        // so that the next one cannot swing back and forth.
        fraction = std::clamp(fraction, 0.0, 1.0);
        m_reader->Seek(static_cast<int64_t>(double(m_fileLength) * fraction), 0);
        if (SyncScan(true, false) != S_OK)
        {
            result = E_FAIL;
            break;
        }
        noted = m_reader->GetPosition();
        if (noted == prevNoted || pass >= kSeekPasses)
            break;
        HRESULT r = S_FALSE;
        for (int back = 0; back < kSeekPasses; ++back)
        {
            ResetMatroskaState();
            r = ReadMatroskaFrame(probe);
            if (r != S_FALSE)
                break;
            // The marker behind the last cluster leads to no frame: take
            // the one before it.
            m_reader->Seek(noted, 0);
            if (SyncScan(false, false) != S_OK)
                break;
            noted = m_reader->GetPosition();
        }
        if (r != S_OK)
        {
            result = E_FAIL;
            break;
        }
        frameTime = probe.m_time;
        if (noted == prevNoted)
            break;
        prevNoted = noted;
        fraction = brackets.Take(frameTime, fraction, target);
    }
    if (result == S_OK)
    {
        m_reader->Seek(prevNoted, 0);
        ResetMatroskaState();
    }
    probe.Free();
    if (result != S_OK)
        return result;
    m_currentTime = m_lastDelivered = frameTime;
    if (found)
        *found = frameTime;
    return S_OK;
}

HRESULT CSelvoRecFilter::FindLastPicture(StreamFrame& probe)
{
    MkvState& mkv = Mkv();
    if (mkv.m_endKnown)
        return S_OK;
    // The last sync point that leads to a frame; the frames from there to
    // the end hold the last picture: the last video frame, or the last
    // frame when there is no video.
    int64_t syncPoint = m_reader->GetLength();
    for (int back = 0; back < kSeekPasses; ++back)
    {
        m_reader->Seek(syncPoint, 0);
        if (SyncScan(false, false) != S_OK)
            return S_FALSE;
        syncPoint = m_reader->GetPosition();
        ResetMatroskaState();
        // Reads are counted, failed ones too (a block that cannot be read
        // is passed over by the next read), so that they can be replayed.
        size_t calls = 0, last = 0, lastVideo = 0;
        int64_t lastTime = 0, lastVideoTime = 0;
        for (HRESULT r = S_OK; r != S_FALSE && calls < kMaxEndReads;)
        {
            r = ReadMatroskaFrame(probe);
            ++calls;
            if (r != S_OK)
                continue;
            last = calls;
            lastTime = probe.m_time;
            if (IsMkvVideoTrackType(probe.m_trackNumber))
            {
                lastVideo = calls;
                lastVideoTime = probe.m_time;
            }
        }
        if (last > 0)
        {
            mkv.m_endKnown = true;
            mkv.m_endSync = syncPoint;
            mkv.m_endFrames = lastVideo ? lastVideo : last;
            mkv.m_endTime = lastVideo ? lastVideoTime : lastTime;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT CSelvoRecFilter::StandOnLastPicture(StreamFrame& probe)
{
    MkvState& mkv = Mkv();
    m_reader->Seek(mkv.m_endSync, 0);
    ResetMatroskaState();
    HRESULT r = S_FALSE;
    for (size_t i = 0; i < mkv.m_endFrames; ++i)
        r = ReadMatroskaFrame(probe);
    // Step back over it, so that the next read delivers it.
    if (r != S_OK || !mkv.m_loaded || mkv.m_cursor == 0 || probe.m_time != mkv.m_endTime)
        return S_FALSE;
    --mkv.m_cursor;
    return S_OK;
}

int64_t CSelvoRecFilter::MatroskaMinFrameInterval(uint32_t trackNumber, int64_t from, int64_t to)
{
    const int64_t noted = GetReadPosition();
    uint64_t best = 0;
    if (SeekMatroska(from, nullptr) == S_OK && SyncScan(true, true) == S_OK)
    {
        MkvState& mkv = Mkv();
        bool remembered = false;
        int64_t rememberedTime = 0;
        for (;;)
        {
            HRESULT r = StepOverSync();
            if (r == S_FALSE)
                continue;
            if (r != S_OK)
                break;
            r = LoadCluster(nullptr);
            if (r == E_FAIL)
                break;
            if (r == S_FALSE)
                continue;
            const int64_t clusterTime = m_info.m_startTime + mkv.m_clusterTime;
            if (clusterTime > to)
                break;
            std::vector<int64_t> times;
            for (const MkvBlock& block : mkv.m_blocks)
                if (block.m_track == trackNumber && times.size() < 2)
                    times.push_back(clusterTime + static_cast<int64_t>(block.m_relativeTime) * 10000);
            auto consider = [&best](int64_t difference) {
                const uint64_t d = static_cast<uint64_t>(difference);
                if (d > 0 && (best == 0 || d < best))
                    best = d;
            };
            if (!times.empty())
            {
                if (remembered)
                    consider(times[0] - rememberedTime);
                rememberedTime = times[0];
                remembered = true;
                if (times.size() > 1)
                {
                    consider(times[1] - times[0]);
                    remembered = false;
                }
            }
            ResetMatroskaState();
        }
    }
    ResetMatroskaState();
    if (m_reader)
        m_reader->Seek(noted, 0);
    return static_cast<int64_t>(best);
}
