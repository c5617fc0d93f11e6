// A hardware joystick read through the Linux joystick interface
// (/dev/input/js*): the device's records arrive on a socket notifier of the
// GUI thread and become, through CJoystickDecoder, a JoyState the camera
// control understands (X pans, Y tilts, the sixth and seventh buttons zoom).
//
// A missing or unreadable device is no error: the control simply has no
// joystick. GUI thread only.
#pragma once

#include "controls/JoyState.h"
#include "telemetry/CJoystickDecoder.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

class CLinuxJoystick : public QObject
{
public:
    using StateHandler = std::function<void(const JoyState&)>;

    explicit CLinuxJoystick(QObject* parent = nullptr);
    ~CLinuxJoystick() override;

    // Opens the first joystick device of `folder` ("js0", "js1", ...);
    // false when there is none that can be opened.
    bool OpenFirst(const QString& folder = QStringLiteral("/dev/input"));
    bool Open(const QString& path);
    // Reads js_event records from `fd` (a device, or a pipe in tests); the
    // joystick owns and closes it.
    bool Attach(int fd);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Called with the new state whenever it changes.
    void SetStateHandler(StateHandler handler) { m_handler = std::move(handler); }
    const JoyState& State() const { return m_state; }

private:
    void OnReadable();
    void Close(bool fromNotifier);
    void Report();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    CJoystickDecoder m_decoder;
    JoyState m_state;
    StateHandler m_handler;
};
