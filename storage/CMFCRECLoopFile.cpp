// The "RFL2" image view of a loop recording.
#include "storage/CMFCRECLoopFile.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "media/RecPayloadCipher.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/StorageErrors.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace
{
// Serves a span of a loop's sectors as one continuous byte image of header, records and trailer,
// none of which exists on disk. Opening fixes the record range, fills in the header and works out
// the length; reading then maps the byte position to a part and builds that part on demand, either
// in a one-part buffer or straight in the caller's memory. Records enter the running digest in
// image order whatever order they are read in, so a jump ahead first builds the records it
// skipped. Opening, reading and closing share one open file, whose position is tracked to avoid
// needless repositioning.
constexpr uint8_t kRfl2Magic[4] = {'R', 'F', 'L', '2'};

void PutText(uint8_t* field, const std::string& text)
{
    // Cuts the text so that at least one zero byte remains after it; this relies on the header
    // having been cleared beforehand, since nothing is written behind the text.
    std::memcpy(field, text.data(), std::min(text.size(), kRecTextBytes - 1));
}
} // namespace

CMFCRECLoopFile::~CMFCRECLoopFile()
{
    // The base's destructor gives back the loop use but does not call Close, so the open file has
    // to be closed here, while the loop is still held.
    Close();
}

int CMFCRECLoopFile::Unexpected(int line, int result)
{
    // Passes the result through, so that a caller can log its own line and return the code in one
    // statement.
    AppLog().Log(LogLevel::Debug, "unexpected %s %d", "MFCLoopFile", line);
    return result;
}

int CMFCRECLoopFile::OpenRecording(const LoopFileOpenParams& params)
{
    return OpenWindow(params, false);
}

int CMFCRECLoopFile::OpenLengthOnly(const LoopFileOpenParams& params)
{
    return OpenWindow(params, true);
}

int CMFCRECLoopFile::OpenWindow(const LoopFileOpenParams& params, bool lengthOnly)
{
    // The digest stays off until the header is final, so an open that fails on the way leaves it
    // off.
    m_integrity = false;
    m_registry = lengthOnly ? nullptr : params.registry;
    // A start alone (to the end of the recording) or an end alone is a
    // window; only both given in the wrong order are refused.
    if (m_open || !params.fileSystem || (params.start != 0 && params.end != 0 && params.start >= params.end))
        return kStorageFail;
    CMetaFileSystem2& fs = *params.fileSystem;
    SetPayloadKey(params.encrypt != 0, params.password);

    SPtr<COpenFileBase> file;
    if (int result = fs.OpenFile(params.name, file, m_registry ? 1 : 0, 1, 1, params.ageLimit); result < 0)
    {
        if (file)
            file->CloseFile();
        return result;
    }
    m_file = file;
    m_fileSystem = &fs;
    // Once the file is open, every failure has to leave through this helper, which closes the file
    // and clears both pointers. m_open is still false at that point, so Close would not close the
    // file later.
    auto fail = [&](int result) {
        m_file->CloseFile();
        m_file = nullptr;
        m_fileSystem = nullptr;
        return result;
    };

    std::memset(m_header, 0, sizeof m_header);
    std::memcpy(m_header + kRecHdrMagic, kRfl2Magic, 4);
    m_digest.Init();
    m_digestNext = 0;
    // The password goes into the digest ahead of the header, and the flag records that. This
    // depends on the integrity option and the password alone, not on whether payloads are
    // encrypted.
    if (params.integrity && !params.password.empty())
    {
        m_digest.Update(params.password.data(), params.password.size());
        m_header[kRecHdrFlags] |= RecFlagPasswordDigest;
    }
    if (m_encrypt)
        m_header[kRecHdrFlags] |= RecFlagEncrypted;

    uint64_t first = 0, last = 0;
    int64_t recStart = 0, recEnd = 0;
    // A name the loop knows as its own takes its limits from the fragment times; other names, or a
    // failed lookup, fall back to the times the open file reports.
    if (fs.IsLoopName(params.name) && fs.GetFragmentTimes(params.name, first, last) == 0)
    {
        recStart = static_cast<int64_t>(first);
        recEnd = static_cast<int64_t>(last);
    }
    else
    {
        if (int result = m_file->GetStartTime(recStart, 0))
            return fail(Unexpected(__LINE__, result));
        if (int result = m_file->GetEndTime(recEnd, 0))
            return fail(Unexpected(__LINE__, result));
    }

    const int64_t askedStart = params.start != 0 ? UnixTimeToFileTime(params.start) : 0;
    const int64_t askedEnd = params.end != 0 ? UnixTimeToFileTime(params.end) : 0;
    // Clamps the asked window to the recording. With a recording from 10:00 to 11:00 and a request
    // from 09:30 to 10:15, the window becomes 10:00 to 10:15.
    const int64_t start = params.start != 0 ? std::max(askedStart, recStart) : recStart;
    const int64_t end = params.end != 0 ? std::min(askedEnd, recEnd) : recEnd;

    // A window that ends before it starts, once clamped, holds nothing.
    if (end < start)
        return fail(kStorageFail);
    uint32_t ordinal = 0;
    int32_t percent = 0;
    // Only negative results are failures here; a positive one still leaves a usable position,
    // which the next call turns into the number of the first record.
    if (int result = m_file->SetRdPositionTime(start, ordinal, percent); result < 0)
        return fail(Unexpected(__LINE__, result));
    if (int result = m_file->GetRdPosition(m_first))
        return fail(Unexpected(__LINE__, result));
    CSectorData data;
    CSectorRef ref;
    if (int result = m_file->GetRdData(m_first, data, ref))
        return fail(Unexpected(__LINE__, result));
    // The header gets the time of the sector actually found, which can differ from the time asked
    // for. The end time below is handled the same way, after the last record has been settled.
    RecPutI64(m_header + kRecHdrStartTime, static_cast<int64_t>(data.m_time));

    const int reached = m_file->SetRdPositionTime(end, ordinal, percent);
    if (reached < 0)
        return fail(Unexpected(__LINE__, reached));
    if (int result = m_file->GetRdPosition(m_last))
        return fail(Unexpected(__LINE__, result));
    bool pastNewest = false;
    if (reached == kStorageEndReached && m_file->GetType() == COpenFileBase::kTypeLoop && m_last > m_first)
    {
        // A loop reader runs to the end onto the newest sector, which it
        // never delivers because a recorder may still be filling it: the
        // last record is the sector before.
        uint32_t sector = 0, oldest = 0, newest = 0;
        fs.GetLoopCursor(oldest, newest);
        pastNewest = m_file->GetRdSector(sector) == 0 && sector == newest;
        // With m_first 0 and the reader standing on the newest sector at position 9, m_last
        // becomes 8 and the image holds 9 records. The test for m_last above m_first keeps at
        // least one record.
        if (pastNewest)
            --m_last;
    }
    if (int result = m_file->GetRdData(m_last, data, ref))
        return fail(Unexpected(__LINE__, result));
    // The reader answers 1 at both ends of the recording; only a time
    // beyond the last sector drops it.
    if (!pastNewest && reached == kStorageEndReached && static_cast<int64_t>(data.m_time) < end)
    {
        // Position 0 has no predecessor, and stepping back from it would wrap the unsigned number
        // round to its maximum.
        if (m_last == 0)
            return fail(kStorageFail);
        --m_last;
        if (int result = m_file->GetRdData(m_last, data, ref))
            return fail(Unexpected(__LINE__, result));
    }
    RecPutI64(m_header + kRecHdrEndTime, static_cast<int64_t>(data.m_time));

    m_sectorSize = fs.GetSectorSize();
    RecPutU32(m_header + kRecHdrPayloadKiB, m_sectorSize / 1024);
    // Both ends belong to the window: first 3 and last 7 give 5 records. A last position before
    // the first gives 0, which is refused below.
    m_count = m_last >= m_first ? m_last - m_first + 1 : 0;
    RecPutU32(m_header + kRecHdrRecordCount, m_count);
    std::string description;
    if (m_count == 0 || m_sectorSize == 0 || m_file->GetDescription(description) != 0)
        return fail(kStorageFail);
    // Has to run after m_count is set, because it compares against it, and before the header
    // enters the digest, because it may still set a flag there.
    if (int result = ScanScrambleMarks())
        return fail(result);
    PutText(m_header + kRecHdrName, params.name);
    PutText(m_header + kRecHdrDescription, description);
    // With sectors of 65536 bytes and 10 records, this is 541 + 10 * 65572 + 36 = 656297 bytes.
    m_length = kRecHeaderSize + static_cast<uint64_t>(m_count) * RecordSize() + kRecTrailerSize;
    // One buffer serves all three parts, so it takes the larger of a record and the header; the
    // 36-byte trailer fits in either.
    m_chunk.assign(std::max<size_t>(RecordSize(), kRecHeaderSize), 0);
    m_chunkSize = 0;
    m_fileIndex = UINT32_MAX;
    m_open = true;
    AppLog().Log(LogLevel::Debug,
                 "CMFCRECLoopFile::OpenRecording> name:%s start:%" PRId64 " end:%" PRId64 " length:%" PRId64
                 " KB",
                 params.name.c_str(), askedStart, askedEnd, static_cast<int64_t>(m_length / 1024));
    if (lengthOnly)
    {
        // The image length as the recorders report it: the trailer and the
        // header together are 577 bytes.
        m_lengthText = std::to_string(static_cast<uint64_t>(m_count) * (m_sectorSize + 36) + 577);
        // From here on the length is that of the text: an image of 656297 bytes becomes a view of
        // 6 bytes.
        m_length = m_lengthText.size();
    }
    m_position = 0;
    m_integrity = params.integrity != 0 && !lengthOnly;
    // The header is final from here on. A later change to it would no longer match the digest,
    // which is carried on by the records in order.
    if (m_integrity)
        m_digest.Update(m_header, kRecHeaderSize);
    return 0;
}

int CMFCRECLoopFile::ScanScrambleMarks()
{
    // Looks only at the sector records, not at the payloads, so the cost is one lookup for each
    // record of the window.
    uint32_t scrambled = 0;
    for (uint32_t i = m_first; i <= m_last; ++i)
    {
        CSectorData data;
        CSectorRef ref;
        if (int result = m_file->GetRdData(i, data, ref))
            return Unexpected(__LINE__, result);
        scrambled += ref.IsScrambled() ? 1 : 0;
    }
    // Of 10 records, 4 marked means all are delivered unscrambled and the header bit stays clear;
    // 10 marked means they are delivered as stored and the bit is set; 0 marked means neither. The
    // caller has already ruled out an empty window, so 0 cannot pass for all.
    m_unscramble = scrambled != 0 && scrambled != m_count;
    if (scrambled == m_count)
        m_header[kRecHdrFlags] |= RecFlagScrambled;
    return 0;
}

int CMFCRECLoopFile::BuildRecord(uint32_t index, uint8_t* out)
{
    // Reading in sequence finds the file already on the wanted record and skips the repositioning.
    if (m_fileIndex != index)
    {
        uint32_t position = 0;
        if (int result = m_file->SetRdPosition(m_first + index, position); result < 0)
            return Unexpected(__LINE__, result);
        m_fileIndex = index;
    }
    uint32_t sector = 0;
    CSectorData data;
    CSectorRef ref;
    // The sector number and its record have to be fetched before ReadFile, which moves the file on
    // to the next record.
    if (int result = m_file->GetRdSector(sector))
        return Unexpected(__LINE__, result);
    if (int result = m_file->GetCurrentRdData(data, ref))
        return Unexpected(__LINE__, result);
    const bool scrambled = ref.IsScrambled() && !m_unscramble;
    std::memcpy(out, kRfl2Magic, 4);
    std::memcpy(out + 4, data.m_streamId, sizeof data.m_streamId);
    RecPutI64(out + kRecRecTime, static_cast<int64_t>(data.m_time));
    RecPutU32(out + kRecRecKey, sector);
    RecPutU32(out + 32, scrambled ? 1 : 0);
    uint8_t* payload = out + kRecRecordHeaderRfl2;
    int32_t queued = 0;
    // The position counts as unknown while the read is under way, so any failure below makes the
    // next call reposition instead of trusting a stale index.
    m_fileIndex = UINT32_MAX;
    if (int result = m_file->ReadFile(payload, 1, queued); result < 0)
        return Unexpected(__LINE__, result);
    if (queued == 0)
        return Unexpected(__LINE__, kStorageFail);
    // ReadFile only queues the read; the payload may not be touched until this wait has succeeded.
    if (int result = m_fileSystem->WaitForQueuedReads(m_file->GetId(), kSectorWaitMs); result != kWaitObject0)
    {
        AppLog().Log(LogLevel::Debug, "unexpected %s %d (%d)", "MFCLoopFile", __LINE__, result);
        return kStorageFail;
    }
    m_fileIndex = index + 1;
    // Unscrambling comes before encryption, so that the encrypted payload holds plain sector
    // bytes. The sector number takes part in the transformation, so it must be that of this very
    // record.
    if (ref.IsScrambled() && m_unscramble)
        RecScramble(sector, payload, m_sectorSize);
    if (m_encrypt && !RecEncrypt(m_payloadKey, payload, m_sectorSize))
        return Unexpected(__LINE__, kStorageFail);
    // Comes last, because the digest covers the record exactly as it is delivered, after any
    // unscrambling and encryption.
    TakeIntoDigest(index, out);
    return 0;
}

void CMFCRECLoopFile::TakeIntoDigest(uint32_t index, const uint8_t* record)
{
    // Records read again after a seek were taken already; the digest
    // covers every record once, in image order.
    if (m_integrity && index == m_digestNext)
    {
        m_digest.Update(record, RecordSize());
        ++m_digestNext;
    }
}

int CMFCRECLoopFile::CompleteDigest(uint32_t index)
{
    // Without a digest nothing has to be caught up, and a seek then costs no extra reads. With
    // one, jumping to the trailer after records 0 to 2 of 10 builds records 3 to 9 here.
    if (!m_integrity || m_digestNext >= index)
        return 0;
    std::vector<uint8_t> scratch(RecordSize());
    while (m_digestNext < index)
        if (int result = BuildRecord(m_digestNext, scratch.data()))
            return result;
    return 0;
}

void CMFCRECLoopFile::BuildTrailer(uint8_t* out)
{
    // Without a digest the bytes behind the magic stay zero.
    std::memset(out, 0, kRecTrailerSize);
    RecPutU32(out, kRecTrailerMagic);
    if (m_integrity)
    {
        uint8_t digest[16];
        // Every record must have been taken in by now; Read sees to that by calling CompleteDigest
        // with m_count first.
        m_digest.Final(digest);
        std::memcpy(out + 4, digest, sizeof digest);
        // Final starts the digest over; keep the finished value for a
        // trailer read again.
        m_integrity = false;
        m_trailerDigest.assign(digest, digest + sizeof digest);
    }
    else if (!m_trailerDigest.empty())
        std::memcpy(out + 4, m_trailerDigest.data(), m_trailerDigest.size());
}

int64_t CMFCRECLoopFile::Read(void* buffer, int64_t count)
{
    if (!m_open || !buffer || count <= 0)
        return 0;
    const int64_t length = static_cast<int64_t>(m_length);
    // Trims the request to what is left of the image, so the loop below cannot run past the
    // trailer.
    count = std::min(count, length - m_position);
    if (count <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    if (!m_lengthText.empty())
    {
        std::memcpy(out, m_lengthText.data() + m_position, static_cast<size_t>(count));
        m_position += count;
        return count;
    }
    const int64_t recordSize = static_cast<int64_t>(RecordSize());
    const int64_t trailerStart = length - static_cast<int64_t>(kRecTrailerSize);
    int64_t served = 0;
    while (served < count)
    {
        // Each round either copies from the buffered part or loads the part that covers the
        // position and goes round again. The buffer survives a seek, because it is checked against
        // the position every time.
        if (m_chunkSize != 0 && m_position >= m_chunkOffset && m_position < m_chunkOffset + m_chunkSize)
        {
            const int64_t n = std::min(count - served, m_chunkOffset + m_chunkSize - m_position);
            std::memcpy(out + served, m_chunk.data() + (m_position - m_chunkOffset), static_cast<size_t>(n));
            served += n;
            m_position += n;
            continue;
        }
        if (m_position < static_cast<int64_t>(kRecHeaderSize))
        {
            std::memcpy(m_chunk.data(), m_header, kRecHeaderSize);
            m_chunkOffset = 0;
            m_chunkSize = kRecHeaderSize;
            continue;
        }
        if (m_position >= trailerStart)
        {
            if (CompleteDigest(m_count) != 0)
                break;
            BuildTrailer(m_chunk.data());
            m_chunkOffset = trailerStart;
            m_chunkSize = kRecTrailerSize;
            continue;
        }
        // With 65536-byte sectors, position 66113 gives (66113 - 541) / 65572 = 1, and record 1
        // starts at exactly 541 + 65572 = 66113.
        const auto index = static_cast<uint32_t>((m_position - static_cast<int64_t>(kRecHeaderSize)) / recordSize);
        const int64_t recordStart = static_cast<int64_t>(kRecHeaderSize) + index * recordSize;
        // Skipped records come first. If one of them cannot be built, this read stops too, even
        // though the wanted record itself has not been tried.
        if (CompleteDigest(index) != 0)
            break;
        if (m_position == recordStart && count - served >= recordSize)
        {
            // Whole records go straight into the caller's buffer.
            if (BuildRecord(index, out + served) != 0)
                break;
            served += recordSize;
            m_position += recordSize;
            continue;
        }
        // The buffer is marked empty before it is overwritten, so that a half-built record is
        // never served after a failure.
        m_chunkSize = 0;
        if (BuildRecord(index, m_chunk.data()) != 0)
            break;
        m_chunkOffset = recordStart;
        m_chunkSize = static_cast<uint32_t>(recordSize);
    }
    // A record that cannot be built is an error, never silently replaced:
    // the bytes before it are served, the next read reports it.
    return served > 0 || served == count ? served : -1;
}

int64_t CMFCRECLoopFile::Seek(int64_t offset, int origin)
{
    if (!m_open)
        return 0;
    int64_t base = 0;
    if (origin == current)
        base = m_position;
    else if (origin == end)
        base = static_cast<int64_t>(m_length);
    else if (origin != begin)
        return -1;
    const int64_t target = base + offset;
    // The end itself is not a valid target: in an image of 656297 bytes, -36 from the end reaches
    // the trailer at 656261, while 0 from the end is refused.
    if (target < 0 || target >= static_cast<int64_t>(m_length))
        return -1;
    m_position = target;
    return m_position;
}

void CMFCRECLoopFile::Close()
{
    // Closing twice is harmless, which matters because the destructor closes again: the file is
    // closed only while m_open is set, and the rest merely resets members.
    if (m_open)
    {
        if (m_file)
            m_file->CloseFile();
        m_open = false;
    }
    m_file = nullptr;
    m_fileSystem = nullptr;
    m_chunk.clear();
    m_chunk.shrink_to_fit();
    m_chunkSize = 0;
    m_lengthText.clear();
    m_trailerDigest.clear();
    m_length = 0;
    m_position = 0;
    m_count = 0;
    // Comes last, because giving back the use allows the registry to stop the loop, and the file
    // must be closed by then.
    DropLoopUse();
}
