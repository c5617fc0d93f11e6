// The ".rec" images of both generations ("RFLE", "RFL2") as a kind of
// recording for the recording reader: fixed-size records behind a header,
// each with its time and a payload of elementary stream (MPEG-1, MPEG-2 or
// MPEG-4 video, in "RFL2" images scrambled, encrypted or in a transport
// stream). Pictures are cut out of the stream the records feed; a search by
// time reads record heads. Files that are no ".rec" image are refused, a
// picture database with E_UNEXPECTED.
//
// Threads, ownership and results as RecSourceIfc says.
#pragma once

#include "media/CMpgCircularBuffer.h"
#include "media/CRecRecordQueue.h"
#include "media/Mpeg4Header.h"
#include "media/RecImageFormat.h"
#include "media/RecSourceIfc.h"
#include "media/RecSourceState.h"

#include <cstdint>
#include <vector>

// The integrity check of a ".rec" image read from `file` (its header
// first): the same check the reader's VerifyCheck runs. An "RFLE" image,
// or one whose trailer holds no digest, is RecVerifyNoTrailer. 0 with an
// ERecVerifyResult in `result`; E_FAIL when the file is no ".rec" image.
HRESULT VerifyRecImageFile(CSimpleFile& file, std::string_view password, RecVerifyProgress& progress,
                           int* result);

class CRecImageSource : public RecSourceIfc
{
public:
    static constexpr int kCircularBufferBytes = 1000000;
    // What the two rings start with and grow by, up to kCircularBufferBytes,
    // as writes need room: a reader opened for a recording's information,
    // or over a short image, never touches a megabyte. What a ring holds
    // and refuses is as if it had its whole size from the start.
    static constexpr int kInitialRingBytes = 4096;
    static constexpr int kRingGrowthBytes = 65536;
    static constexpr int64_t kProbeLimitBytes = kRecProbeLimitBytes;

    explicit CRecImageSource(RecSourceState& state);
    CRecImageSource(const CRecImageSource&) = delete;
    CRecImageSource& operator=(const CRecImageSource&) = delete;

    HRESULT Open() override;
    void Close() override;
    HRESULT ReadNextPicture(StreamFrame& frame, bool* refilled) override;
    HRESULT Seek(int64_t target, int64_t* found) override;
    int64_t MinFrameInterval(uint32_t, int64_t, int64_t) override { return 0; }
    RecVerifyCheck VerifyCheck() const override;

private:
    // Reads the header and tells the kind from its magic.
    HRESULT TakeHeader();
    HRESULT TakeRecHeader(const uint8_t* header);
    HRESULT TakeFirstAndLastRecord();
    HRESULT ProbeMpeg12();
    HRESULT ProbeMpeg4();
    void DropReader();
    void ResetBuffers();
    // Switches the reader to read-ahead for an image file of its own.
    void ReadAhead();
    // Reads one record into the record buffer: the bytes read.
    uint32_t ReadRecord();
    // The next record of forward reading into the record buffer, from the
    // record queue where it runs (`unpacked` as CRecRecordQueue::Next says),
    // else read here (-1).
    uint32_t NextRecord(int* unpacked);
    // Starts the record queue where it pays: encrypted or scrambled "RFL2"
    // elementary streams of a file of their own, read forward.
    void StartRecordQueue();
    void StopRecordQueue();
    // Turns the record in the record buffer into elementary-stream bytes:
    // the record length, or 0 when it is no record of the image.
    // `unpacked` 1 or 2: the queue decrypted and unscrambled its payload
    // (2: the decryption failed).
    uint32_t ProcessRecord(uint32_t bytesRead, bool setTime, int unpacked = -1);
    // The next record into the elementary stream: its length, or 0 when
    // the records have ended (m_recordsEnd tells how).
    uint32_t FeedRecord();
    // Whether a read of `bytesRead` that gave no record is the end of
    // intact records rather than damage.
    bool IntactEnd(uint32_t bytesRead) const;
    void UnpackRecord(uint32_t& bytesRead, int unpacked);
    void DemultiplexRecord(uint8_t* payload, uint32_t length, uint32_t& bytesRead);
    HRESULT SeekRecords(int64_t target, int64_t* found);
    // The next picture cut out of the stream, grown for as needed: 0, 1
    // when the records have ended, E_OUTOFMEMORY when it was skipped.
    HRESULT CutPicture(StreamFrame& frame, bool* refilled);
    // Times, stream properties and picture type of a picture cut out.
    void DescribePicture(StreamFrame& frame);
    // The time of the next picture completed: the first one completed after
    // taking a record has the record's time, each further one the frame
    // period more. A picture's time thus depends on the picture alone, not
    // on where reading began.
    int64_t TakePictureTime();
    // The next picture of the stream buffer into the work frame, which
    // grows for it (a picture beyond its limit is dropped); false when no
    // complete picture is buffered.
    bool NextProbePicture();
    // Takes the picture that did not fit out of the ring.
    void DropPicture(bool endOfData = false);
    int64_t LastRecordStart() const;

    RecSourceState& m_state;
    // ERecGeneration from the header's magic (0 before one was found) and
    // the size of that generation's record head.
    int m_generation = 0;
    uint32_t m_recordHeaderSize = 0;
    std::vector<uint8_t> m_record;
    uint32_t m_recordSize = 0;
    CMpgCircularBuffer m_es;    // locks itself
    CMpgCircularBuffer m_tsRaw; // locks itself
    int m_videoPid = 0;
    // The time of the record last taken, whether a picture completed since,
    // and the time of the next picture when one did.
    int64_t m_recordTime = 0;
    bool m_recordPending = false;
    int64_t m_nextTime = 0;
    // Where the next record is read from.
    int64_t m_readPosition = 0;
    // The record a seek found (-1 none): pictures are delivered once it is
    // taken. Reading starts a record in front of it, or further back until
    // a record holds a picture's start, so that the picture it completes is
    // cut whole and timed as forward reading times it; pictures completed
    // before it are passed over.
    int64_t m_deliverFrom = -1;
    int m_backups = 0;
    // How the records ended: at a damaged record (bad magic, cut short)
    // the picture under way is dropped, at the end of intact records it is
    // delivered. Reading stays ended until a seek.
    enum RecordsEnd
    {
        RecordsGoOn,
        RecordsEndIntact,
        RecordsEndDamaged,
    } m_recordsEnd = RecordsGoOn;
    // Forward reading's records read ahead and unpacked on a second thread;
    // tried once after each open or seek.
    CRecRecordQueue m_queue;
    bool m_queueTried = false;
};
