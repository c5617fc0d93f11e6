// The EBML kinds' common part: synchronisation on SyncElem markers,
// clusters read in place or through libebml, blocks as frames, the search
// by time over sync points and the smallest frame interval of a track.
#include "media/CEbmlClusterSource.h"

#include "base/CLCLogger.h"
#include "media/BlockPictureKind.h"
#include "media/EbmlElements.h"
#include "media/MkvTrackNumbers.h"
#include "media/RecImageFormat.h"
#include "media/TimeBrackets.h"

#include <matroska/KaxBlock.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxClusterData.h>
#include <matroska/KaxContexts.h>
#include <matroska/KaxSemantic.h>

#include <algorithm>
#include <cstring>
#include <new>

using namespace libebml;
using namespace libmatroska;

namespace
{
constexpr int kSeekPasses = 64;
// Sync points a seek steps back over when its passes ended after the target.
constexpr int kMaxSeekWalkBack = 1024;
// Reads from the last sync point to the end: far more than a cluster holds.
constexpr size_t kMaxEndReads = 1000000;
constexpr int64_t kMaxFrameGap = 20000000; // 2 s
// A block's head (track number, time code, flags, lacing) beside its data.
constexpr uint64_t kBlockHeadSlack = 64;
// Sync points noted at most (about 80 bytes each): one a cluster of 36 hours
// of clusters a second long.
constexpr size_t kMaxSyncNotes = 1 << 17;

template <class T>
bool Is(const EbmlElement* element)
{
    return dynamic_cast<const T*>(element) != nullptr;
}

template <class Row>
void CollectBlocks(KaxCluster& cluster, std::vector<Row>& blocks)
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
            Row row;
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
template <class Row>
bool ParseClusterInPlace(const uint8_t* data, size_t count, bool& timecodeSeen, uint64_t& timecode,
                         std::vector<Row>& blocks)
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
                    Row row;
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

int FindMarkerForward(const uint8_t* data, uint32_t count)
{
    if (count < sizeof kSyncMarker)
        return -1;
    // Candidates start at [0, count - 7): their first byte is looked for.
    const uint8_t* at = data;
    const uint8_t* const last = data + (count - sizeof kSyncMarker);
    while (at <= last)
    {
        at = static_cast<const uint8_t*>(std::memchr(at, kSyncMarker[0], static_cast<size_t>(last - at) + 1));
        if (!at)
            return -1;
        if (std::memcmp(at, kSyncMarker, sizeof kSyncMarker) == 0)
            return static_cast<int>(at - data);
        ++at;
    }
    return -1;
}

int FindMarkerBackward(const uint8_t* data, uint32_t count)
{
    if (count < sizeof kSyncMarker)
        return -1;
    size_t candidates = count - sizeof kSyncMarker + 1; // starts in [0, candidates)
    while (candidates > 0)
    {
        const void* hit = memrchr(data, kSyncMarker[0], candidates);
        if (!hit)
            return -1;
        const size_t o = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (std::memcmp(data + o, kSyncMarker, sizeof kSyncMarker) == 0)
            return static_cast<int>(o);
        candidates = o;
    }
    return -1;
}
} // namespace

CEbmlClusterSource::CEbmlClusterSource(RecSourceState& state) : m_state(state) {}

CEbmlClusterSource::~CEbmlClusterSource()
{
    m_probe.Free();
}

void CEbmlClusterSource::Close()
{
    DropEbmlStream();
    m_prevVideoTime = 0;
    m_probe.Free();
}

StreamFrame* CEbmlClusterSource::Probe()
{
    // A frame read into grows for larger blocks itself: one kept from an
    // earlier search serves as a new one would.
    if (!m_probe.m_data && m_probe.Alloc(kRecWorkFrameBytes) != S_OK)
        return nullptr;
    return &m_probe;
}

bool CEbmlClusterSource::EnsureEbmlStream()
{
    if (!m_state.m_reader)
        return false;
    if (!m_stream)
    {
        m_stream = std::make_unique<EbmlStream>(*m_state.m_reader);
        m_endKnown = false;
        m_syncNotes.clear();
    }
    return true;
}

void CEbmlClusterSource::ResetClusterState()
{
    m_synchronised = false;
    m_loaded = false;
    m_blocks.clear();
    m_cluster.reset();
    m_cursor = 0;
    m_clusterTime = 0;
}

void CEbmlClusterSource::DropEbmlStream()
{
    ResetClusterState();
    m_stream.reset();
    m_endKnown = false;
    m_syncNotes.clear();
}

// --- Element helpers --------------------------------------------------------

EbmlElementPtr CEbmlClusterSource::NextElement(const EbmlCallbacks& info, uint64_t largest)
{
    return FindEbmlElement(*m_state.m_reader, info, largest);
}

bool CEbmlClusterSource::SkipElement(const EbmlElement& element)
{
    if (!element.IsFiniteSize())
        return false;
    const uint64_t end = element.GetElementPosition() + element.HeadSize() + element.GetSize();
    m_state.m_reader->setFilePointer(static_cast<int64_t>(end), seek_beginning);
    return m_state.m_reader->getFilePointer() == end;
}

bool CEbmlClusterSource::ReadWhole(EbmlMaster& master, uint64_t largestLeaf)
{
    const uint64_t fileLength = static_cast<uint64_t>(std::max<int64_t>(0, m_state.m_reader->GetLength()));
    return ReadEbmlMaster(*m_stream, master, SEbmlReadLimits{fileLength, largestLeaf});
}

// --- Synchronisation --------------------------------------------------------

HRESULT CEbmlClusterSource::SyncScan(bool forward, bool forwardOnly)
{
    if (!m_state.m_reader)
        return E_FAIL;
    if (!m_scanWindow)
        m_scanWindow.reset(new (std::nothrow) uint8_t[kSyncScanWindow]);
    if (!m_scanWindow)
        return E_OUTOFMEMORY;
    uint8_t* const window = m_scanWindow.get();
    if (forward)
    {
        const int64_t from = m_state.m_reader->GetPosition();
        const int64_t known = KnownScanResult(from);
        if (known >= 0)
        {
            m_state.m_reader->Seek(known, 0);
            return S_OK;
        }
        for (;;)
        {
            const int64_t at = m_state.m_reader->GetPosition();
            const uint32_t got = m_state.m_reader->Read(window, kSyncScanWindow);
            if (got <= sizeof kSyncMarker)
                break;
            const int hit = FindMarkerForward(window, got);
            if (hit >= 0)
            {
                NoteScan(from, at + hit);
                // The element starts with two identifier bytes and one size byte.
                m_state.m_reader->Seek(std::max<int64_t>(0, at + hit - 3), 0);
                return S_OK;
            }
            // Windows overlap by the marker's length.
            m_state.m_reader->Seek(at + got - sizeof kSyncMarker, 0);
        }
        if (forwardOnly)
            return S_FALSE;
    }
    const int64_t from = m_state.m_reader->GetPosition();
    auto note = m_syncNotes.find(from);
    if (note != m_syncNotes.end() && note->second.m_previous >= 0)
    {
        m_state.m_reader->Seek(note->second.m_previous, 0);
        return S_OK;
    }
    int64_t windowStart = from;
    for (;;)
    {
        if (windowStart <= 0)
            return S_FALSE;
        const int64_t end = windowStart;
        windowStart = std::max<int64_t>(0, windowStart - kSyncScanWindow);
        m_state.m_reader->Seek(windowStart, 0);
        const uint32_t got = m_state.m_reader->Read(window, static_cast<uint32_t>(end - windowStart));
        if (got == 0)
            return S_FALSE;
        const int hit = FindMarkerBackward(window, got);
        if (hit >= 0)
        {
            const int64_t marker = windowStart + hit;
            NoteScan(marker, marker);
            const int64_t syncPoint = std::max<int64_t>(0, marker - 3);
            if (note != m_syncNotes.end())
                note->second.m_previous = syncPoint;
            m_state.m_reader->Seek(syncPoint, 0);
            return S_OK;
        }
        // Windows overlap by the marker's length less one byte.
        windowStart += sizeof kSyncMarker - 1;
        if (windowStart >= end)
            return S_FALSE;
    }
}

int64_t CEbmlClusterSource::KnownScanResult(int64_t from) const
{
    // The first marker noted at or after `from`; a scan from there finds
    // it when no other can lie between.
    auto it = m_syncNotes.lower_bound(from - 3);
    if (it != m_syncNotes.end() && it->second.m_marker < from)
        ++it;
    if (it == m_syncNotes.end() || it->second.m_marker < from || it->second.m_scannedFrom > from)
        return -1;
    return it->first;
}

void CEbmlClusterSource::NoteScan(int64_t from, int64_t marker)
{
    const int64_t syncPoint = std::max<int64_t>(0, marker - 3);
    auto it = m_syncNotes.find(syncPoint);
    if (it == m_syncNotes.end())
    {
        if (m_syncNotes.size() >= kMaxSyncNotes)
            return;
        it = m_syncNotes.emplace(syncPoint, SyncNote{}).first;
        it->second.m_marker = marker;
    }
    if (it->second.m_marker != marker)
        return;
    // The marker's bytes are all different, so no other marker starts
    // within its first eight: a scan from its sync point finds it too.
    it->second.m_scannedFrom = std::min({it->second.m_scannedFrom, from, syncPoint});
}

void CEbmlClusterSource::NoteClusterStart(int64_t syncPoint, int64_t time)
{
    auto it = m_syncNotes.find(syncPoint);
    if (it != m_syncNotes.end() && it->second.m_timed)
        return;
    // A seek's probe from there scans to the first marker and reads on as
    // this read did: the same when that marker is the element's own.
    const int64_t back = m_state.m_reader->GetPosition();
    uint8_t marker[sizeof kSyncMarker];
    m_state.m_reader->Seek(syncPoint + 3, 0);
    const bool own = m_state.m_reader->Read(marker, sizeof marker) == sizeof marker &&
                     std::memcmp(marker, kSyncMarker, sizeof marker) == 0;
    m_state.m_reader->Seek(back, 0);
    if (!own)
        return;
    NoteScan(syncPoint, syncPoint + 3);
    NoteFirstTime(syncPoint, time);
}

bool CEbmlClusterSource::KnownFirstTime(int64_t syncPoint, int64_t* time) const
{
    auto it = m_syncNotes.find(syncPoint);
    if (it == m_syncNotes.end() || !it->second.m_timed)
        return false;
    *time = it->second.m_firstTime;
    return true;
}

void CEbmlClusterSource::NoteFirstTime(int64_t syncPoint, int64_t time)
{
    auto it = m_syncNotes.find(syncPoint);
    if (it == m_syncNotes.end())
        return;
    it->second.m_timed = true;
    it->second.m_firstTime = time;
}

HRESULT CEbmlClusterSource::StepOverSync()
{
    const int64_t at = m_state.m_reader->GetPosition();
    EbmlElementPtr element = NextElement(SyncElem::ClassInfos);
    if (element && Is<SyncElem>(element.get()) && SkipElement(*element))
        return S_OK;
    m_state.m_reader->Seek(at, 0);
    if (at >= m_state.m_reader->GetLength())
        return E_FAIL;
    // Resynchronise on the next marker ahead. The element found starts three
    // bytes before its marker, so the search starts far enough on that the
    // element lies behind `at`: every resynchronisation moves forward, and
    // reading cannot go round in circles on a marker without its head.
    m_state.m_reader->Seek(at + 4, 0);
    HRESULT r = SyncScan(true, true);
    return r == S_OK && m_state.m_reader->GetPosition() > at ? S_FALSE : E_FAIL;
}

HRESULT CEbmlClusterSource::LoadCluster(int64_t* clusterTimecode)
{
    EbmlElementPtr element = NextElement(KaxCluster::ClassInfos);
    if (!element)
        return E_FAIL;
    std::unique_ptr<KaxCluster> cluster = TakeEbmlElement<KaxCluster>(element);
    if (!cluster)
        return SkipElement(*element) ? S_FALSE : E_FAIL;
    const uint64_t start = cluster->GetElementPosition() + cluster->HeadSize();
    const uint64_t fileLength = static_cast<uint64_t>(std::max<int64_t>(0, m_state.m_reader->GetLength()));
    // A size the file cannot hold is damage: whatever follows is looked for
    // behind the cluster's head, never by trusting that size.
    auto damaged = [&] {
        m_blocks.clear();
        m_state.m_reader->Seek(static_cast<int64_t>(start), 0);
        return S_FALSE;
    };
    if (!cluster->IsFiniteSize() || start > fileLength || cluster->GetSize() > fileLength - start)
        return damaged();
    // Plain clusters are read into the reader's own buffer and parsed there;
    // any other goes to libebml.
    if (cluster->GetSize() <= kSearchBound)
    {
        const size_t size = static_cast<size_t>(cluster->GetSize());
        TakeClusterBuffer(size);
        bool timecodeSeen = false;
        uint64_t timecode = 0;
        m_state.m_reader->Seek(static_cast<int64_t>(start), 0);
        if (m_clusterBytes && size <= m_clusterCapacity &&
            m_state.m_reader->Read(m_clusterBytes.get(), static_cast<uint32_t>(size)) == size &&
            ParseClusterInPlace(m_clusterBytes.get(), size, timecodeSeen, timecode, m_blocks))
        {
            if (timecode > kMaxClusterTimecode)
                return damaged();
            if (clusterTimecode)
                *clusterTimecode = timecodeSeen ? static_cast<int64_t>(timecode) : -1;
            m_clusterTime = (timecodeSeen ? static_cast<int64_t>(timecode) * 10000 : 0) + m_state.m_info.m_timeOffset;
            if (m_blocks.empty())
                return S_FALSE;
            m_cluster.reset();
            m_loaded = true;
            m_cursor = 0;
            return S_OK;
        }
        m_blocks.clear();
    }
    if (!ReadWhole(*cluster, kRecBlockLimit + kBlockHeadSlack))
        return damaged();
    auto* timecode = EbmlChild<KaxClusterTimecode>(*cluster);
    if (timecode && timecode->GetValue() > kMaxClusterTimecode)
        return damaged();
    if (clusterTimecode)
        *clusterTimecode = timecode ? static_cast<int64_t>(timecode->GetValue()) : -1;
    m_clusterTime = (timecode ? static_cast<int64_t>(timecode->GetValue()) * 10000 : 0) + m_state.m_info.m_timeOffset;
    CollectBlocks(*cluster, m_blocks);
    if (m_blocks.empty())
        return S_FALSE;
    m_cluster = std::move(cluster);
    m_loaded = true;
    m_cursor = 0;
    return S_OK;
}

void CEbmlClusterSource::TakeClusterBuffer(size_t size)
{
    if (m_clusterBytes && m_clusterBytes.use_count() == 1 && size <= m_clusterCapacity)
        return;
    m_blocks.clear(); // no block refers to the old buffer
    const size_t previous = m_clusterCapacity;
    if (m_clusterBytes.use_count() > 1 && m_spareBuffers.size() < kMaxSpareBuffers)
        m_spareBuffers.push_back({std::move(m_clusterBytes), m_clusterCapacity});
    m_clusterBytes.reset();
    m_clusterCapacity = 0;
    // Free spares too small for this cluster make room for later ones.
    std::erase_if(m_spareBuffers,
                  [size](const SpareBuffer& spare) { return spare.m_bytes.use_count() == 1 && spare.m_capacity < size; });
    for (auto it = m_spareBuffers.begin(); it != m_spareBuffers.end(); ++it)
        if (it->m_bytes.use_count() == 1)
        {
            m_clusterBytes = std::move(it->m_bytes);
            m_clusterCapacity = it->m_capacity;
            m_spareBuffers.erase(it);
            return;
        }
    const size_t capacity =
        size <= previous ? previous : std::max(size, std::min<size_t>(previous * 2, static_cast<size_t>(kSearchBound)));
    try
    {
        m_clusterBytes.reset(new (std::nothrow) uint8_t[capacity]);
    }
    catch (const std::bad_alloc&)
    {
        // The shared count could not be made; the bytes went with it.
    }
    if (m_clusterBytes)
        m_clusterCapacity = capacity;
}

// --- Blocks -----------------------------------------------------------------

HRESULT CEbmlClusterSource::DecryptBlockPayload(uint8_t* data, uint32_t* length)
{
    if (!RecDecrypt(m_state.m_key, data, *length))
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

HRESULT CEbmlClusterSource::FillFromBlock(StreamFrame& into, const Block& block, Lend* lend)
{
    // Bytes read in place are lent as they are; libebml's clusters and
    // encrypted blocks (decrypted in the frame) are copied.
    const bool lending = lend && !m_cluster && m_clusterBytes && !m_state.m_info.m_encrypted;
    StreamFrame& frame = lending ? lend->m_picture : into;
    frame.m_trackNumber = block.m_track;
    frame.m_codecKind = MkvTrackCodecKind(frame.m_trackNumber);
    uint32_t size = block.m_size;
    if (lending)
    {
        // Refused as a copy into the caller's buffer would refuse it.
        if (size > into.m_capacity && size > kRecBlockLimit)
            return E_OUTOFMEMORY;
        frame.m_data = const_cast<uint8_t*>(block.m_data);
        frame.m_capacity = 0;
    }
    else if (size > frame.m_capacity)
    {
        if (size > kRecBlockLimit || frame.Regrow(size + 8) != S_OK)
            return E_OUTOFMEMORY;
    }
    frame.m_time = m_state.m_info.m_startTime + m_clusterTime + static_cast<int64_t>(block.m_relativeTime) * 10000;
    frame.m_pictureOffset = 0;
    frame.m_layerOffset = 0;
    if (size && !lending)
        std::memcpy(frame.m_data, block.m_data, size);
    if (m_state.m_info.m_encrypted)
    {
        HRESULT r = DecryptBlockPayload(frame.m_data, &size);
        if (r != S_OK)
            return r;
    }
    frame.m_length = size;

    if (IsMkvVideoTrackType(frame.m_trackNumber))
        DescribeVideo(frame);

    const HRESULT r = ClassifyBlockPicture(frame, EMpeg4KeyRule::PlaneType);
    if (lend && r == S_OK)
    {
        if (lending)
            lend->m_lent = m_clusterBytes;
        else
            lend->m_picture = into;
    }
    return r;
}

void CEbmlClusterSource::DescribeVideo(StreamFrame& frame)
{
    frame.m_width = m_state.m_width;
    frame.m_height = m_state.m_height;
    frame.m_interlaced = m_state.m_interlaced ? 1 : 0;
}

// --- Reading ------------------------------------------------------------------

HRESULT CEbmlClusterSource::ReadNextPicture(StreamFrame& frame, bool*) { return ReadPicture(frame, nullptr); }

HRESULT CEbmlClusterSource::ReadNextPictureShared(StreamFrame& buffer, StreamFrame& picture, RecLentBytes& lent,
                                                  bool*)
{
    lent.reset();
    Lend lend{picture, lent};
    return ReadPicture(buffer, &lend);
}

HRESULT CEbmlClusterSource::ReadPicture(StreamFrame& into, Lend* lend)
{
    HRESULT r = ReadBlockFrame(into, lend);
    StreamFrame& frame = lend ? lend->m_picture : into;
    if (r == S_OK && frame.m_codecKind < CodecAudio1)
    {
        // A video frame lasts until the next one of the recording; a gap
        // that cannot be one (the first frame, a jump back, a break in the
        // recording) gives the stream's frame period.
        const double gap = TimeSpan(m_prevVideoTime, frame.m_time);
        frame.m_duration = m_prevVideoTime && gap > 0 && gap < kMaxFrameGap ? frame.m_time - m_prevVideoTime
                                                                           : int64_t(m_state.m_framePeriodMs) * 10000;
        m_prevVideoTime = frame.m_time;
    }
    return r;
}

HRESULT CEbmlClusterSource::ReadBlockFrame(StreamFrame& into, Lend* lend)
{
    if (!m_state.m_reader || !m_stream)
        return S_FALSE;
    if (!m_synchronised)
    {
        HRESULT r = SyncScan(true, false);
        if (r != S_OK)
            return r;
        m_synchronised = true;
    }
    bool delivered = false;
    while (m_loaded && !delivered)
    {
        if (m_cursor < m_blocks.size())
            delivered = FillFromBlock(into, m_blocks[m_cursor++], lend) == S_OK;
        else
        {
            m_loaded = false;
            m_blocks.clear();
            m_cluster.reset();
        }
    }
    if (!delivered)
    {
        // Where the search for the next cluster starts: the sync point a
        // seek would probe, when a sync element stands there.
        const int64_t from = m_state.m_reader->GetPosition();
        while (!m_loaded)
        {
            HRESULT r = StepOverSync();
            if (r == S_FALSE)
                continue;
            if (r != S_OK)
                return S_FALSE;
            const int64_t before = m_state.m_reader->GetPosition();
            r = LoadCluster(nullptr);
            if (r == E_FAIL)
                return m_state.m_reader->GetPosition() != before ? E_FAIL : S_FALSE;
        }
        m_cursor = 1;
        HRESULT r = FillFromBlock(into, m_blocks[0], lend);
        if (r != S_OK)
            return r;
        NoteClusterStart(from, (lend ? lend->m_picture : into).m_time);
    }
    const StreamFrame& frame = lend ? lend->m_picture : into;
    if (frame.m_codecKind == CodecMjpeg)
        m_state.m_timeOverlay(frame.m_time);
    m_state.m_currentTime = m_state.m_lastDelivered = frame.m_time;
    return S_OK;
}

// --- Seeking ------------------------------------------------------------------

HRESULT CEbmlClusterSource::Seek(int64_t target, int64_t* found)
{
    if (!m_state.m_reader || !EnsureEbmlStream())
        return E_FAIL;
    TimeBrackets brackets;
    double fraction = brackets.Start(target, m_state.m_info.m_startTime, m_state.m_info.m_endTime);

    StreamFrame* const kept = Probe();
    if (!kept)
        return E_OUTOFMEMORY;
    StreamFrame& probe = *kept;
    // Past the last picture the search could only end on some sync point
    // before it: the reader stands on that picture instead.
    if (target > m_state.m_info.m_startTime && FindLastPicture(probe) == S_OK && target > m_endTime &&
        StandOnLastPicture(probe) == S_OK)
    {
        m_state.m_currentTime = m_state.m_lastDelivered = m_endTime;
        if (found)
            *found = m_endTime;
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
        m_state.m_reader->Seek(static_cast<int64_t>(double(m_state.m_fileLength) * fraction), 0);
        if (SyncScan(true, false) != S_OK)
        {
            result = E_FAIL;
            break;
        }
        noted = m_state.m_reader->GetPosition();
        if (noted == prevNoted || pass >= kSeekPasses)
            break;
        HRESULT r = S_FALSE;
        for (int back = 0; back < kSeekPasses; ++back)
        {
            r = FirstTimeFrom(noted, probe, &frameTime);
            if (r != S_FALSE)
                break;
            // The marker behind the last cluster leads to no frame: take
            // the one before it.
            m_state.m_reader->Seek(noted, 0);
            if (SyncScan(false, false) != S_OK)
                break;
            noted = m_state.m_reader->GetPosition();
        }
        if (r != S_OK)
        {
            result = E_FAIL;
            break;
        }
        if (noted == prevNoted)
            break;
        prevNoted = noted;
        fraction = brackets.Take(frameTime, fraction, target);
    }
    // The passes may end on a sync point after the target (times the
    // brackets were started from may be wrong): step back sync point by
    // sync point until a first picture is not after it.
    for (int back = 0; result == S_OK && frameTime > target && back < kMaxSeekWalkBack; ++back)
    {
        m_state.m_reader->Seek(prevNoted, 0);
        if (SyncScan(false, false) != S_OK)
            break;
        const int64_t earlier = m_state.m_reader->GetPosition();
        if (earlier >= prevNoted)
            break;
        int64_t earlierTime = 0;
        if (FirstTimeFrom(earlier, probe, &earlierTime) != S_OK)
            break;
        prevNoted = earlier;
        frameTime = earlierTime;
    }
    if (result == S_OK)
    {
        m_state.m_reader->Seek(prevNoted, 0);
        ResetClusterState();
    }
    if (result != S_OK)
        return result;
    m_state.m_currentTime = m_state.m_lastDelivered = frameTime;
    if (found)
        *found = frameTime;
    return S_OK;
}

HRESULT CEbmlClusterSource::FirstTimeFrom(int64_t syncPoint, StreamFrame& probe, int64_t* time)
{
    if (KnownFirstTime(syncPoint, time))
        return S_OK;
    m_state.m_reader->Seek(syncPoint, 0);
    ResetClusterState();
    const HRESULT r = ReadBlockFrame(probe);
    if (r == S_OK)
    {
        *time = probe.m_time;
        NoteFirstTime(syncPoint, *time);
    }
    return r;
}

HRESULT CEbmlClusterSource::FindLastPicture(StreamFrame& probe)
{
    if (m_endKnown)
        return S_OK;
    // The last sync point that leads to a frame; the frames from there to
    // the end hold the last picture: the last video frame, or the last
    // frame when there is no video.
    int64_t syncPoint = m_state.m_reader->GetLength();
    for (int back = 0; back < kSeekPasses; ++back)
    {
        m_state.m_reader->Seek(syncPoint, 0);
        if (SyncScan(false, false) != S_OK)
            return S_FALSE;
        syncPoint = m_state.m_reader->GetPosition();
        ResetClusterState();
        // Reads are counted, failed ones too (a block that cannot be read
        // is passed over by the next read), so that they can be replayed.
        size_t calls = 0, last = 0, lastVideo = 0;
        int64_t lastTime = 0, lastVideoTime = 0, latest = INT64_MIN, latestVideo = INT64_MIN;
        for (HRESULT r = S_OK; r != S_FALSE && calls < kMaxEndReads;)
        {
            r = ReadBlockFrame(probe);
            ++calls;
            if (r != S_OK)
                continue;
            last = calls;
            lastTime = probe.m_time;
            latest = std::max(latest, probe.m_time);
            if (IsMkvVideoTrackType(probe.m_trackNumber))
            {
                lastVideo = calls;
                lastVideoTime = probe.m_time;
                latestVideo = std::max(latestVideo, probe.m_time);
            }
        }
        if (last > 0)
        {
            m_endKnown = true;
            m_endSync = syncPoint;
            m_endFrames = lastVideo ? lastVideo : last;
            m_endTime = lastVideo ? lastVideoTime : lastTime;
            m_lastPictureTime = lastVideo ? latestVideo : latest;
            return S_OK;
        }
    }
    return S_FALSE;
}

void CEbmlClusterSource::TakeLastPictureAsEnd()
{
    StreamFrame* probe = Probe();
    if (probe && FindLastPicture(*probe) == S_OK)
        m_state.m_info.m_endTime = m_lastPictureTime;
    m_state.m_reader->Seek(0, 0);
    ResetClusterState();
}

HRESULT CEbmlClusterSource::StandOnLastPicture(StreamFrame& probe)
{
    m_state.m_reader->Seek(m_endSync, 0);
    ResetClusterState();
    HRESULT r = S_FALSE;
    for (size_t i = 0; i < m_endFrames; ++i)
        r = ReadBlockFrame(probe);
    // Step back over it, so that the next read delivers it.
    if (r != S_OK || !m_loaded || m_cursor == 0 || probe.m_time != m_endTime)
        return S_FALSE;
    --m_cursor;
    return S_OK;
}

int64_t CEbmlClusterSource::MinFrameInterval(uint32_t trackNumber, int64_t from, int64_t to)
{
    const int64_t noted = m_state.m_reader ? m_state.m_reader->GetPosition() : 0;
    uint64_t best = 0;
    if (Seek(from, nullptr) == S_OK && SyncScan(true, true) == S_OK)
    {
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
            const int64_t clusterTime = m_state.m_info.m_startTime + m_clusterTime;
            if (clusterTime > to)
                break;
            std::vector<int64_t> times;
            for (const Block& block : m_blocks)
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
            ResetClusterState();
        }
    }
    ResetClusterState();
    if (m_state.m_reader)
        m_state.m_reader->Seek(noted, 0);
    return static_cast<int64_t>(best);
}

