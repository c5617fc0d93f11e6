// The process-wide factory of recording openers.
#include "media/RecordingOpener.h"

#include <mutex>

namespace
{
// Holds one replaceable factory under a lock and makes openers from a copy of it.
std::mutex g_factoryLock;
RecordingOpenerFactory g_factory; // guarded by g_factoryLock
} // namespace

void SetRecordingOpenerFactory(RecordingOpenerFactory factory)
{
    std::scoped_lock lock(g_factoryLock);
    g_factory = std::move(factory);
}

std::unique_ptr<RecordingOpenerIfc> MakeRecordingOpener()
{
    RecordingOpenerFactory factory;
    {
        std::scoped_lock lock(g_factoryLock);
        factory = g_factory;
    }
    // Runs outside the lock, so a factory may install another without deadlock.
    return factory ? factory() : nullptr;
}
