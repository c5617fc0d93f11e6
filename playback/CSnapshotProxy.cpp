#include "playback/CSnapshotProxy.h"

#include "base/CLCThread.h"
#include "platform/CEvent.h"
#include "playback/CPemoReceiver.h"

#include <pthread.h>
#include <sched.h>

struct CSnapshotProxy::Shared
{
    CEvent ready{false};          // set once `picture` is complete
    std::vector<uint8_t> picture; // written by the worker before `ready` is set
};

CSnapshotProxy::CSnapshotProxy(CPemoReceiver* receiver, int32_t displayId)
    : m_receiver(receiver), m_displayId(displayId), m_shared(std::make_shared<Shared>())
{
}

CSnapshotProxy::~CSnapshotProxy()
{
    if (m_thread.IsRunning(0))
        m_thread.Stop("CSnapshotProxy::StopProcess", 1000);
}

bool CSnapshotProxy::Start()
{
    if (m_thread.IsRunning(0))
        return true;
    // A worker a Stop gave up on may still hold the old state: the new
    // fetch gets its own.
    if (m_shared.use_count() > 1)
        m_shared = std::make_shared<Shared>();
    m_shared->ready.Reset();
    m_shared->picture = {};
    CPemoReceiver* receiver = m_receiver;
    const int32_t id = m_displayId;
    std::shared_ptr<Shared> shared = m_shared;
    return m_thread.Start([receiver, id, shared] { return Fetch(receiver, id, *shared); },
                          "CSnapshotProxy::ThreadLoop") == 0;
}

const std::vector<uint8_t>* CSnapshotProxy::GetImage() const
{
    // The event's lock orders the worker's writes before this read.
    return m_shared->ready.IsSet() ? &m_shared->picture : nullptr;
}

bool CSnapshotProxy::IsRunning(int waitMs) const
{
    return m_thread.IsRunning(waitMs);
}

const CEvent& CSnapshotProxy::ReadyEvent() const
{
    return m_shared->ready;
}

int CSnapshotProxy::Fetch(CPemoReceiver* receiver, int32_t displayId, Shared& shared)
{
    // Idle priority: the fetch yields to playback and the window.
    sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    if (!receiver)
        return 0;
    const int32_t size = receiver->GetSnapshot(displayId, 0, nullptr, 1);
    if (size < 0)
        return 0;
    shared.picture.assign(static_cast<size_t>(size), 0);
    const int32_t got = receiver->GetSnapshot(displayId, size, shared.picture.data(), 1);
    if (got < 0)
    {
        shared.picture = {};
        return 0;
    }
    // The picture may have changed size between the two calls; keep what
    // the library wrote.
    if (got < size)
        shared.picture.resize(static_cast<size_t>(got));
    shared.ready.Set();
    return 0;
}
