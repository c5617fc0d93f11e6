// What the two EBML kinds of recording have in common: Matroska recordings
// (CMatroskaSource) and simple EBML images of loop recordings
// (CSimpleEbmlSource) both carry their pictures as blocks in clusters with
// SyncElem markers between them, at which reading resynchronises. This
// class reads clusters and their blocks, delivers the blocks as frames,
// seeks by time over sync points and measures frame intervals; a kind adds
// how its recording opens and, where its tracks say more, the video
// properties of a frame.
//
// Threads, ownership and results as RecSourceIfc says.
#pragma once

#include "media/EbmlReader.h"
#include "media/RecSourceIfc.h"
#include "media/RecSourceState.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace libmatroska
{
class KaxCluster;
}

class CEbmlClusterSource : public RecSourceIfc
{
public:
    ~CEbmlClusterSource() override;
    CEbmlClusterSource(const CEbmlClusterSource&) = delete;
    CEbmlClusterSource& operator=(const CEbmlClusterSource&) = delete;

    void Close() override;
    HRESULT ReadNextPicture(StreamFrame& frame, bool* refilled) override;
    // Lends the blocks of clusters read in place, unencrypted; copies others.
    HRESULT ReadNextPictureShared(StreamFrame& buffer, StreamFrame& picture, RecLentBytes& lent,
                                  bool* refilled) override;
    HRESULT Seek(int64_t target, int64_t* found) override;
    int64_t MinFrameInterval(uint32_t trackNumber, int64_t from, int64_t to) override;
    RecVerifyCheck VerifyCheck() const override { return {}; }

protected:
    // libebml's FindNextID refuses an element larger than the size it is
    // given: headers, sync elements and clusters stay far below this.
    static constexpr uint64_t kSearchBound = 50000000;
    // The segment holds the whole recording, however long it is.
    static constexpr uint64_t kAnySize = UINT64_MAX;
    // Leaves of headers and track lists: names, texts and digests.
    static constexpr uint64_t kHeaderLeafLimit = 1 << 20;
    static constexpr uint32_t kScanWindow = 1024;
    // Sync markers are looked for in windows of this many bytes.
    static constexpr uint32_t kSyncScanWindow = 65536;

    // One block of the current cluster: where its first frame lies.
    struct Block
    {
        uint32_t m_track = 0;
        int16_t m_relativeTime = 0; // in cluster time code units
        const uint8_t* m_data = nullptr;
        uint32_t m_size = 0;
    };

    explicit CEbmlClusterSource(RecSourceState& state);

    // The element at the reader's position, of the class asked or a dummy;
    // null when there is none or it is larger than `largest` bytes.
    EbmlElementPtr NextElement(const libebml::EbmlCallbacks& info, uint64_t largest = kSearchBound);
    // Moves behind an element found by NextElement; false for an element
    // of unknown size.
    bool SkipElement(const libebml::EbmlElement& element);
    // Reads a master element found by NextElement with all its children,
    // none ending behind the file's end nor holding a leaf above
    // `largestLeaf`.
    bool ReadWhole(libebml::EbmlMaster& master, uint64_t largestLeaf);

    // Builds the EBML stream over the reader when there is none.
    bool EnsureEbmlStream();
    // Drops the stream and all that was read through it.
    virtual void DropEbmlStream();
    // Forgets the current cluster, so that reading resynchronises.
    void ResetClusterState();
    // Looks for the sync marker: 0 the reader stands at a SyncElem, 1
    // nothing found, negative on failure.
    HRESULT SyncScan(bool forward, bool forwardOnly);
    // 0 the reader stepped over a SyncElem; 1 it resynchronised on one
    // (call again); E_FAIL at the end.
    HRESULT StepOverSync();
    // Reads the cluster at the reader: 0 with blocks, 1 passed over (no
    // cluster or no blocks), E_FAIL when no element is there.
    HRESULT LoadCluster(int64_t* clusterTimecode);
    // Where a shared read puts its picture (ReadNextPictureShared).
    struct Lend
    {
        StreamFrame& m_picture;
        RecLentBytes& m_lent;
    };
    // The block as a frame: copied into `frame`, or with `lend` lent where
    // the cluster allows (else copied into `frame` and its record copied to
    // the lend's picture).
    HRESULT FillFromBlock(StreamFrame& frame, const Block& block, Lend* lend = nullptr);
    // The width, height, interlacing (and where known, duration) of a
    // video frame; by default the stream's.
    virtual void DescribeVideo(StreamFrame& frame);
    // The headers' dates keep whole seconds: the recording's end becomes
    // its last picture's time (the latest read from the last sync point
    // on), when there is one. Reading then starts again from the start.
    void TakeLastPictureAsEnd();

    RecSourceState& m_state;
    bool m_loaded = false;    // m_blocks hold the current cluster's blocks
    std::vector<Block> m_blocks; // point into m_cluster or m_clusterBytes
    int64_t m_clusterTime = 0;   // 100 ns, with the time offset

private:
    // The next frame from the reader's position: 0, 1 at the end. With
    // `lend`, the frame delivered is its picture.
    HRESULT ReadBlockFrame(StreamFrame& frame, Lend* lend = nullptr);
    HRESULT ReadPicture(StreamFrame& frame, Lend* lend);
    HRESULT DecryptBlockPayload(uint8_t* data, uint32_t* length);
    // The time of the first frame read from a sync point (noted, or read
    // into `probe` from there): ReadBlockFrame's result.
    HRESULT FirstTimeFrom(int64_t syncPoint, StreamFrame& probe, int64_t* time);
    // Finds the recording's last picture once per load; S_FALSE when there
    // is none.
    HRESULT FindLastPicture(StreamFrame& probe);
    // Puts the reader on the last picture found, so that the next read
    // delivers it.
    HRESULT StandOnLastPicture(StreamFrame& probe);
    // The frame the searches read into: made on first use and kept, so
    // that seek after seek allocates nothing; null when it cannot be made.
    StreamFrame* Probe();

    std::unique_ptr<libebml::EbmlStream> m_stream; // over the state's reader
    bool m_synchronised = false;
    // A cluster libebml parsed; null when the cluster was parsed in
    // m_clusterBytes.
    std::unique_ptr<libmatroska::KaxCluster> m_cluster;
    // The current cluster's contents: the buffer grows to the largest
    // cluster and is reused for every cluster while nobody holds the
    // pictures it lent.
    std::shared_ptr<uint8_t[]> m_clusterBytes;
    size_t m_clusterCapacity = 0;
    // Buffers still held when the next cluster came, to be reused once their
    // holders let them go (an exporter writes a few pictures at a time);
    // beyond these, a held buffer is left to its holders.
    struct SpareBuffer
    {
        std::shared_ptr<uint8_t[]> m_bytes;
        size_t m_capacity = 0;
    };
    static constexpr size_t kMaxSpareBuffers = 3;
    std::vector<SpareBuffer> m_spareBuffers;
    // Makes m_clusterBytes a buffer of at least `size` bytes that nobody
    // else holds (null when none can be had).
    void TakeClusterBuffer(size_t size);
    size_t m_cursor = 0; // the block to deliver next
    // The recording's last picture, found on the first seek: the sync
    // point it is read from, how many frames from there, and its time.
    bool m_endKnown = false;
    int64_t m_endSync = 0;
    size_t m_endFrames = 0; // reads from the sync point up to it
    int64_t m_endTime = 0;
    // The latest time among those frames: the last picture shown, where
    // presentation times fall in stream order.
    int64_t m_lastPictureTime = 0;
    // The time of the last video frame delivered, for the next one's
    // duration.
    int64_t m_prevVideoTime = 0;
    StreamFrame m_probe; // see Probe()

    // What scans and seeks have learnt of the file's sync points, so that a
    // search probing the same places again reads nothing. Only what the
    // bytes of the file say is kept (where a marker lies, what the first
    // frame behind it is), never that something is missing, so a file
    // that grows keeps every note true. Kept until the stream is dropped.
    struct SyncNote
    {
        int64_t m_marker = 0; // the marker's position
        // A forward scan from anywhere in [m_scannedFrom, m_marker] finds
        // this marker first.
        int64_t m_scannedFrom = INT64_MAX;
        bool m_timed = false;
        int64_t m_firstTime = 0; // of the first frame read from the sync point
        // The sync point a backward scan from this one finds; -1 not known.
        int64_t m_previous = -1;
    };
    // Keyed by the sync point: where the scan leaves the reader, three
    // bytes before the marker (at least 0).
    std::map<int64_t, SyncNote> m_syncNotes;
    std::unique_ptr<uint8_t[]> m_scanWindow; // kSyncScanWindow bytes, made on first use

    // The sync point a forward scan from `from` finds, when known; -1 when not.
    int64_t KnownScanResult(int64_t from) const;
    void NoteScan(int64_t from, int64_t marker);
    // The time of the first frame read from a sync point, when known.
    bool KnownFirstTime(int64_t syncPoint, int64_t* time) const;
    void NoteFirstTime(int64_t syncPoint, int64_t time);
    // Notes the first frame's time of a cluster read on from `syncPoint`,
    // when a sync element's marker lies there.
    void NoteClusterStart(int64_t syncPoint, int64_t time);
};
