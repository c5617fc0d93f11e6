// Reads the Matroska stream of a recording inside a recorder's loop: finds
// the SyncElem markers between clusters, reads whole clusters that a
// marker follows and hands out their blocks one by one as stream frames.
// The loop store uses it to learn a recording's picture size, frame
// period and codec.
#pragma once

#include "media/CLoopIOCallback.h"
#include "media/LoopByteStream.h"
#include "media/StreamFrame.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace libmatroska
{
class KaxCluster;
class KaxBlock;
} // namespace libmatroska

// The stream's limits, fixed by the recorders' stream layout.
constexpr uint64_t kMkvMaxElementSize = 50000000;
constexpr uint32_t kMkvFrameLimit = 2000000; // what the loop store passes

class CMkvLoopReader : public LoopFileAttachedReader
{
public:
    CMkvLoopReader();
    ~CMkvLoopReader();
    CMkvLoopReader(const CMkvLoopReader&) = delete;
    CMkvLoopReader& operator=(const CMkvLoopReader&) = delete;

    // Reads `stream` from now on and registers with it as its attached
    // reader; `writer` (may be null) receives what is written through the
    // adapter. The stream must outlive the reader or be detached first.
    void Attach(CLoopSectorWriter* writer, LoopByteStreamIfc* stream);
    // Positions the stream at the start of a SyncElem, searching forward
    // (backing off from the end of the written data when allowed) or
    // backward. 0, E_FAIL, E_INVALIDARG (not Matroska content) or the
    // stream's error.
    HRESULT Resync(bool forward, bool allowBackOff);
    // The next block of the stream: 0, E_FAIL, E_INVALIDARG, E_OUTOFMEMORY
    // (a block above `maxFrameSize` that does not fit the frame; the frame
    // stays as it was) or the stream's error. The frame's data belongs to
    // the caller, who frees it; it is replaced when too small.
    HRESULT ReadFrame(StreamFrame& frame, uint32_t maxFrameSize);
    // Called by the stream before its reads and seeks: drops the current
    // cluster unless the reader itself is moving the stream.
    void Invalidate() override;

private:
    struct BusyScope;

    bool PeekSync();
    HRESULT SkipSync(bool forward);
    HRESULT LoadCluster();
    HRESULT FillFrame(StreamFrame& frame, libmatroska::KaxBlock& block, uint32_t maxFrameSize);
    void DropCluster();
    void ClearCluster();
    HRESULT SeekBy(int64_t offset);
    HRESULT CheckStreamType();

    std::recursive_mutex m_lock; // ReadFrame and DropCluster
    LoopByteStreamIfc* m_stream = nullptr;
    CLoopSectorWriter* m_writer = nullptr;
    CLoopIOCallback m_io;
    // Guarded by m_lock:
    std::unique_ptr<libmatroska::KaxCluster> m_cluster;
    std::vector<libmatroska::KaxBlock*> m_blocks; // children of m_cluster
    size_t m_blockIndex = 0;
    int64_t m_clusterTime = 0; // 100 ns
    bool m_synchronised = false;
    // Set while the reader moves the stream itself; read by Invalidate on
    // any thread.
    std::atomic<bool> m_busy{false};
};
