// The recorders' live streams, addressed as "selvo://a.b.c.d:port": an
// MPEG-4 elementary stream in raw datagrams to a multicast group (or a
// unicast port). The stream kind of the recording reader probes it as it
// probes an MPEG-4 ".rec" image and hands out its pictures as they arrive;
// it cannot seek and has no duration.
//
// Threads: the reader calls the kind under its reader lock, but waits for
// the next datagram without it (ReadPictureNoWait, then Wait on the packet
// source) so that its other calls go on meanwhile; the receiver's own
// thread only queues datagrams.
#pragma once

#include "base/SPtr.h"
#include "media/CMpgCircularBuffer.h"
#include "media/Mpeg4Probe.h"
#include "media/RecSourceIfc.h"
#include "media/RecSourceState.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLCDevMcastRx;
class CLCSockData;

// The scheme a recorder stream's name contains.
constexpr const char* kRecorderStreamScheme = "selvo://";
// The packet buffer: the largest datagram taken.
constexpr uint32_t kRecorderStreamRecordBytes = 100000;
// How long the stream kind waits for each datagram.
constexpr int kRecorderStreamWaitMs = 1000;
// What CRecorderStreamRx::Open answers when the connection is open.
constexpr int kRecorderStreamOpened = 6;
// What CRecorderStreamSource::ReadPictureNoWait answers when the next
// picture needs a datagram that has not come yet.
constexpr HRESULT kRecorderStreamWouldWait = 3;

// A recorder's address: the name without its first eight characters, the
// host up to the first ":" as a dotted IPv4 address (0 when it is none), the
// rest the port in decimal. False without a ":" or when the port is no
// number from 1 to 65535.
bool ParseRecorderAddress(const std::string& name, uint32_t* address, uint16_t* port);

// Where the stream kind takes its datagrams from.
class RecorderPacketSource
{
public:
    virtual ~RecorderPacketSource() = default;
    // One datagram into `buffer` (cut to `size`): its length; 0 when none
    // came within `waitMs`; negative when the connection failed.
    virtual int Receive(uint8_t* buffer, uint32_t size, int waitMs) = 0;
    // Waits up to `waitMs` for a datagram without taking it: positive when
    // one is there, 0 when none came, negative when the connection failed.
    // May be called from another thread than Receive.
    virtual int Wait(int waitMs) = 0;
};

// The stream connection on the project's multicast receiver: joins the
// group (or binds the port for a unicast address) and queues raw
// datagrams.
class CRecorderStreamRx : public RecorderPacketSource
{
public:
    CRecorderStreamRx();
    ~CRecorderStreamRx() override;
    CRecorderStreamRx(const CRecorderStreamRx&) = delete;
    CRecorderStreamRx& operator=(const CRecorderStreamRx&) = delete;

    // `address` in host order. kRecorderStreamOpened, or -1 when the socket
    // cannot be opened or the group joined (logged).
    int Open(uint32_t address, uint16_t port);
    void Close();
    int Receive(uint8_t* buffer, uint32_t size, int waitMs) override;
    int Wait(int waitMs) override;

private:
    SPtr<CLCDevMcastRx> m_device;
    SPtr<CLCSockData> m_sockData;
};

// The recorder stream as a kind of the recording reader (SourceRecorderStream).
class CRecorderStreamSource : public RecSourceIfc
{
public:
    explicit CRecorderStreamSource(RecSourceState& state);
    ~CRecorderStreamSource() override;
    CRecorderStreamSource(const CRecorderStreamSource&) = delete;
    CRecorderStreamSource& operator=(const CRecorderStreamSource&) = delete;

    // The connection the next Open reads from.
    void SetPacketSource(std::unique_ptr<RecorderPacketSource> source);

    // The MPEG-4 probe on the stream: 0 once the frame period is known;
    // E_FAIL without a connection, when no datagram comes within the wait,
    // or when the probe limit passes without a measured period. The
    // pictures the probe saw are delivered again, from the first key
    // picture. Waits on the caller's locks: the reader uses BeginProbe and
    // ProbeNoWait.
    HRESULT Open() override;
    // The probe in steps: BeginProbe starts it afresh (E_FAIL without a
    // connection); ProbeNoWait takes the datagrams already there and
    // answers as Open, or kRecorderStreamWouldWait when it needs one more
    // (the caller waits on PacketSource, then calls again; a wait that
    // ends in silence or failure fails the probe through FailProbe).
    HRESULT BeginProbe();
    HRESULT ProbeNoWait();
    void FailProbe(int waited);
    // Drops the connection and the buffered stream.
    void Close() override;
    // 0 a picture; when no datagram comes within the wait the picture under
    // way is delivered as it stands, and with none 1 (a later read goes
    // on); E_FAIL when the connection failed; E_OUTOFMEMORY when one
    // picture was too big and was skipped. Waits on the caller's locks:
    // the reader uses ReadPictureNoWait.
    HRESULT ReadNextPicture(StreamFrame& frame, bool* refilled) override;
    // The same without waiting: kRecorderStreamWouldWait when the next
    // picture needs a datagram not there yet. `silent`: the stream fell
    // silent (a wait found nothing), so the picture under way is delivered
    // as it stands.
    HRESULT ReadPictureNoWait(StreamFrame& frame, bool* refilled, bool silent);
    // The connection to wait on (null without one).
    std::shared_ptr<RecorderPacketSource> PacketSource() const { return m_source; }
    HRESULT Seek(int64_t, int64_t*) override { return E_FAIL; }
    int64_t MinFrameInterval(uint32_t, int64_t, int64_t) override { return 0; }
    RecVerifyCheck VerifyCheck() const override { return {}; }

private:
    // One datagram into the stream ring: its length, 0 none within the
    // wait, negative on failure.
    int FeedPacket(bool keep, int waitMs);
    // The next whole picture of the ring into `frame`, grown for as
    // needed: S_OK, E_FAIL when none is buffered, E_OUTOFMEMORY when it was
    // skipped. `endOfData`: the picture under way ends at the ring's end.
    HRESULT CutPicture(StreamFrame& frame, bool endOfData = false);

    RecSourceState& m_state;
    // Shared with a reader waiting for the next datagram outside its lock.
    std::shared_ptr<RecorderPacketSource> m_source;
    std::vector<uint8_t> m_packet;
    CMpgCircularBuffer m_es;
    // What the probe took from the stream, fed again once it is done.
    std::vector<uint8_t> m_probed;
    Mpeg4PeriodProbe m_probe;
    bool m_keyReached = false;
    int64_t m_nextTime = 0;
};
