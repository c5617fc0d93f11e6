// How a search's progress reaches the result window on the GUI thread: the
// pool's worker posts a `CSearchProgressEvent` (the search's WM_USER + 131)
// through a poster that the window detaches before it goes.
#pragma once

#include "playback/CSearchMKV.h"

#include <QEvent>

#include <mutex>

class QObject;

class CSearchProgressEvent : public QEvent
{
public:
    static QEvent::Type EventType();
    explicit CSearchProgressEvent(uint32_t taskId) : QEvent(EventType()), m_taskId(taskId) {}
    uint32_t TaskId() const { return m_taskId; }

private:
    uint32_t m_taskId;
};

class CSearchProgressPoster : public CSearchMKV::ProgressSinkIfc
{
public:
    explicit CSearchProgressPoster(QObject* target) : m_target(target) {}
    // Any thread.
    void PostProgress(uint32_t taskId) override;
    // After this no event is posted (GUI thread, before the target goes).
    void Detach();

private:
    std::mutex m_lock;
    QObject* m_target; // guarded by m_lock
};
