// The hardware joystick of the camera control.
#include "telemetry/ui/CLinuxJoystick.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Turns an open file descriptor into joystick states. OpenFirst and Open get a descriptor, and
// Attach takes it over, resets decoder and state and ties a read notifier to OnReadable.
// OnReadable feeds what it reads to m_decoder and calls Report once if something changed; Report
// copies the steering into m_state and passes it to the handler, if one is set. Close ends all
// this, and m_fd is -1 while nothing is attached.
CLinuxJoystick::CLinuxJoystick(QObject* parent) : QObject(parent) {}

CLinuxJoystick::~CLinuxJoystick()
{
    Close();
}

bool CLinuxJoystick::OpenFirst(const QString& folder)
{
    // Device nodes are not regular files, so QDir::System is needed to list them. The order is by
    // text: js10 is tried before js2.
    const QStringList names = QDir(folder).entryList({QStringLiteral("js*")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names)
        if (Open(folder + QLatin1Char('/') + name))
            return true;
    return false;
}

bool CLinuxJoystick::Open(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    return Attach(fd);
}

bool CLinuxJoystick::Attach(int fd)
{
    Close();
    m_decoder = CJoystickDecoder();
    m_state = JoyState();
    if (fd < 0)
        return false;
    const int flags = fcntl(fd, F_GETFL);
    // The read loop ends on EAGAIN, which needs non-blocking mode, and a caller's descriptor may
    // lack it. The descriptor already belongs to this object, so a failure closes it.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return true;
}

void CLinuxJoystick::Close()
{
    Close(false);
}

void CLinuxJoystick::Close(bool fromNotifier)
{
    if (m_notifier)
    {
        // The notifier stops before the descriptor is closed, so it does not watch a number the
        // system may give out again.
        m_notifier->setEnabled(false);
        // The notifier may be the one whose signal runs now.
        if (fromNotifier)
            m_notifier.release()->deleteLater();
        else
            m_notifier.reset();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void CLinuxJoystick::OnReadable()
{
    uint8_t buffer[512];
    bool changed = false;
    for (;;)
    {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0)
        {
            changed |= m_decoder.Feed(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file or a device that went away: no joystick any more;
        // whatever it held is let go.
        Close(true);
        changed |= m_decoder.Release();
        break;
    }
    if (changed)
        Report();
}

void CLinuxJoystick::Report()
{
    const JoystickSteering& s = m_decoder.Steering();
    m_state = JoyState();
    m_state.panDirection = s.panDirection;
    m_state.panSpeed = s.panSpeed;
    m_state.tiltDirection = s.tiltDirection;
    m_state.tiltSpeed = s.tiltSpeed;
    m_state.zoomDirection = s.zoomDirection;
    m_state.zoomSpeed = s.zoomSpeed;
    if (m_handler)
        m_handler(m_state);
}
