// The hardware joystick of the camera control.
#include "telemetry/ui/CLinuxJoystick.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(js_event) == 8, "js_event is an 8-byte record");

CLinuxJoystick::CLinuxJoystick(QObject* parent) : QObject(parent) {}

CLinuxJoystick::~CLinuxJoystick()
{
    Close();
}

bool CLinuxJoystick::OpenFirst(const QString& folder)
{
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
    if (fd < 0)
        return false;
    const int flags = fcntl(fd, F_GETFL);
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
    m_pending.clear();
}

int CLinuxJoystick::ClassifyX(int16_t value)
{
    const int bits = (static_cast<int>(value) + 32768) >> 11;
    if (bits <= 6)
        return -1;
    if (bits >= 26)
        return 1;
    return 0;
}

int CLinuxJoystick::ClassifyY(int16_t value)
{
    const int scaled = static_cast<int>(value) + 32768;
    if (scaled < 14336)
        return 1;
    if (scaled >= 53248)
        return -1;
    return 0;
}

void CLinuxJoystick::OnReadable()
{
    uint8_t buffer[512];
    for (;;)
    {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0)
        {
            m_pending.insert(m_pending.end(), buffer, buffer + got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file or a device that went away: no joystick any more;
        // whatever it held is let go.
        Close(true);
        m_x = m_y = 0;
        m_zoomIn = m_zoomOut = false;
        Apply(0, 0, 0);
        return;
    }
    size_t used = 0;
    while (m_pending.size() - used >= sizeof(js_event))
    {
        js_event event;
        std::memcpy(&event, m_pending.data() + used, sizeof event);
        used += sizeof event;
        Apply(event.type & ~JS_EVENT_INIT, event.number, event.value);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
}

void CLinuxJoystick::Apply(uint8_t type, uint8_t number, int16_t value)
{
    if (type == JS_EVENT_AXIS && number == 0)
        m_x = value;
    else if (type == JS_EVENT_AXIS && number == 1)
        m_y = value;
    else if (type == JS_EVENT_BUTTON && number == kZoomInButton)
        m_zoomIn = value != 0;
    else if (type == JS_EVENT_BUTTON && number == kZoomOutButton)
        m_zoomOut = value != 0;

    auto speedOf = [](int16_t v) { return std::min(1000, std::abs(static_cast<int>(v)) * 1000 / 32767); };
    JoyState next;
    next.panDirection = ClassifyX(m_x);
    next.panSpeed = next.panDirection ? speedOf(m_x) : 0;
    next.tiltDirection = ClassifyY(m_y);
    next.tiltSpeed = next.tiltDirection ? speedOf(m_y) : 0;
    next.zoomDirection = m_zoomIn == m_zoomOut ? 0 : (m_zoomIn ? 1 : -1);
    next.zoomSpeed = next.zoomDirection ? kButtonSpeed : 0;
    if (next == m_state)
        return;
    m_state = next;
    if (m_handler)
        m_handler(m_state);
}
