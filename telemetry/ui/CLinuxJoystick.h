// A hardware joystick read through the Linux joystick interface
// (/dev/input/js*): the device's js_event records arrive on a socket
// notifier of the GUI thread and become a JoyState the camera control
// understands: the X axis pans, the Y axis tilts (pushed away = up), the
// sixth and seventh buttons zoom in and out. The axes are classified as the
// camera control's joystick has always been: on the 0..65535 scale the
// upper five bits of X give left (0 to 6), centre (7 to 25) or right (26 to
// 31); Y below 14336 is up, 53248 and above down. The speed follows the
// deflection (0 to 1000); the buttons zoom at half speed.
//
// A missing or unreadable device is no error: the control simply has no
// joystick. GUI thread only.
#pragma once

#include "controls/JoyState.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

    // The direction of an axis value (-32767..32767) on the classic scale:
    // X -1 left, +1 right; Y +1 up, -1 down.
    static int ClassifyX(int16_t value);
    static int ClassifyY(int16_t value);

    static constexpr int kZoomInButton = 5;  // the sixth button
    static constexpr int kZoomOutButton = 6; // the seventh button
    static constexpr int kButtonSpeed = 500;

private:
    void OnReadable();
    void Close(bool fromNotifier);
    void Apply(uint8_t type, uint8_t number, int16_t value);

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<uint8_t> m_pending; // a record not yet complete
    int16_t m_x = 0;
    int16_t m_y = 0;
    bool m_zoomIn = false;
    bool m_zoomOut = false;
    JoyState m_state;
    StateHandler m_handler;
};
