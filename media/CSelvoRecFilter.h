// The recording reader: opens one recording at a time (".rec" images of
// both generations, Matroska recordings with the recorders' RecHeader,
// simple EBML images of loop recordings) and hands out its compressed
// pictures one by one with their times, picture kinds and stream
// properties. Exporters and the integrity check create one reader per job
// and drive it through the direct operations below; protected recordings
// are decrypted with the password set beforehand.
//
// Locks: the reader lock guards the source (file, buffers, parsing state,
// positions, recording information); the overlay lock guards the latest
// overlay text; the listener lock guards the listener map. Order: overlay
// lock before listener lock. The verification touches only its own file
// and atomic counters, so AbortVerify and GetVerifyProgress may be called
// from another thread while VerifyFile runs.
#pragma once

#include "base/CSimpleFile.h"
#include "media/CFileAsyncReader.h"
#include "media/CMpgCircularBuffer.h"
#include "media/MediaResult.h"
#include "media/RecImageFormat.h"
#include "media/RecPayloadCipher.h"
#include "media/RecordingOpener.h"
#include "media/StreamFrame.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace libmatroska
{
class KaxBlock;
}

enum SourceKind : int32_t
{
    SourceNone = 0,
    SourceRfle = 1,
    SourceRfl2 = 2,
    SourcePlainStream = 3,
    SourceSimpleEbml = 4,
    SourceRecorderStream = 5,
    SourcePictureDatabase = 6,
    SourceMatroska = 7,
};

// Read status reported by GetRecordingInfo.
enum ERecReadStatus : int
{
    RecReadOk = 0,
    RecReadFailed = 1,
    RecReadEnd = 2,
};

// Results of ISelvoMPGFilter::VerifyFile.
enum ERecVerifyResult : int
{
    RecVerifyIntact = 0,
    RecVerifyNeedsPassword = 1,
    RecVerifyNoTrailer = 2,
    RecVerifyChanged = 3,
    RecVerifyAborted = 4,
};

// Receives every new overlay text block on the thread that produced it,
// with the reader's overlay and listener locks held: it must not call back
// into the reader. The bytes are valid during the call only.
class OverlayTextListener
{
public:
    virtual void OnOverlayText(const uint8_t* text, size_t length) = 0;

protected:
    ~OverlayTextListener() = default;
};

// The reader's own interface for the export and integrity dialogs.
class ISelvoMPGFilter
{
public:
    // Registers under the smallest free cookie from 0 upwards. 0.
    virtual HRESULT AddOverlayListener(OverlayTextListener* listener, int* cookie) = 0;
    virtual HRESULT RemoveOverlayListener(int cookie) = 0;
    // The latest overlay text (ANSI bytes widened); E_FAIL without one.
    virtual HRESULT GetOverlayText(std::wstring* text) = 0;
    // Any pointer may be null. E_FAIL when nothing is loaded.
    virtual HRESULT GetRecordingInfo(int64_t* start, int64_t* end, int64_t* position, int* status,
                                     std::wstring* description, bool* isProtected, int32_t* recordKiB) = 0;
    // Integrity check of the loaded "RFL2" image (ERecVerifyResult in
    // `result`); null password: the reader's. 0, or E_FAIL when the image
    // cannot be read.
    virtual HRESULT VerifyFile(const wchar_t* password, int* result) = 0;
    virtual HRESULT GetVerifyProgress(int64_t* done, int64_t* total) = 0;
    virtual HRESULT AbortVerify() = 0;
    virtual HRESULT CanVerify(bool* flag) = 0;
    virtual HRESULT SetPassword(const wchar_t* password) = 0;

protected:
    ~ISelvoMPGFilter() = default;
};

struct RecordingInfo
{
    std::string m_fileName;
    std::string m_name;        // UTF-8
    std::string m_description; // UTF-8
    uint32_t m_cameraId = 0;
    std::string m_cameraName;   // UTF-8
    std::string m_recorderName; // UTF-8
    uint32_t m_cameraId2 = 0;
    int32_t m_recordKiB = 0; // ".rec" only
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    int64_t m_timeOffset = 0; // simple EBML images only
    bool m_scrambled = false;
    bool m_encrypted = false;
    bool m_passwordDigest = false;
};

class CSelvoRecFilter : public ISelvoMPGFilter
{
public:
    static constexpr int kCircularBufferBytes = 1000000;
    static constexpr uint32_t kWorkFrameBytes = 200000;
    static constexpr int64_t kProbeLimitBytes = 5000000;
    static constexpr uint32_t kMatroskaBlockLimit = 2000000;

    CSelvoRecFilter();
    virtual ~CSelvoRecFilter();
    CSelvoRecFilter(const CSelvoRecFilter&) = delete;
    CSelvoRecFilter& operator=(const CSelvoRecFilter&) = delete;

    // Text given: it becomes the password and its MD5 the key; null: only
    // the key is reset to the MD5 of no bytes.
    void SetPassword(const char* password);
    void SetPasswordW(const wchar_t* password);

    // Opens the recording held by `file` (a plain file or a loop view).
    // 0; E_ACCESSDENIED (password missing or wrong) and E_UNEXPECTED are
    // passed on; any other failure gives E_INVALIDARG.
    HRESULT LoadFromFile(std::unique_ptr<CSimpleFile> file, const std::string& name);
    // Opens a file by path for reading, then LoadFromFile; E_FAIL when it
    // cannot be opened. With an opener (set, or made from the installed
    // factory) the path may name a recording inside a loop directory.
    HRESULT LoadFromPath(const std::string& path);
    // The opener of recordings by name, kept for the reader's life.
    void SetRecordingOpener(std::unique_ptr<RecordingOpenerIfc> opener);
    void Close(bool resetKey);

    // Moves to the picture at or before `target` (100 ns since 1601); the
    // time found goes to `found`. E_FAIL for sources that cannot seek or
    // when the file cannot be read.
    HRESULT SeekToTime(int64_t target, int64_t* found);
    HRESULT SetStopTime(int64_t time);
    // 0 a frame was delivered; 1 end of data or stop time passed; negative
    // on failure (E_OUTOFMEMORY: one picture was too big and was skipped;
    // the next read goes on behind it). `refilled` is set when records
    // had to be fed.
    HRESULT ReadNextFrame(StreamFrame& frame, bool* refilled);
    HRESULT GetStreamInfo(int* compression, int* width, int* height, int64_t* bitRate, int64_t* frameDuration,
                          int* groupLength, int* container, int32_t* recordValue, bool* interlaced);
    int32_t GetCodecKind();
    int32_t GetSourceKind();
    // The smallest positive gap between consecutive blocks of a track in a
    // time range (Matroska sources); 0 when none.
    int64_t GetMinFrameInterval(uint32_t trackNumber, int64_t from, int64_t to);
    int64_t GetReadPosition();
    int64_t GetFileLength();
    // Time relative to the start to a byte position; 0 for a recording of
    // no duration.
    int64_t TimeToFilePosition(int64_t relativeTime);
    void SetTsExtraction(bool on);
    bool IsMpeg2FramePeriodValid();
    RecordingInfo GetRecordingDetails();

    // Stores a "#CAM_OV" block found in the stream and tells the listeners.
    void StoreOverlayText(const uint8_t* text, size_t length);
    // The block of a picture-database picture / of a frame time.
    void BuildPictureOverlay(int64_t fileTimeUtc, const std::string& channel);
    void BuildTimeOverlay(int64_t fileTimeUtc);

    // ISelvoMPGFilter
    HRESULT AddOverlayListener(OverlayTextListener* listener, int* cookie) override;
    HRESULT RemoveOverlayListener(int cookie) override;
    HRESULT GetOverlayText(std::wstring* text) override;
    HRESULT GetRecordingInfo(int64_t* start, int64_t* end, int64_t* position, int* status,
                             std::wstring* description, bool* isProtected, int32_t* recordKiB) override;
    HRESULT VerifyFile(const wchar_t* password, int* result) override;
    HRESULT GetVerifyProgress(int64_t* done, int64_t* total) override;
    HRESULT AbortVerify() override;
    HRESULT CanVerify(bool* flag) override;
    HRESULT SetPassword(const wchar_t* password) override;

private:
    struct MkvState;
    struct MkvStateDeleter
    {
        void operator()(MkvState* state) const;
    };

    // Brackets of a search by time over file positions: the probe at a
    // fraction of the file gives a time, which narrows the brackets.
    struct TimeBrackets
    {
        int64_t m_lowTime = 0;
        int64_t m_upTime = 0;
        double m_lowFraction = 0;
        double m_upFraction = 1;
        // The first fraction; a target before the start becomes the start.
        // A recording of no duration starts at fraction 0.
        double Start(int64_t& target, int64_t start, int64_t end);
        // Takes the time found at a fraction; the next fraction (the same
        // one when the brackets no longer span any time).
        double Take(int64_t time, double fraction, int64_t target);
    };

    // Opens a recording by name through the opener, else as a plain file.
    std::unique_ptr<CSimpleFile> OpenByName(const std::string& path);
    void ResetState(bool resetKey);
    void SetPasswordText(const std::string* text);
    void DropReader();
    void ResetBuffers();
    HRESULT SelectKindAndOpen();

    // ".rec" images.
    HRESULT TakeRecHeader(const uint8_t* header);
    HRESULT TakeFirstAndLastRecord();
    HRESULT ProbeMpeg12();
    HRESULT ProbeMpeg4();
    // Reads one record into the record buffer: the bytes read.
    uint32_t ReadRecord();
    // Turns the record in the record buffer into elementary-stream bytes:
    // the record length, or 0 when it is no record of the image.
    uint32_t ProcessRecord(uint32_t bytesRead, bool setTime);
    // The next record into the elementary stream: its length, or 0 when
    // the records have ended (m_recordsEnd tells how).
    uint32_t FeedRecord();
    // Whether a read of `bytesRead` that gave no record is the end of
    // intact records rather than damage.
    bool IntactEnd(uint32_t bytesRead) const;
    void UnpackRecord(uint32_t& bytesRead);
    void DemultiplexRecord(uint8_t* payload, uint32_t length, uint32_t& bytesRead);
    HRESULT SeekRecords(int64_t target, int64_t* found);
    HRESULT ReadElementaryFrame(StreamFrame& frame, bool* refilled);
    // The next picture of the stream buffer into the work frame, which
    // grows for it (a picture beyond its limit is dropped); false when no
    // complete picture is buffered.
    bool NextProbePicture();
    // Takes the picture that did not fit out of the ring.
    void DropPicture(bool endOfData = false);
    int64_t LastRecordStart() const;

    // Matroska recordings and simple EBML images.
    HRESULT OpenMatroska();
    // The phases of OpenMatroska: the EBML head and the recorders' header
    // (with the password check), the segment's track list, and the first
    // usable video block within the first clusters.
    HRESULT ReadRecordingHeader();
    HRESULT ReadTrackList();
    HRESULT ProbeFirstVideoBlock();
    HRESULT OpenSimpleEbml();
    HRESULT ReadMatroskaFrame(StreamFrame& frame);
    HRESULT SeekMatroska(int64_t target, int64_t* found);
    // Finds the recording's last picture once per load; S_FALSE when there
    // is none.
    HRESULT FindLastPicture(StreamFrame& probe);
    // Puts the reader on the last picture found, so that the next read
    // delivers it.
    HRESULT StandOnLastPicture(StreamFrame& probe);
    void ResetMatroskaState();
    void DropEbmlStream();
    bool HasEbmlStream() const;
    int64_t MatroskaMinFrameInterval(uint32_t trackNumber, int64_t from, int64_t to);
    MkvState& Mkv();
    // Builds the EBML stream over the reader when there is none.
    bool EnsureEbmlStream();
    // Looks for the sync marker: 0 the reader stands at a SyncElem, 1
    // nothing found, negative on failure.
    HRESULT SyncScan(bool forward, bool forwardOnly);
    // 0 the reader stepped over a SyncElem; 1 it resynchronised on one
    // (call again); E_FAIL at the end.
    HRESULT StepOverSync();
    // Reads the cluster at the reader: 0 with blocks, 1 passed over (no
    // cluster or no blocks), E_FAIL when no element is there.
    HRESULT LoadCluster(int64_t* clusterTimecode);
    // One block of the current cluster: where its first frame lies.
    struct MkvBlock;
    HRESULT FillFromBlock(StreamFrame& frame, const MkvBlock& block);
    HRESULT DecryptBlockPayload(uint8_t* data, uint32_t* length);

    void NotifyListenersLocked();

    mutable std::recursive_mutex m_readerLock;
    std::mutex m_overlayLock;
    std::mutex m_listenerLock;

    // Guarded by m_readerLock. The opener outlives the file it opened, so
    // it is declared before the reader.
    std::unique_ptr<RecordingOpenerIfc> m_opener;
    bool m_openerMade = false;
    std::unique_ptr<CFileAsyncReader> m_reader;
    std::unique_ptr<MkvState, MkvStateDeleter> m_mkv;
    std::vector<uint8_t> m_record;
    uint32_t m_recordSize = 0;
    CMpgCircularBuffer m_es;    // locks itself
    CMpgCircularBuffer m_tsRaw; // locks itself
    StreamFrame m_work;
    RecordingInfo m_info;
    int32_t m_kind = SourceNone;
    int32_t m_codec = CodecNone;
    int m_compression = 1;
    int m_width = 0;
    int m_height = 0;
    bool m_interlaced = false;
    int m_framePeriodMs = 40;
    int64_t m_bitRate = 0;
    int m_groupLength = 1;
    int m_container = 0;
    int32_t m_recordValue = 0;
    int64_t m_currentTime = 0;
    int64_t m_lastDelivered = 0;
    int64_t m_stopTime = 0;
    int64_t m_prevVideoTime = 0;
    int64_t m_frameIndex = 0;
    int32_t m_prevIncrement = -1;
    Mpeg4VolInfo m_vol;
    int m_readStatus = RecReadEnd;
    // How the records of a ".rec" image ended: at a damaged record (bad
    // magic, cut short) the picture under way is dropped, at the end of
    // intact records it is delivered. Reading stays ended until a seek.
    enum RecordsEnd
    {
        RecordsGoOn,
        RecordsEndIntact,
        RecordsEndDamaged,
    } m_recordsEnd = RecordsGoOn;
    int64_t m_fileLength = 0;
    bool m_tsExtraction = false;
    int m_videoPid = 0;
    std::string m_password;
    uint8_t m_key[kRecKeyBytes] = {};

    // Guarded by m_overlayLock:
    std::vector<uint8_t> m_overlay;
    int64_t m_lastOverlayTime = 0;
    // Guarded by m_listenerLock:
    std::map<int, OverlayTextListener*> m_listeners;

    std::atomic<int64_t> m_verifyDone{0};
    std::atomic<int64_t> m_verifyTotal{0};
    std::atomic<bool> m_abortVerify{false};
};
