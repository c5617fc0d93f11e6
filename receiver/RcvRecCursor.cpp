// The engine's cursor over H.264 and Motion JPEG ".rec" images.
#include "receiver/RcvRecCursor.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "media/H264Header.h"
#include "media/MediaResult.h"
#include "media/JpegHeader.h"
#include "media/RecSourceState.h"
#include "media/StartCodes.h"
#include "media/TsHeader.h"
#include "receiver/RcvResult.h"

#include <algorithm>
#include <cstring>

namespace
{
// Times in this cursor count units of 100 ns, the same as the record times they are added to.
constexpr int64_t kDefaultPeriod = 400000; // 40 ms
// Open refuses a header that claims a payload above 64 MiB before it sizes the record buffer by
// it.
constexpr int32_t kMaxRecordKiB = 65536;
// Bytes of elementary stream already handed out kept before they are cut
// off the buffer's front.
constexpr int64_t kTrimBytes = 1 << 20;

// H.264 NAL unit types (ITU-T H.264 table 7-1).
constexpr int kNalSlice = 1;
constexpr int kNalIdr = 5;
constexpr int kNalSei = 6;
constexpr int kNalSps = 7;
constexpr int kNalAud = 9;

bool IsSlice(int type)
{
    return type == kNalSlice || type == kNalIdr;
}

// NAL units that open a new access unit once a picture's slices were seen
// (ITU-T H.264 7.4.1.2.3).
bool OpensAccessUnit(int type)
{
    // Type 8 is a picture parameter set. None of these types carries picture data of its own, so
    // one that follows a slice has to belong to the next picture.
    return type == kNalSei || type == kNalSps || type == 8 || type == kNalAud || (type >= 14 && type <= 18);
}
} // namespace

CRcvRecCursor::~CRcvRecCursor()
{
    // A plain memset just before the object goes away could be optimised out; explicit_bzero is
    // not.
    explicit_bzero(m_key, sizeof m_key);
}

// Looks at the two headers only and leaves the file at its start, whatever the answer. The buffer
// has room for the larger record header, but a read that covers just the smaller one passes the
// first test.
bool CRcvRecCursor::Takes(CSimpleFile& file)
{
    uint8_t bytes[kRecHeaderSize + kRecRecordHeaderRfl2];
    file.Seek(0, SEEK_SET);
    const int64_t got = file.Read(bytes, sizeof bytes);
    file.Seek(0, SEEK_SET);
    if (got < static_cast<int64_t>(kRecHeaderSize + kRecRecordHeaderRfle))
        return false;
    RecImageHeader header;
    if (!header.Parse(bytes))
        return false;
    RecRecordHeader first;
    // The image header tells which record header follows, so the length is checked again for that
    // size before it is parsed.
    if (got < static_cast<int64_t>(kRecHeaderSize + header.RecordHeaderSize()) ||
        !first.Parse(bytes + kRecHeaderSize, header.m_generation))
        return false;
    return first.m_compression == RecCompressionH264 || first.m_compression == RecCompressionMjpeg;
}

// The file is given up to this call even when it fails, and `out` is set only on success. The
// order matters: headers, password, key, sizes, then a trial read of the first picture, which uses
// all of them.
int32_t CRcvRecCursor::Open(std::unique_ptr<CSimpleFile> file, std::string_view password,
                            std::unique_ptr<CRcvRecCursor>* out)
{
    out->reset();
    if (!file || !Takes(*file))
        return RcvUnknownRecording;
    std::unique_ptr<CRcvRecCursor> cursor(new CRcvRecCursor());
    CRcvRecCursor& c = *cursor;
    c.m_file = std::move(file);
    uint8_t bytes[kRecHeaderSize + kRecRecordHeaderRfl2];
    c.m_file->Seek(0, SEEK_SET);
    if (c.m_file->Read(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes))
        return RcvUnknownRecording;
    c.m_header.Parse(bytes);
    c.m_first.Parse(bytes + kRecHeaderSize, c.m_header.m_generation);
    if (c.m_header.m_payloadKiB <= 0 || c.m_header.m_payloadKiB > kMaxRecordKiB)
        return RcvUnknownRecording;
    const bool encrypted =
        c.m_header.m_generation == RecGenerationRfl2 && (c.m_header.m_flags & RecFlagEncrypted) != 0;
    // A missing password is refused at once, while a wrong one shows only later, when the first
    // picture cannot be recognised.
    if (encrypted && password.empty())
        return RcvAccessDenied;
    RecPasswordKey(password, c.m_key);
    c.m_compression = c.m_first.m_compression;
    c.m_container = c.m_header.m_generation == RecGenerationRfl2 ? c.m_first.m_container : 0;
    c.m_recordSize = c.m_header.RecordSize();
    c.m_fileLength = c.m_file->GetLength();
    c.m_record.resize(c.m_recordSize);
    c.m_framePeriod = kDefaultPeriod;
    // At 25 pictures a second this is 400000. It is a first estimate: an H.264 stream that states
    // its own period replaces it below.
    if (c.m_header.m_generation == RecGenerationRfl2 && c.m_first.m_framesPerSecond > 0)
        c.m_framePeriod = kFileTimePerSecond / c.m_first.m_framesPerSecond;
    if (c.RecordCount() <= 0)
        return RcvUnknownRecording;
    if (!c.RecordTime(c.RecordCount() - 1, &c.m_lastRecordTime))
    {
        // As the recording reader has it: the last record of an "RFL2"
        // image must be there with its magic.
        if (c.m_header.m_generation == RecGenerationRfl2)
        {
            AppLog().Log(LogLevel::Warning, "RCV cursor: the last record of %s is damaged",
                         c.m_file->GetFilePath().c_str());
            return RcvUnknownRecording;
        }
        // An image of the other generation stays usable with a damaged last record; its end is
        // then reported as the first record's time.
        c.m_lastRecordTime = c.m_first.m_time;
    }

    // The first picture tells the password right (random bytes hardly
    // make a picture's headers) and gives the stream's properties.
    c.Position(0);
    StreamFrame first;
    // Starting from the end code makes a failed allocation count as no picture found.
    int32_t r = RcvSourceEnd;
    if (first.Alloc(kRecWorkFrameBytes) == S_OK)
    {
        // Skipped results are retried until the records read reach the probe limit, so an image
        // without any recognisable picture is given up early instead of being read to its end.
        while ((r = c.ReadNextFrame(first)) == RcvSourceSkipped &&
               c.m_nextRecord * static_cast<int64_t>(c.m_recordSize) < kProbeLimitBytes)
        {
        }
    }
    bool recognised = false;
    if (r == RcvSourceOk)
    {
        if (c.IsH264())
        {
            bool interlaced = false;
            recognised = ParseH264PictureSize(first.m_data, first.m_length, &c.m_width, &c.m_height,
                                              &interlaced) == S_OK;
            int64_t period = 0;
            if (recognised && ParseH264FramePeriod(first.m_data, first.m_length, &period) == S_OK &&
                period > 0)
                c.m_framePeriod = period;
        }
        else
        {
            JpegHeaderInfo info;
            recognised = ParseJpegHeader(first.m_data, first.m_length, &info);
            // The JPEG header gives its size in blocks of 8 pixels: 240 blocks make 1920. The
            // result is rounded up to whole blocks.
            c.m_width = info.m_widthBlocks * 8;
            c.m_height = info.m_heightBlocks * 8;
        }
    }
    // Must come after the headers were parsed, because counting reads further pictures into the
    // same frame and overwrites it.
    if (recognised && c.IsH264())
        c.m_groupLength = c.CountGroup(first, first.m_frameKind == FrameKey);
    first.Free();
    if (!recognised)
    {
        if (encrypted)
            return RcvAccessDenied;
        AppLog().Log(LogLevel::Warning, "RCV cursor: no picture in %s", c.m_file->GetFilePath().c_str());
        return RcvUnknownRecording;
    }
    // Undoes the reading done for the probe, so that the first ReadNextFrame of the caller gives
    // the first picture again.
    c.Position(0);
    *out = std::move(cursor);
    return RcvOk;
}

RcvSourceIfc::Details CRcvRecCursor::GetDetails()
{
    Details d;
    d.m_codecKind = IsH264() ? CodecH264 : CodecMjpeg;
    d.m_sourceKind = m_header.m_generation; // SourceRfle, SourceRfl2
    d.m_compression = m_compression;
    d.m_width = m_width;
    d.m_height = m_height;
    d.m_bitRate = m_first.m_bitRate;
    d.m_framePeriod = m_framePeriod;
    d.m_groupLength = m_groupLength;
    d.m_begin = m_first.m_time;
    // Keeps the end from lying before the beginning when the last record carries an earlier time.
    d.m_end = std::max(m_first.m_time, m_lastRecordTime);
    d.m_description = m_header.m_description;
    d.m_encrypted = m_header.m_generation == RecGenerationRfl2 && (m_header.m_flags & RecFlagEncrypted) != 0;
    d.m_passwordDigest =
        m_header.m_generation == RecGenerationRfl2 && (m_header.m_flags & RecFlagPasswordDigest) != 0;
    return d;
}

// A key picture, 11 others and the next key picture give 12; the second key only ends the count.
// Pictures before the first key are not counted, and the result is at least 1.
int CRcvRecCursor::CountGroup(StreamFrame& frame, bool firstIsKey)
{
    // Pictures from the first key picture up to the next, as far as the
    // probe limit reads; a stream with a single key picture within it
    // reports those read.
    int count = firstIsKey ? 1 : 0;
    // The limit is measured from the start of the file by record number, so what the first picture
    // took is included.
    while (m_nextRecord * static_cast<int64_t>(m_recordSize) < kProbeLimitBytes)
    {
        const int32_t r = ReadNextFrame(frame);
        if (r == RcvSourceSkipped)
            continue;
        if (r != RcvSourceOk)
            break;
        if (frame.m_frameKind == FrameKey && count > 0)
            return count;
        if (frame.m_frameKind == FrameKey || count > 0)
            ++count;
    }
    return std::max(count, 1);
}

int64_t CRcvRecCursor::RecordCount() const
{
    if (m_recordSize == 0 || m_fileLength <= static_cast<int64_t>(kRecHeaderSize))
        return 0;
    // An "RFL2" trailer is shorter than a record.
    return (m_fileLength - static_cast<int64_t>(kRecHeaderSize)) / static_cast<int64_t>(m_recordSize);
}

int64_t CRcvRecCursor::RecordPosition(int64_t index) const
{
    return static_cast<int64_t>(kRecHeaderSize) + index * static_cast<int64_t>(m_recordSize);
}

// Reads the record's header only and moves the file position. That does not disturb reading, since
// FeedRecord seeks before each record.
bool CRcvRecCursor::RecordTime(int64_t index, int64_t* time)
{
    uint8_t bytes[kRecRecordHeaderRfl2];
    const int64_t size = static_cast<int64_t>(m_header.RecordHeaderSize());
    if (m_file->Seek(RecordPosition(index), SEEK_SET) != RecordPosition(index) ||
        m_file->Read(bytes, size) != size)
        return false;
    RecRecordHeader h;
    if (!h.Parse(bytes, m_header.m_generation))
        return false;
    *time = h.m_time;
    return true;
}

// Only resets state; reading starts with the next ReadNextFrame. Stream offsets begin again at 0,
// so nothing remembered from before may be used with them.
void CRcvRecCursor::Position(int64_t index)
{
    m_es.clear();
    m_esBase = 0;
    m_marks.clear();
    m_ts.clear();
    // The record before gives the context: where pictures start in front
    // of the record sought.
    m_nextRecord = index > 0 ? index - 1 : 0;
    m_seekRecord = index;
    m_recordsEnded = false;
    m_failed = false;
    m_pictureStart = -1;
    m_scanned = 0;
    m_seenSlice = false;
    m_keyPicture = false;
    // After a seek the stream most likely begins in the middle of a picture. ReadNextFrame uses
    // this flag to let that picture's end take its time without handing it out.
    m_dropFirst = index > 0;
    // No record has index -1, so the first completion takes its time from its record and not from
    // the period.
    m_lastCompletionRecord = -1;
    m_lastTime = 0;
}

// A binary search over the record headers, without touching the payloads. A target before the
// first record lands on record 0, and `found` then gets that record's time, which is later than
// the target.
int32_t CRcvRecCursor::SeekToTime(int64_t target, int64_t* found)
{
    const int64_t count = RecordCount();
    if (count <= 0)
        return RcvSourceFailed;
    // The last record at or before the target; record times rise.
    int64_t low = 0, high = count - 1;
    int64_t time = 0;
    if (!RecordTime(0, &time))
        return RcvSourceFailed;
    int64_t foundTime = time;
    while (low < high)
    {
        // Rounding up is needed because `low` may stay at `middle`: with 4 and 5 left, rounding
        // down would give 4 again and the loop would never end.
        const int64_t middle = low + (high - low + 1) / 2;
        if (!RecordTime(middle, &time))
        {
            // A damaged record ends the intact ones: search before it.
            high = middle - 1;
            continue;
        }
        if (time <= target)
        {
            low = middle;
            foundTime = time;
        }
        else
            high = middle - 1;
    }
    if (low > 0 && !RecordTime(low, &foundTime))
        return RcvSourceFailed;
    Position(low);
    if (found != nullptr)
        *found = foundTime;
    return RcvSourceOk;
}

// Appends one record's stream bytes to m_es, or returns false when there are no more. Only a
// failed seek sets m_failed, which ReadNextFrame reports as a failure; a damaged or short record
// counts as an ordinary end.
bool CRcvRecCursor::FeedRecord()
{
    if (m_recordsEnded)
        return false;
    const int64_t position = RecordPosition(m_nextRecord);
    if (m_nextRecord >= RecordCount())
    {
        m_recordsEnded = true;
        return false;
    }
    if (m_file->Seek(position, SEEK_SET) != position)
    {
        m_recordsEnded = m_failed = true;
        return false;
    }
    const int64_t got = m_file->Read(m_record.data(), static_cast<int64_t>(m_recordSize));
    RecRecordHeader h;
    if (got != static_cast<int64_t>(m_recordSize) || !h.Parse(m_record.data(), m_header.m_generation))
    {
        // Damaged or cut short: the intact records end here.
        m_recordsEnded = true;
        return false;
    }
    const size_t headerSize = m_header.RecordHeaderSize();
    uint8_t* payload = m_record.data() + headerSize;
    const size_t length = m_recordSize - headerSize;
    // Encryption comes off first and scrambling second, and the two do not commute in general, so
    // the order must stay. The scrambling key is in the record's header, which has already been
    // parsed and is left out of both steps.
    if (m_header.m_generation == RecGenerationRfl2 && (m_header.m_flags & RecFlagEncrypted) != 0)
        RecDecrypt(m_key, payload, length);
    if ((m_header.m_flags & RecFlagScrambled) != 0)
        RecScramble(h.m_key, payload, length);
    RecordMark mark;
    // Taken before the payload is appended, so it is the offset where this record's bytes will
    // begin. Adding m_esBase makes it a position in the whole stream that stays valid when Trim
    // cuts the front off.
    mark.m_offset = m_esBase + static_cast<int64_t>(m_es.size());
    mark.m_time = h.m_time;
    mark.m_index = m_nextRecord;
    m_marks.push_back(mark);
    if (m_container == kRecContainerTransportStream)
        Demultiplex(payload, length);
    else
        m_es.insert(m_es.end(), payload, payload + length);
    ++m_nextRecord;
    return true;
}

// Packets do not have to end with a record: the bytes of an unfinished one stay in m_ts and are
// completed by the next record, whose mark then covers them.
void CRcvRecCursor::Demultiplex(const uint8_t* payload, size_t length)
{
    m_ts.insert(m_ts.end(), payload, payload + length);
    size_t at = 0;
    while (m_ts.size() - at >= kTsPacketSize)
    {
        if (m_ts[at] != kTsSyncByte)
        {
            ++at; // lost step: find the next packet
            continue;
        }
        const uint8_t* packet = m_ts.data() + at;
        at += kTsPacketSize;
        // A negative offset means the packet has no video bytes to take. The PID is passed by
        // address, so what is learned from one packet serves the following ones.
        const int offset = TsVideoPayloadOffset(packet, &m_videoPid);
        if (offset >= 0)
            m_es.insert(m_es.end(), packet + offset, packet + kTsPacketSize);
    }
    m_ts.erase(m_ts.begin(), m_ts.begin() + static_cast<std::ptrdiff_t>(at));
}

// Gives the stream offset of the next picture's start, or -1 when more bytes are needed.
// `completedKey` speaks of the picture that ends there, not the one that begins. m_scanned keeps
// the place to resume, so each call goes on behind the start found before.
int64_t CRcvRecCursor::FindNextStart(bool* completedKey)
{
    const uint8_t* es = m_es.data();
    const size_t size = m_es.size();
    const bool first = m_pictureStart < 0;
    size_t at = static_cast<size_t>(std::max<int64_t>(m_scanned - m_esBase, 0));
    for (;;)
    {
        if (!IsH264())
        {
            // A JPEG image starts with SOI and a marker.
            while (at + 3 < size && !(es[at] == 0xFF && es[at + 1] == 0xD8 && es[at + 2] == 0xFF))
                ++at;
            // Up to three bytes stay unscanned, so a marker divided between two records is still
            // found once the next one is fed.
            if (at + 3 >= size)
            {
                m_scanned = m_esBase + static_cast<int64_t>(at);
                return -1;
            }
            // Resuming behind the SOI keeps the same image from being found twice.
            m_scanned = m_esBase + static_cast<int64_t>(at) + 2;
            *completedKey = true;
            return m_esBase + static_cast<int64_t>(at);
        }
        const size_t p = FindStartCode(es, size, at);
        // Without a code the last three bytes are looked at again next time, as they may be the
        // beginning of one. With a code too close to the end, scanning resumes at the code itself.
        if (p == kNoStartCode || p + 4 >= size)
        {
            // The code and the byte behind it are needed to tell.
            m_scanned = m_esBase + static_cast<int64_t>(p == kNoStartCode ? (size > 3 ? size - 3 : 0) : p);
            return -1;
        }
        at = p + 3;
        const int type = es[p + 3] & 0x1F;
        bool opens = false;
        if (IsSlice(type))
        {
            // The field is an Exp-Golomb number in which 0 is the single bit 1, so the top bit
            // alone tells the picture's first slice: 0x88 is one, 0x42 is not.
            const bool firstSlice = (es[p + 4] & 0x80) != 0; // first_mb_in_slice == 0
            // A first slice opens a picture only when the current one already has slices. In a
            // delimiter, parameter sets and IDR slice in a row, the delimiter opened the picture
            // and the slice belongs to it.
            opens = firstSlice && (first || m_seenSlice);
            // Before any start was found, slices are the rest of a picture whose beginning is
            // missing, and they are not recorded.
            if (!opens && !first)
            {
                m_seenSlice = true;
                m_keyPicture = m_keyPicture || type == kNalIdr;
            }
        }
        else if (OpensAccessUnit(type))
            opens = first || m_seenSlice;
        if (!opens)
            continue;
        // A four-byte start code's leading zero belongs to the unit behind it.
        int64_t start = m_esBase + static_cast<int64_t>(p);
        if (p > 0 && es[p - 1] == 0 && start - 1 > m_pictureStart)
            --start;
        m_scanned = m_esBase + static_cast<int64_t>(p) + 3;
        *completedKey = m_keyPicture;
        // What is seen of the picture that starts here.
        m_seenSlice = IsSlice(type);
        // Describes the new picture from its first unit. If that is not an IDR slice, a later one
        // still turns the flag on.
        m_keyPicture = type == kNalIdr;
        return start;
    }
}

// Finds the record whose bytes include the offset. Where records gave no video bytes several marks
// share one offset, and the last of them is taken. Null means the offset lies before the first
// mark.
const CRcvRecCursor::RecordMark* CRcvRecCursor::MarkOf(int64_t offset) const
{
    const RecordMark* found = nullptr;
    for (const RecordMark& mark : m_marks)
    {
        if (mark.m_offset > offset)
            break;
        found = &mark;
    }
    return found;
}

// Changes m_lastTime, so it must be called once per completed picture, in order. Three pictures
// completed in one record of time T with a 40 ms period get T, T + 40 ms and T + 80 ms; the first
// one completed in another record takes that record's time.
int64_t CRcvRecCursor::TimeOfCompletion(int64_t end)
{
    // The record that holds the fourth byte of what follows the picture.
    const int64_t esEnd = m_esBase + static_cast<int64_t>(m_es.size());
    const RecordMark* mark = MarkOf(std::min(end + 3, esEnd - 1));
    if (mark == nullptr)
        return m_lastTime + m_framePeriod;
    if (mark->m_index != m_lastCompletionRecord)
    {
        m_lastCompletionRecord = mark->m_index;
        m_lastTime = mark->m_time;
    }
    else
        m_lastTime += m_framePeriod;
    return m_lastTime;
}

int32_t CRcvRecCursor::Deliver(int64_t end, bool key, StreamFrame& frame)
{
    // Worked out before the length is checked, so that a picture skipped for its size still uses
    // up its time and the ones after it are not shifted.
    const int64_t time = TimeOfCompletion(end);
    const int64_t length = end - m_pictureStart;
    const size_t from = static_cast<size_t>(m_pictureStart - m_esBase);
    if (length <= 0 || length >= static_cast<int64_t>(kFrameGrowthLimit))
        return RcvSourceSkipped;
    if (frame.m_capacity < static_cast<uint64_t>(length))
    {
        // Capacity grows by doubling to spare repeated reallocation. Capping it at the limit still
        // leaves room, since longer pictures were turned away above.
        uint32_t capacity = std::max<uint32_t>(frame.m_capacity, kRecWorkFrameBytes);
        while (capacity < length)
            capacity *= 2;
        if (frame.Regrow(std::min<uint32_t>(capacity, kFrameGrowthLimit)) != S_OK)
            return RcvSourceSkipped;
    }
    std::memcpy(frame.m_data, m_es.data() + from, static_cast<size_t>(length));
    frame.m_length = static_cast<uint32_t>(length);
    frame.m_time = time;
    frame.m_duration = m_framePeriod;
    frame.m_frameKind = key ? FrameKey : FrameOther;
    // Slice types are not read, so anything without an IDR slice is reported as P.
    frame.m_pictureType = key ? PictureI : PictureP;
    frame.m_codecKind = IsH264() ? CodecH264 : CodecMjpeg;
    frame.m_width = m_width;
    frame.m_height = m_height;
    frame.m_interlaced = 0;
    frame.m_trackNumber = 0;
    frame.m_pictureOffset = frame.m_layerOffset = 0;
    return RcvSourceOk;
}

// Keeps the stream from the current picture's start on, or from the unscanned part when there is
// none. Erasing from the front moves the rest of the buffer, so it waits for 1 MiB: with pictures
// of 50000 bytes it happens about every 21st.
void CRcvRecCursor::Trim()
{
    const int64_t keep = m_pictureStart < 0 ? m_scanned : m_pictureStart;
    if (keep - m_esBase < kTrimBytes)
        return;
    const size_t cut = static_cast<size_t>(keep - m_esBase);
    m_es.erase(m_es.begin(), m_es.begin() + static_cast<std::ptrdiff_t>(cut));
    m_esBase = keep;
    // Marks before the one holding the kept bytes are needed no more.
    while (m_marks.size() > 1 && m_marks[1].m_offset <= keep)
        m_marks.pop_front();
}

// A picture is complete only once the start of the next one is found, so each round either finds a
// start or feeds one more record. The bytes behind the picture handed out stay buffered for the
// next call.
int32_t CRcvRecCursor::ReadNextFrame(StreamFrame& frame)
{
    // Bytes fed by this call: a damaged image whose records hold no start
    // is not read whole looking for one.
    int64_t fed = 0;
    for (;;)
    {
        bool key = false;
        const int64_t next = FindNextStart(&key);
        if (next >= 0)
        {
            // Completions within the record before the one sought only set
            // the scene.
            const RecordMark* mark = MarkOf(next + 3);
            // Asks for the same byte as TimeOfCompletion, so that the record deciding whether a
            // picture is passed over is also the one that gives its time.
            const bool context = mark != nullptr && mark->m_index < m_seekRecord;
            if (m_pictureStart < 0)
            {
                // No start met before: what came before this one was cut
                // short, yet its completion takes a time.
                if (m_dropFirst && !context)
                    TimeOfCompletion(next);
                m_dropFirst = false;
                m_pictureStart = next;
                continue;
            }
            if (context)
            {
                m_pictureStart = next;
                Trim();
                continue;
            }
            const int32_t r = Deliver(next, key, frame);
            // Moved on even when Deliver skipped the picture, and before Trim, which may then cut
            // off the bytes just handed out.
            m_pictureStart = next;
            Trim();
            return r;
        }
        const int64_t esEnd = m_esBase + static_cast<int64_t>(m_es.size());
        if (m_pictureStart >= 0 && esEnd - m_pictureStart >= static_cast<int64_t>(kFrameGrowthLimit))
        {
            // A picture that can never be handed out: dropped, its
            // completion still takes a time.
            m_pictureStart = -1;
            // What is left of the oversized picture is treated like the cut-off beginning after a
            // seek.
            m_dropFirst = true;
            Trim();
            return RcvSourceSkipped;
        }
        if (m_pictureStart < 0)
            Trim(); // nothing of a picture buffered: keep what is unscanned only
        // The scan position and buffer are kept, so a caller that calls again after this result
        // continues where this call stopped.
        if (fed >= kProbeLimitBytes)
            return RcvSourceSkipped;
        if (FeedRecord())
        {
            fed += static_cast<int64_t>(m_recordSize);
            continue;
        }
        if (m_failed)
            return RcvSourceFailed;
        // The records ended: the picture under way is the last one.
        const int64_t esLast = m_esBase + static_cast<int64_t>(m_es.size());
        if (m_pictureStart < 0 || esLast <= m_pictureStart)
            return RcvSourceEnd;
        // No start follows the last picture to report its kind, so the flag gathered while
        // scanning is used; a JPEG image counts as a key picture in any case.
        const int32_t r = Deliver(esLast, !IsH264() || m_keyPicture, frame);
        // Leaves nothing behind the start, so the next call finds no picture under way and returns
        // the end.
        m_pictureStart = esLast;
        return r;
    }
}
