// The recorders' live streams: the address, the connection and the stream
// kind of the recording reader.
#include "media/RecorderStream.h"

#include "base/CLCException.h"
#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/net/CLCDevMcastRx.h"
#include "base/net/CLCDeviceData.h"
#include "media/Mpeg4Header.h"
#include "media/RecImageFormat.h"
#include "media/TimeBrackets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace
{
// Receives a recorder's live MPEG-4 stream over UDP and turns it into timed pictures. Datagrams
// pass from the connection through FeedPacket into a growing ring, and CutPicture takes pictures
// out of it. Opening probes the stream first and keeps a copy of what it received, which then
// refills the ring for delivery. Probing and reading each have a no-wait form that returns
// kRecorderStreamWouldWait, and a blocking form that loops over it and Wait. A packet source must
// be set before opening, and again after Close, which destroys it.
constexpr int kRingBytes = 1000000;
// What the ring starts with and grows by, up to kRingBytes, as writes need
// room: a probe that fails early never touches a megabyte.
constexpr int kInitialRingBytes = 4096;
constexpr int kRingGrowthBytes = 65536;
constexpr int kConnectTimeoutMs = 1000;
} // namespace

bool ParseRecorderAddress(const std::string& name, uint32_t* address, uint16_t* port)
{
    // The first eight characters are skipped as a prefix without being compared; a name no longer
    // than that fails for want of a colon.
    const std::string rest = name.size() > 8 ? name.substr(8) : std::string();
    const size_t colon = rest.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = rest.substr(0, colon);
    const std::string portText = rest.substr(colon + 1);
    // The port is a decimal number of a real port: anything else would
    // bind a port the name does not say.
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // At most five digits get this far, so stoul can neither throw nor overflow; 99999 falls to
    // the range test.
    const unsigned long value = std::stoul(portText);
    if (value < 1 || value > 65535)
        return false;
    in_addr a{};
    *address = inet_pton(AF_INET, host.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
    *port = static_cast<uint16_t>(value);
    return true;
}

// --- Connection ---------------------------------------------------------------

CRecorderStreamRx::CRecorderStreamRx() = default;

CRecorderStreamRx::~CRecorderStreamRx()
{
    Close();
}

int CRecorderStreamRx::Open(uint32_t address, uint16_t port)
{
    Close();
    // IPv4 multicast addresses have 1110 as their top four bits: 0xEF010203 >> 28 is 14.
    const bool multicast = (address >> 28) == 14;
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    try
    {
        m_sockData = SPtr<CLCSockData>(new CLCSockData);
        m_sockData->SetMode(DevTypeUdpMulticast, port, nullptr);
        // Raw datagrams, taken as soon as they arrive.
        m_device = SPtr<CLCDevMcastRx>(new CLCDevMcastRx(0.0, false, !multicast, false));
        m_device->Open(m_sockData);
        m_device->Connect(SPtr<CLCConnectionInfo>(new CLCConnectionInfo(text, port)), kConnectTimeoutMs);
    }
    catch (SPtr<CLCException>& e)
    {
        AppLog().Log(LogLevel::Error, "RecorderStream> Cannot receive %s:%u: %s", text,
                     static_cast<unsigned>(port), e ? e->GetText() : "");
        // Drops the half-built connection, so that Receive and Wait answer -1 instead of using a
        // device that never connected.
        Close();
        return -1;
    }
    return kRecorderStreamOpened;
}

void CRecorderStreamRx::Close()
{
    if (m_device)
    {
        // The destructor comes through here, so no CLCException may escape; the pointers are
        // dropped whether or not the device closed properly.
        try
        {
            m_device->Close();
        }
        catch (SPtr<CLCException>&)
        {
        }
    }
    m_device = nullptr;
    m_sockData = nullptr;
}

// Returns the packet's length, or -1 when closed or failed. A 0 means that the wait ran out or
// that an oversized datagram was dropped, so it does not prove silence.
int CRecorderStreamRx::Receive(uint8_t* buffer, uint32_t size, int waitMs)
{
    if (!m_device)
        return -1;
    try
    {
        const int waiting = m_device->WaitPacket(waitMs);
        if (waiting <= 0)
            return 0;
        if (static_cast<uint32_t>(waiting) > size)
        {
            // Larger than any record: taken and dropped, never left in front.
            std::vector<uint8_t> scratch(static_cast<size_t>(waiting));
            m_device->ReadPacket(scratch.data(), static_cast<uint32_t>(scratch.size()), nullptr, nullptr,
                                 false);
            return 0;
        }
        return m_device->ReadPacket(buffer, size, nullptr, nullptr, false);
    }
    catch (SPtr<CLCException>& e)
    {
        AppLog().Log(LogLevel::Error, "RecorderStream> Receive failed: %s", e ? e->GetText() : "");
        return -1;
    }
}

int CRecorderStreamRx::Wait(int waitMs)
{
    if (!m_device)
        return -1;
    try
    {
        // Negative counts become 0, which leaves a negative result to mean a closed connection or
        // an exception.
        return std::max(m_device->WaitPacket(waitMs), 0);
    }
    catch (SPtr<CLCException>& e)
    {
        AppLog().Log(LogLevel::Error, "RecorderStream> Receive failed: %s", e ? e->GetText() : "");
        return -1;
    }
}

// --- Stream kind --------------------------------------------------------------

CRecorderStreamSource::CRecorderStreamSource(RecSourceState& state)
    : m_state(state), m_es(kInitialRingBytes, kRingGrowthBytes, kRingBytes)
{
}

CRecorderStreamSource::~CRecorderStreamSource() = default;

void CRecorderStreamSource::SetPacketSource(std::unique_ptr<RecorderPacketSource> source)
{
    m_source = std::move(source);
}

void CRecorderStreamSource::Close()
{
    m_source.reset();
    m_es.Reset();
    m_probed.clear();
    // Clearing alone would keep the capacity, and the probe's copy can run to megabytes.
    m_probed.shrink_to_fit();
    m_keyReached = false;
}

int CRecorderStreamSource::FeedPacket(bool keep, int waitMs)
{
    if (!m_source)
        return -1;
    if (m_packet.size() < kRecorderStreamRecordBytes)
        m_packet.resize(kRecorderStreamRecordBytes);
    const int n = m_source->Receive(m_packet.data(), kRecorderStreamRecordBytes, waitMs);
    if (n <= 0)
        return n;
    const int length = std::min<int>(n, static_cast<int>(kRecorderStreamRecordBytes));
    if (m_es.GetRoom() < length)
    {
        // No picture could be cut from a full ring: what it holds is lost.
        m_es.Reset();
        AppLog().Log(LogLevel::Warning, "RecorderStream> %s: stream buffer overrun; dropped",
                     m_state.m_info.m_fileName.c_str());
    }
    m_es.Write(m_packet.data(), length);
    // Cutting pictures uses up the ring, so the probe needs this second copy to let delivery start
    // over from the first byte.
    if (keep)
        m_probed.insert(m_probed.end(), m_packet.data(), m_packet.data() + length);
    return length;
}

// E_FAIL means that no picture could be cut yet, which callers answer with more data.
// E_OUTOFMEMORY means that a picture too big for the frame was discarded, and the caller may go
// on.
HRESULT CRecorderStreamSource::CutPicture(StreamFrame& frame, bool endOfData)
{
    for (;;)
    {
        frame.m_pictureType = 0;
        const HRESULT r = m_es.GetFrame(frame, false, CodecMpeg4, false, endOfData);
        if (r != E_OUTOFMEMORY)
            return r == S_OK ? S_OK : E_FAIL;
        if (frame.GrowForPicture() == S_OK)
            continue;
        // The frame can grow no further, but the picture has to leave the ring or the next call
        // would meet it again. A scratch frame with room for all the ring holds takes it out; if
        // even that cannot be allocated, the whole ring is dropped.
        StreamFrame scratch;
        if (scratch.Alloc(static_cast<uint32_t>(m_es.GetCount()) + 16) == S_OK)
            m_es.GetFrame(scratch, false, CodecMpeg4, false, endOfData);
        else
            m_es.Reset();
        scratch.Free();
        return E_OUTOFMEMORY;
    }
}

HRESULT CRecorderStreamSource::Open()
{
    HRESULT r = BeginProbe();
    while (r == S_OK && (r = ProbeNoWait()) == kRecorderStreamWouldWait)
    {
        const int n = m_source->Wait(kRecorderStreamWaitMs);
        // One wait without a datagram is enough to give up on opening, whereas in ReadNextPicture
        // silence first ends the picture under way.
        if (n <= 0)
        {
            FailProbe(n);
            return E_FAIL;
        }
    }
    return r;
}

HRESULT CRecorderStreamSource::BeginProbe()
{
    RecSourceState& s = m_state;
    s.m_kind = SourceRecorderStream;
    s.m_codec = CodecMpeg4;
    s.m_groupLength = 1;
    s.m_info.m_startTime = s.m_info.m_endTime = 0;
    // Leftovers of an earlier stream would mix into this probe, so the ring, the copy, the key
    // state and the period probe all start afresh, even if the call then fails for lack of a
    // source.
    m_es.Reset();
    m_probed.clear();
    m_keyReached = false;
    m_probe = Mpeg4PeriodProbe();
    if (!m_source)
        return E_FAIL;
    s.PrepareWork();
    s.m_work.m_codecKind = CodecMpeg4;
    return S_OK;
}

void CRecorderStreamSource::FailProbe(int waited)
{
    AppLog().Log(LogLevel::Debug, "RecorderStream> %s: %s while probing", m_state.m_info.m_fileName.c_str(),
                 waited == 0 ? "no datagram" : "receive failed");
    Close();
}

HRESULT CRecorderStreamSource::ProbeNoWait()
{
    RecSourceState& s = m_state;
    if (!m_source)
        return E_FAIL;
    bool done = false;
    while (!done)
    {
        const int n = FeedPacket(true, 0);
        // What was gathered stays in the ring, m_probed and m_probe, so the next call carries on
        // from here.
        if (n == 0)
            return kRecorderStreamWouldWait;
        if (n < 0)
        {
            FailProbe(n);
            return E_FAIL;
        }
        // Ends the probe of a stream that keeps sending but never satisfies it.
        if (static_cast<int64_t>(m_probed.size()) > kRecProbeLimitBytes)
        {
            Close();
            return E_FAIL;
        }
        HRESULT r;
        // One packet may complete several pictures, so the ring is emptied before more is fetched.
        // An oversized picture gives E_OUTOFMEMORY, which skips it and keeps the loop going.
        while (!done && (r = CutPicture(s.m_work)) != E_FAIL)
            done = r == S_OK && m_probe.Take(s.m_work, s);
    }
    // Pictures are delivered from the start of what the probe saw.
    m_es.Reset();
    m_es.Write(m_probed.data(), static_cast<int>(m_probed.size()));
    m_probed.clear();
    m_probed.shrink_to_fit();
    // Picture times come from the clock at the end of the probe plus one frame period per picture,
    // not from the stream.
    s.m_currentTime = s.m_lastDelivered = m_nextTime = GetSystemFileTime();
    return S_OK;
}

HRESULT CRecorderStreamSource::ReadNextPicture(StreamFrame& frame, bool* refilled)
{
    bool silent = false;
    for (;;)
    {
        const HRESULT r = ReadPictureNoWait(frame, refilled, silent);
        if (r != kRecorderStreamWouldWait)
            return r;
        // Would-wait is returned only after FeedPacket has used the source, so m_source is not
        // null here.
        const int n = m_source->Wait(kRecorderStreamWaitMs);
        if (n < 0)
            return E_FAIL;
        // Only a wait that brought nothing makes the next pass silent; that pass cuts the
        // unfinished picture or, if there is none, reports the end of data.
        silent = n == 0;
    }
}

HRESULT CRecorderStreamSource::ReadPictureNoWait(StreamFrame& frame, bool* refilled, bool silent)
{
    frame.m_codecKind = CodecMpeg4;
    for (;;)
    {
        // When the stream fell silent the picture under way ends at its
        // last byte, as no start code has come to end it.
        const HRESULT r = CutPicture(frame, silent);
        if (r == E_OUTOFMEMORY)
        {
            AppLog().Log(LogLevel::Warning,
                         "RecorderStream> A picture of %s is larger than the frame; skipped",
                         m_state.m_info.m_fileName.c_str());
            return r;
        }
        if (r == S_OK)
        {
            // A stream joined midway begins at its first key picture.
            if (!m_keyReached && frame.m_frameKind != FrameKey)
                continue;
            m_keyReached = true;
            break;
        }
        if (silent)
            return S_FALSE;
        // Set on the attempt, even if no packet is there, and not cleared here; the caller has to
        // start it at false.
        if (refilled)
            *refilled = true;
        const int n = FeedPacket(false, 0);
        if (n < 0)
            return E_FAIL;
        if (n == 0)
            return kRecorderStreamWouldWait;
    }
    RecSourceState& s = m_state;
    frame.m_time = m_nextTime;
    // Times count 100 ns units: a period of 40 ms gives 40 * 10000 = 400000.
    frame.m_duration = int64_t(s.m_framePeriodMs) * 10000;
    m_nextTime = AddTime(m_nextTime, frame.m_duration);
    // The reading time moves to the end of this picture, which is the start of the next, not to
    // frame.m_time.
    s.m_currentTime = m_nextTime;
    s.m_lastDelivered = std::max(s.m_lastDelivered, s.m_currentTime);
    frame.m_width = s.m_width;
    frame.m_height = s.m_height;
    frame.m_interlaced = s.m_interlaced ? 1 : 0;
    // A key picture's type is parsed from its picture offset, other pictures from their first
    // byte. The test against m_length keeps the unsigned remainder from wrapping, and a failed
    // parse leaves m_pictureType as CutPicture left it.
    const uint32_t at = frame.m_frameKind == FrameKey ? frame.m_pictureOffset : 0;
    int type = 0;
    if (at < frame.m_length && ParseMpeg4VopType(frame.m_data + at, frame.m_length - at, &type) == S_OK)
        frame.m_pictureType = type;
    return S_OK;
}
