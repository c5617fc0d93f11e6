// Work that must not hold up the GUI thread (a file read, a folder listing,
// a drive scan) runs on Qt's shared thread pool; its result comes back to
// the GUI thread as a call, or not at all once the owner is gone.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <utility>

// Runs `work` (returning a Result) on the pool, then `done(result)` on the
// owner's thread unless `owner` has been deleted by then. The work must hold
// its own copies of everything it uses: it may outlive the owner.
template <class Result, class Work, class Done> void RunOffGui(QObject* owner, Work work, Done done)
{
    auto promise = std::make_shared<QPromise<Result>>();
    auto* watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, done = std::move(done)]
                     {
                         watcher->deleteLater();
                         if (watcher->future().resultCount() > 0)
                             done(watcher->result());
                     });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start(
        [promise, work = std::move(work)]() mutable
        {
            promise->addResult(work());
            promise->finish();
        });
}
