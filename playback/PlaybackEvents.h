// The messages that carry work to the main window and to the player windows,
// each a Qt event of its own type posted with QCoreApplication::postEvent.
// A message keeps the number and the name it has always had; its event type
// is QEvent::User plus that number, so a type seen in a log names its
// message. wParam and lParam travel in the event as they always did.
#pragma once

#include <QCoreApplication>
#include <QEvent>

#include <cstdint>

// Qt is not built with ThreadSanitizer: the lock under which its event queue
// hands a posted event to the GUI thread is invisible to it.
#if defined(__SANITIZE_THREAD__)
#define QB_ANNOTATE_EVENT_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QB_ANNOTATE_EVENT_HANDOFF 1
#endif
#endif
#ifdef QB_ANNOTATE_EVENT_HANDOFF
#include <sanitizer/tsan_interface.h>
#endif

enum EFrameMessage : int
{
    WM_COMMAND_MESSAGE = 0x0111, // wParam: the command id
    kWmUser = 0x0400,
    kWmApp = 0x8000,

    WM_APP_ACTIVE_DISPLAY = kWmApp + 1,
    WM_APP_RX_COMMAND_FAILED = kWmApp + 2,
    WM_APP_RX_DISCONNECTED = kWmApp + 3,
    WM_APP_RX_CONNECTED = kWmApp + 4,
    WM_APP_RX_RECORDING_LOADED = kWmApp + 5,
    WM_APP_RX_SET_LOADED = kWmApp + 6,
    WM_APP_PLAYBACK_STATUS = kWmApp + 7,
    WM_APP_SYNC_MEMBER_ADDED = kWmApp + 8,
    WM_APP_DISPLAY_RESET = kWmApp + 9,
    WM_APP_OPEN_COMMAND_LINE = kWmApp + 10,
    WM_APP_VIDEO_PROCESSING_CLOSED = kWmApp + 11,
    WM_APP_RELOAD_DISPLAY = kWmApp + 12,
    WM_USER_DROP_RESOURCE = kWmUser + 124,
    WM_USER_SET_LAYOUT = kWmUser + 125,
    WM_USER_WARNING_SOUND = kWmUser + 127,
    WM_USER_ANALOG_OUT_CLOSED = kWmUser + 128,
    WM_USER_REPLACE_INTRO = kWmUser + 130,
    // The player window's own: a presented picture waits in its mailbox.
    WM_USER_FRAME_READY = kWmUser + 200,
};

constexpr QEvent::Type FrameEventType(int message)
{
    return static_cast<QEvent::Type>(QEvent::User + message);
}

static_assert(int(QEvent::User) + int(WM_APP_RELOAD_DISPLAY) < int(QEvent::MaxUser), "message numbers fit Qt's user range");

class CFrameMessageEvent : public QEvent
{
public:
    CFrameMessageEvent(int message, intptr_t wParam = 0, intptr_t lParam = 0)
        : QEvent(FrameEventType(message)), m_message(message), m_wParam(wParam), m_lParam(lParam)
    {
    }

    int Message() const { return m_message; }
    intptr_t WParam() const { return m_wParam; }
    intptr_t LParam() const { return m_lParam; }

private:
    int m_message;
    intptr_t m_wParam;
    intptr_t m_lParam;
};

// Posts a frame message to `target`; any thread. The event is built on the
// posting thread and first read on the GUI thread through FrameMessageOf:
// the hand-off through Qt's queue is declared to ThreadSanitizer here
// (release) and there (acquire), so that everything written before the post
// counts as seen by the handler.
inline void PostFrameMessage(QObject* target, QEvent* event)
{
#ifdef QB_ANNOTATE_EVENT_HANDOFF
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(target, event);
}

// The message a Qt event carries, or 0 for any other event.
inline int FrameMessageOf(const QEvent* event)
{
#ifdef QB_ANNOTATE_EVENT_HANDOFF
    __tsan_acquire(const_cast<QEvent*>(event));
#endif
    int type = static_cast<int>(event->type()) - QEvent::User;
    return type >= WM_COMMAND_MESSAGE && type <= kWmApp + 0x3fff ? type : 0;
}
