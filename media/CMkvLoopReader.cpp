// Marker search, cluster loading and frame filling of the loop reader.
#include "media/CMkvLoopReader.h"

#include "media/BlockPictureKind.h"
#include "media/EbmlElements.h"
#include "media/EbmlReader.h"
#include "media/MkvTrackNumbers.h"

#include <ebml/EbmlStream.h>
#include <ebml/MemReadIOCallback.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxClusterData.h>
#include <matroska/KaxContexts.h>

#include <cstring>

using namespace libebml;
using namespace libmatroska;

namespace
{
// Turns the bytes of a recorder's loop into single frames. A read looks for a marker, steps over
// it, loads the whole cluster behind it and checks that another marker follows; later reads then
// take blocks from memory until the cluster is used up. Damage leads back to the marker search, a
// limited number of times per read. The helpers hand the stream position on to each other, so the
// order of their seeks matters. When something else moves the stream, its callback drops the
// cached cluster, while the busy flag holds that back during the reader's own moves.
constexpr uint32_t kSearchWindow = 1024;
constexpr int64_t kSearchLimit = 5000000;
constexpr int kResyncsPerRead = 10;

// Offset of the marker in `data`, or -1.
int FindMarkerForward(const uint8_t* data, uint32_t count)
{
    // Adding to the offset instead of subtracting from the count keeps the unsigned arithmetic
    // right for fewer than nine bytes. With 1024 bytes the last offset tried is 1015.
    for (uint32_t o = 0; o + 9 <= count; ++o)
        if (std::memcmp(data + o, kSyncMarker, sizeof kSyncMarker) == 0)
            return static_cast<int>(o);
    return -1;
}

int FindMarkerBackward(const uint8_t* data, uint32_t count)
{
    // Without this check the unsigned subtraction below would wrap around for a short read.
    if (count < sizeof kSyncMarker)
        return -1;
    for (int o = static_cast<int>(count - sizeof kSyncMarker); o >= 0; --o)
        if (std::memcmp(data + o, kSyncMarker, sizeof kSyncMarker) == 0)
            return o;
    return -1;
}

template <class T>
bool Is(const EbmlElement* element)
{
    return dynamic_cast<const T*>(element) != nullptr;
}
} // namespace

// Marks the reader as moving the stream itself for a scope.
struct CMkvLoopReader::BusyScope
{
    // The exchange keeps the earlier value, so when Resync runs inside ReadFrame the inner scope
    // ends with the flag still set for the outer one.
    explicit BusyScope(std::atomic<bool>& busy) : m_busy(busy), m_was(busy.exchange(true)) {}
    ~BusyScope() { m_busy = m_was; }
    std::atomic<bool>& m_busy;
    bool m_was;
};

CMkvLoopReader::CMkvLoopReader() = default;

CMkvLoopReader::~CMkvLoopReader()
{
    // The stream holds a pointer to this reader and would otherwise call Invalidate on a destroyed
    // object.
    if (m_stream)
        m_stream->SetAttachedReader(nullptr);
    ClearCluster();
}

void CMkvLoopReader::Attach(CLoopSectorWriter* writer, LoopByteStreamIfc* stream)
{
    std::scoped_lock lock(m_lock);
    if (m_stream && m_stream != stream)
        m_stream->SetAttachedReader(nullptr);
    ClearCluster();
    // The position in the new stream is arbitrary, so the next ReadFrame has to search for a
    // marker first.
    m_synchronised = false;
    m_stream = stream;
    m_writer = writer;
    m_io.Attach(stream, writer);
    if (stream)
        stream->SetAttachedReader(this);
}

HRESULT CMkvLoopReader::SeekBy(int64_t offset)
{
    // Seeks relative to the current position. A negative result is passed on as the error and
    // anything else becomes S_OK, so callers can compare with S_OK alone.
    int r = m_stream->Seek(offset, 1);
    return r < 0 ? r : S_OK;
}

HRESULT CMkvLoopReader::CheckStreamType()
{
    uint8_t type = 0;
    if (m_stream->GetRdStreamType(&type) < 0)
        return E_FAIL;
    return type == kLoopStreamMatroska ? S_OK : E_INVALIDARG;
}

HRESULT CMkvLoopReader::Resync(bool forward, bool allowBackOff)
{
    if (!m_stream)
        return E_FAIL;
    BusyScope busy(m_busy);
    uint8_t window[kSearchWindow];
    uint32_t got = 0;
    if (forward)
    {
        int64_t step = 1000;
        for (;;)
        {
            // Repeated in every round, because the search moves the stream and the type is asked
            // for the place it has reached.
            HRESULT r = CheckStreamType();
            if (r != S_OK)
                return r;
            int rr = m_stream->Read(window, kSearchWindow, &got);
            if (rr < 0)
                return rr;
            if (got > 8)
            {
                int hit = FindMarkerForward(window, got);
                // The position is now at the end of the window, and the element starts three bytes
                // before the matched bytes. With 1024 bytes read and a hit at 100 the seek is
                // -927, which lands at offset 97 of the window.
                if (hit >= 0)
                    return SeekBy(static_cast<int64_t>(hit) - got - 3);
                // Reading the last eight bytes again finds a marker that is split between two
                // windows. The search still advances: a full window gains 1016 bytes, and a rest
                // of nine bytes gains one.
                if ((r = SeekBy(-8)) != S_OK)
                    return r;
                continue;
            }
            // The end of the written data: step back and look again, further
            // each time, for the last marker before the end.
            if (!allowBackOff || step > kSearchLimit)
                return E_FAIL;
            if ((r = SeekBy(-step)) != S_OK)
                return r;
            // The steps run 1000, 2000, 4000, 8000, 18000, 28000 and so on, until one exceeds the
            // search limit.
            step = step <= 4999 ? step * 2 : step + 10000;
        }
    }
    HRESULT r = SeekBy(-static_cast<int64_t>(kSearchWindow));
    if (r != S_OK)
        return r;
    for (int64_t searched = kSearchWindow;; searched += kSearchWindow)
    {
        if ((r = CheckStreamType()) != S_OK)
            return r;
        int rr = m_stream->Read(window, kSearchWindow, &got);
        if (rr < 0)
            return rr;
        int hit = FindMarkerBackward(window, got);
        if (hit >= 0)
            return SeekBy(static_cast<int64_t>(hit) - got - 3);
        int64_t position = 0;
        bool known = m_stream->GetPosition(&position) >= 0;
        // A position of 1024 or less after the read means that the window began at the start of
        // the stream, so nothing earlier is left. When the position is unknown, the byte limit
        // alone ends the search, after 4,882 windows.
        if (searched + kSearchWindow > kSearchLimit || (known && position <= kSearchWindow))
            return E_FAIL;
        if ((r = SeekBy(-2 * static_cast<int64_t>(kSearchWindow))) != S_OK)
            return r;
    }
}

bool CMkvLoopReader::PeekSync()
{
    // The counter holds the bytes the lookup consumed through the adapter, so seeking back by it
    // restores the position whatever was found.
    m_io.ClearCounter();
    EbmlElementPtr element = FindEbmlElement(m_io, SyncElem::ClassInfos, kMkvMaxElementSize);
    bool isSync = Is<SyncElem>(element.get());
    SeekBy(-static_cast<int64_t>(m_io.Counter()));
    return isSync;
}

HRESULT CMkvLoopReader::SkipSync(bool forward)
{
    m_io.ClearCounter();
    EbmlElementPtr element = FindEbmlElement(m_io, SyncElem::ClassInfos, kMkvMaxElementSize);
    // Seeking over the element's content leaves the stream at whatever follows the marker.
    if (Is<SyncElem>(element.get()))
        return SeekBy(static_cast<int64_t>(element->GetSize()));
    if (forward && m_stream->IsEof())
        return E_FAIL;
    // Backing off from the end is not allowed here, since it could return to frames already handed
    // out. S_FALSE tells the caller that the stream now stands before a marker that has yet to be
    // skipped.
    HRESULT r = Resync(forward, false);
    return r == S_OK ? S_FALSE : r;
}

// Reads the element at the position as a whole cluster that a SyncElem
// follows. On success the stream stands after the cluster and the cluster
// is current; on failure (E_FAIL) it stands just after the element's
// header, so that the caller resynchronises on the next marker instead of
// trusting a damaged size.
HRESULT CMkvLoopReader::LoadCluster()
{
    m_io.ClearCounter();
    EbmlElementPtr found = FindEbmlElement(m_io, KaxCluster::ClassInfos, kMkvMaxElementSize);
    if (!found)
        return E_FAIL;
    const uint64_t headerLength = m_io.Counter();
    // Without a known size the end of the cluster, where the marker must stand, cannot be
    // computed.
    if (!found->IsFiniteSize())
        return E_FAIL;
    if (!Is<KaxCluster>(found.get()))
    {
        // Not a cluster: skip it whole; a marker follows it in a sound stream.
        return SeekBy(static_cast<int64_t>(found->GetSize())) == S_OK ? S_FALSE : E_FAIL;
    }
    const uint64_t dataSize = found->GetSize();
    std::vector<uint8_t> bytes(headerLength + dataSize);
    // Goes back over the header so that the buffer holds the complete element, which is then
    // parsed again from memory.
    HRESULT r = SeekBy(-static_cast<int64_t>(headerLength));
    if (r != S_OK)
        return r;
    uint32_t got = 0;
    int rr = m_stream->Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
    if (rr < 0 || got != bytes.size() || !PeekSync())
    {
        // Incomplete, or no marker where the cluster should end.
        if (rr >= 0)
            SeekBy(static_cast<int64_t>(headerLength) - got);
        return E_FAIL;
    }

    MemReadIOCallback memory(bytes.data(), bytes.size());
    EbmlStream stream(memory);
    EbmlElementPtr element = FindEbmlElement(memory, KaxCluster::ClassInfos, kMkvMaxElementSize);
    std::unique_ptr<KaxCluster> cluster = TakeEbmlElement<KaxCluster>(element);
    // The bytes are all in memory: no leaf can claim more than they hold.
    if (!cluster || !ReadEbmlMaster(stream, *cluster, SEbmlReadLimits{bytes.size(), bytes.size()}))
        return E_FAIL;

    auto* timecode = EbmlChild<KaxClusterTimecode>(*cluster);
    if (timecode && timecode->GetValue() > kMaxClusterTimecode)
        return E_FAIL;
    // Milliseconds become units of 100 ns: a timecode of 1500 gives 15,000,000. A cluster without
    // a timecode counts from zero.
    m_clusterTime = timecode ? static_cast<int64_t>(timecode->GetValue()) * 10000 : 0;
    m_blocks.clear();
    for (EbmlElement* child : cluster->GetElementList())
    {
        auto* group = dynamic_cast<KaxBlockGroup*>(child);
        if (!group)
            continue;
        for (EbmlElement* inner : group->GetElementList())
        {
            auto* block = dynamic_cast<KaxBlock*>(inner);
            if (block && block->NumberFrames() > 0)
                m_blocks.push_back(block);
        }
    }
    if (m_blocks.empty())
    {
        m_clusterTime = 0;
        return S_FALSE; // a sound cluster without blocks: go on at the next marker
    }
    // Moving the pointer does not move the cluster itself, so the block pointers collected above
    // stay valid for as long as m_cluster holds it.
    m_cluster = std::move(cluster);
    m_blockIndex = 0;
    return S_OK;
}

HRESULT CMkvLoopReader::ReadFrame(StreamFrame& frame, uint32_t maxFrameSize)
{
    std::scoped_lock lock(m_lock);
    if (!m_stream)
        return E_FAIL;
    if (!m_synchronised)
    {
        HRESULT r = Resync(true, true);
        if (r != S_OK)
            return r;
        m_synchronised = true;
    }
    if (m_cluster)
    {
        // The index names the block handed out last, so it advances first. A block refused for its
        // size is therefore passed over by the next call.
        if (++m_blockIndex < m_blocks.size())
            return FillFrame(frame, *m_blocks[m_blockIndex], maxFrameSize);
        ClearCluster();
    }
    BusyScope busy(m_busy);
    int resyncs = 0;
    for (;;)
    {
        if (m_cluster)
            return FillFrame(frame, *m_blocks[m_blockIndex], maxFrameSize);
        HRESULT r = SkipSync(true);
        if (r < 0)
            return r;
        // No marker stood at the position, but one has been found. The next round skips it, and
        // the eleventh such search within one call gives up.
        if (r == S_FALSE)
        {
            if (++resyncs > kResyncsPerRead)
                return E_FAIL;
            continue;
        }
        r = LoadCluster();
        // After S_OK the top of the loop hands out block 0. After S_FALSE the loop goes on to the
        // next marker without counting a resynchronisation.
        if (r == S_OK || r == S_FALSE)
            continue;
        if (m_stream->IsEof())
            return E_FAIL;
        // A damaged cluster: find the next marker and count it as a
        // resynchronisation.
        if ((r = Resync(true, false)) != S_OK)
            return r;
        if (++resyncs > kResyncsPerRead)
            return E_FAIL;
    }
}

HRESULT CMkvLoopReader::FillFrame(StreamFrame& frame, KaxBlock& block, uint32_t maxFrameSize)
{
    DataBuffer& buffer = block.GetBuffer(0);
    const uint32_t size = buffer.Size();
    // The limit applies to growing the buffer, not to the block: with a limit of 2,000,000, a
    // frame whose capacity is already 3,000,000 still takes a block of 2,500,000 bytes.
    if (frame.m_capacity < size)
    {
        if (size > maxFrameSize)
            return E_OUTOFMEMORY;
        if (frame.Regrow(size) != S_OK)
            return E_OUTOFMEMORY;
    }
    if (size)
        std::memcpy(frame.m_data, buffer.Buffer(), size);
    frame.m_length = size;
    frame.m_trackNumber = block.TrackNum();
    // With a cluster time of 15,000,000 and a block 40 ms into the cluster the result is
    // 15,400,000. The relative time is signed, so a block may also lie before the cluster's time.
    frame.m_time = m_clusterTime + static_cast<int64_t>(block.GetRelativeTimestamp()) * 10000;
    frame.m_pictureOffset = 0;
    frame.m_layerOffset = 0;
    frame.m_codecKind = MkvTrackCodecKind(frame.m_trackNumber);
    return ClassifyBlockPicture(frame, EMpeg4KeyRule::Headers);
}

void CMkvLoopReader::ClearCluster()
{
    // The block pointers refer to children of the cluster, so they go before it does.
    m_blocks.clear();
    m_cluster.reset();
    m_blockIndex = 0;
    m_clusterTime = 0;
}

void CMkvLoopReader::DropCluster()
{
    std::scoped_lock lock(m_lock);
    ClearCluster();
    m_synchronised = false;
}

void CMkvLoopReader::Invalidate()
{
    // The flag is tested before the lock is taken, so the reader's own seeks and reads leave its
    // cluster alone.
    if (!m_busy)
        DropCluster();
}
