// The ".rec" images as a kind of recording: header, records, probes, the
// search by time over record heads and the check against the trailer.
#include "media/CRecImageSource.h"

#include "base/CLCLogger.h"
#include "base/CLCMD5.h"
#include "media/Mpeg4Probe.h"
#include "media/RecImageFormat.h"
#include "media/StartCodes.h"
#include "media/TimeBrackets.h"
#include "media/TsHeader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>

namespace
{
constexpr char kMagicPictureDatabase[4] = {'M', 'H', 'D', '0'};
constexpr int32_t kMaxRecordKiB = 65536;
constexpr int kInterpolationPasses = 64;
// Records a seek reads back at most to find where the picture under way at
// the found record began.
constexpr int kMaxSeekBackups = 64;

// Whether a picture of the codec starts in the data: a start code that
// opens a picture or the headers in front of a key picture.
bool HasPictureStart(int32_t codec, const uint8_t* data, size_t length)
{
    for (size_t p = FindStartCode(data, length); p != kNoStartCode && p + 3 < length;
         p = FindStartCode(data, length, p + 3))
    {
        const uint8_t code = data[p + 3];
        if (codec == CodecMpeg4 ? code <= 0x2F || code == 0xB0 || code == 0xB3 || code == 0xB5 || code == 0xB6
                                : code == 0x00 || code == 0xB3)
            return true;
    }
    return false;
}

// The check of an "RFL2" image against the MD5 digest of its trailer: the
// password (where the header binds it), the header and every record.
HRESULT VerifyAgainstTrailer(CSimpleFile& file, std::string_view password, bool passwordDigest,
                             uint32_t recordSize, RecVerifyProgress& progress, int* result)
{
    if (recordSize < kRecTrailerSize)
        return E_FAIL;
    progress.m_total = file.GetLength();
    CLCMD5 md5;
    if (passwordDigest)
    {
        md5.Update(password.data(), password.size());
        progress.m_done += static_cast<int64_t>(password.size());
    }
    std::vector<uint8_t> buffer(std::max<size_t>(recordSize, kRecHeaderSize));
    if (file.Read(buffer.data(), kRecHeaderSize) != static_cast<int64_t>(kRecHeaderSize))
        return E_FAIL;
    md5.Update(buffer.data(), kRecHeaderSize);
    progress.m_done += static_cast<int64_t>(kRecHeaderSize);
    int outcome = RecVerifyChanged;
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
            progress.m_done += got;
            if (progress.m_abort.exchange(false) || (progress.m_goOn && !progress.m_goOn()))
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
            // A zero digest is that of an image made without integrity:
            // it seals nothing.
            static constexpr uint8_t kNoDigest[16] = {};
            if (RecHasTrailerMagic(buffer.data()) &&
                std::memcmp(buffer.data() + 4, kNoDigest, sizeof kNoDigest) == 0)
                outcome = RecVerifyNoTrailer;
            else if (RecHasTrailerMagic(buffer.data()))
                outcome = std::memcmp(buffer.data() + 4, digest, sizeof digest) == 0 ? RecVerifyIntact : RecVerifyChanged;
            else
                outcome = RecVerifyNoTrailer;
            break;
        }
        outcome = RecVerifyNoTrailer;
        break;
    }
    if (result)
        *result = outcome;
    return S_OK;
}
} // namespace

CRecImageSource::CRecImageSource(RecSourceState& state)
    : m_state(state), m_es(kInitialRingBytes, kRingGrowthBytes, kCircularBufferBytes),
      m_tsRaw(kInitialRingBytes, kRingGrowthBytes, kCircularBufferBytes)
{
}

void CRecImageSource::Close()
{
    StopRecordQueue();
    m_record.clear();
    m_record.shrink_to_fit();
    m_generation = 0;
    m_recordHeaderSize = 0;
    m_recordSize = 0;
    ResetBuffers();
    m_videoPid = 0;
    m_recordsEnd = RecordsGoOn;
    m_recordTime = m_nextTime = 0;
    m_recordPending = false;
    m_deliverFrom = -1;
    m_readPosition = 0;
}

void CRecImageSource::DropReader()
{
    m_state.DropReader();
}

void CRecImageSource::ResetBuffers()
{
    m_es.Reset();
    m_tsRaw.Reset();
}

// --- Opening ----------------------------------------------------------------

HRESULT CRecImageSource::Open()
{
    RecSourceState& s = m_state;
    StopRecordQueue();
    if (!s.m_reader)
        return E_FAIL;
    HRESULT r = TakeHeader();
    if (r != S_OK)
        return r;
    m_recordSize = static_cast<uint32_t>(s.m_info.m_recordKiB) * 1024 + m_recordHeaderSize;
    r = TakeFirstAndLastRecord();
    if (r != S_OK)
        return r;
    m_record.assign(m_recordSize, 0);
    ResetBuffers();

    if (s.m_codec == CodecMpeg1 || s.m_codec == CodecMpeg2)
        r = ProbeMpeg12();
    else if (s.m_codec == CodecMpeg4)
        r = ProbeMpeg4();
    else
        return E_FAIL; // Motion JPEG and H.264 images

    if (r == S_OK)
    {
        s.m_currentTime = s.m_lastDelivered = s.m_info.m_startTime;
        m_recordTime = m_nextTime = s.m_info.m_startTime;
        m_recordPending = false;
        m_deliverFrom = -1;
        ResetBuffers();
        ReadAhead();
        // Images are read from their first record, never from the header.
        s.m_reader->Seek(kRecHeaderSize, 0);
        m_readPosition = kRecHeaderSize;
    }
    else if (r == E_FAIL && s.m_info.m_encrypted && m_generation == RecGenerationRfl2 && !s.m_password.Empty())
        r = E_ACCESSDENIED; // nothing readable under this password
    return r;
}

void CRecImageSource::ReadAhead()
{
    // Images are read front to back in whole records. A file of its own (a
    // loop's recording is read through the loop instead) is read ahead: the
    // disk delivers the next block while the records already read are
    // decrypted and cut, and cached bytes are copied as before. The reader
    // reopens the file by its name, so only a name that still leads to the
    // file opened is taken.
    const CSimpleFile* file = m_state.m_reader->GetFile();
    if (!file || file->GetFd() < 0 || file->GetFilePath().empty() || m_state.m_reader->IsReadAhead())
        return;
    struct stat opened = {}, named = {};
    if (::fstat(file->GetFd(), &opened) != 0 || ::stat(file->GetFilePath().c_str(), &named) != 0 ||
        !S_ISREG(named.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return;
    m_state.m_reader->SetAccessMode(true, 0);
}

HRESULT CRecImageSource::TakeHeader()
{
    RecSourceState& s = m_state;
    // A file that is no image stays a plain stream, which the reader
    // cannot play.
    s.m_kind = SourcePlainStream;
    s.m_info.m_startTime = s.m_info.m_endTime = s.m_info.m_timeOffset = 0;
    s.m_fileLength = s.m_reader->GetLength();
    uint8_t header[kRecHeaderSize];
    s.m_reader->Seek(0, 0);
    if (s.m_reader->Read(header, kRecHeaderSize) < kRecHeaderSize)
    {
        DropReader();
        return E_FAIL;
    }
    if (std::memcmp(header, kMagicPictureDatabase, 4) == 0)
    {
        // Picture databases are the picture kind's, asked before this one:
        // it has refused this one already.
        s.m_kind = SourcePictureDatabase;
        DropReader();
        return E_FAIL;
    }
    if (RecHasMagic(header, RecGenerationRfl2))
        m_generation = RecGenerationRfl2;
    else if (RecHasMagic(header, RecGenerationRfle))
        m_generation = RecGenerationRfle;
    else
        return E_FAIL;
    const bool rfle = m_generation == RecGenerationRfle;
    s.m_kind = rfle ? SourceRfle : SourceRfl2;
    m_recordHeaderSize = rfle ? kRecRecordHeaderRfle : kRecRecordHeaderRfl2;
    HRESULT r = TakeRecHeader(header);
    if (r != S_OK)
        DropReader();
    return r;
}

HRESULT CRecImageSource::TakeRecHeader(const uint8_t* bytes)
{
    RecordingInfo& info = m_state.m_info;
    RecImageHeader h;
    h.Parse(bytes);
    info.m_scrambled = (h.m_flags & RecFlagScrambled) != 0;
    info.m_encrypted = (h.m_flags & RecFlagEncrypted) != 0;
    info.m_passwordDigest = (h.m_flags & RecFlagPasswordDigest) != 0;
    info.m_startTime = h.m_startTime;
    info.m_endTime = h.m_endTime;
    info.m_name = h.m_name;
    info.m_description = h.m_description;
    info.m_recordKiB = h.m_payloadKiB;
    if (h.m_payloadKiB <= 0 || h.m_payloadKiB > kMaxRecordKiB)
        return E_FAIL;
    if (m_generation == RecGenerationRfl2 && info.m_encrypted && m_state.m_password.Empty())
        return E_ACCESSDENIED;
    return S_OK;
}

int64_t CRecImageSource::LastRecordStart() const
{
    const int64_t overhead = m_generation == RecGenerationRfle ? static_cast<int64_t>(kRecRecordHeaderRfle)
                                                               : static_cast<int64_t>(kRecHeaderSize);
    const int64_t count = m_recordSize ? (m_state.m_fileLength - overhead) / m_recordSize : 0;
    return count > 0 ? static_cast<int64_t>(kRecHeaderSize) + (count - 1) * m_recordSize : -1;
}

HRESULT CRecImageSource::TakeFirstAndLastRecord()
{
    RecSourceState& s = m_state;
    const int generation = m_generation;
    const uint32_t headerSize = m_recordHeaderSize;
    uint8_t bytes[kRecRecordHeaderRfl2];
    s.m_reader->Seek(kRecHeaderSize, 0);
    uint32_t got = s.m_reader->Read(bytes, headerSize);
    if (got < headerSize || (generation == RecGenerationRfl2 && !RecHasMagic(bytes, generation)))
        return E_FAIL;
    // First-generation images are taken as they are; only their records
    // are checked for the magic while reading.
    RecRecordHeader first;
    first.Parse(bytes, generation);

    s.m_info.m_startTime = s.m_currentTime = s.m_lastDelivered = first.m_time;
    s.m_codec = RecCompressionToCodecKind(first.m_compression);
    if (s.m_codec == CodecNone)
        return E_FAIL;
    s.m_compression = first.m_compression;
    s.m_recordValue = first.m_value;
    s.m_container = first.m_container;
    if (generation == RecGenerationRfle && s.m_codec == CodecMpeg2)
    {
        s.m_bitRate = first.m_bitRate;
        s.m_interlaced = true;
        s.m_framePeriodMs = kRecDefaultFramePeriodMs;
        s.m_width = 704;
        s.m_height = 576;
    }
    else if (generation == RecGenerationRfl2 && (s.m_codec == CodecMpeg1 || s.m_codec == CodecMpeg2))
    {
        s.m_framePeriodMs = first.m_framesPerSecond ? 1000 / first.m_framesPerSecond : 0;
        s.m_bitRate = first.m_bitRate;
        s.m_interlaced = true;
        s.m_width = 704;
        s.m_height = 576;
    }

    const int64_t last = LastRecordStart();
    if (last >= 0)
    {
        if (s.m_reader->Seek(last, 0) != last)
        {
            if (generation == RecGenerationRfl2)
            {
                DropReader();
                return E_FAIL;
            }
        }
        else
        {
            got = s.m_reader->Read(bytes, headerSize);
            if (got == headerSize)
            {
                if (generation == RecGenerationRfl2 && !RecHasMagic(bytes, generation))
                    return E_FAIL;
                // The start is the first record's time: start + (last -
                // first) is the last record's time.
                s.m_info.m_endTime = RecGetI64(bytes + kRecRecTime);
            }
        }
    }
    s.m_reader->Seek(kRecHeaderSize, 0);
    return S_OK;
}

// --- Records ------------------------------------------------------------------

uint32_t CRecImageSource::ReadRecord()
{
    if (!m_state.m_reader || m_record.size() < m_recordSize)
        return 0;
    return m_state.m_reader->Read(m_record.data(), m_recordSize);
}

uint32_t CRecImageSource::NextRecord(int* unpacked)
{
    *unpacked = -1;
    if (!m_queue.IsRunning() && !m_queueTried && m_deliverFrom < 0)
        StartRecordQueue();
    if (!m_queue.IsRunning())
        return ReadRecord();
    const uint32_t got = m_queue.Next(m_record, unpacked);
    // The reader stays where forward reading is, for those who ask it.
    m_state.m_reader->Seek(m_readPosition + got, 0);
    return got;
}

void CRecImageSource::StartRecordQueue()
{
    m_queueTried = true;
    const RecSourceState& s = m_state;
    const CSimpleFile* file = s.m_reader->GetFile();
    if (m_generation != RecGenerationRfl2 || !(s.m_info.m_encrypted || s.m_info.m_scrambled) ||
        s.m_container == kRecContainerTransportStream || !file || file->GetFd() < 0 ||
        file->GetFilePath().empty() || m_record.size() < m_recordSize)
        return;
    std::array<uint8_t, kRecKeyBytes> key;
    std::memcpy(key.data(), s.m_key, key.size());
    const bool encrypted = s.m_info.m_encrypted, scrambled = s.m_info.m_scrambled;
    // Runs on either thread: it reads nothing of this object.
    auto unpack = [key, encrypted, scrambled](uint8_t* record, uint32_t length) -> int
    {
        if (length < kRecRecordHeaderRfl2 || RecHasTrailerMagic(record) ||
            !RecHasMagic(record, RecGenerationRfl2))
            return 0; // ends the records where it is taken
        uint8_t* payload = record + kRecRecordHeaderRfl2;
        const uint32_t bytes = length - static_cast<uint32_t>(kRecRecordHeaderRfl2);
        const bool decrypted = !encrypted || RecDecrypt(key.data(), payload, bytes);
        if (scrambled)
            RecScramble(RecGetU32(record + kRecRecKey), payload, bytes);
        return decrypted ? 1 : 2;
    };
    m_queue.Start(file->GetFilePath(), file->GetFd(), m_readPosition, m_recordSize, std::move(unpack));
}

void CRecImageSource::StopRecordQueue()
{
    m_queue.Stop();
    m_queueTried = false;
}

uint32_t CRecImageSource::FeedRecord()
{
    if (!m_state.m_reader || m_recordsEnd != RecordsGoOn)
        return 0;
    int unpacked = -1;
    const uint32_t got = NextRecord(&unpacked);
    const int64_t at = m_readPosition;
    m_readPosition += got;
    uint32_t fed = 0;
    if (got == m_recordSize)
        fed = ProcessRecord(got, true, unpacked);
    else if (got > m_recordHeaderSize && !IntactEnd(got))
    {
        // A file cut inside its last record: what was read of the payload
        // is fed (not the record's size, whose rest would be zero fill), so
        // the pictures it completes are delivered; the one it cuts is not,
        // as the records end there as damaged. Its payload is taken up to
        // its last whole cipher block and scrambled word.
        uint32_t payload = got - m_recordHeaderSize;
        if (m_generation == RecGenerationRfl2 && m_state.m_info.m_encrypted)
            payload &= ~uint32_t(15);
        if (m_state.m_info.m_scrambled)
            payload &= ~uint32_t(3);
        fed = ProcessRecord(m_recordHeaderSize + payload, true);
        if (fed)
            m_recordsEnd = RecordsEndDamaged;
    }
    if (fed == 0)
    {
        m_recordsEnd = IntactEnd(got) ? RecordsEndIntact : RecordsEndDamaged;
        return 0;
    }
    m_recordTime = m_state.m_currentTime;
    m_recordPending = true;
    if (m_deliverFrom >= 0 && at >= m_deliverFrom)
        m_deliverFrom = -1; // the record a seek found is taken
    else if (m_deliverFrom >= 0 && at > static_cast<int64_t>(kRecHeaderSize) &&
             m_state.m_container != kRecContainerTransportStream && m_backups < kMaxSeekBackups &&
             !HasPictureStart(m_state.m_codec, m_record.data() + m_recordHeaderSize, fed - m_recordHeaderSize))
    {
        // The record in front holds no start of a picture: the one under
        // way where the found record begins started further back.
        ++m_backups;
        StopRecordQueue();
        ResetBuffers();
        m_readPosition = at - m_recordSize;
        m_state.m_reader->Seek(m_readPosition, 0);
    }
    return fed;
}

bool CRecImageSource::IntactEnd(uint32_t bytesRead) const
{
    // "RFL2" records end at the trailer; "RFLE" images have none, so the
    // end of the file at a record boundary is their end.
    if (m_generation == RecGenerationRfl2)
        return bytesRead == kRecTrailerSize && RecHasTrailerMagic(m_record.data());
    return bytesRead == 0;
}

uint32_t CRecImageSource::ProcessRecord(uint32_t bytesRead, bool setTime, int unpacked)
{
    uint8_t* record = m_record.data();
    if (m_generation == RecGenerationRfle)
    {
        if (bytesRead < kRecRecordHeaderRfle || !RecHasMagic(record, RecGenerationRfle))
            return 0;
        if (setTime)
            m_state.m_currentTime = RecGetI64(record + kRecRecTime);
        const uint32_t length = bytesRead - kRecRecordHeaderRfle;
        if (m_state.m_info.m_scrambled)
            RecScramble(RecGetU32(record + kRecRecKey), record + kRecRecordHeaderRfle, length);
        m_es.Write(record + kRecRecordHeaderRfle, static_cast<int>(length));
        return bytesRead;
    }
    if (bytesRead < kRecRecordHeaderRfl2 || RecHasTrailerMagic(record) || !RecHasMagic(record, RecGenerationRfl2))
        return 0;
    if (setTime)
        m_state.m_currentTime = RecGetI64(record + kRecRecTime);
    UnpackRecord(bytesRead, unpacked);
    return bytesRead;
}

void CRecImageSource::UnpackRecord(uint32_t& bytesRead, int unpacked)
{
    uint8_t* payload = m_record.data() + kRecRecordHeaderRfl2;
    const uint32_t length = bytesRead - kRecRecordHeaderRfl2;
    const bool done = unpacked == 1 || unpacked == 2;
    if (m_state.m_info.m_encrypted &&
        (unpacked == 2 || (!done && !RecDecrypt(m_state.m_key, payload, length))))
        AppLog().Log(LogLevel::Warning, "RecReader> Cannot decrypt a record of %s",
                     m_state.m_info.m_fileName.c_str());
    if (m_state.m_info.m_scrambled && !done)
        RecScramble(RecGetU32(m_record.data() + kRecRecKey), payload, length);
    if (m_state.m_container == kRecContainerTransportStream)
        DemultiplexRecord(payload, length, bytesRead);
    else
        m_es.Write(payload, static_cast<int>(length));
}

void CRecImageSource::DemultiplexRecord(uint8_t* payload, uint32_t length, uint32_t& bytesRead)
{
    m_tsRaw.Write(payload, static_cast<int>(length));
    uint8_t packet[kTsPacketSize];
    while (m_tsRaw.ReadTsPacket(packet, nullptr) == S_OK)
    {
        const int offset = TsVideoPayloadOffset(packet, &m_videoPid);
        if (offset >= 0)
            m_es.Write(packet + offset, static_cast<int>(kTsPacketSize) - offset);
    }
    if (m_state.m_tsExtraction)
    {
        const int room = static_cast<int>(m_record.size() - kRecRecordHeaderRfl2);
        const int moved = m_es.Read(m_record.data() + kRecRecordHeaderRfl2, std::min(room, m_es.GetCount()));
        bytesRead = static_cast<uint32_t>(moved) + kRecRecordHeaderRfl2;
    }
}

void CRecImageSource::DropPicture(bool endOfData)
{
    StreamFrame scratch;
    if (scratch.Alloc(static_cast<uint32_t>(m_es.GetCount()) + 16) == S_OK)
        m_es.GetFrame(scratch, false, m_state.m_codec, false, endOfData);
    else
        m_es.Reset();
    scratch.Free();
}

// --- Probes ---------------------------------------------------------------

bool CRecImageSource::NextProbePicture()
{
    for (;;)
    {
        HRESULT r = m_es.GetFrame(m_state.m_work, false, m_state.m_codec, false);
        if (r != E_OUTOFMEMORY)
            return r == S_OK;
        if (m_state.m_work.GrowForPicture() != S_OK)
            DropPicture();
    }
}

HRESULT CRecImageSource::ProbeMpeg12()
{
    auto fail = [this](HRESULT r) {
        DropReader();
        ResetBuffers();
        return r;
    };
    m_state.m_reader->Seek(kRecHeaderSize, 0);
    m_state.m_groupLength = 1;
    int64_t total = 0;
    int keys = 0;
    m_state.PrepareWork();
    m_state.m_work.m_codecKind = m_state.m_codec;
    for (;;)
    {
        const uint32_t got = ReadRecord();
        if (got < m_recordSize)
            return fail(E_FAIL);
        total += got;
        if (total > kProbeLimitBytes)
            return fail(m_state.m_password.Empty() ? E_FAIL : E_ACCESSDENIED);
        ProcessRecord(got, true);
        while (NextProbePicture())
        {
            if (m_state.m_work.m_frameKind != FrameKey)
            {
                if (keys == 1)
                    ++m_state.m_groupLength;
                continue;
            }
            int width = 0, height = 0, period = 0;
            if (++keys >= 2 && m_es.GetSequenceInfo(&width, &height, &period))
            {
                m_state.m_width = width;
                m_state.m_height = height;
                if (m_state.m_framePeriodMs == 0)
                    m_state.m_framePeriodMs = period;
                ResetBuffers();
                return S_OK;
            }
        }
    }
}

HRESULT CRecImageSource::ProbeMpeg4()
{
    m_state.m_groupLength = 1;
    int64_t total = 0;
    Mpeg4PeriodProbe probe;
    m_state.PrepareWork();
    m_state.m_work.m_codecKind = m_state.m_codec;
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
            return m_state.m_password.Empty() ? E_FAIL : E_ACCESSDENIED;
        }
        ProcessRecord(got, true);
        while (NextProbePicture())
            if (probe.Take(m_state.m_work, m_state))
                return S_OK;
    }
}

// --- Reading --------------------------------------------------------------

HRESULT CRecImageSource::ReadNextPicture(StreamFrame& frame, bool* refilled)
{
    if (m_state.m_codec != CodecMpeg1 && m_state.m_codec != CodecMpeg2 && m_state.m_codec != CodecMpeg4)
        return S_FALSE;
    HRESULT r = CutPicture(frame, refilled);
    if (r == S_OK)
        DescribePicture(frame);
    return r;
}

HRESULT CRecImageSource::CutPicture(StreamFrame& frame, bool* refilled)
{
    frame.m_codecKind = m_state.m_codec;
    // Set once the records are exhausted: the picture left in the ring then
    // ends at its last byte, as no start code will follow it.
    bool endOfData = false;
    for (;;)
    {
        frame.m_pictureType = 0;
        // A transport stream ends where its packets end, with no fill.
        m_es.SetFillEndsTheRecords(m_state.m_container != kRecContainerTransportStream);
        HRESULT r = m_es.GetFrame(frame, false, m_state.m_codec, false, endOfData);
        if (r == S_OK && m_deliverFrom >= 0)
            continue; // completed before the record a seek found
        if (r == S_OK)
            break;
        if (r == E_OUTOFMEMORY)
        {
            if (frame.GrowForPicture() == S_OK)
                continue;
            DropPicture(endOfData);
            if (m_deliverFrom >= 0)
                continue;
            // The picture skipped keeps its slot in time.
            m_state.m_currentTime = AddTime(TakePictureTime(), int64_t(m_state.m_framePeriodMs) * 10000);
            m_state.m_lastDelivered = std::max(m_state.m_lastDelivered, m_state.m_currentTime);
            AppLog().Log(LogLevel::Warning, "RecReader> A picture of %s is larger than the frame; skipped",
                         m_state.m_info.m_fileName.c_str());
            return E_OUTOFMEMORY;
        }
        if (r != E_FAIL)
            return E_FAIL;
        if (endOfData)
            return S_FALSE;
        if (refilled)
            *refilled = true;
        if (m_es.GetRoom() < static_cast<int>(m_recordSize))
        {
            // One picture fills the whole ring: it cannot be cut out.
            m_es.Reset();
            AppLog().Log(LogLevel::Warning, "RecReader> A picture of %s exceeds the stream buffer; skipped",
                         m_state.m_info.m_fileName.c_str());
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
    return S_OK;
}

int64_t CRecImageSource::TakePictureTime()
{
    int64_t time = m_nextTime;
    if (m_recordPending)
    {
        time = m_recordTime;
        m_recordPending = false;
    }
    m_nextTime = AddTime(time, int64_t(m_state.m_framePeriodMs) * 10000);
    return time;
}

void CRecImageSource::DescribePicture(StreamFrame& frame)
{
    frame.m_codecKind = m_state.m_codec;
    const bool key = frame.m_frameKind == FrameKey;
    // The frame period is the one the probe measured: times are made in
    // decode order, where the time increments of B pictures run backwards.
    frame.m_time = TakePictureTime();
    frame.m_duration = int64_t(m_state.m_framePeriodMs) * 10000;
    m_state.m_currentTime = AddTime(frame.m_time, frame.m_duration);
    m_state.m_lastDelivered = std::max(m_state.m_lastDelivered, m_state.m_currentTime);
    frame.m_width = m_state.m_width;
    frame.m_height = m_state.m_height;
    frame.m_interlaced = m_state.m_interlaced ? 1 : 0;
    if (m_state.m_codec == CodecMpeg4)
    {
        const uint32_t at = key ? frame.m_pictureOffset : 0;
        int type = 0;
        if (at < frame.m_length && ParseMpeg4VopType(frame.m_data + at, frame.m_length - at, &type) == S_OK)
            frame.m_pictureType = type;
    }
    else if (key)
        frame.m_pictureType = PictureI;
    else
        // The picture header's coding type, as the ring read it: B pictures
        // must be told from P pictures to be put in presentation order.
        frame.m_pictureType = frame.m_pictureType == PictureB ? PictureB : PictureP;
}

// --- Seeking ------------------------------------------------------------------

HRESULT CRecImageSource::Seek(int64_t target, int64_t* found)
{
    StopRecordQueue();
    ResetBuffers();
    m_recordsEnd = RecordsGoOn;
    m_recordPending = false;
    m_deliverFrom = -1;
    m_backups = 0;
    const HRESULT r = SeekRecords(target, found);
    if (r == S_OK)
        m_recordTime = m_nextTime = m_state.m_currentTime;
    return r;
}

HRESULT CRecImageSource::SeekRecords(int64_t target, int64_t* found)
{
    if (!m_state.m_reader)
        return E_FAIL;
    const int64_t rs = m_recordSize;
    const int64_t first = static_cast<int64_t>(kRecHeaderSize);
    const int64_t last = LastRecordStart();
    if (rs <= 0 || last < 0)
        return E_FAIL;
    const uint32_t headerSize = m_recordHeaderSize;
    const int generation = m_generation;
    auto timeAt = [&](int64_t position, int64_t* time) {
        uint8_t bytes[kRecRecordHeaderRfl2];
        if (m_state.m_reader->Seek(position, 0) != position || m_state.m_reader->Read(bytes, headerSize) < headerSize ||
            !RecHasMagic(bytes, generation))
            return E_FAIL;
        *time = RecGetI64(bytes + kRecRecTime);
        return S_OK;
    };

    TimeBrackets brackets;
    double fraction = brackets.Start(target, m_state.m_info.m_startTime, m_state.m_info.m_endTime);

    int64_t position = -1, time = 0, prevPosition = -1, prevTime = 0;
    bool walk = false;
    for (int pass = 0; !walk; ++pass)
    {
        // Positions outside the records are clamped below; so is the
        // fraction first, which hostile times can make anything.
        position = static_cast<int64_t>(double(m_state.m_fileLength) * ClampFraction(fraction));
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
    m_state.m_currentTime = m_state.m_lastDelivered = time;
    if (found)
        *found = time;
    // Reading starts a record early: the picture the found record completes
    // began in the record in front of it.
    if (position > first)
    {
        m_deliverFrom = position;
        position -= rs;
    }
    m_state.m_reader->Seek(position, 0);
    m_readPosition = position;
    return S_OK;
}

// --- Verification -------------------------------------------------------------

HRESULT VerifyRecImageFile(CSimpleFile& file, std::string_view password, RecVerifyProgress& progress,
                           int* result)
{
    uint8_t bytes[kRecHeaderSize];
    RecImageHeader header;
    if (file.Seek(0, CSimpleFile::begin) != 0 ||
        file.Read(bytes, kRecHeaderSize) != static_cast<int64_t>(kRecHeaderSize) || !header.Parse(bytes) ||
        header.m_payloadKiB <= 0 || file.Seek(0, CSimpleFile::begin) != 0)
        return E_FAIL;
    if (header.m_generation != RecGenerationRfl2)
    {
        if (result)
            *result = RecVerifyNoTrailer;
        return S_OK;
    }
    const bool passwordDigest = (header.m_flags & RecFlagPasswordDigest) != 0;
    if (passwordDigest && password.empty())
    {
        if (result)
            *result = RecVerifyNeedsPassword;
        return S_OK;
    }
    return VerifyAgainstTrailer(file, password, passwordDigest, static_cast<uint32_t>(header.RecordSize()),
                                progress, result);
}

RecVerifyCheck CRecImageSource::VerifyCheck() const
{
    // Only "RFL2" images end in a trailer with their digest.
    if (m_generation != RecGenerationRfl2)
        return {};
    const bool passwordDigest = m_state.m_info.m_passwordDigest;
    const uint32_t recordSize = m_recordSize;
    return [passwordDigest, recordSize](CSimpleFile& file, std::string_view password, RecVerifyProgress& progress,
                                        int* result) {
        return VerifyAgainstTrailer(file, password, passwordDigest, recordSize, progress, result);
    };
}
