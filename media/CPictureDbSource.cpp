// Picture databases through the recorders' client library.
#include "media/CPictureDbSource.h"

#include "base/CLCLogger.h"
#include "media/CKDWrapperMgr.h"
#include "media/RecImageFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr const char* kPicturesQuery = "select * from Pictures";
constexpr const char* kChannelQuery = "select VideoChText from VideoChannels where VideoChID = %d";
// The frame period a step of 0 gives, and the longest one.
constexpr int kStillPeriodMs = 80;
// Limits the period after a gap in the recording: pictures 5 s apart at step 1 are shown for 1000
// ms each.
constexpr int kLongestPeriodMs = 1000;
// Rows the seek moves by before it steps back one by one.
constexpr int32_t kSeekStride = 100;

int64_t CivilToFileTime(const KDSystemTime& t)
{
    // File times count units of 100 ns, so a millisecond is 10,000 of them.
    return UnixTimeToFileTime(MakeUnixTime(t.year, t.month, t.day, t.hour, t.minute, t.second)) +
           int64_t(t.milliseconds) * 10000;
}
} // namespace

CPictureDbSource::CPictureDbSource(RecSourceState& state, OverlayBuilder overlay)
    : m_state(state), m_overlay(std::move(overlay))
{
}

CPictureDbSource::~CPictureDbSource()
{
    CloseDatabase();
}

HRESULT CPictureDbSource::Open()
{
    RecSourceState& s = m_state;
    if (!s.m_reader)
        return E_FAIL;
    // The header is checked before the state is changed, so a file of another kind leaves the kind
    // and the reader as they were.
    uint8_t header[kRecHeaderSize];
    s.m_reader->Seek(0, 0);
    if (s.m_reader->Read(header, kRecHeaderSize) < kRecHeaderSize ||
        std::memcmp(header, kPictureDbMagic, sizeof kPictureDbMagic) != 0)
        return E_FAIL;
    s.m_kind = SourcePictureDatabase;
    // Must come before DropReader, as the length is asked of the reader.
    s.m_fileLength = s.m_reader->GetLength();
    // The library opens the file itself.
    s.DropReader();
    return OpenPictureDatabase(s.m_info.m_fileName);
}

void CPictureDbSource::Close()
{
    // The database goes first; the library object is kept, and the next Open calls Load on it
    // again.
    CloseDatabase();
    m_rgb.clear();
    m_width = m_height = 0;
    m_channel.clear();
    m_localTime = CivilTime{};
    m_pictureTime = m_previousTime = m_streamTime = 0;
    m_frameIndex = 0;
    m_stay = false;
}

void CPictureDbSource::CloseDatabase()
{
    // Makes a second call harmless, and also keeps m_library from being used before it exists.
    if (!m_connected)
        return;
    CKDWrapperMgr& kd = *m_library;
    // Taken down in the reverse order of opening: the data set, the connection it was made on,
    // then the library's decoder.
    if (m_dataSet)
    {
        kd.KDDS_CloseDataSet(m_dataSet);
        kd.KDDS_DestroyDataSet(m_dataSet);
    }
    if (m_database)
        kd.KDDB_Disconnect(m_database);
    kd.KDDCI_Done();
    m_dataSet = m_database = nullptr;
    m_connected = false;
}

HRESULT CPictureDbSource::ReadNextPicture(StreamFrame&, bool*)
{
    // Pictures leave this source already decoded, through FillBufferFromPicture, so there is no
    // stream frame to give.
    return S_FALSE;
}

HRESULT CPictureDbSource::OpenPictureDatabase(const std::string& fileName)
{
    RecSourceState& s = m_state;
    if (!m_library)
        m_library = std::make_unique<CKDWrapperMgr>();
    if (!m_library->Load())
    {
        AppLog().Log(LogLevel::Warning, "PictureDb> %s: picture database client not available (%s)",
                     fileName.c_str(), KDLoadStatusText(m_library->Status()));
        return E_UNEXPECTED;
    }
    CKDWrapperMgr& kd = *m_library;
    m_connected = true; // closing cleans up from here on
    kd.KDDCI_Init();
    auto fail = [&](const char* what)
    {
        AppLog().Log(LogLevel::Warning, "PictureDb> %s: %s", fileName.c_str(), what);
        return E_FAIL;
    };
    // File names are UTF-8 here, as the library takes them.
    if (kd.KDDB_ConnectFile(&m_database, fileName.c_str()) != 0 || !m_database)
    {
        // Clears whatever a failed connect left in the handle, so that CloseDatabase does not
        // disconnect it.
        m_database = nullptr;
        return fail("the database cannot be connected");
    }
    if (kd.KDDS_CreateDataSet(&m_dataSet, m_database, 1) != 0 || !m_dataSet)
    {
        m_dataSet = nullptr;
        CloseDatabase();
        return fail("no data set");
    }
    int32_t error = 0;
    // Mind the two conventions: connecting and creating a data set answer 0 for success, while
    // queries, fetches and value reads answer non-zero and report through error as well.
    if (!kd.KDDS_Query(m_dataSet, &error, kPicturesQuery) || error != 0 || kd.KDDS_IsEmpty(m_dataSet))
    {
        CloseDatabase();
        return fail("the pictures cannot be queried or there are none");
    }
    int64_t start = 0, end = 0;
    // Reads the start from the first row and the end from the last, then returns to the first row,
    // because FetchPicture below decodes the row the data set stands on.
    if (!kd.KDDS_FetchFirst(m_dataSet, &error) || error != 0 || !ReadTime("PicGMT", &start, nullptr) ||
        !kd.KDDS_FetchLast(m_dataSet, &error) || error != 0 || !ReadTime("PicGMT", &end, nullptr) ||
        !kd.KDDS_FetchFirst(m_dataSet, &error) || error != 0)
        return fail("the first or last picture cannot be read");
    s.m_info.m_startTime = start;
    s.m_info.m_endTime = end;
    // The first picture gives the size, the channel text and the times;
    // it is handed out by the first forward fetch.
    m_stay = true;
    const HRESULT first = FetchPicture(1);
    // Opening still succeeds when this picture fails. If no size was found, m_width and m_height
    // stay 0 and a later picture sets them.
    if (first != S_OK)
        AppLog().Log(LogLevel::Warning, "PictureDb> %s: the first picture cannot be decoded (%s)",
                     fileName.c_str(), first == kPictureDeclined ? "declined" : MediaResultText(first));
    // The fetch above used up the flag. Set again, it makes the first forward fetch deliver the
    // first picture instead of the second.
    m_stay = true;
    s.m_info.m_description = m_channel;
    s.m_codec = CodecNone;
    return S_OK;
}

// Reads a time column of the current row. Either output may be null, and neither is written unless
// the whole time passes the range check.
bool CPictureDbSource::ReadTime(const char* column, int64_t* fileTime, CivilTime* civil)
{
    CKDWrapperMgr& kd = *m_library;
    KDTimeValue value{};
    int32_t error = 0;
    if (!kd.KDDS_GetValue_time(m_dataSet, column, &value, &error) || error != 0)
        return false;
    KDSystemTime t{};
    kd.KD_DBTimeAsSysTime(&value, &t);
    // Checked before the conversion to a file time. Second 60 is let through, and the day is
    // checked only against 31, whatever the month.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
        t.second > 60 || t.milliseconds > 999)
        return false;
    if (fileTime)
        *fileTime = CivilToFileTime(t);
    if (civil)
        *civil = CivilTime{t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds};
    return true;
}

bool CPictureDbSource::ReadChannelText()
{
    CKDWrapperMgr& kd = *m_library;
    int32_t error = 0;
    int32_t channelId = 0;
    if (!kd.KDDS_GetValue_i32(m_dataSet, "VideoChID", &channelId, &error) || error != 0)
        return false;
    // A data set of its own, so that the query does not disturb the row m_dataSet stands on.
    KDHandle channels = nullptr;
    if (kd.KDDS_CreateDataSet(&channels, m_database, 1) != 0 || !channels)
        return false;
    // The query has 56 characters before the number, which takes at most 11 more, so the text and
    // its terminator need 68 bytes.
    char sql[96];
    std::snprintf(sql, sizeof sql, kChannelQuery, int(channelId));
    bool ok = kd.KDDS_Query(channels, &error, sql) && error == 0;
    if (ok && !kd.KDDS_IsEmpty(channels) && kd.KDDS_FetchFirst(channels, &error) && error == 0)
    {
        char* text = nullptr;
        int32_t length = 0;
        // Takes the text up to its first zero byte or the given length, whichever comes first; a
        // negative length counts as 0.
        if (kd.KDDS_GetValue_str(channels, "VideoChText", &text, &length, &error) && error == 0 && text)
            m_channel.assign(text, ::strnlen(text, size_t(std::max<int32_t>(length, 0))));
        // The string is the caller's to free; a null pointer is allowed here.
        std::free(text);
    }
    kd.KDDS_CloseDataSet(channels);
    kd.KDDS_DestroyDataSet(channels);
    // A channel without a row or text is no error. m_channel then stays empty, and DecodeCurrent
    // asks again with the next picture.
    return ok;
}

// Decodes the row the data set stands on into m_rgb. The times are stored only at the end, so a
// picture that fails leaves those of the last good one.
HRESULT CPictureDbSource::DecodeCurrent()
{
    CKDWrapperMgr& kd = *m_library;
    int32_t error = 0;
    const uint8_t* data = nullptr;
    int32_t size = 0, algorithm = 0, topField = 0, id = 0;
    int64_t time = 0;
    CivilTime local{};
    if (!kd.KDDS_GetValue_blob(m_dataSet, "PicData", &data, &size, &error) || error != 0 ||
        !kd.KDDS_GetValue_i32(m_dataSet, "PicCompAlg", &algorithm, &error) || error != 0 ||
        !kd.KDDS_GetValue_i32(m_dataSet, "PicTopField", &topField, &error) || error != 0 ||
        !ReadTime("PicGMT", &time, nullptr) || !ReadTime("PicTime", nullptr, &local) ||
        !kd.KDDS_GetValue_i32(m_dataSet, "PicID", &id, &error) || error != 0)
        return E_FAIL;
    if (!data || size < 0)
        return E_FAIL;
    if (m_channel.empty() && !ReadChannelText())
        return E_FAIL;
    KDImageInfo info{};
    // For the first picture there is no buffer yet: this call is made with a null one and serves
    // to learn the size from info. Later pictures are decoded here directly.
    int32_t r = kd.KDDCI_DecompressImage(data, size, m_rgb.empty() ? nullptr : m_rgb.data(),
                                         int32_t(m_rgb.size()), algorithm, topField, &info);
    if (info.width != m_width || info.height != m_height)
    {
        // The size is fixed by the first picture that gives one, because the buffer and the size
        // in the shared state were set from it.
        if (m_width || m_height)
        {
            AppLog().Log(LogLevel::Warning, "PictureDb> Picture %d is %dx%d, not %dx%d: reading ends",
                         int(id), int(info.width), int(info.height), m_width, m_height);
            return E_FAIL;
        }
        // Computed in 64 bits, as the product of two large sides would overflow an int. A picture
        // of 720x576 needs 1,244,160 bytes.
        const int64_t bytes = int64_t(info.width) * info.height * 3;
        if (info.width <= 0 || info.height <= 0 || bytes > kPictureDbMaxRgbBytes)
            return r == 3 ? kPictureDeclined : E_FAIL;
        m_width = info.width;
        m_height = info.height;
        m_rgb.assign(size_t(bytes), 0);
        m_state.m_width = m_width;
        m_state.m_height = m_height;
        // The buffer is there now: this picture is decoded into it.
        info = KDImageInfo{};
        r = kd.KDDCI_DecompressImage(data, size, m_rgb.data(), int32_t(m_rgb.size()), algorithm, topField,
                                     &info);
    }
    // Kept apart from other failures, because FillBufferFromPicture passes over declined pictures
    // but stops at errors.
    if (r == 3)
        return kPictureDeclined;
    if (r != 0)
    {
        AppLog().Log(LogLevel::Warning, "PictureDb> Picture %d cannot be decoded (%d)", int(id), int(r));
        return E_FAIL;
    }
    m_pictureTime = time;
    m_localTime = local;
    return S_OK;
}

// Moves by step rows, backwards when negative, and decodes the row reached. S_FALSE means that
// there was no row to move to.
HRESULT CPictureDbSource::FetchPicture(int step)
{
    if (!m_connected || !m_dataSet)
        return E_FAIL;
    // Step 0 repeats the picture still in the buffer; only without a buffer is the current row
    // decoded.
    if (step == 0 && !m_rgb.empty())
        return S_OK;
    CKDWrapperMgr& kd = *m_library;
    // The size of the step does not matter here: after opening, steps of 5 deliver rows 0, 5, 10
    // and so on. A step backwards drops the flag and moves.
    if (m_stay && step > 0)
        m_stay = false; // the row stood on is the next one forward
    else if (step != 0)
    {
        m_stay = false;
        int32_t error = 0;
        const int32_t width = step < 0 ? -step : step;
        if (!kd.KDDS_SetStepWidth(m_dataSet, width, &error) || error != 0)
            return E_FAIL;
        const int32_t moved =
            step < 0 ? kd.KDDS_FetchPrev(m_dataSet, &error) : kd.KDDS_FetchNext(m_dataSet, &error);
        if (error != 0)
            return E_FAIL;
        if (!moved)
            return S_FALSE;
    }
    const HRESULT r = DecodeCurrent();
    if (r != S_OK)
        return r;
    // 0 means that there is no picture to measure from, as after a seek; the period then stays as
    // it was.
    if (m_previousTime)
    {
        const int64_t gapMs = (m_pictureTime > m_previousTime ? m_pictureTime - m_previousTime
                                                              : m_previousTime - m_pictureTime) /
                              10000;
        // The gap is shared among the rows stepped over: 400 ms between two pictures at step 4
        // gives 100 ms.
        const int64_t period =
            step == 0 ? kStillPeriodMs : gapMs / (step < 0 ? -int64_t(step) : int64_t(step));
        // Pictures of one time keep the period they had.
        if (period > 0)
            m_state.m_framePeriodMs = int(std::min<int64_t>(period, kLongestPeriodMs));
    }
    m_state.m_currentTime = m_state.m_lastDelivered = m_previousTime = m_pictureTime;
    return S_OK;
}

// Expects the rows in rising order of PicGMT. With 500 rows one second apart and a target of 150
// s, the strides reach row 300, as row 200 is the first one left that is later than the target.
// Single steps then lead back to row 149, and the next forward fetch delivers row 150, or row 149
// when fromFound is set.
HRESULT CPictureDbSource::SeekPicture(int64_t target, int64_t* found, bool fromFound)
{
    if (!m_connected || !m_dataSet)
        return E_FAIL;
    CKDWrapperMgr& kd = *m_library;
    int32_t error = 0;
    // Forgets the picture before the jump, so that the distance of the seek is not taken for a
    // frame period.
    m_previousTime = 0;
    m_stay = false;
    if (!kd.KDDS_FetchFirst(m_dataSet, &error) || error != 0 ||
        !kd.KDDS_SetStepWidth(m_dataSet, kSeekStride, &error) || error != 0)
        return E_FAIL;
    // Ahead in strides while the row left is not later than the target.
    for (;;)
    {
        int64_t time = 0;
        if (!ReadTime("PicGMT", &time, nullptr))
            return E_FAIL;
        const int32_t moved = kd.KDDS_FetchNext(m_dataSet, &error);
        if (error != 0)
            return E_FAIL;
        if (!moved)
        {
            // Fewer rows than a stride were left, so the way back starts at the last row.
            if (!kd.KDDS_FetchLast(m_dataSet, &error) || error != 0)
                return E_FAIL;
            break;
        }
        if (time > target)
            break;
    }
    // Back one by one to the last row earlier than the target.
    if (!kd.KDDS_SetStepWidth(m_dataSet, 1, &error) || error != 0)
        return E_FAIL;
    for (;;)
    {
        // Steps before it tests: with rows 0 to 249 and a target past the end it stops at row 248,
        // and row 249 is the next one forward.
        const int32_t moved = kd.KDDS_FetchPrev(m_dataSet, &error);
        if (error != 0)
            return E_FAIL;
        if (!moved)
            break; // the first row
        int64_t time = 0;
        if (!ReadTime("PicGMT", &time, nullptr))
            return E_FAIL;
        if (time < target)
            break;
    }
    int64_t time = 0;
    if (!ReadTime("PicGMT", &time, nullptr))
        return E_FAIL;
    // Standing on the first row at or after the target: that picture is
    // the next one out.
    m_stay = fromFound || time >= target;
    m_state.m_currentTime = m_state.m_lastDelivered = time;
    if (found)
        *found = time;
    return S_OK;
}

HRESULT CPictureDbSource::FillBufferFromPicture(RecPictureSample& sample, int step)
{
    HRESULT r = FetchPicture(step);
    // A picture the library declines is passed over.
    while (r == kPictureDeclined && step != 0)
        r = FetchPicture(step);
    if (r == kPictureDeclined)
        r = S_FALSE;
    if (r != S_OK)
        return r;
    const int64_t period = int64_t(m_state.m_framePeriodMs) * 10000;
    // Stream times follow each other without a gap, whatever the direction of the step or the
    // times of the pictures. With a period of 80 ms the first sample runs from 0 to 799,999 and
    // the next starts at 800,000.
    sample.m_start = m_streamTime;
    sample.m_end = m_streamTime + period - 1;
    m_streamTime += period;
    sample.m_mediaStart = m_frameIndex;
    sample.m_mediaEnd = m_frameIndex + 1;
    // A sample buffer that is too small gets only the start of the picture, and m_length tells how
    // much.
    sample.m_length = std::min(sample.m_capacity, m_rgb.size());
    if (sample.m_length)
        std::memcpy(sample.m_data, m_rgb.data(), sample.m_length);
    // Each picture is complete in itself, so playback can start at any of them.
    sample.m_syncPoint = true;
    sample.m_discontinuity = false;
    sample.m_preroll = false;
    ++m_frameIndex;
    // The overlay is optional; it gets the recorder's local time of this picture, not the GMT used
    // for seeking.
    if (m_overlay)
        m_overlay(m_localTime, m_channel);
    return S_OK;
}
