// The outcomes the receiver proxy's worker reports to the main window. Each
// posted window message of the design is one QEvent type whose number keeps
// the message's offset from WM_APP: AppMessageEventType(n) stands for
// WM_APP + n, so the other WM_APP messages of the main frame use the same
// helper and never collide with these.
//
// The worker posts them with QCoreApplication::postEvent to the main window
// given to CPemoReceiverProxy::Initialize; they arrive on the GUI thread in
// the order the commands ran. The target owns each event once posted (Qt
// deletes it after delivery).
#pragma once

#include <QEvent>
#include <QString>

#include <cstdint>
#include <utility>

// WM_APP is 0x8000; QEvent::User + 0x8000 + n stays below QEvent::MaxUser.
constexpr QEvent::Type AppMessageEventType(int n)
{
    return static_cast<QEvent::Type>(QEvent::User + 0x8000 + n);
}

// WM_APP + 2: a queued receiver command failed, or was refused when queued.
// Carries what the design's ReceiverCommandFailure record carried: the
// result code and the command's name. The main window shows
// "Command '%s' failed: %s." with the name and GetReceiverErrorText(code)
// (playback/RxErrorText.h), both translated, captioned "PemoReceiver error".
class ReceiverCommandFailedEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = AppMessageEventType(2);
    ReceiverCommandFailedEvent(int32_t code, QString commandName, int32_t displayId)
        : QEvent(kType), m_code(code), m_commandName(std::move(commandName)), m_displayId(displayId)
    {
    }
    int32_t Code() const { return m_code; }
    const QString& CommandName() const { return m_commandName; }
    // The display the command acted on (for logs; the message box does not
    // show it).
    int32_t DisplayId() const { return m_displayId; }

private:
    int32_t m_code;
    QString m_commandName;
    int32_t m_displayId;
};

// WM_APP + 3 to + 6: a command succeeded for a display (the message's
// wParam; lParam was always 0).
class ReceiverDisplayEvent : public QEvent
{
public:
    ReceiverDisplayEvent(QEvent::Type type, int32_t displayId) : QEvent(type), m_displayId(displayId) {}
    int32_t DisplayId() const { return m_displayId; }

private:
    int32_t m_displayId;
};

// WM_APP + 3: the display was disconnected.
class ReceiverDisconnectedEvent : public ReceiverDisplayEvent
{
public:
    static constexpr QEvent::Type kType = AppMessageEventType(3);
    explicit ReceiverDisconnectedEvent(int32_t displayId) : ReceiverDisplayEvent(kType, displayId) {}
};

// WM_APP + 4: the display was connected to a live stream.
class ReceiverConnectedEvent : public ReceiverDisplayEvent
{
public:
    static constexpr QEvent::Type kType = AppMessageEventType(4);
    explicit ReceiverConnectedEvent(int32_t displayId) : ReceiverDisplayEvent(kType, displayId) {}
};

// WM_APP + 5: a recording was loaded into the display.
class ReceiverLoadedEvent : public ReceiverDisplayEvent
{
public:
    static constexpr QEvent::Type kType = AppMessageEventType(5);
    explicit ReceiverLoadedEvent(int32_t displayId) : ReceiverDisplayEvent(kType, displayId) {}
};

// WM_APP + 6: a recording set was loaded into the display.
class ReceiverSetLoadedEvent : public ReceiverDisplayEvent
{
public:
    static constexpr QEvent::Type kType = AppMessageEventType(6);
    explicit ReceiverSetLoadedEvent(int32_t displayId) : ReceiverDisplayEvent(kType, displayId) {}
};
