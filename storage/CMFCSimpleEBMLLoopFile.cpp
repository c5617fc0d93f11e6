// The simple EBML image view of a loop recording held as a Matroska stream,
// and the probe that learns the stream's picture properties.
#include "storage/CMFCSimpleEBMLLoopFile.h"

#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "media/CMkvLoopReader.h"
#include "media/CMpgCircularBuffer.h"
#include "media/CTimeIncrementMPX.h"
#include "media/EbmlElements.h"
#include "media/H264Header.h"
#include "media/JpegHeader.h"
#include "media/MkvTrackNumbers.h"
#include "media/RawRecordingInfo.h"
#include "media/StartCodes.h"
#include "media/StreamFrame.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/LoopFileListEntry.h"
#include "storage/StorageErrors.h"

#include <ebml/MemIOCallback.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
// Elementary-stream compression codes of a loop sector and their kinds.
int32_t ElementaryKind(uint8_t code)
{
    // Codes 5, 6 and 9 share one MPEG-4 kind. Code 16 is taken by the Matroska branch of
    // ProbeStream before this is called, and a code not listed here yields CodecNone, which ends
    // the probe before it reads any frames.
    switch (code)
    {
    case 3:
        return CodecMpeg1;
    case 4:
        return CodecMpeg2;
    case 5:
    case 6:
    case 9:
        return CodecMpeg4;
    case 10:
        return CodecH264;
    default:
        return CodecNone;
    }
}

// Takes one probed frame; true once the kind's rule has all it needs.
class CProbeState
{
public:
    // The reference is kept, so the info must outlive the state.
    explicit CProbeState(LoopStreamInfo& info) : m_info(info) {}

    // Results go straight into the caller's info, so whatever was learned stays there even if the
    // probe runs out of frames before this returns true. False asks for another frame.
    bool Take(const StreamFrame& frame, int32_t kind)
    {
        // Set before any parsing: BuildHeader tests this field to learn whether a video frame was
        // seen.
        m_info.streamKind = kind;
        switch (kind)
        {
        case CodecMjpeg: {
            JpegHeaderInfo jpeg;
            // This case leaves framePeriodMs alone, so it keeps the value ProbeStream took from
            // the sector's rate byte.
            if (!ParseJpegHeader(frame.m_data, frame.m_length, &jpeg))
                return false;
            // The header gives the size in blocks of 8 pixels: 90 blocks make a width of 720.
            m_info.width = jpeg.m_widthBlocks * 8;
            m_info.height = jpeg.m_heightBlocks * 8;
            return true;
        }
        case CodecH264: {
            // The first frame only sets the reference time and the second gives the period, so at
            // least two frames are needed. Times are in 100 ns units: a difference of 400000 gives
            // 40 ms.
            if (m_frames++ == 0)
                m_firstTime = frame.m_time;
            else if (!m_haveRate)
            {
                m_info.framePeriodMs = static_cast<int32_t>((frame.m_time - m_firstTime) / 10000);
                m_haveRate = true;
            }
            // Tried on each frame until one carries the size. Size and rate are found
            // independently: if the size first turns up in the fifth frame, the period from the
            // second is kept.
            if (!m_haveSize)
            {
                int w = 0, h = 0;
                bool interlaced = false;
                if (ParseH264PictureSize(frame.m_data, frame.m_length, &w, &h, &interlaced) == S_OK)
                {
                    m_info.width = w;
                    m_info.height = h;
                    m_info.interlaced = interlaced;
                    m_haveSize = true;
                }
            }
            return m_haveRate && m_haveSize;
        }
        case CodecMpeg4:
            return TakeMpeg4(frame);
        default: {
            int w = 0, h = 0, period = 0;
            // A frame without a sequence header is skipped, and the probe goes on to the next one.
            if (ParseMpegSequenceHeader(frame, &w, &h, &period) != S_OK)
                return false;
            m_info.width = w;
            m_info.height = h;
            m_info.framePeriodMs = period;
            // Derived from the height alone: 288 lines count as progressive, 576 as interlaced.
            m_info.interlaced = h > 288;
            return true;
        }
        }
    }

private:
    // Works in two phases. Until a VOL has been parsed, each frame is searched for one; after that
    // the VOP time increments are collected until the estimator has enough of them. The frame that
    // brought the VOL adds no increment itself.
    bool TakeMpeg4(const StreamFrame& frame)
    {
        if (!m_increments)
        {
            Mpeg4VolInfo vol;
            // The seventh frame without a VOL returns true and so ends the probe, with the size
            // still 0.
            if (frame.ParseVol(vol) != S_OK)
                return ++m_withoutVol > 6;
            m_info.width = vol.m_width;
            m_info.height = vol.m_height;
            m_info.interlaced = vol.m_interlaced;
            // The resolution decides how many bits a VOP's time increment takes; the minimum of 1
            // keeps GetVopTimeIncrement from being asked for zero bits.
            m_bits = std::max(BitLength(static_cast<uint32_t>(vol.m_timeIncrementResolution)), 1);
            m_increments = std::make_unique<CTimeIncrementMPX>(vol.m_timeIncrementResolution);
            return false;
        }
        Mpeg4VopInfo vop;
        if (frame.GetVopTimeIncrement(m_bits, vop) != S_OK)
            return false;
        m_increments->AddTimeStamp(vop.m_timeIncrement);
        if (!m_increments->IsDone())
            return false;
        // Whole milliseconds: 25 frames per second give 40 and 30 give 33. A rate of 0 falls back
        // to 40, which also avoids dividing by zero.
        const int rate = m_increments->GetFramesPerSecond();
        m_info.framePeriodMs = rate != 0 ? 1000 / rate : 40;
        return true;
    }

    LoopStreamInfo& m_info;
    // Counts H.264 frames only; the other kinds do not use it.
    int m_frames = 0;
    int64_t m_firstTime = 0;
    bool m_haveRate = false;
    bool m_haveSize = false;
    int m_withoutVol = 0;
    int m_bits = 1;
    // Null until a VOL has been parsed, which is how TakeMpeg4 tells its two phases apart.
    std::unique_ptr<CTimeIncrementMPX> m_increments;
};

// Frees the probe frame's bytes however the probe ends.
struct ProbeFrame
{
    StreamFrame frame;
    ~ProbeFrame() { frame.Free(); }
};
} // namespace

CMFCSimpleEBMLLoopFile::~CMFCSimpleEBMLLoopFile()
{
    // Called from a destructor, this runs this class's own Close, while m_stream and the other
    // members still exist.
    Close();
}

// Finds the stream, checks its first sector, turns the time window into byte positions, renders
// the header and goes back to the window's start. m_open is set last, so a failure on the way
// leaves the view closed.
int CMFCSimpleEBMLLoopFile::OpenRecording(const LoopFileOpenParams& params)
{
    // A start or end of 0 means that side is open, so the two are compared only when both are
    // given.
    if (m_open || !params.fileSystem || (params.start != 0 && params.end != 0 && params.start >= params.end))
        return kStorageFail;
    CMetaFileSystem2& fs = *params.fileSystem;
    m_name = params.name;
    std::unique_ptr<LoopFileListEntry> entry;
    if (int result = fs.GetRecordingInfo(m_name, entry, false, false))
        return result;
    std::string streamName = entry->name;
    // For a tag entry GetLoopInfo puts the loop's own name into streamName, and the stream is
    // opened under that. m_name keeps the requested name for the header.
    if (entry->kind == LoopFileListEntry::kTag)
    {
        std::string description;
        int id = 0;
        fs.GetLoopInfo(streamName, description, id);
    }
    if (int result = m_stream.Open(fs, streamName, 0, 0, 1, params.ageLimit))
        return result;
    // Close skips the stream while m_open is false, so each failure after the stream was opened
    // has to close it here.
    auto fail = [&](int result) {
        m_stream.Close();
        return result;
    };
    // Elementary streams are the ".rec" view's; no need to probe them.
    CSectorData first;
    CSectorRef ref;
    if (m_stream.GetRdData(first, ref) != 0 || first.m_streamId[4] != kCompressionMatroska)
        return fail(kStorageFail);

    const auto low = static_cast<int64_t>(entry->startTime);
    const auto high = static_cast<int64_t>(entry->endTime);
    // The window is cut to the recording's own times. A missing start becomes 0 and clamps to the
    // earliest time, a missing end becomes the largest value and clamps to the latest. For a
    // recording from 10:00 to 11:00, a request for 09:30 to 10:20 gives 10:00 to 10:20.
    const int64_t start = std::clamp(params.start != 0 ? UnixTimeToFileTime(params.start) : 0, low, high);
    const int64_t end =
        std::clamp(params.end != 0 ? UnixTimeToFileTime(params.end) : std::numeric_limits<int64_t>::max(), low, high);
    // Only a negative result is a failure here; the calls for position and time fail on any result
    // but 0.
    if (int result = m_stream.SetPositionTime(start, nullptr); result < 0)
        return fail(result);
    if (int result = m_stream.GetPosition(m_dataStart))
        return fail(result);
    // Read back from the stream, so the header names the time of the data actually served and not
    // the time asked for.
    if (int result = m_stream.GetTime(m_startTime, 0))
        return fail(result);
    if (int result = m_stream.SetPositionTime(end, nullptr); result < 0)
        return fail(result);
    uint64_t endPosition = 0;
    if (int result = m_stream.GetPosition(endPosition))
        return fail(result);
    // The sector at the end is left out: it may still be filling.
    const int64_t length = static_cast<int64_t>(endPosition) - static_cast<int64_t>(m_dataStart) -
                           static_cast<int64_t>(fs.GetSectorSize());
    // With sectors of 65536 bytes, a start at 0 and an end at 196608 leave 131072 bytes. An end at
    // 65536 leaves nothing, and the view is refused.
    if (length <= 0)
        return fail(kStorageFail);
    // The end time is taken where the shortened data stops, so it agrees with the length.
    if (int result = m_stream.Seek(static_cast<int64_t>(m_dataStart) + length, 0))
        return fail(result);
    if (int result = m_stream.GetTime(m_endTime, 0))
        return fail(result);
    // Needs m_dataStart and both times, and leaves the stream somewhere in the data; hence the
    // seek back that follows.
    if (int result = BuildHeader(fs))
        return fail(result);
    if (int result = m_stream.Seek(static_cast<int64_t>(m_dataStart), 0))
        return fail(result);
    m_position = 0;
    m_length = length + static_cast<int64_t>(m_header.size());
    m_open = true;
    return 0;
}

int CMFCSimpleEBMLLoopFile::OpenLengthOnly(const LoopFileOpenParams& params)
{
    // Opens the whole view first, because the length includes the rendered header. The content is
    // then replaced by that length in decimal: 1234567 becomes a view of 7 bytes.
    if (int result = OpenRecording(params))
        return result;
    m_lengthText = std::to_string(m_length);
    m_length = static_cast<int64_t>(m_lengthText.size());
    return 0;
}

int CMFCSimpleEBMLLoopFile::BuildHeader(CMetaFileSystem2& fileSystem)
{
    CSectorData data;
    CSectorRef ref;
    // The sector at the window's start supplies the camera number, so the seek has to come before
    // the read.
    if (m_stream.Seek(static_cast<int64_t>(m_dataStart), 0) != 0 || m_stream.GetRdData(data, ref) != 0)
        return kStorageFail;
    RawRecordingInfo raw;
    std::string description;
    m_stream.GetDescription(description);
    raw.m_description = Utf8StringToWString(description);
    raw.m_name = Utf8StringToWString(m_name);
    raw.m_startTime = m_startTime;
    raw.m_endTime = m_endTime;
    std::string loopName, loopDescription, cameraName;
    int loopId = 0;
    // The result is not checked: a failed lookup of the loop or camera name does not refuse the
    // view.
    fileSystem.GetLoopInfo(loopName, loopDescription, loopId);
    raw.m_recorderId = static_cast<uint32_t>(loopId);
    raw.m_recorderName = Utf8StringToWString(loopName);
    uint32_t camera = 0;
    // The first four bytes of the stream id are the camera number; copying them avoids an
    // unaligned read.
    std::memcpy(&camera, data.m_streamId, sizeof camera);
    raw.m_cameraId = camera;
    fileSystem.GetCameraName(camera, cameraName);
    raw.m_cameraName = Utf8StringToWString(cameraName);

    LoopStreamInfo info;
    bool matroska = false;
    ProbeStream(m_stream, info, matroska);
    if (info.streamKind == 0 || !matroska)
        return kStorageFail;
    raw.m_width = info.width;
    raw.m_height = info.height;
    raw.m_framePeriodMs = info.framePeriodMs;
    raw.m_interlaced = info.interlaced;
    raw.m_codecKind = info.streamKind;
    RawHeader header;
    if (!raw.SaveToRawHeader(header))
        return kStorageFail;
    libebml::MemIOCallback memory(128);
    if (header.Render(memory, false) == 0)
        return kStorageFail;
    m_header.assign(memory.GetDataBuffer(), memory.GetDataBuffer() + memory.GetDataBufferSize());
    return 0;
}

// Matroska data goes through a frame reader, elementary data through a buffer that cuts it into
// frames. Both feed the same CProbeState, and both may stop early with only part of the info
// filled in.
void CMFCSimpleEBMLLoopFile::ProbeStream(CLoopFile2& stream, LoopStreamInfo& info, bool& matroska)
{
    info = LoopStreamInfo();
    matroska = false;
    CSectorData data;
    CSectorRef ref;
    if (stream.GetRdData(data, ref) != 0)
        return;
    // A first value that a parsed header may replace: a rate of 25 gives 40 ms.
    const uint8_t rate = data.m_streamId[6];
    if (rate != 0)
        info.framePeriodMs = 1000 / rate;
    const uint8_t code = data.m_streamId[4];
    CProbeState state(info);
    ProbeFrame probe;
    StreamFrame& frame = probe.frame;
    if (frame.Alloc(kProbeFrameBytes) != S_OK)
        return;

    if (code == kCompressionMatroska)
    {
        matroska = true;
        CMkvLoopReader reader;
        reader.Attach(nullptr, &stream);
        if (reader.Resync(true, false) == S_OK)
            for (int n = 0; n < kProbeFrames; ++n)
            {
                // Frames of other tracks count towards kProbeFrames too, though only video frames
                // reach the state.
                if (reader.ReadFrame(frame, kMkvFrameLimit) != S_OK)
                    break;
                if (IsMkvVideoTrackType(frame.m_trackNumber) && state.Take(frame, frame.m_codecKind))
                    break;
            }
        // The reader is a local object, so the stream must let go of it before it is destroyed.
        stream.SetAttachedReader(nullptr);
        return;
    }

    const int32_t kind = ElementaryKind(code);
    if (kind == CodecNone)
        return;
    CMpgCircularBuffer buffer(131072, 131072, 1048576);
    std::vector<uint8_t> chunk(kProbeReadBytes);
    uint64_t total = 0;
    int frames = 0;
    bool atEnd = false;
    while (frames < kProbeFrames)
    {
        // Frames already buffered are used up first; more is read from the stream only when no
        // whole frame is left.
        const HRESULT got = buffer.GetFrame(frame, false, kind, false);
        if (got == S_OK)
        {
            ++frames;
            frame.m_codecKind = kind;
            if (state.Take(frame, kind))
                return;
            continue;
        }
        // The frame's memory is too small for the picture: enlarge it and try again, without
        // counting a frame.
        if (got == E_OUTOFMEMORY)
        {
            if (frame.GrowForPicture() != S_OK)
                return;
            continue;
        }
        // Tested before each read, so the total may pass the limit by part of a chunk: the 39th
        // full read brings it to 5111808 bytes, and no 40th follows.
        if (atEnd || total >= kProbeTotalBytes)
            return;
        uint32_t delivered = 0;
        if (stream.Read(chunk.data(), kProbeReadBytes, delivered, 0) < 0)
            return;
        // A short read marks the end, but its bytes still go into the buffer and are searched
        // before the loop stops.
        atEnd = delivered < kProbeReadBytes;
        total += delivered;
        buffer.Write(chunk.data(), static_cast<int>(delivered));
    }
}

int64_t CMFCSimpleEBMLLoopFile::Read(void* buffer, int64_t count)
{
    if (!m_open || !buffer || count <= 0)
        return 0;
    count = std::min(count, m_length - m_position);
    if (count <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // A length-only view is served from the text alone and never touches the stream.
    if (!m_lengthText.empty())
    {
        std::memcpy(out, m_lengthText.data() + m_position, static_cast<size_t>(count));
        m_position += count;
        return count;
    }
    // One call can span header and data. With a header of 300 bytes, a read of 1000 at position
    // 200 copies 100 header bytes and takes 900 from the stream, which is already waiting at
    // m_dataStart.
    int64_t served = 0;
    const auto headerSize = static_cast<int64_t>(m_header.size());
    if (m_position < headerSize)
    {
        served = std::min(count, headerSize - m_position);
        std::memcpy(out, m_header.data() + m_position, static_cast<size_t>(served));
        m_position += served;
    }
    while (served < count)
    {
        uint32_t delivered = 0;
        // The stream takes a 32-bit count, so large requests go out in pieces of at most 1 GiB.
        const auto ask = static_cast<uint32_t>(std::min<int64_t>(count - served, 1 << 30));
        // Bytes already copied are reported as a short read; -1 is returned only when nothing was
        // served.
        if (m_stream.Read(out + served, ask, delivered, 0) < 0)
            return served > 0 ? served : -1;
        served += delivered;
        m_position += delivered;
        if (delivered < ask)
            break;
    }
    return served;
}

int64_t CMFCSimpleEBMLLoopFile::Seek(int64_t offset, int origin)
{
    if (!m_open)
        return 0;
    int64_t base = 0;
    // An origin other than current or end counts from the start.
    if (origin == current)
        base = m_position;
    else if (origin == end)
        base = m_length;
    const int64_t target = std::clamp(base + offset, int64_t{0}, m_length);
    if (target != m_position)
    {
        m_position = target;
        if (m_lengthText.empty())
        {
            // Positions inside the header map to the first data byte. With a header of 300 bytes,
            // target 1300 seeks to data byte 1000 and target 100 to data byte 0.
            const int64_t inData = std::max<int64_t>(target - static_cast<int64_t>(m_header.size()), 0);
            if (m_stream.Seek(static_cast<int64_t>(m_dataStart) + inData, 0) != 0)
                return -1;
        }
    }
    return m_position;
}

void CMFCSimpleEBMLLoopFile::Close()
{
    if (m_open)
        m_stream.Close();
    m_open = false;
    m_position = 0;
    m_length = 0;
    m_dataStart = 0;
    m_lengthText.clear();
    m_header.clear();
    // Comes last: the stream reads through the loop's file system, so it must be closed before the
    // loop's use is given back.
    DropLoopUse();
}
