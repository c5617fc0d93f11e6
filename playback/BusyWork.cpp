// Long work off the GUI thread.
#include "playback/BusyWork.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <thread>

namespace
{
int g_depth = 0; // GUI thread only
} // namespace

bool IsBusyWorkRunning()
{
    return g_depth > 0;
}

int RunBusy(const std::function<int()>& work)
{
    if (QCoreApplication::instance() == nullptr)
        return work();
    ++g_depth;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    int result = 0;
    QEventLoop loop;
    std::thread worker([&] {
        result = work();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // Paint and take posted events, but no input, until the work is done.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    QApplication::restoreOverrideCursor();
    --g_depth;
    return result;
}
