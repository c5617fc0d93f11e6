// Serial-port byte device.
#include "base/net/CLCDevSerial.h"

#include "base/CLCLogger.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// `rate` is the highest rate a row covers, itself included; `factor` is multiplied by 801 to give
// the ring size in bytes.
struct RateRow
{
    int rate;
    int factor;
};
// Ring sizes by rate; 18200 (not 19200) is the second row's limit.
constexpr RateRow kRingRates[] = {{9600, 1}, {18200, 2}, {33600, 5}, {57600, 10}, {115200, 20}};

// Pairs a plain bit rate with the termios constant that selects it.
struct SpeedRow
{
    int rate;
    speed_t speed;
};
constexpr SpeedRow kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                                {150, B150},       {200, B200},       {300, B300},       {600, B600},
                                {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                                {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                                {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

// Only exact matches count, nothing is rounded: 14400 is not in the table and gives false, with
// `*speed` left as it was.
bool SpeedForRate(int rate, speed_t* speed)
{
    for (const auto& r : kSpeeds)
        if (r.rate == rate)
        {
            *speed = r.speed;
            return true;
        }
    return false;
}

void SetModemLine(int fd, int line, bool on)
{
    // Pseudo-terminals have no modem lines; the call fails there harmlessly.
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}
} // namespace

// The first row whose limit is not below the rate wins, so the rows must stay in ascending order.
// 9600 gives 1 x 801 = 801; 19200 is past 18200 and takes the 33600 row, 5 x 801 = 4005. Rates
// above the table get the same 16020 as its last row.
int CLCDevSerial::RingSizeForRate(int rate)
{
    for (const auto& r : kRingRates)
        if (rate <= r.rate)
            return r.factor * 801;
    return 16020;
}

CLCDevSerial::CLCDevSerial()
{
    LogHandle(__LINE__);
}

CLCDevSerial::~CLCDevSerial()
{
    CLCDevSerial::Close();
    // No thread uses this object any more: one that overran its stop held
    // a reference until it returned.
    for (int fd : m_latePorts)
    {
        SetModemLine(fd, TIOCM_DTR, false);
        tcflush(fd, TCIOFLUSH);
        close(fd);
    }
}

void CLCDevSerial::LogHandle(int line) const
{
    AppLog().Log(LogLevel::Debug, "@%p,%s:%u| hCom=%x", static_cast<const void*>(this), __FILE__,
                 static_cast<unsigned>(line), static_cast<unsigned>(m_fd.load()));
}

int CLCDevSerial::Open(SPtr<CLCDeviceData> parameters)
{
    if (!parameters)
    {
        std::fprintf(stderr, "CLCDevSerial::Open without parameters\n");
        std::abort();
    }
    auto* data = dynamic_cast<CLCSerialData*>(parameters.Get());
    if (!data || (parameters->m_type != DevTypeSerial && parameters->m_type != DevTypeSerialAlt))
        QB_THROW_DEVICE(kDeviceUnknownDevice, 0);
    // Opening an open device closes the old port first. A failure further down therefore leaves
    // the device closed, since m_fd is set only once the whole setup has succeeded.
    if (m_fd >= 0)
        Close();
    m_parameters = parameters;

    // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK keeps open() from
    // waiting for carrier and makes a full driver answer write() with EAGAIN, which TxThread
    // handles.
    int fd = open(data->GetDevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        QB_THROW_DEVICE(kDeviceSystemFunctionError, 0);
    LogHandle(__LINE__);
    // Does not return: it closes the local descriptor and throws. close() may change errno, so the
    // cause is passed in and put back before the exception is built.
    auto fail = [this, fd](int code, int error) {
        LogHandle(__LINE__);
        close(fd);
        errno = error;
        QB_THROW_DEVICE(code, 0);
    };
    tcflush(fd, TCIOFLUSH);

    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        fail(kDeviceSystemFunctionError, errno);
    speed_t speed = B0;
    // A rate of 0 would hang up the line, and the write time-out is
    // derived by dividing by the rate: refuse what the port cannot take.
    if (data->m_baudRate <= 0 || !SpeedForRate(data->m_baudRate, &speed))
        fail(kDeviceSystemFunctionError, EINVAL);
    // cfmakeraw sets eight data bits and clears parity and IXON, so it has to come before the
    // data-bit, parity and flow-control settings below, or it would undo them.
    cfmakeraw(&tio);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    // CLOCAL makes the driver ignore the modem control lines; CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CSIZE;
    switch (data->m_dataBits)
    {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: fail(kDeviceSystemFunctionError, EINVAL);
    }
    // All three bits are cleared first so that each case sets just what it needs. CMSPAR makes the
    // parity bit constant, and together with PARODD that constant is 1 (mark).
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (data->m_parity)
    {
    case 'N': break;
    case 'O': tio.c_cflag |= PARENB | PARODD; break;
    case 'E': tio.c_cflag |= PARENB; break;
    case 'M': tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    default:
        // The port stays open here, as it always has for a bad letter;
        // it is closed below so that nothing leaks.
        close(fd);
        QB_THROW_DEVICE(kDeviceNoParitySelected, 0);
    }
    if (data->m_parity != 'N')
        tio.c_iflag |= INPCK;
    // One and a half stop bits exist only with five data bits, where the
    // two-stop-bit setting gives them.
    if (data->m_stopBits == CLCSerialData::StopOneAndHalf || data->m_stopBits == CLCSerialData::StopTwo)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~CSTOPB;
    if (data->m_flags & CLCSerialData::FlagCtsRts)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
    if (data->m_flags & CLCSerialData::FlagXonXoff)
        tio.c_iflag |= IXON | IXOFF;
    else
        tio.c_iflag &= ~(IXON | IXOFF);
    // With both at zero a read returns at once with whatever is there. RxThread does its waiting
    // in poll() instead, where it can also see a stop request.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
    {
        // Saved before logging, which may change errno.
        int error = errno;
        AppLog().Log(LogLevel::Failure, "%s", std::strerror(error));
        fail(kDeviceSystemFunctionError, error);
    }
    // DTR and RTS are raised by hand only where the matching handshake flag is not set.
    if (!(data->m_flags & CLCSerialData::FlagDsrDtr))
        SetModemLine(fd, TIOCM_DTR, true);
    if (!(data->m_flags & CLCSerialData::FlagCtsRts))
        SetModemLine(fd, TIOCM_RTS, true);

    m_baudRate = data->m_baudRate;
    // Set before the threads start, because each of them reads m_fd once on entry and keeps that
    // value. The rings below must exist by then too.
    m_fd = fd;
    m_linkEvent.Reset();
    // The receive ring is sized for twice the rate: at 9600 baud it is looked up for 19200 and
    // gets 4005 bytes, while the transmit ring gets 801.
    m_rxRing = std::make_unique<CLCThreadSafeCircularBuffer>(RingSizeForRate(2 * m_baudRate), 0,
                                                             RingSizeForRate(2 * m_baudRate));
    m_txRingSize = RingSizeForRate(m_baudRate);
    m_txRing = std::make_unique<CLCThreadSafeCircularBuffer>(m_txRingSize, 0, m_txRingSize);
    m_rxThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::RxThread,
                         "CLCDevSerial::RxThread");
    m_txThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::TxThread,
                         "CLCDevSerial::TxThread");
    return 1;
}

// Polls the port and the stop event together in steps of up to 30 ms. Input goes to the receive
// ring; a step without input is used to compare the modem lines. Errors are left in the pending
// slot for the owner's next data call.
int CLCDevSerial::RxThread()
{
    int fd = m_fd;
    if (fd < 0)
    {
        QB_RECORD_DEVICE_ERROR(kDeviceInvalidHandle, 0);
        return 0;
    }
    int lines = 0;
    // Where the first query fails, as on a pseudo-terminal, the lines are not watched at all.
    bool haveLines = ioctl(fd, TIOCMGET, &lines) == 0;
    std::vector<uint8_t> block(10000);
    bool hungUp = false;
    while (!m_rxThread.WaitForStopRequest(0))
    {
        pollfd fds[2] = {{fd, static_cast<short>(hungUp ? 0 : POLLIN), 0}, {m_rxThread.StopEvent().Fd(), POLLIN, 0}};
        int r = poll(fds, 2, 30);
        if (fds[1].revents & POLLIN)
            return 0;
        if (r == 0)
        {
            if (m_rxRing->GetCount() > 0)
                m_rxEvent.Set();
            int now = 0;
            if (haveLines && ioctl(fd, TIOCMGET, &now) == 0)
            {
                // The XOR leaves a bit set where a line differs from the last look, so the link
                // event fires when carrier goes and also when it comes back.
                if ((now ^ lines) & TIOCM_CD)
                {
                    m_carrier = !m_carrier;
                    m_linkEvent.Set();
                }
                if ((now ^ lines) & TIOCM_CTS)
                    m_cts = !m_cts;
                lines = now;
            }
            continue;
        }
        if (r < 0)
            continue;
        if (fds[0].revents & (POLLHUP | POLLERR))
        {
            // The other end went away: report it once and keep waiting for
            // the owner to close, without spinning on the hang-up.
            if (!hungUp)
            {
                errno = EIO;
                QB_RECORD_DEVICE_ERROR(kDeviceSystemFunctionError, 0);
                m_linkEvent.Set();
            }
            hungUp = true;
            continue;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        int waiting = 0;
        {
            std::scoped_lock lock(m_portLock);
            ioctl(fd, FIONREAD, &waiting);
        }
        // A failed or empty query still asks for one byte, so that read() can report what poll()
        // saw. The upper limit is the block: with 25000 waiting, 10000 are read now and the rest
        // in later passes.
        if (waiting <= 0)
            waiting = 1;
        ssize_t n = read(fd, block.data(), std::min<size_t>(static_cast<size_t>(waiting), block.size()));
        if (n < 0)
        {
            // EAGAIN and EINTR only mean there is nothing to take yet; other codes are recorded,
            // and the thread goes on.
            if (errno != EAGAIN && errno != EINTR)
                QB_RECORD_DEVICE_ERROR(kDeviceSystemFunctionError, 0);
            continue;
        }
        if (n == 0)
            continue;
        // A full ring makes this thread wait for the reader; nothing is
        // dropped.
        for (;;)
        {
            const CEvent* events[2] = {&m_rxRing->SpaceEvent(), &m_rxThread.StopEvent()};
            if (CEvent::WaitAny(events, 2, -1) == 1)
                return 0;
            if (m_rxRing->Write(block.data(), static_cast<int>(n)) != 0)
            {
                m_rxRing->SignalData();
                m_rxEvent.Set();
                break;
            }
            // There was space, but the block was not taken. The reader is woken to make more, and
            // the same block is tried again after 100 ms unless a stop comes first.
            m_rxRing->SignalData();
            if (m_rxThread.WaitForStopRequest(100))
                return 0;
        }
    }
    return 0;
}

// Sleeps while the transmit ring is empty, then moves only as many bytes as bring the driver's
// queue up to kDriverQueue. What exceeds that stays in the ring, where Reset can still discard it.
int CLCDevSerial::TxThread()
{
    int fd = m_fd;
    std::vector<uint8_t> block(kDriverQueue);
    while (!m_txThread.WaitForStopRequest(0))
    {
        if (m_txRing->GetCount() == 0)
        {
            const CEvent* events[2] = {&m_txRing->DataEvent(), &m_txThread.StopEvent()};
            if (CEvent::WaitAny(events, 2, -1) == 1)
                return 0;
        }
        // Stays 0 if the query fails, which then counts as an empty driver queue.
        int queued = 0;
        {
            std::scoped_lock lock(m_portLock);
            ioctl(fd, TIOCOUTQ, &queued);
        }
        // A driver that reports more than it may hold gives no room.
        int room = kDriverQueue - queued;
        // With 300 bytes queued there is room for 500; with 800 or more the thread looks again
        // after 10 ms.
        if (room <= 0)
        {
            if (m_txThread.WaitForStopRequest(10))
                return 0;
            continue;
        }
        int n = m_txRing->Read(block.data(), room);
        if (n <= 0)
            continue;
        // These bytes have already left the ring, so a partial write must continue from `sent`;
        // they cannot be fetched again.
        int sent = 0;
        while (sent < n)
        {
            ssize_t w = write(fd, block.data() + sent, static_cast<size_t>(n - sent));
            if (w >= 0)
            {
                sent += static_cast<int>(w);
                continue;
            }
            if (errno == EINTR)
                continue;
            // A real error gives up the rest of this block and records the error; the thread then
            // carries on with the ring.
            if (errno != EAGAIN)
            {
                LogHandle(__LINE__);
                QB_RECORD_DEVICE_ERROR(kDeviceSystemFunctionError, 0);
                break;
            }
            // The driver is full. The stop event is polled as well, so a line held by flow control
            // cannot keep the thread from stopping.
            pollfd fds[2] = {{fd, POLLOUT, 0}, {m_txThread.StopEvent().Fd(), POLLIN, 0}};
            poll(fds, 2, 5);
            if (fds[1].revents & POLLIN)
                return 0;
        }
    }
    return 0;
}

// Runs on the writer's thread and does nothing unless m_drainOnWrite is set. It holds the writer
// until at most kDriverQueue bytes are left in the ring, or a stop is requested.
void CLCDevSerial::DrainWait()
{
    if (!m_drainOnWrite || !m_txRing)
        return;
    // The transmit thread may be asleep on an empty ring; without this signal the loop below could
    // wait for a thread that was never woken.
    if (m_txRing->GetCount() > kDriverQueue)
        FlushTx();
    while (m_txRing->GetCount() > kDriverQueue)
        if (m_txThread.WaitForStopRequest(10))
            break;
}

int CLCDevSerial::Write(const void* buffer, int count)
{
    // Errors of either thread surface here, so a write can throw what the receive thread met.
    // Clearing the slot reports each kept error once.
    ThrowPendingError(true);
    if (!m_txRing)
        return 0;
    int n = m_txRing->Write(buffer, count);
    DrainWait();
    return n;
}

int CLCDevSerial::WriteByte(uint8_t byte)
{
    ThrowPendingError(true);
    if (!m_txRing)
        return 0;
    int n = m_txRing->PutByte(byte);
    DrainWait();
    return n;
}

int CLCDevSerial::Read(void* buffer, int count, int)
{
    ThrowPendingError(true);
    return m_rxRing ? m_rxRing->Read(buffer, count) : 0;
}

int CLCDevSerial::ReadByte(uint8_t* byte)
{
    ThrowPendingError(true);
    return m_rxRing ? m_rxRing->GetByte(byte) : 0;
}

bool CLCDevSerial::ReadExact(void* buffer, int count, int timeoutMs)
{
    if (!m_rxRing)
        return false;
    // A stop or time-out yields -1, which never equals a positive count. A count of 0 succeeds
    // without waiting, and a pending error is thrown instead of returning false.
    return ReadExactFromRing(m_rxRing.get(), buffer, count, timeoutMs, &m_rxThread.StopEvent(), nullptr) == count;
}

int CLCDevSerial::GetRxCount()
{
    return m_rxRing ? m_rxRing->GetCount() : 0;
}

bool CLCDevSerial::IsRxBufferHigh()
{
    return m_rxRing && m_rxRing->GetCount() > 21000;
}

// Null before the first Open. The event belongs to the ring, and Open builds new rings, so callers
// must fetch the pointer again after each Open.
const CEvent* CLCDevSerial::GetRxEvent()
{
    return m_rxRing ? &m_rxRing->DataEvent() : nullptr;
}

const CEvent* CLCDevSerial::GetTxEvent()
{
    return m_txRing ? &m_txRing->SpaceEvent() : nullptr;
}

void CLCDevSerial::FlushTx()
{
    if (m_txRing)
        m_txRing->SignalData();
}

void CLCDevSerial::TerminateRequest()
{
    m_rxThread.RequestStop("CLCDevSerial :: TerminateRequest()");
    m_txThread.RequestStop("CLCDevSerial :: TerminateRequest()");
}

int CLCDevSerial::Wait(int timeoutMs)
{
    if (!m_rxRing)
        return 0;
    const CEvent* events[2] = {&m_rxRing->DataEvent(), &m_rxThread.StopEvent()};
    int r = CEvent::WaitAny(events, 2, timeoutMs);
    if (r == 0)
    {
        // Give the rest of a frame time to arrive.
        m_rxThread.WaitForStopRequest(500);
        m_linkEvent.Reset();
        return 1;
    }
    // Index 1 is the stop event and maps to 0; a time-out maps to -1.
    return r == 1 ? 0 : -1;
}

// The second of low DTR is spent waiting for a stop request, so closing the device cuts it short;
// in that case the result is 0 and DTR is not raised again.
int CLCDevSerial::Reset()
{
    int fd = m_fd;
    if (fd < 0)
        return 0;
    LogHandle(__LINE__);
    SetModemLine(fd, TIOCM_DTR, false);
    tcflush(fd, TCIOFLUSH);
    m_linkEvent.Reset();
    m_carrier = 0;
    m_cts = 0;
    if (!m_rxThread.IsRunning(0) || m_rxThread.WaitForStopRequest(1000))
        return 0;
    // Emptied only after the pause, so bytes that came in during it are discarded too.
    m_rxRing->Reset();
    m_txRing->Reset();
    SetModemLine(fd, TIOCM_DTR, true);
    ioctl(fd, TIOCCBRK);
    return 1;
}

void CLCDevSerial::ClosePort()
{
    // The exchange hands the descriptor to one caller only, so a second call finds -1 and cannot
    // close a number that has since been reused.
    int fd = m_fd.exchange(-1);
    if (fd < 0)
        return;
    SetModemLine(fd, TIOCM_DTR, false);
    // Drops unsent output, which close() might otherwise wait for.
    tcflush(fd, TCIOFLUSH);
    close(fd);
}

int CLCDevSerial::Close()
{
    // Both threads are asked to stop before either is waited for, so they wind down at the same
    // time.
    TerminateRequest();
    const bool rxOverran = m_rxThread.Stop("CLCDevSerial :: Close()", 3000) == -1;
    const bool txOverran = m_txThread.Stop("CLCDevSerial :: Close()", 30000) == -1;
    {
        std::scoped_lock lock(m_portLock);
        m_carrier = 0;
        m_cts = 0;
        // An error left from this session is discarded, so that the first data call after a new
        // Open does not throw it.
        try
        {
            ThrowPendingError(true);
        }
        catch (SPtr<CLCException>&)
        {
        }
    }
    LogHandle(__LINE__);
    if (m_fd < 0)
        return 1;
    if (rxOverran || txOverran)
    {
        // A thread that overran may still be inside a call on the port; the
        // descriptor stays open until the destructor, so it is never reused
        // under that thread.
        m_latePorts.push_back(m_fd.exchange(-1));
        return 1;
    }
    ClosePort();
    LogHandle(__LINE__);
    return 1;
}

int CLCDevSerial::Disconnect()
{
    // A reference of its own keeps the parameters alive while Open stores them again.
    SPtr<CLCDeviceData> params = m_parameters;
    if (!Close())
        return 0;
    auto* data = dynamic_cast<CLCSerialData*>(params.Get());
    // Without a port number or a path there is nothing to reopen; the result is 0 and the port
    // stays closed.
    if (!data || (data->m_port == 0 && data->m_devicePath.empty()))
        return 0;
    return Open(params);
}
