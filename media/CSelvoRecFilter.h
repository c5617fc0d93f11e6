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
//
// Each kind of recording is a class of its own behind RecSourceIfc
// (CRecImageSource, CMatroskaSource, CSimpleEbmlSource, CPictureDbSource), chosen once at
// load; the reader keeps what the kinds share in one RecSourceState and
// hands every per-kind operation to the chosen kind.
#pragma once

#include "base/CSimpleFile.h"
#include "media/CFileAsyncReader.h"
#include "media/MediaResult.h"
#include "media/RecImageFormat.h"
#include "media/RecPayloadCipher.h"
#include "media/RecSourceIfc.h"
#include "media/CPictureDbSource.h"
#include "media/RecSourceState.h"
#include "media/RecordingOpener.h"
#include "media/StreamFrame.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CRecorderStreamSource;
class RecorderPacketSource;

// Read status reported by GetRecordingInfo.
enum ERecReadStatus : int
{
    RecReadOk = 0,
    RecReadFailed = 1,
    RecReadEnd = 2,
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

class CSelvoRecFilter : public ISelvoMPGFilter
{
public:
    static constexpr int kCircularBufferBytes = 1000000;
    static constexpr uint32_t kWorkFrameBytes = kRecWorkFrameBytes;
    static constexpr int64_t kProbeLimitBytes = kRecProbeLimitBytes;
    static constexpr uint32_t kMatroskaBlockLimit = kRecBlockLimit;

    CSelvoRecFilter();
    virtual ~CSelvoRecFilter();
    CSelvoRecFilter(const CSelvoRecFilter&) = delete;
    CSelvoRecFilter& operator=(const CSelvoRecFilter&) = delete;

    // Text given: it becomes the password and its MD5 the key; null: only
    // the key is reset to the MD5 of no bytes.
    void SetPassword(const char* password);
    void SetPasswordW(const wchar_t* password);
    void SetPassword(const CSecret& password);
    // The integrity check with `password` (null: the reader's); as
    // VerifyFile.
    HRESULT VerifyWith(const CSecret* password, int* result);

    // Opens the recording held by `file` (a plain file or a loop view).
    // 0; E_ACCESSDENIED (password missing or wrong) and E_UNEXPECTED are
    // passed on; any other failure gives E_INVALIDARG.
    HRESULT LoadFromFile(std::unique_ptr<CSimpleFile> file, const std::string& name);
    // Opens a file by path for reading, then LoadFromFile; E_FAIL when it
    // cannot be opened. A name containing "selvo://" is a recorder's live
    // stream (LoadRecorderStream). Every call switches the process-wide
    // multicast loop-back on, so that streams sent from this host are
    // received. With an opener (set, or made from the installed
    // factory) the path may name a recording inside a loop directory.
    HRESULT LoadFromPath(const std::string& path);
    // A recorder's live stream "selvo://a.b.c.d:port": connects to the
    // address and port and probes the MPEG-4 stream, waiting up to 1000 ms
    // for each datagram. 0; E_FAIL without a port, when the connection
    // does not open or the probe fails. The stream has no duration and
    // cannot seek. The probe waits for datagrams without the reader lock:
    // the reader's other calls are answered meanwhile (a read finds
    // nothing loaded yet), and a close meanwhile makes the load fail.
    HRESULT LoadRecorderStream(const std::string& name);
    // The same over a connection already open (the key is reset).
    HRESULT LoadRecorderStream(const std::string& name, std::unique_ptr<RecorderPacketSource> source);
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
    // had to be fed. A recorder stream's read waits for its next datagram
    // without holding the reader lock.
    HRESULT ReadNextFrame(StreamFrame& frame, bool* refilled);
    // As ReadNextFrame, for a caller that only reads the picture's bytes:
    // RecSourceIfc::ReadNextPictureShared says how `picture` and `lent`
    // come back. A recorder stream is read into `buffer`.
    HRESULT ReadNextFrameShared(StreamFrame& buffer, StreamFrame& picture, RecLentBytes& lent, bool* refilled);
    HRESULT GetStreamInfo(int* compression, int* width, int* height, int64_t* bitRate, int64_t* frameDuration,
                          int* groupLength, int* container, int32_t* recordValue, bool* interlaced);
    int32_t GetCodecKind();
    int32_t GetSourceKind();
    // The track list of a loaded Matroska recording, in file order; empty
    // for the other kinds.
    std::vector<RecTrackInfo> GetTracks();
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

    // The picture path of picture databases (SourcePictureDatabase);
    // E_FAIL for the other kinds. See CPictureDbSource.
    HRESULT FetchPicture(int step);
    HRESULT SeekPicture(int64_t target, int64_t* found, bool fromFound = false);
    HRESULT FillBufferFromPicture(RecPictureSample& sample, int step);

    // Stores a "#CAM_OV" block found in the stream and tells the listeners.
    void StoreOverlayText(const uint8_t* text, size_t length);
    // The block of a picture-database picture (its local time) / of a
    // frame time.
    void BuildPictureOverlay(const CivilTime& local, const std::string& channel);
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
    // Opens a recording by name through the opener, else as a plain file.
    std::unique_ptr<CSimpleFile> OpenByName(const std::string& path);
    void ResetState(bool resetKey);
    void SetPasswordText(const std::string_view* text);
    // Asks each kind in turn to open the recording; the last one asked
    // stays, so that an image refused for its password can be verified.
    HRESULT SelectKindAndOpen();
    // The read status a read's result gives, under the reader lock; the
    // result with the stop time applied.
    HRESULT TakeReadResult(HRESULT r);

    void NotifyListenersLocked();

    mutable std::recursive_mutex m_readerLock;
    std::mutex m_overlayLock;
    std::mutex m_listenerLock;

    // Guarded by m_readerLock. The opener outlives the file it opened, so
    // it is declared before the state that holds the file; the state
    // outlives the kinds that refer to it.
    std::unique_ptr<RecordingOpenerIfc> m_opener;
    bool m_openerMade = false;
    RecSourceState m_state;
    // Every kind, in the order they are asked at load, kept for the
    // reader's life with their buffers.
    std::vector<std::unique_ptr<RecSourceIfc>> m_kinds;
    CPictureDbSource* m_pictures = nullptr; // one of m_kinds
    // The recorders' live streams, chosen by name only.
    std::unique_ptr<CRecorderStreamSource> m_stream;
    RecSourceIfc* m_source = nullptr; // one of m_kinds or m_stream; null before a load
    int64_t m_stopTime = 0;
    int m_readStatus = RecReadEnd;

    // Guarded by m_overlayLock:
    std::vector<uint8_t> m_overlay;
    int64_t m_lastOverlayTime = 0;
    // Guarded by m_listenerLock:
    std::map<int, OverlayTextListener*> m_listeners;

    RecVerifyProgress m_verify;
};
