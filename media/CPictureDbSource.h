// Picture databases (source kind 6): a recorder's database of single
// pictures, recognised by "MHD0" at the start of the file and read through
// the recorders' picture-database client library (CKDWrapperMgr). The
// pictures come out decoded, as RGB with 3 bytes per pixel, through
// FillBufferFromPicture; ReadNextPicture has no compressed frames to give.
//
// Every picture is handed out once going forward, the first and the last
// included; a picture the library declines to decode is passed over; one
// whose size differs from the first ends reading with E_FAIL.
//
// Threads: called by the recording reader under its reader lock, so the
// client library is called from one thread at a time per reader.
#pragma once

#include "base/LCTime.h"
#include "media/KDWrapperApi.h"
#include "media/RecSourceIfc.h"
#include "media/RecSourceState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CKDWrapperMgr;

// The magic of a picture database's first four bytes.
constexpr char kPictureDbMagic[4] = {'M', 'H', 'D', '0'};
// The largest decoded picture taken (bytes of RGB).
constexpr int64_t kPictureDbMaxRgbBytes = 100000000;

// One sample of the picture path: the caller's buffer and what filling it
// set. Stream times in 100 ns from the start of reading; media times count
// the pictures handed out.
struct RecPictureSample
{
    uint8_t* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_length = 0;
    int64_t m_start = 0;
    int64_t m_end = 0;
    int64_t m_mediaStart = 0;
    int64_t m_mediaEnd = 0;
    bool m_syncPoint = false;
    bool m_discontinuity = false;
    bool m_preroll = false;
};

class CPictureDbSource : public RecSourceIfc
{
public:
    // Results of FetchPicture besides S_OK, S_FALSE (no picture left that
    // way) and E_FAIL.
    static constexpr HRESULT kPictureDeclined = 2; // the library did not decode it

    // `overlay` receives each delivered picture's local time and channel
    // text.
    using OverlayBuilder = std::function<void(const CivilTime& local, const std::string& channel)>;
    CPictureDbSource(RecSourceState& state, OverlayBuilder overlay);
    ~CPictureDbSource() override;
    CPictureDbSource(const CPictureDbSource&) = delete;
    CPictureDbSource& operator=(const CPictureDbSource&) = delete;

    // Takes the file when its first bytes are "MHD0": drops the file
    // reader and opens the database by the file's name. E_FAIL for other
    // files and databases that cannot be read; E_UNEXPECTED without a
    // usable client library.
    HRESULT Open() override;
    void Close() override;
    // Picture databases give no compressed frames: 1.
    HRESULT ReadNextPicture(StreamFrame& frame, bool* refilled) override;
    HRESULT Seek(int64_t target, int64_t* found) override { return SeekPicture(target, found); }
    int64_t MinFrameInterval(uint32_t, int64_t, int64_t) override { return 0; }
    RecVerifyCheck VerifyCheck() const override { return {}; }

    // Connects the database, reads the first and last picture times and
    // decodes the first picture, which the next forward fetch hands out.
    // 0; E_UNEXPECTED (no client library); E_FAIL.
    HRESULT OpenPictureDatabase(const std::string& fileName);
    // Moves by `step` pictures (negative backward) and decodes the picture
    // reached. 0; 1 no picture left that way; kPictureDeclined; E_FAIL.
    // Step 0 with a decoded picture held does nothing.
    HRESULT FetchPicture(int step);
    // Stands on the last picture earlier than `target`, or on the first
    // picture when none is earlier; the next forward fetch hands out the
    // picture after it (the first picture itself when the target is not
    // later than it, or with `fromFound` always the picture found). 0 or
    // E_FAIL.
    HRESULT SeekPicture(int64_t target, int64_t* found, bool fromFound = false);
    // The next picture `step` away into the sample, its overlay block to
    // the builder. 0; 1 at the end; E_FAIL.
    HRESULT FillBufferFromPicture(RecPictureSample& sample, int step);

    // The decoded picture (width x height x 3 bytes) and its time.
    const std::vector<uint8_t>& Picture() const { return m_rgb; }
    int64_t PictureTime() const { return m_pictureTime; }

private:
    void CloseDatabase();
    // The current row's time column as a UTC file time / as civil time.
    bool ReadTime(const char* column, int64_t* fileTime, CivilTime* civil);
    bool ReadChannelText();
    // Decodes the current row into m_rgb.
    HRESULT DecodeCurrent();

    RecSourceState& m_state;
    OverlayBuilder m_overlay;
    std::unique_ptr<CKDWrapperMgr> m_library;
    bool m_connected = false;
    KDHandle m_database = nullptr;
    KDHandle m_dataSet = nullptr;
    std::vector<uint8_t> m_rgb;
    int m_width = 0;
    int m_height = 0;
    std::string m_channel;
    CivilTime m_localTime{};
    int64_t m_pictureTime = 0;
    int64_t m_previousTime = 0; // 0: none
    int64_t m_streamTime = 0;
    int64_t m_frameIndex = 0;
    // The row the data set stands on is still to be handed out: the next
    // forward fetch decodes it without moving.
    bool m_stay = false;
};
