// Waiting for listings that run on a worker: the GUI thread's event loop
// runs until a condition holds, woken by each posted result; no time-outs.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <functional>

inline void RunEventsUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
