// The recording reader: state, kind selection, the direct operations, the
// overlay text and the ".rec" image path (records, probes, record search,
// verification).
#include "media/CSelvoRecFilter.h"

#include "base/CLCLogger.h"
#include "base/CLCMD5.h"
#include "base/StringUtils.h"
#include "media/CUserDataParser.h"
#include "media/Mpeg4Header.h"
#include "media/StartCodes.h"
#include "media/TsHeader.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr char kMagicPictureDatabase[4] = {'M', 'H', 'D', '0'};
constexpr int32_t kMaxRecordKiB = 65536;
constexpr uint32_t kStreamRecordBytes = 100000;
constexpr int kDefaultFramePeriodMs = 40;
constexpr int64_t kDefaultMpeg4BitRate = 4000000;
constexpr int kInterpolationPasses = 64;

// Fills an optional out argument.
template <class T, class V>
void Put(T* out, const V& value)
{
    if (out)
        *out = value;
}

// Times come from the file and may be anything: sums that would leave the
// 64-bit range stop at its ends, and differences are taken in floating
// point where only their ratio matters.
int64_t AddTime(int64_t time, int64_t duration)
{
    int64_t sum;
    if (!__builtin_add_overflow(time, duration, &sum))
        return sum;
    return duration > 0 ? INT64_MAX : INT64_MIN;
}

double TimeSpan(int64_t from, int64_t to)
{
    return double(to) - double(from);
}

double ClampFraction(double fraction)
{
    return fraction >= 0 ? std::min(fraction, 1.0) : 0; // NaN gives 0
}

// Bits of vop_time_increment: enough for the values 0 .. resolution - 1
// (ISO/IEC 14496-2), at least one.
int IncrementBits(int resolution)
{
    return std::max(1, BitLength(static_cast<uint32_t>(resolution - 1)));
}
} // namespace

CSelvoRecFilter::CSelvoRecFilter()
    : m_es(kCircularBufferBytes, 0, kCircularBufferBytes), m_tsRaw(kCircularBufferBytes, 0, kCircularBufferBytes)
{
    m_work.Alloc(kWorkFrameBytes);
    std::scoped_lock lock(m_readerLock);
    ResetState(true);
}

CSelvoRecFilter::~CSelvoRecFilter()
{
    Close(true);
    m_work.Free();
}

// --- Password -------------------------------------------------------------

void CSelvoRecFilter::SetPasswordText(const std::string* text)
{
    std::scoped_lock lock(m_readerLock);
    if (text)
        m_password = *text;
    RecPasswordKey(text ? std::string_view(m_password) : std::string_view(), m_key);
}

void CSelvoRecFilter::SetPassword(const char* password)
{
    if (!password)
        return SetPasswordText(nullptr);
    std::string text(password);
    SetPasswordText(&text);
}

void CSelvoRecFilter::SetPasswordW(const wchar_t* password)
{
    if (!password)
        return SetPasswordText(nullptr);
    std::string text = WStringToUtf8String(password);
    SetPasswordText(&text);
}

HRESULT CSelvoRecFilter::SetPassword(const wchar_t* password)
{
    SetPasswordW(password);
    return S_OK;
}

// --- State ----------------------------------------------------------------

void CSelvoRecFilter::ResetState(bool resetKey)
{
    m_width = m_height = 0;
    m_bitRate = 0;
    m_interlaced = false;
    m_framePeriodMs = kDefaultFramePeriodMs;
    m_groupLength = 1;
    m_compression = 1;
    m_container = 0;
    m_recordValue = 0;
    m_codec = CodecNone;
    m_recordSize = 0;
    m_kind = SourceNone;
    m_frameIndex = m_currentTime = m_lastDelivered = m_stopTime = m_prevVideoTime = 0;
    {
        std::scoped_lock overlay(m_overlayLock);
        m_lastOverlayTime = 0;
    }
    m_verifyDone = 0;
    m_verifyTotal = 0;
    m_abortVerify = false;
    m_readStatus = RecReadEnd;
    m_recordsEnd = RecordsGoOn;
    m_prevIncrement = -1;
    m_vol = Mpeg4VolInfo();
    m_tsExtraction = false;
    m_videoPid = 0;
    m_fileLength = 0;
    ResetMatroskaState();
    DropEbmlStream();
    if (resetKey)
        RecPasswordKey(std::string_view(), m_key);
}

void CSelvoRecFilter::Close(bool resetKey)
{
    {
        std::scoped_lock overlay(m_overlayLock);
        m_overlay.clear();
    }
    std::scoped_lock lock(m_readerLock);
    m_record.clear();
    m_record.shrink_to_fit();
    DropEbmlStream();
    m_reader.reset();
    m_info = RecordingInfo();
    ResetBuffers();
    ResetState(resetKey);
}

void CSelvoRecFilter::DropReader()
{
    DropEbmlStream();
    m_reader.reset();
}

void CSelvoRecFilter::ResetBuffers()
{
    m_es.Reset();
    m_tsRaw.Reset();
}

// --- Loading --------------------------------------------------------------

void CSelvoRecFilter::SetRecordingOpener(std::unique_ptr<RecordingOpenerIfc> opener)
{
    std::scoped_lock lock(m_readerLock);
    Close(false);
    m_opener = std::move(opener);
    m_openerMade = true;
}

std::unique_ptr<CSimpleFile> CSelvoRecFilter::OpenByName(const std::string& path)
{
    {
        std::scoped_lock lock(m_readerLock);
        if (!m_openerMade)
        {
            m_opener = MakeRecordingOpener();
            m_openerMade = true;
        }
        if (m_opener)
            return m_opener->OpenRecordingFile(path, std::nullopt, std::nullopt);
    }
    // Recordings are read front to back; seeks are few.
    auto file = std::make_unique<CSimpleFile>();
    if (!file->Open(path, CSimpleFile::modeRead | CSimpleFile::shareDenyNone | CSimpleFile::osSequentialScan))
    {
        AppLog().Log(0, "LoadFromPath> Cannot open %s (error %d)", path.c_str(), file->GetLastError());
        return nullptr;
    }
    return file;
}

HRESULT CSelvoRecFilter::LoadFromPath(const std::string& path)
{
    std::unique_ptr<CSimpleFile> file = OpenByName(path);
    if (!file)
        return E_FAIL;
    return LoadFromFile(std::move(file), path);
}

HRESULT CSelvoRecFilter::LoadFromFile(std::unique_ptr<CSimpleFile> file, const std::string& name)
{
    std::scoped_lock lock(m_readerLock);
    Close(false);
    if (!file)
        return E_INVALIDARG;
    m_reader = std::make_unique<CFileAsyncReader>(std::move(file), false, 0);
    m_info.m_fileName = name;
    HRESULT r = SelectKindAndOpen();
    m_info.m_fileName = name;
    if (r < 0)
    {
        AppLog().Log(0, "LoadFromFile> %s: %s", name.c_str(), MediaResultText(r));
        return r == E_ACCESSDENIED || r == E_UNEXPECTED ? r : E_INVALIDARG;
    }
    if (m_kind != SourcePictureDatabase && m_reader)
    {
        // ".rec" images are read from their first record, never from the
        // header; EBML sources resynchronise from the start.
        const bool rec = m_kind == SourceRfle || m_kind == SourceRfl2;
        m_reader->Seek(rec ? static_cast<int64_t>(kRecHeaderSize) : 0, 0);
        ResetMatroskaState();
    }
    return r;
}

HRESULT CSelvoRecFilter::SelectKindAndOpen()
{
    if (m_kind != SourceRecorderStream)
    {
        HRESULT r = OpenMatroska();
        if (r == S_OK || r == E_ACCESSDENIED)
            return r;
        // A failed Matroska open may have dropped the EBML stream; the
        // simple EBML open needs it from the start of the file.
        const std::string name = m_info.m_fileName;
        m_info = RecordingInfo();
        m_info.m_fileName = name;
        ResetState(false);
        if (!m_reader)
            return E_FAIL;
        m_reader->Seek(0, 0);
        if (OpenSimpleEbml() == S_OK)
            return S_OK;
        m_info = RecordingInfo();
        m_info.m_fileName = name;
        ResetState(false);
    }
    if (!m_reader)
        return E_FAIL;

    m_kind = SourcePlainStream;
    m_info.m_startTime = m_info.m_endTime = m_info.m_timeOffset = 0;
    m_fileLength = m_reader->GetLength();
    uint8_t header[kRecHeaderSize];
    m_reader->Seek(0, 0);
    if (m_reader->Read(header, kRecHeaderSize) < kRecHeaderSize)
    {
        DropReader();
        return E_FAIL;
    }
    if (std::memcmp(header, kMagicPictureDatabase, 4) == 0)
        m_kind = SourcePictureDatabase;
    else if (RecHasMagic(header, RecGenerationRfl2))
        m_kind = SourceRfl2;
    else if (RecHasMagic(header, RecGenerationRfle))
        m_kind = SourceRfle;

    if (m_kind == SourceRfle || m_kind == SourceRfl2)
    {
        HRESULT r = TakeRecHeader(header);
        if (r != S_OK)
        {
            DropReader();
            return r;
        }
    }
    if (m_kind == SourcePictureDatabase)
    {
        // The recorders' picture-database client is a library of its own
        // that this build does not carry.
        DropReader();
        AppLog().Log(0, "LoadFromFile> %s: picture database client not available", m_info.m_fileName.c_str());
        return E_UNEXPECTED;
    }

    if (m_kind == SourceRfle)
        m_recordSize = static_cast<uint32_t>(m_info.m_recordKiB) * 1024 + kRecRecordHeaderRfle;
    else if (m_kind == SourceRfl2)
        m_recordSize = static_cast<uint32_t>(m_info.m_recordKiB) * 1024 + kRecRecordHeaderRfl2;
    else
        m_recordSize = kStreamRecordBytes;
    if (m_kind == SourceRfle || m_kind == SourceRfl2)
    {
        HRESULT r = TakeFirstAndLastRecord();
        if (r != S_OK)
            return r;
    }
    else
        m_reader->Seek(0, 0);

    m_record.assign(m_recordSize, 0);
    ResetBuffers();

    HRESULT r = E_FAIL;
    if (m_codec == CodecMpeg1 || m_codec == CodecMpeg2)
        r = ProbeMpeg12();
    else if (m_codec == CodecMpeg4)
        r = ProbeMpeg4();
    else
        return E_FAIL; // Motion JPEG and H.264 images and plain stream files

    if (r == S_OK)
    {
        m_currentTime = m_lastDelivered = m_info.m_startTime;
        m_prevIncrement = -1;
        m_vol = Mpeg4VolInfo();
        ResetBuffers();
    }
    else if (r == E_FAIL && m_info.m_encrypted && m_kind == SourceRfl2 && !m_password.empty())
        r = E_ACCESSDENIED; // nothing readable under this password
    return r;
}

// --- ".rec" header and records --------------------------------------------

HRESULT CSelvoRecFilter::TakeRecHeader(const uint8_t* bytes)
{
    RecImageHeader h;
    h.Parse(bytes);
    m_info.m_scrambled = (h.m_flags & RecFlagScrambled) != 0;
    m_info.m_encrypted = (h.m_flags & RecFlagEncrypted) != 0;
    m_info.m_passwordDigest = (h.m_flags & RecFlagPasswordDigest) != 0;
    m_info.m_startTime = h.m_startTime;
    m_info.m_endTime = h.m_endTime;
    m_info.m_name = h.m_name;
    m_info.m_description = h.m_description;
    m_info.m_recordKiB = h.m_payloadKiB;
    if (h.m_payloadKiB <= 0 || h.m_payloadKiB > kMaxRecordKiB)
        return E_FAIL;
    if (m_kind == SourceRfl2 && m_info.m_encrypted && m_password.empty())
        return E_ACCESSDENIED;
    return S_OK;
}

int64_t CSelvoRecFilter::LastRecordStart() const
{
    const int64_t overhead = m_kind == SourceRfle ? static_cast<int64_t>(kRecRecordHeaderRfle)
                                                  : static_cast<int64_t>(kRecHeaderSize);
    const int64_t count = m_recordSize ? (m_fileLength - overhead) / m_recordSize : 0;
    return count > 0 ? static_cast<int64_t>(kRecHeaderSize) + (count - 1) * m_recordSize : -1;
}

HRESULT CSelvoRecFilter::TakeFirstAndLastRecord()
{
    const int generation = m_kind == SourceRfle ? RecGenerationRfle : RecGenerationRfl2;
    const uint32_t headerSize = m_kind == SourceRfle ? kRecRecordHeaderRfle : kRecRecordHeaderRfl2;
    uint8_t bytes[kRecRecordHeaderRfl2];
    m_reader->Seek(kRecHeaderSize, 0);
    uint32_t got = m_reader->Read(bytes, headerSize);
    if (got < headerSize || (generation == RecGenerationRfl2 && !RecHasMagic(bytes, generation)))
        return E_FAIL;
    // First-generation images are taken as they are; only their records
    // are checked for the magic while reading.
    RecRecordHeader first;
    first.Parse(bytes, generation);

    m_info.m_startTime = m_currentTime = m_lastDelivered = first.m_time;
    m_codec = RecCompressionToCodecKind(first.m_compression);
    if (m_codec == CodecNone)
        return E_FAIL;
    m_compression = first.m_compression;
    m_recordValue = first.m_value;
    m_container = first.m_container;
    if (generation == RecGenerationRfle && m_codec == CodecMpeg2)
    {
        m_bitRate = first.m_bitRate;
        m_interlaced = true;
        m_framePeriodMs = kDefaultFramePeriodMs;
        m_width = 704;
        m_height = 576;
    }
    else if (generation == RecGenerationRfl2 && (m_codec == CodecMpeg1 || m_codec == CodecMpeg2))
    {
        m_framePeriodMs = first.m_framesPerSecond ? 1000 / first.m_framesPerSecond : 0;
        m_bitRate = first.m_bitRate;
        m_interlaced = true;
        m_width = 704;
        m_height = 576;
    }

    const int64_t last = LastRecordStart();
    if (last >= 0)
    {
        if (m_reader->Seek(last, 0) != last)
        {
            if (generation == RecGenerationRfl2)
            {
                DropReader();
                return E_FAIL;
            }
        }
        else
        {
            got = m_reader->Read(bytes, headerSize);
            if (got == headerSize)
            {
                if (generation == RecGenerationRfl2 && !RecHasMagic(bytes, generation))
                    return E_FAIL;
                // The start is the first record's time: start + (last -
                // first) is the last record's time.
                m_info.m_endTime = RecGetI64(bytes + kRecRecTime);
            }
        }
    }
    m_reader->Seek(kRecHeaderSize, 0);
    return S_OK;
}

uint32_t CSelvoRecFilter::ReadRecord()
{
    if (!m_reader || m_record.size() < m_recordSize)
        return 0;
    return m_reader->Read(m_record.data(), m_recordSize);
}

uint32_t CSelvoRecFilter::FeedRecord()
{
    if (!m_reader || m_recordsEnd != RecordsGoOn)
        return 0;
    const uint32_t got = ReadRecord();
    const bool rec = m_kind == SourceRfle || m_kind == SourceRfl2;
    // A record cut short holds no whole payload to unpack or decrypt.
    const uint32_t fed = got && (!rec || got == m_recordSize) ? ProcessRecord(got, true) : 0;
    if (fed == 0)
        m_recordsEnd = IntactEnd(got) ? RecordsEndIntact : RecordsEndDamaged;
    return fed;
}

bool CSelvoRecFilter::IntactEnd(uint32_t bytesRead) const
{
    // "RFL2" records end at the trailer; "RFLE" images have none, so the
    // end of the file at a record boundary is their end.
    if (m_kind == SourceRfl2)
        return bytesRead == kRecTrailerSize && RecHasTrailerMagic(m_record.data());
    return bytesRead == 0;
}

uint32_t CSelvoRecFilter::ProcessRecord(uint32_t bytesRead, bool setTime)
{
    uint8_t* record = m_record.data();
    if (m_kind == SourceRfle)
    {
        if (bytesRead < kRecRecordHeaderRfle || !RecHasMagic(record, RecGenerationRfle))
            return 0;
        if (setTime)
            m_currentTime = RecGetI64(record + kRecRecTime);
        const uint32_t length = bytesRead - kRecRecordHeaderRfle;
        if (m_info.m_scrambled)
            RecScramble(RecGetU32(record + kRecRecKey), record + kRecRecordHeaderRfle, length);
        m_es.Write(record + kRecRecordHeaderRfle, static_cast<int>(length));
        return bytesRead;
    }
    if (m_kind == SourceRfl2)
    {
        if (bytesRead < kRecRecordHeaderRfl2 || RecHasTrailerMagic(record) ||
            !RecHasMagic(record, RecGenerationRfl2))
            return 0;
        if (setTime)
            m_currentTime = RecGetI64(record + kRecRecTime);
        UnpackRecord(bytesRead);
        return bytesRead;
    }
    m_es.Write(record, static_cast<int>(bytesRead));
    return bytesRead;
}

void CSelvoRecFilter::UnpackRecord(uint32_t& bytesRead)
{
    uint8_t* payload = m_record.data() + kRecRecordHeaderRfl2;
    const uint32_t length = bytesRead - kRecRecordHeaderRfl2;
    if (m_info.m_encrypted && !RecDecrypt(m_key, payload, length))
        AppLog().Log(2, "RecReader> Cannot decrypt a record of %s", m_info.m_fileName.c_str());
    if (m_info.m_scrambled)
        RecScramble(RecGetU32(m_record.data() + kRecRecKey), payload, length);
    if (m_container == kRecContainerTransportStream)
        DemultiplexRecord(payload, length, bytesRead);
    else
        m_es.Write(payload, static_cast<int>(length));
}

void CSelvoRecFilter::DemultiplexRecord(uint8_t* payload, uint32_t length, uint32_t& bytesRead)
{
    m_tsRaw.Write(payload, static_cast<int>(length));
    uint8_t packet[kTsPacketSize];
    while (m_tsRaw.ReadTsPacket(packet, nullptr) == S_OK)
    {
        TsPacketHeader header;
        bool pcr = false;
        if (ParseTsHeader(packet, kTsPacketSize, &header, &pcr) != S_OK || header.m_pid == 0)
            continue;
        int offset = header.m_payloadOffset;
        if (offset < 0 || offset > static_cast<int>(kTsPacketSize))
            continue;
        if (header.m_payloadStart)
        {
            int behind = offset, type = 0;
            if (ParsePesStart(packet, kTsPacketSize, &behind, &type) == S_OK)
            {
                if (type == PesVideo && m_videoPid == 0)
                    m_videoPid = header.m_pid;
                if (header.m_pid == m_videoPid)
                    offset = behind;
            }
        }
        if (m_videoPid != 0 && header.m_pid == m_videoPid && offset < static_cast<int>(kTsPacketSize))
            m_es.Write(packet + offset, static_cast<int>(kTsPacketSize) - offset);
    }
    if (m_tsExtraction)
    {
        const int room = static_cast<int>(m_record.size() - kRecRecordHeaderRfl2);
        const int moved = m_es.Read(m_record.data() + kRecRecordHeaderRfl2, std::min(room, m_es.GetCount()));
        bytesRead = static_cast<uint32_t>(moved) + kRecRecordHeaderRfl2;
    }
}

void CSelvoRecFilter::DropPicture(bool endOfData)
{
    StreamFrame scratch;
    if (scratch.Alloc(static_cast<uint32_t>(m_es.GetCount()) + 16) == S_OK)
        m_es.GetFrame(scratch, false, m_codec, false, endOfData);
    else
        m_es.Reset();
    scratch.Free();
}

// --- Probes ---------------------------------------------------------------

bool CSelvoRecFilter::NextProbePicture()
{
    for (;;)
    {
        HRESULT r = m_es.GetFrame(m_work, false, m_codec, false);
        if (r != E_OUTOFMEMORY)
            return r == S_OK;
        if (m_work.GrowForPicture() != S_OK)
            DropPicture();
    }
}

HRESULT CSelvoRecFilter::ProbeMpeg12()
{
    auto fail = [this](HRESULT r) {
        DropReader();
        ResetBuffers();
        return r;
    };
    m_reader->Seek(kRecHeaderSize, 0);
    m_groupLength = 1;
    int64_t total = 0;
    int keys = 0;
    m_work.m_codecKind = m_codec;
    for (;;)
    {
        const uint32_t got = ReadRecord();
        if (got < m_recordSize)
            return fail(E_FAIL);
        total += got;
        if (total > kProbeLimitBytes)
            return fail(m_password.empty() ? E_FAIL : E_ACCESSDENIED);
        ProcessRecord(got, true);
        while (NextProbePicture())
        {
            if (m_work.m_frameKind != FrameKey)
            {
                if (keys == 1)
                    ++m_groupLength;
                continue;
            }
            int width = 0, height = 0, period = 0;
            if (++keys >= 2 && m_es.GetSequenceInfo(&width, &height, &period))
            {
                m_width = width;
                m_height = height;
                if (m_framePeriodMs == 0)
                    m_framePeriodMs = period;
                ResetBuffers();
                return S_OK;
            }
        }
    }
}

HRESULT CSelvoRecFilter::ProbeMpeg4()
{
    m_groupLength = 1;
    int64_t total = 0;
    bool measured = false;
    int prevResolution = 0, prevIncrement = 0, resolution = 0, increment = 0;
    m_work.m_codecKind = m_codec;
    for (;;)
    {
        const uint32_t got = ReadRecord();
        if (got < m_recordSize)
        {
            DropReader();
            return E_FAIL;
        }
        total += got;
        if (total > kProbeLimitBytes)
        {
            DropReader();
            return m_password.empty() ? E_FAIL : E_ACCESSDENIED;
        }
        ProcessRecord(got, true);
        while (NextProbePicture())
        {
            Mpeg4VopInfo vop;
            if (m_work.m_frameKind == FrameKey)
            {
                if (measured)
                    return S_OK;
                Mpeg4VolInfo vol;
                if (m_work.ParseVol(vol) == S_OK)
                {
                    m_bitRate = vol.m_bitRate ? vol.m_bitRate : kDefaultMpeg4BitRate;
                    m_width = vol.m_width;
                    m_height = vol.m_height;
                    m_interlaced = vol.m_interlaced;
                    resolution = vol.m_timeIncrementResolution;
                }
                if (resolution > 0 && m_work.GetVopTimeIncrement(IncrementBits(resolution), vop) == S_OK)
                    increment = vop.m_timeIncrement;
            }
            else if (resolution > 0)
            {
                if (m_work.GetVopTimeIncrement(IncrementBits(resolution), vop) == S_OK)
                    increment = vop.m_timeIncrement;
                ++m_groupLength;
            }
            if (prevResolution && prevIncrement && resolution == prevResolution && !measured)
            {
                int64_t delta = int64_t(increment) - prevIncrement + (prevIncrement >= increment ? resolution : 0);
                const int64_t duration = delta * 10000000 / resolution;
                // 50 and 60 pictures per second are real: a short period is kept.
                if (duration / 10000 > 0)
                    m_framePeriodMs = static_cast<int>(duration / 10000);
                measured = true;
            }
            prevResolution = resolution;
            prevIncrement = increment;
        }
    }
}

// --- Reading --------------------------------------------------------------

HRESULT CSelvoRecFilter::ReadElementaryFrame(StreamFrame& frame, bool* refilled)
{
    if (m_codec != CodecMpeg1 && m_codec != CodecMpeg2 && m_codec != CodecMpeg4)
        return S_FALSE;
    frame.m_codecKind = m_codec;
    // Set once the records are exhausted: the picture left in the ring then
    // ends at its last byte, as no start code will follow it.
    bool endOfData = false;
    for (;;)
    {
        HRESULT r = m_es.GetFrame(frame, false, m_codec, false, endOfData);
        if (r == S_OK)
            break;
        if (r == E_OUTOFMEMORY)
        {
            if (frame.GrowForPicture() == S_OK)
                continue;
            DropPicture(endOfData);
            m_currentTime = AddTime(m_currentTime, int64_t(m_framePeriodMs) * 10000);
            m_lastDelivered = std::max(m_lastDelivered, m_currentTime);
            AppLog().Log(2, "RecReader> A picture of %s is larger than the frame; skipped",
                         m_info.m_fileName.c_str());
            return E_OUTOFMEMORY;
        }
        if (r != E_FAIL)
            return E_FAIL;
        if (endOfData)
            return S_FALSE;
        if (refilled)
            *refilled = true;
        if (m_es.GetFree() < static_cast<int>(m_recordSize))
        {
            // One picture fills the whole ring: it cannot be cut out.
            m_es.Reset();
            AppLog().Log(2, "RecReader> A picture of %s exceeds the stream buffer; skipped",
                         m_info.m_fileName.c_str());
            return E_OUTOFMEMORY;
        }
        if (FeedRecord() == 0)
        {
            if (m_recordsEnd == RecordsEndDamaged)
            {
                // The picture under way lost its continuation: what is
                // buffered of it is no picture.
                m_es.Reset();
                return S_FALSE;
            }
            endOfData = true;
        }
    }
    frame.m_codecKind = m_codec;
    const bool key = frame.m_frameKind == FrameKey;
    if (m_codec == CodecMpeg4)
    {
        Mpeg4VolInfo vol;
        if (key && frame.ParseVol(vol) == S_OK)
            m_vol = vol;
        Mpeg4VopInfo vop;
        const int resolution = m_vol.m_timeIncrementResolution;
        if (resolution > 0 && frame.GetVopTimeIncrement(IncrementBits(resolution), vop) == S_OK)
        {
            const int32_t increment = vop.m_timeIncrement;
            if (m_prevIncrement >= 0)
            {
                const int64_t delta = m_prevIncrement < increment ? int64_t(increment) - m_prevIncrement
                                                                  : int64_t(increment) + resolution - m_prevIncrement;
                const int64_t period = delta * 1000 / resolution;
                if (period > 0)
                    m_framePeriodMs = static_cast<int>(period);
            }
            m_prevIncrement = increment;
        }
    }
    frame.m_time = m_lastDelivered;
    frame.m_duration = int64_t(m_framePeriodMs) * 10000;
    m_currentTime = AddTime(m_currentTime, frame.m_duration);
    m_lastDelivered = std::max(m_lastDelivered, m_currentTime);
    frame.m_width = m_width;
    frame.m_height = m_height;
    frame.m_interlaced = m_interlaced ? 1 : 0;
    if (m_codec == CodecMpeg4)
    {
        const uint32_t at = key ? frame.m_pictureOffset : 0;
        int type = 0;
        if (at < frame.m_length && ParseMpeg4VopType(frame.m_data + at, frame.m_length - at, &type) == S_OK)
            frame.m_pictureType = type;
    }
    else
        frame.m_pictureType = key ? PictureI : PictureP;
    return S_OK;
}

HRESULT CSelvoRecFilter::ReadNextFrame(StreamFrame& frame, bool* refilled)
{
    std::scoped_lock lock(m_readerLock);
    HRESULT r;
    if (m_kind == SourceSimpleEbml || m_kind == SourceMatroska)
    {
        r = ReadMatroskaFrame(frame);
        if (r == S_OK && frame.m_codecKind < CodecAudio1)
        {
            const double gap = TimeSpan(m_prevVideoTime, frame.m_time);
            frame.m_duration = m_prevVideoTime && gap > 0 && gap < 20000000 ? frame.m_time - m_prevVideoTime
                                                                            : int64_t(m_framePeriodMs) * 10000;
            m_prevVideoTime = frame.m_time;
        }
    }
    else if (m_kind == SourceNone || m_kind == SourcePictureDatabase)
        r = S_FALSE;
    else
        r = ReadElementaryFrame(frame, refilled);

    if (r == S_OK && m_stopTime && m_currentTime > m_stopTime)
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
    return r;
}

// --- Seeking --------------------------------------------------------------

HRESULT CSelvoRecFilter::SeekToTime(int64_t target, int64_t* found)
{
    std::scoped_lock lock(m_readerLock);
    switch (m_kind)
    {
    case SourceRfle:
    case SourceRfl2:
        ResetBuffers();
        m_prevIncrement = -1;
        m_recordsEnd = RecordsGoOn;
        return SeekRecords(target, found);
    case SourceSimpleEbml:
    case SourceMatroska:
        return SeekMatroska(target, found);
    default:
        return E_FAIL;
    }
}

HRESULT CSelvoRecFilter::SeekRecords(int64_t target, int64_t* found)
{
    if (!m_reader)
        return E_FAIL;
    const int64_t rs = m_recordSize;
    const int64_t first = static_cast<int64_t>(kRecHeaderSize);
    const int64_t last = LastRecordStart();
    if (rs <= 0 || last < 0)
        return E_FAIL;
    const uint32_t headerSize = m_kind == SourceRfle ? kRecRecordHeaderRfle : kRecRecordHeaderRfl2;
    const int generation = m_kind == SourceRfle ? RecGenerationRfle : RecGenerationRfl2;
    auto timeAt = [&](int64_t position, int64_t* time) {
        uint8_t bytes[kRecRecordHeaderRfl2];
        if (m_reader->Seek(position, 0) != position || m_reader->Read(bytes, headerSize) < headerSize ||
            !RecHasMagic(bytes, generation))
            return E_FAIL;
        *time = RecGetI64(bytes + kRecRecTime);
        return S_OK;
    };

    TimeBrackets brackets;
    double fraction = brackets.Start(target, m_info.m_startTime, m_info.m_endTime);

    int64_t position = -1, time = 0, prevPosition = -1, prevTime = 0;
    bool walk = false;
    for (int pass = 0; !walk; ++pass)
    {
        // Positions outside the records are clamped below; so is the
        // fraction first, which hostile times can make anything.
        position = static_cast<int64_t>(double(m_fileLength) * ClampFraction(fraction));
        if (position <= first - 1)
            position = first;
        position = first + ((position - first) / rs) * rs;
        // A target at or after the end lands on the last record, never on
        // the trailer.
        position = std::min(position, last);
        if (position == prevPosition)
        {
            if (prevTime <= target || position == first)
            {
                time = prevTime;
                break;
            }
            position -= rs;
            walk = true;
            break;
        }
        if (timeAt(position, &time) != S_OK)
            return E_FAIL;
        fraction = brackets.Take(time, fraction, target);
        prevPosition = position;
        prevTime = time;
        if (time == target)
            break;
        if (pass >= kInterpolationPasses)
        {
            if (time <= target || position == first)
                break;
            position -= rs;
            walk = true;
        }
    }
    while (walk)
    {
        if (timeAt(position, &time) != S_OK)
            return E_FAIL;
        if (time <= target || position == first)
            break;
        position -= rs;
    }
    m_currentTime = m_lastDelivered = time;
    Put(found, time);
    m_reader->Seek(position, 0);
    return S_OK;
}

double CSelvoRecFilter::TimeBrackets::Start(int64_t& target, int64_t start, int64_t end)
{
    m_lowTime = start;
    m_upTime = end;
    m_lowFraction = 0;
    m_upFraction = 1;
    if (target > start && end > start)
        return TimeSpan(start, target) / TimeSpan(start, end);
    if (target < start)
        target = start;
    return 0;
}

double CSelvoRecFilter::TimeBrackets::Take(int64_t time, double fraction, int64_t target)
{
    if (time <= target)
        m_lowTime = time, m_lowFraction = fraction;
    else
        m_upTime = time, m_upFraction = fraction;
    if (time == target || m_upTime <= m_lowTime)
        return fraction;
    return m_lowFraction +
           (m_upFraction - m_lowFraction) * TimeSpan(m_lowTime, target) / TimeSpan(m_lowTime, m_upTime);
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
    Put(compression, m_compression);
    Put(width, m_width);
    Put(height, m_height);
    Put(bitRate, m_bitRate);
    Put(frameDuration, int64_t(m_framePeriodMs) * 10000);
    Put(groupLength, m_groupLength);
    Put(container, m_container);
    Put(recordValue, m_recordValue);
    Put(interlaced, m_interlaced);
    return S_OK;
}

int32_t CSelvoRecFilter::GetCodecKind()
{
    std::scoped_lock lock(m_readerLock);
    return m_codec;
}

int32_t CSelvoRecFilter::GetSourceKind()
{
    std::scoped_lock lock(m_readerLock);
    return m_kind;
}

int64_t CSelvoRecFilter::GetMinFrameInterval(uint32_t trackNumber, int64_t from, int64_t to)
{
    std::scoped_lock lock(m_readerLock);
    if (m_kind != SourceSimpleEbml && m_kind != SourceMatroska)
        return 0;
    return MatroskaMinFrameInterval(trackNumber, from, to);
}

int64_t CSelvoRecFilter::GetReadPosition()
{
    std::scoped_lock lock(m_readerLock);
    return m_reader ? m_reader->GetPosition() : 0;
}

int64_t CSelvoRecFilter::GetFileLength()
{
    std::scoped_lock lock(m_readerLock);
    return m_fileLength;
}

int64_t CSelvoRecFilter::TimeToFilePosition(int64_t relativeTime)
{
    std::scoped_lock lock(m_readerLock);
    const double duration = TimeSpan(m_info.m_startTime, m_info.m_endTime);
    if (!(duration > 0))
        return 0;
    const double position = double(relativeTime) / duration * double(m_fileLength);
    // A time far outside the recording gives a position far outside the
    // file: it stops at the 64-bit range.
    if (!(position > -9.2e18))
        return position < 0 ? INT64_MIN : 0;
    return position < 9.2e18 ? static_cast<int64_t>(position) : INT64_MAX;
}

void CSelvoRecFilter::SetTsExtraction(bool on)
{
    std::scoped_lock lock(m_readerLock);
    m_tsExtraction = on;
}

bool CSelvoRecFilter::IsMpeg2FramePeriodValid()
{
    std::scoped_lock lock(m_readerLock);
    switch (m_framePeriodMs)
    {
    case 16:
    case 20:
    case 33:
    case 40:
    case 41: return true;
    default: return false;
    }
}

RecordingInfo CSelvoRecFilter::GetRecordingDetails()
{
    std::scoped_lock lock(m_readerLock);
    return m_info;
}

HRESULT CSelvoRecFilter::GetRecordingInfo(int64_t* start, int64_t* end, int64_t* position, int* status,
                                          std::wstring* description, bool* isProtected, int32_t* recordKiB)
{
    std::scoped_lock lock(m_readerLock);
    if (m_kind == SourceNone || m_kind == SourcePlainStream || m_kind == SourceRecorderStream)
        return E_FAIL;
    Put(start, m_info.m_startTime);
    Put(end, m_info.m_endTime);
    Put(position, m_lastDelivered);
    Put(status, m_readStatus);
    Put(description, Utf8StringToWString(m_info.m_description));
    Put(isProtected, m_info.m_encrypted || m_info.m_passwordDigest);
    Put(recordKiB, m_info.m_recordKiB);
    return S_OK;
}

// --- Overlay text ---------------------------------------------------------

void CSelvoRecFilter::NotifyListenersLocked()
{
    std::scoped_lock lock(m_listenerLock);
    for (auto& [cookie, listener] : m_listeners)
        listener->OnOverlayText(m_overlay.data(), m_overlay.size());
}

void CSelvoRecFilter::StoreOverlayText(const uint8_t* text, size_t length)
{
    std::scoped_lock lock(m_overlayLock);
    m_overlay.assign(text, text + (text ? length : 0));
    NotifyListenersLocked();
}

void CSelvoRecFilter::BuildPictureOverlay(int64_t fileTimeUtc, const std::string& channel)
{
    const std::string text = FormatPictureOverlay(fileTimeUtc, channel);
    StoreOverlayText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void CSelvoRecFilter::BuildTimeOverlay(int64_t fileTimeUtc)
{
    std::scoped_lock lock(m_overlayLock);
    const int64_t gap = fileTimeUtc - m_lastOverlayTime;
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
    while (m_listeners.count(key))
        ++key;
    m_listeners[key] = listener;
    Put(cookie, key);
    return S_OK;
}

HRESULT CSelvoRecFilter::RemoveOverlayListener(int cookie)
{
    std::scoped_lock lock(m_listenerLock);
    m_listeners.erase(cookie);
    return S_OK;
}

HRESULT CSelvoRecFilter::GetOverlayText(std::wstring* text)
{
    std::scoped_lock lock(m_overlayLock);
    if (m_overlay.empty())
        return E_FAIL;
    Put(text, MultiByteToWString(reinterpret_cast<const char*>(m_overlay.data()), m_overlay.size(), kCodePageAnsi));
    return S_OK;
}

// --- Verification ---------------------------------------------------------

HRESULT CSelvoRecFilter::VerifyFile(const wchar_t* password, int* result)
{
    std::string text, fileName;
    bool passwordDigest = false;
    int32_t kind;
    uint32_t recordSize;
    {
        std::scoped_lock lock(m_readerLock);
        text = password ? WStringToUtf8String(password) : m_password;
        fileName = m_info.m_fileName;
        passwordDigest = m_info.m_passwordDigest;
        kind = m_kind;
        recordSize = m_recordSize;
    }
    m_abortVerify = false;
    m_verifyDone = 0;
    int outcome = RecVerifyChanged;
    if (passwordDigest && text.empty())
    {
        if (result)
            *result = RecVerifyNeedsPassword;
        return S_OK;
    }
    if (kind != SourceRfl2 || fileName.empty() || recordSize < kRecTrailerSize)
        return E_FAIL;
    std::unique_ptr<CSimpleFile> opened = OpenByName(fileName);
    if (!opened)
        return E_FAIL;
    CSimpleFile& file = *opened;
    m_verifyTotal = file.GetLength();

    CLCMD5 md5;
    // The password is part of the digest only where the header says so.
    if (passwordDigest)
    {
        md5.Update(text.data(), text.size());
        m_verifyDone += static_cast<int64_t>(text.size());
    }
    std::vector<uint8_t> buffer(std::max<size_t>(recordSize, kRecHeaderSize));
    if (file.Read(buffer.data(), kRecHeaderSize) != static_cast<int64_t>(kRecHeaderSize))
        return E_FAIL;
    md5.Update(buffer.data(), kRecHeaderSize);
    m_verifyDone += static_cast<int64_t>(kRecHeaderSize);
    for (;;)
    {
        // A record, or the trailer (or less) at the end.
        int64_t got = 0;
        while (got < recordSize)
        {
            const int64_t n = file.Read(buffer.data() + got, recordSize - got);
            if (n <= 0)
                break;
            got += n;
        }
        if (got == recordSize)
        {
            if (!RecHasMagic(buffer.data(), RecGenerationRfl2))
            {
                outcome = RecVerifyChanged;
                break;
            }
            md5.Update(buffer.data(), recordSize);
            m_verifyDone += got;
            if (m_abortVerify.exchange(false))
            {
                outcome = RecVerifyAborted;
                break;
            }
            continue;
        }
        if (got == static_cast<int64_t>(kRecTrailerSize))
        {
            uint8_t digest[16];
            md5.Final(digest);
            if (RecHasTrailerMagic(buffer.data()))
                outcome = std::memcmp(buffer.data() + 4, digest, sizeof digest) == 0 ? RecVerifyIntact : RecVerifyChanged;
            else
                outcome = RecVerifyNoTrailer;
            break;
        }
        outcome = RecVerifyNoTrailer;
        break;
    }
    Put(result, outcome);
    return S_OK;
}

HRESULT CSelvoRecFilter::GetVerifyProgress(int64_t* done, int64_t* total)
{
    Put(done, m_verifyDone);
    Put(total, m_verifyTotal);
    return S_OK;
}

HRESULT CSelvoRecFilter::AbortVerify()
{
    m_abortVerify = true;
    return S_OK;
}

HRESULT CSelvoRecFilter::CanVerify(bool* flag)
{
    std::scoped_lock lock(m_readerLock);
    Put(flag, m_kind == SourceRfl2 && !m_info.m_fileName.empty());
    return S_OK;
}
