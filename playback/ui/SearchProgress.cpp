// Posting a search's progress to its window.
#include "playback/ui/SearchProgress.h"

#include <QCoreApplication>

QEvent::Type CSearchProgressEvent::EventType()
{
    // The static is initialised once, even with several threads calling, so all events share one
    // registered type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void CSearchProgressPoster::PostProgress(uint32_t taskId)
{
    // The lock is held through the post, so Detach cannot return while an event is still being
    // posted to the target.
    std::scoped_lock lock(m_lock);
    if (m_target != nullptr)
        QCoreApplication::postEvent(m_target, new CSearchProgressEvent(taskId));
}

void CSearchProgressPoster::Detach()
{
    std::scoped_lock lock(m_lock);
    m_target = nullptr;
}
