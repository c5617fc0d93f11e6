// The recording reader: the state it shares with the kinds, the choice of
// kind at load, the direct operations, the overlay text and the
// verification's frame.
#include "media/CSelvoRecFilter.h"

#include "base/CLCLogger.h"
#include "base/StringUtils.h"
#include "base/net/CLCDevIPMcastBase.h"
#include "media/CMatroskaSource.h"
#include "media/CRecImageSource.h"
#include "media/CSimpleEbmlSource.h"
#include "media/CUserDataParser.h"
#include "media/RecorderStream.h"
#include "media/TimeBrackets.h"

#include <algorithm>
#include <cstring>

namespace
{
// Fills an optional out argument.
template <class T, class V> void Put(T* out, const V& value)
{
    if (out)
        *out = value;
}
} // namespace

CSelvoRecFilter::CSelvoRecFilter()
{
    // The callback holds a bare `this`, so m_state must not be used beyond the reader's life. It
    // ends in BuildTimeOverlay, which takes the overlay lock but never the reader lock.
    m_state.m_timeOverlay = [this](int64_t time) { BuildTimeOverlay(time); };
    // Matroska first: its EBML head is the surest sign; the ".rec" kind
    // last, as it refuses what is not an image with the plain stream kind.
    m_kinds.push_back(std::make_unique<CMatroskaSource>(m_state));
    m_kinds.push_back(std::make_unique<CSimpleEbmlSource>(m_state));
    auto pictures =
        std::make_unique<CPictureDbSource>(m_state, [this](const CivilTime& local, const std::string& channel)
                                           { BuildPictureOverlay(local, channel); });
    // Kept before the move below gives the object to m_kinds. The picture operations compare it
    // with m_source to tell whether a picture database is loaded.
    m_pictures = pictures.get();
    m_kinds.push_back(std::move(pictures));
    m_kinds.push_back(std::make_unique<CRecImageSource>(m_state));
    // Stays out of m_kinds, so SelectKindAndOpen never asks it to open a file; only
    // LoadRecorderStream makes it the source.
    m_stream = std::make_unique<CRecorderStreamSource>(m_state);
    std::scoped_lock lock(m_readerLock);
    ResetState(true);
}

CSelvoRecFilter::~CSelvoRecFilter()
{
    Close(true);
}

// --- Password -------------------------------------------------------------

void CSelvoRecFilter::SetPasswordText(const std::string_view* text)
{
    std::scoped_lock lock(m_readerLock);
    if (text)
        m_state.m_password.Assign(*text);
    // Without a text the key comes from no bytes, while this call leaves the stored password as it
    // was; VerifyWith reads that stored text, not the key.
    RecPasswordKey(text ? m_state.m_password.View() : std::string_view(), m_state.m_key);
}

void CSelvoRecFilter::SetPassword(const char* password)
{
    // Null and "" differ: both derive the key from no bytes, but "" also replaces the stored
    // password with an empty one.
    if (!password)
        return SetPasswordText(nullptr);
    const std::string_view text(password);
    SetPasswordText(&text);
}

void CSelvoRecFilter::SetPassword(const CSecret& password)
{
    const std::string_view text = password.View();
    SetPasswordText(&text);
}

void CSelvoRecFilter::SetPasswordW(const wchar_t* password)
{
    if (!password)
        return SetPasswordText(nullptr);
    std::string text = WStringToUtf8String(password);
    const std::string_view view(text);
    SetPasswordText(&view);
    // The view points into `text`, so the wipe must come after SetPasswordText has used it. It
    // keeps the UTF-8 copy of the password from staying behind in freed memory.
    WipeString(text);
}

HRESULT CSelvoRecFilter::SetPassword(const wchar_t* password)
{
    SetPasswordW(password);
    return S_OK;
}

// --- State ----------------------------------------------------------------

void CSelvoRecFilter::ResetState(bool resetKey)
{
    // The kinds and the stream work on m_state, so they are closed before it is reset. m_source
    // and m_info are left to the callers: SelectKindAndOpen and Close treat them differently.
    for (auto& kind : m_kinds)
        kind->Close();
    m_stream->Close();
    m_state.Reset(resetKey);
    // Every load passes through here, so a stop time holds only when it is set after loading.
    m_stopTime = 0;
    m_readStatus = RecReadEnd;
    {
        // Taken with the reader lock already held, which fixes the order reader lock before
        // overlay lock. Code holding the overlay lock must therefore not ask for the reader lock.
        std::scoped_lock overlay(m_overlayLock);
        m_lastOverlayTime = 0;
    }
    m_verify.m_done = 0;
    m_verify.m_total = 0;
    m_verify.m_abort = false;
}

void CSelvoRecFilter::Close(bool resetKey)
{
    {
        // This scope must end before ResetState, which locks m_overlayLock again: unlike the
        // reader lock, that mutex is not recursive.
        std::scoped_lock overlay(m_overlayLock);
        m_overlay.clear();
    }
    std::scoped_lock lock(m_readerLock);
    m_source = nullptr;
    ResetState(resetKey);
    m_state.DropReader();
    // ResetState keeps the recording information, so a full close clears it here, the file name
    // included. Loaders therefore set the name after calling Close.
    m_state.m_info = RecordingInfo();
}

// --- Loading --------------------------------------------------------------

void CSelvoRecFilter::SetRecordingOpener(std::unique_ptr<RecordingOpenerIfc> opener)
{
    std::scoped_lock lock(m_readerLock);
    // The open file may come from the present opener, so it is closed before that opener is
    // replaced. The nested lock in Close works because the reader lock is recursive.
    Close(false);
    m_opener = std::move(opener);
    // Set even for a null opener: OpenByName then makes none of its own and opens plain files.
    m_openerMade = true;
}

std::unique_ptr<CSimpleFile> CSelvoRecFilter::OpenByName(const std::string& path)
{
    {
        std::scoped_lock lock(m_readerLock);
        // The factory is asked once. A null answer is remembered too, and later calls go straight
        // to the plain file.
        if (!m_openerMade)
        {
            m_opener = MakeRecordingOpener();
            m_openerMade = true;
        }
        // With an opener its answer is final: a null result is not followed by an attempt at a
        // plain file.
        if (m_opener)
            return m_opener->OpenRecordingFile(path, std::nullopt, std::nullopt);
    }
    // Recordings are read front to back; seeks are few.
    auto file = std::make_unique<CSimpleFile>();
    if (!file->Open(path, CSimpleFile::modeRead | CSimpleFile::shareDenyNone | CSimpleFile::osSequentialScan))
    {
        AppLog().Log(LogLevel::Debug, "LoadFromPath> Cannot open %s (error %d)", path.c_str(),
                     file->GetLastError());
        return nullptr;
    }
    return file;
}

HRESULT CSelvoRecFilter::LoadFromPath(const std::string& path)
{
    CLCDevIPMcastBase::SetMulticastLoopbackOption(true);
    if (path.find(kRecorderStreamScheme) != std::string::npos)
        return LoadRecorderStream(path);
    std::unique_ptr<CSimpleFile> file = OpenByName(path);
    if (!file)
        return E_FAIL;
    return LoadFromFile(std::move(file), path);
}

HRESULT CSelvoRecFilter::LoadFromFile(std::unique_ptr<CSimpleFile> file, const std::string& name)
{
    std::scoped_lock lock(m_readerLock);
    // Runs before the null check, so even a call without a file closes the previous recording.
    // `false` keeps the key, which lets a password set beforehand serve this load.
    Close(false);
    if (!file)
        return E_INVALIDARG;
    m_state.m_reader = std::make_unique<CFileAsyncReader>(std::move(file), false, 0);
    // SelectKindAndOpen reads the name back from here between kinds, and VerifyWith later opens
    // the file a second time by it.
    m_state.m_info.m_fileName = name;
    HRESULT r = SelectKindAndOpen();
    // Only negative results are mapped. After a failure m_source still points to the last kind
    // asked, so a failed load is not the same state as a closed reader.
    if (r < 0)
    {
        AppLog().Log(LogLevel::Debug, "LoadFromFile> %s: %s", name.c_str(), MediaResultText(r));
        return r == E_ACCESSDENIED || r == E_UNEXPECTED ? r : E_INVALIDARG;
    }
    return r;
}

HRESULT CSelvoRecFilter::LoadRecorderStream(const std::string& name)
{
    // The old recording is closed first, so it is gone even when the address turns out to be
    // unusable. The connection is then opened without the reader lock.
    Close(true);
    uint32_t address = 0;
    uint16_t port = 0;
    if (!ParseRecorderAddress(name, &address, &port))
    {
        AppLog().Log(LogLevel::Debug, "LoadFromFile> %s: no recorder address and port", name.c_str());
        return E_FAIL;
    }
    auto connection = std::make_unique<CRecorderStreamRx>();
    if (connection->Open(address, port) != kRecorderStreamOpened)
        return E_FAIL;
    return LoadRecorderStream(name, std::move(connection));
}

HRESULT CSelvoRecFilter::LoadRecorderStream(const std::string& name,
                                            std::unique_ptr<RecorderPacketSource> source)
{
    // The probe waits for each datagram without the reader lock, as a read
    // does; the stream is no source until the probe is done, so a read
    // meanwhile finds nothing loaded. A close or another load meanwhile
    // takes the connection away: the probe then fails.
    std::shared_ptr<RecorderPacketSource> packets;
    const auto failed = [&](HRESULT r)
    {
        AppLog().Log(LogLevel::Debug, "LoadFromFile> %s: %s", name.c_str(), MediaResultText(r));
        return r;
    };
    {
        std::scoped_lock lock(m_readerLock);
        // Must precede SetPacketSource, because ResetState closes the stream as well. It is
        // repeated after the other overload's Close since this one can be called on its own.
        Close(true);
        m_state.m_info.m_fileName = name;
        m_state.m_kind = SourceRecorderStream;
        m_stream->SetPacketSource(std::move(source));
        const HRESULT r = m_stream->BeginProbe();
        if (r != S_OK)
            return failed(r);
        // The shared pointer keeps the connection alive during the unlocked Wait below, even if a
        // Close on another thread lets the stream's own reference go.
        packets = m_stream->PacketSource();
    }
    for (;;)
    {
        {
            std::scoped_lock lock(m_readerLock);
            // Tells whether the stream still belongs to this load. As `packets` holds the old
            // object, a new connection cannot appear at the same address and pass for it.
            if (m_stream->PacketSource() != packets)
                return failed(E_FAIL);
            const HRESULT r = m_stream->ProbeNoWait();
            if (r == S_OK)
            {
                m_source = m_stream.get();
                // A live stream has no positions to seek to and no duration.
                m_state.m_info.m_startTime = m_state.m_info.m_endTime = 0;
                m_state.m_fileLength = 0;
                return S_OK;
            }
            if (r != kRecorderStreamWouldWait)
                return failed(r);
        }
        // Zero means the wait ran out and a negative value that it failed. Either ends the probe,
        // so a single silent wait is enough to fail the load.
        const int n = packets->Wait(kRecorderStreamWaitMs);
        if (n <= 0)
        {
            std::scoped_lock lock(m_readerLock);
            // Checked again under the lock: after a close or another load, the failure must not be
            // reported to a stream that now serves another connection.
            if (m_stream->PacketSource() == packets)
                m_stream->FailProbe(n);
            return failed(E_FAIL);
        }
    }
}

HRESULT CSelvoRecFilter::SelectKindAndOpen()
{
    // A copy, because m_info is cleared between kinds and the name has to be put back. The caller
    // holds the reader lock and has set m_reader and the name.
    const std::string name = m_state.m_info.m_fileName;
    HRESULT r = E_FAIL;
    for (size_t i = 0; i < m_kinds.size(); ++i)
    {
        if (i > 0)
        {
            // A kind that dropped the file took it as its own and failed:
            // no other kind reads it, and the kind stays what it found.
            if (!m_state.m_reader)
                return E_FAIL;
            // A kind that failed may have read anything and dropped its
            // stream over the file: the next starts afresh at its start.
            m_state.m_info = RecordingInfo();
            m_state.m_info.m_fileName = name;
            // `false` keeps the key for the next kind. The stop time, read status and overlay time
            // start afresh as well.
            ResetState(false);
            if (!m_state.m_reader)
                return E_FAIL;
            m_state.m_reader->Seek(0, 0);
        }
        // Set before Open, so that the kind which refuses a password remains the source and
        // VerifyWith can still get its check.
        m_source = m_kinds[i].get();
        r = m_source->Open();
        // Any other result, S_FALSE included, moves on to the next kind. If the first kind returns
        // E_ACCESSDENIED, the loop ends with i = 0 and no other kind is asked; if all refuse, the
        // last kind's result is returned.
        if (r == S_OK || r == E_ACCESSDENIED || r == E_UNEXPECTED)
            break;
    }
    return r;
}

// --- Reading --------------------------------------------------------------

HRESULT CSelvoRecFilter::ReadNextFrame(StreamFrame& frame, bool* refilled)
{
    // A recorder stream's next datagram is waited for without the reader
    // lock, so that the reader's other calls go on meanwhile.
    bool silent = false;
    std::shared_ptr<RecorderPacketSource> waitedOn;
    for (;;)
    {
        std::shared_ptr<RecorderPacketSource> packets;
        {
            std::scoped_lock lock(m_readerLock);
            HRESULT r;
            if (m_source && m_source == m_stream.get())
            {
                // Fetched anew in each round, since another load may have replaced the connection
                // during the unlocked wait.
                packets = m_stream->PacketSource();
                // A silence heard on another connection says nothing of this one.
                if (packets != waitedOn)
                    silent = false;
                r = m_stream->ReadPictureNoWait(frame, refilled, silent);
            }
            else
                r = m_source ? m_source->ReadNextPicture(frame, refilled) : S_FALSE;
            // Only this result leads to a wait; all others go through TakeReadResult while the
            // lock is still held, as it reads and writes guarded state.
            if (r != kRecorderStreamWouldWait)
                return TakeReadResult(r);
        }
        const int n = packets->Wait(kRecorderStreamWaitMs);
        if (n < 0)
        {
            std::scoped_lock lock(m_readerLock);
            return TakeReadResult(E_FAIL);
        }
        // A wait that ran out is not an error here: the next round passes silent = true to
        // ReadPictureNoWait, which decides what the silence means. A datagram sets it back to
        // false.
        silent = n == 0;
        waitedOn = std::move(packets);
    }
}

HRESULT CSelvoRecFilter::ReadNextFrameShared(StreamFrame& buffer, StreamFrame& picture, RecLentBytes& lent,
                                             bool* refilled)
{
    // Lets go of what the previous read lent before anything new is read. For a recorder stream
    // `lent` then stays empty.
    lent.reset();
    {
        std::scoped_lock lock(m_readerLock);
        if (!m_source || m_source != m_stream.get())
            return TakeReadResult(m_source ? m_source->ReadNextPictureShared(buffer, picture, lent, refilled) : S_FALSE);
    }
    // Called after the scope above has released the lock. The lock is recursive, so holding it
    // here would keep it held through ReadNextFrame's wait and block the other calls.
    const HRESULT r = ReadNextFrame(buffer, refilled);
    picture = buffer;
    return r;
}

HRESULT CSelvoRecFilter::TakeReadResult(HRESULT r)
{
    // A stop time of 0 means none. The comparison is strict: with a stop at 5000000, a picture at
    // 5000000 is delivered and one at 5400000 gives S_FALSE. That picture has already been read
    // into the caller's frame by then.
    if (r == S_OK && m_stopTime && m_state.m_currentTime > m_stopTime)
    {
        m_readStatus = RecReadEnd;
        r = S_FALSE;
    }
    else if (r == S_OK)
        m_readStatus = RecReadOk;
    else if (r == S_FALSE)
        m_readStatus = RecReadEnd;
    else if (r == E_FAIL)
        m_readStatus = RecReadFailed;
    // Results not named above, such as E_OUTOFMEMORY for a skipped picture, leave m_readStatus as
    // the previous read set it.
    return r;
}

HRESULT CSelvoRecFilter::SeekToTime(int64_t target, int64_t* found)
{
    std::scoped_lock lock(m_readerLock);
    return m_source ? m_source->Seek(target, found) : E_FAIL;
}

// --- Properties -----------------------------------------------------------

HRESULT CSelvoRecFilter::SetStopTime(int64_t time)
{
    std::scoped_lock lock(m_readerLock);
    m_stopTime = time;
    return S_OK;
}

HRESULT CSelvoRecFilter::GetStreamInfo(int* compression, int* width, int* height, int64_t* bitRate,
                                       int64_t* frameDuration, int* groupLength, int* container,
                                       int32_t* recordValue, bool* interlaced)
{
    std::scoped_lock lock(m_readerLock);
    Put(compression, m_state.m_compression);
    Put(width, m_state.m_width);
    Put(height, m_state.m_height);
    Put(bitRate, m_state.m_bitRate);
    // Milliseconds to 100 ns units: 40 ms becomes 400000. Widening comes before the
    // multiplication, which would overflow 32 bits from 214749 ms on.
    Put(frameDuration, int64_t(m_state.m_framePeriodMs) * 10000);
    Put(groupLength, m_state.m_groupLength);
    Put(container, m_state.m_container);
    Put(recordValue, m_state.m_recordValue);
    Put(interlaced, m_state.m_interlaced);
    return S_OK;
}

int32_t CSelvoRecFilter::GetCodecKind()
{
    std::scoped_lock lock(m_readerLock);
    return m_state.m_codec;
}

int32_t CSelvoRecFilter::GetSourceKind()
{
    std::scoped_lock lock(m_readerLock);
    return m_state.m_kind;
}

std::vector<RecTrackInfo> CSelvoRecFilter::GetTracks()
{
    std::scoped_lock lock(m_readerLock);
    return m_state.m_tracks;
}

int64_t CSelvoRecFilter::GetMinFrameInterval(uint32_t trackNumber, int64_t from, int64_t to)
{
    std::scoped_lock lock(m_readerLock);
    return m_source ? m_source->MinFrameInterval(trackNumber, from, to) : 0;
}

int64_t CSelvoRecFilter::GetReadPosition()
{
    std::scoped_lock lock(m_readerLock);
    return m_state.m_reader ? m_state.m_reader->GetPosition() : 0;
}

int64_t CSelvoRecFilter::GetFileLength()
{
    std::scoped_lock lock(m_readerLock);
    return m_state.m_fileLength;
}

int64_t CSelvoRecFilter::TimeToFilePosition(int64_t relativeTime)
{
    std::scoped_lock lock(m_readerLock);
    const double duration = TimeSpan(m_state.m_info.m_startTime, m_state.m_info.m_endTime);
    // Written as a negated comparison so that NaN is caught along with zero and negative
    // durations, before the division.
    if (!(duration > 0))
        return 0;
    // Linear interpolation that assumes an even data rate: a quarter of the duration in a file of
    // 1000000 bytes gives 250000. The result is an estimate, not a picture boundary.
    const double position = double(relativeTime) / duration * double(m_state.m_fileLength);
    // A time far outside the recording gives a position far outside the
    // file: it stops at the 64-bit range.
    if (!(position > -9.2e18))
        return position < 0 ? INT64_MIN : 0;
    // Converting a double outside the 64-bit range is undefined, so the limit lies a little below
    // 2^63, about 9.223e18. NaN has already left through the check above with 0.
    return position < 9.2e18 ? static_cast<int64_t>(position) : INT64_MAX;
}

void CSelvoRecFilter::SetTsExtraction(bool on)
{
    std::scoped_lock lock(m_readerLock);
    m_state.m_tsExtraction = on;
}

bool CSelvoRecFilter::IsMpeg2FramePeriodValid()
{
    std::scoped_lock lock(m_readerLock);
    // The period is in whole milliseconds and must match exactly: 33.3 cut to 33 is accepted,
    // while 16.7 rounded up to 17 is not.
    switch (m_state.m_framePeriodMs)
    {
    case 16:
    case 20:
    case 33:
    case 40:
    case 41:
        return true;
    default:
        return false;
    }
}

RecordingInfo CSelvoRecFilter::GetRecordingDetails()
{
    std::scoped_lock lock(m_readerLock);
    return m_state.m_info;
}

HRESULT CSelvoRecFilter::GetRecordingInfo(int64_t* start, int64_t* end, int64_t* position, int* status,
                                          std::wstring* description, bool* isProtected, int32_t* recordKiB)
{
    std::scoped_lock lock(m_readerLock);
    // Decided by the kind noted in m_state, not by m_source, which may be set even after a failed
    // load.
    if (m_state.m_kind == SourceNone || m_state.m_kind == SourcePlainStream ||
        m_state.m_kind == SourceRecorderStream)
        return E_FAIL;
    Put(start, m_state.m_info.m_startTime);
    Put(end, m_state.m_info.m_endTime);
    Put(position, m_state.m_lastDelivered);
    Put(status, m_readStatus);
    Put(description, Utf8StringToWString(m_state.m_info.m_description));
    Put(isProtected, m_state.m_info.m_encrypted || m_state.m_info.m_passwordDigest);
    Put(recordKiB, m_state.m_info.m_recordKiB);
    return S_OK;
}

// --- Picture databases ---------------------------------------------------

HRESULT CSelvoRecFilter::FetchPicture(int step)
{
    std::scoped_lock lock(m_readerLock);
    // m_pictures is never null after construction, so this comparison also refuses a reader with
    // nothing loaded.
    return m_source == m_pictures ? m_pictures->FetchPicture(step) : E_FAIL;
}

HRESULT CSelvoRecFilter::SeekPicture(int64_t target, int64_t* found, bool fromFound)
{
    std::scoped_lock lock(m_readerLock);
    return m_source == m_pictures ? m_pictures->SeekPicture(target, found, fromFound) : E_FAIL;
}

HRESULT CSelvoRecFilter::FillBufferFromPicture(RecPictureSample& sample, int step)
{
    std::scoped_lock lock(m_readerLock);
    if (m_source != m_pictures)
        return E_FAIL;
    const HRESULT r = m_pictures->FillBufferFromPicture(sample, step);
    // Unlike TakeReadResult, this applies no stop time and counts every result other than S_OK and
    // S_FALSE as a failed read.
    m_readStatus = r == S_OK ? RecReadOk : r == S_FALSE ? RecReadEnd : RecReadFailed;
    return r;
}

// --- Overlay text ---------------------------------------------------------

void CSelvoRecFilter::NotifyListenersLocked()
{
    // The caller holds the overlay lock, which keeps m_overlay unchanged while the listeners read
    // it. The listener lock is held through the whole loop.
    std::scoped_lock lock(m_listenerLock);
    for (auto& [cookie, listener] : m_listeners)
        listener->OnOverlayText(m_overlay.data(), m_overlay.size());
}

void CSelvoRecFilter::StoreOverlayText(const uint8_t* text, size_t length)
{
    std::scoped_lock lock(m_overlayLock);
    // A null text gives an empty range whatever the length. Listeners are then told of 0 bytes,
    // and GetOverlayText fails until a new text arrives.
    m_overlay.assign(text, text + (text ? length : 0));
    NotifyListenersLocked();
}

void CSelvoRecFilter::BuildPictureOverlay(const CivilTime& local, const std::string& channel)
{
    const std::string text = FormatPictureOverlay(local, channel);
    StoreOverlayText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void CSelvoRecFilter::BuildTimeOverlay(int64_t fileTimeUtc)
{
    std::scoped_lock lock(m_overlayLock);
    const int64_t gap = fileTimeUtc - m_lastOverlayTime;
    // A frame less than one second (10000000 units of 100 ns) from the last built text, in either
    // direction, changes nothing. At 25 pictures a second, steps of 400000 rebuild the text on the
    // 25th; a jump back of a second or more rebuilds it at once.
    if (gap < 10000000 && gap > -10000000)
        return;
    m_lastOverlayTime = fileTimeUtc;
    const std::string text = FormatTimeOverlay(fileTimeUtc);
    m_overlay.assign(text.begin(), text.end());
    NotifyListenersLocked();
}

HRESULT CSelvoRecFilter::AddOverlayListener(OverlayTextListener* listener, int* cookie)
{
    std::scoped_lock lock(m_listenerLock);
    int key = 0;
    // Freed cookies are reused: with 0, 1 and 2 taken and 1 removed, the next listener gets 1. A
    // cookie must not be used again after its removal.
    while (m_listeners.count(key))
        ++key;
    // The map does not own the listener, which must be non-null and stay alive until it is
    // removed.
    m_listeners[key] = listener;
    Put(cookie, key);
    return S_OK;
}

HRESULT CSelvoRecFilter::RemoveOverlayListener(int cookie)
{
    // Waits for a notification in progress, so once this returns the listener is no longer called
    // and may be destroyed. An unknown cookie is ignored.
    std::scoped_lock lock(m_listenerLock);
    m_listeners.erase(cookie);
    return S_OK;
}

HRESULT CSelvoRecFilter::GetOverlayText(std::wstring* text)
{
    std::scoped_lock lock(m_overlayLock);
    if (m_overlay.empty())
        return E_FAIL;
    Put(text,
        MultiByteToWString(reinterpret_cast<const char*>(m_overlay.data()), m_overlay.size(), kCodePageAnsi));
    return S_OK;
}

// --- Verification ---------------------------------------------------------

HRESULT CSelvoRecFilter::VerifyFile(const wchar_t* password, int* result)
{
    // Null selects the reader's stored password; an empty string is passed on as an empty password
    // and does not fall back to it.
    if (!password)
        return VerifyWith(nullptr, result);
    std::string text = WStringToUtf8String(password);
    const CSecret secret(text);
    WipeString(text);
    return VerifyWith(&secret, result);
}

HRESULT CSelvoRecFilter::VerifyWith(const CSecret* password, int* result)
{
    CSecret text;
    std::string fileName;
    bool passwordDigest = false;
    RecVerifyCheck check;
    {
        // Everything the check needs is copied under the lock, which is then released, so reading
        // can go on during a long verification.
        std::scoped_lock lock(m_readerLock);
        text = (password ? *password : m_state.m_password).Copy();
        fileName = m_state.m_info.m_fileName;
        passwordDigest = m_state.m_info.m_passwordDigest;
        if (m_source)
            check = m_source->VerifyCheck();
    }
    // Each run starts with the abort flag cleared, so an abort counts only when it is asked for
    // after this point.
    m_verify.m_abort = false;
    m_verify.m_done = 0;
    // A missing password is an answer in `result`, not a failure: the call returns S_OK without
    // opening the file.
    if (passwordDigest && text.Empty())
    {
        Put(result, RecVerifyNeedsPassword);
        return S_OK;
    }
    if (!check || fileName.empty())
        return E_FAIL;
    // A second file object of its own, so the check does not move the reader's position in the
    // loaded recording.
    std::unique_ptr<CSimpleFile> file = OpenByName(fileName);
    if (!file)
        return E_FAIL;
    return check(*file, text.View(), m_verify, result);
}

HRESULT CSelvoRecFilter::GetVerifyProgress(int64_t* done, int64_t* total)
{
    // Read without a lock, so the two values may come from slightly different moments of a running
    // check.
    Put(done, m_verify.m_done.load());
    Put(total, m_verify.m_total.load());
    return S_OK;
}

HRESULT CSelvoRecFilter::AbortVerify()
{
    // Only raises the flag and returns at once; it does not wait for VerifyFile to end.
    m_verify.m_abort = true;
    return S_OK;
}

HRESULT CSelvoRecFilter::CanVerify(bool* flag)
{
    std::scoped_lock lock(m_readerLock);
    // The same conditions under which VerifyWith has a check and a name. Neither the password nor
    // whether the file can still be opened is tested, so VerifyFile may fail after a true answer.
    Put(flag, m_source && m_source->VerifyCheck() && !m_state.m_info.m_fileName.empty());
    return S_OK;
}
