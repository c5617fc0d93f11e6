// One picture of a display, fetched in the background for a configuration
// dialog (dewarping, motion detection).
//
// Usage, all on the dialog's thread:
//     CSnapshotProxy proxy(frame->Proxy()->GetReceiver(), displayId);
//     proxy.Start();                      // ask for a picture
//     ... later, e.g. from a 500 ms timer:
//     if (const std::vector<uint8_t>* dib = proxy.GetImage())
//         QImage picture = ImageFromPackedDib(dib->data(), dib->size()); // playback/SnapshotWriter.h
//     proxy.Start();                      // "Refresh": a new picture
//
// The worker runs at idle priority and asks the engine library for the
// display's current picture as a packed bitmap (header, colour table,
// pixels), the form `GetSnapshot` format 1 gives. `GetImage` never waits:
// it answers nothing until the worker has finished with a picture. A
// failed fetch (no wrapper, nothing shown, unknown display) simply never
// gives a picture.
//
// The proxy may be destroyed while a fetch runs (the dialog closes): the
// destructor stops the worker, waiting up to 1000 ms; a worker that
// overruns keeps its own buffer alive until it returns and touches
// nothing of the proxy. The wrapper must outlive the proxy (the receiver
// proxy owns it for the program's life).
#pragma once

#include "base/CLCThread.h"

#include <cstdint>
#include <memory>
#include <vector>

class CPemoReceiver;
class CEvent;

class CSnapshotProxy
{
public:
    // `receiver` may be null: then no picture ever comes.
    CSnapshotProxy(CPemoReceiver* receiver, int32_t displayId);
    ~CSnapshotProxy();
    CSnapshotProxy(const CSnapshotProxy&) = delete;
    CSnapshotProxy& operator=(const CSnapshotProxy&) = delete;

    // Starts a fetch when none runs: the previous picture is dropped and
    // the ready event reset first. While a fetch runs, does nothing.
    // False when the worker could not be started.
    bool Start();

    // The packed bitmap, or null while no fetch has finished with one.
    // Valid until the next Start or the proxy's destruction.
    const std::vector<uint8_t>* GetImage() const;

    // True while a fetch is under way, after waiting up to `waitMs` for it
    // to end.
    bool IsRunning(int waitMs = 0) const;

    // Set when a fetch finished with a picture; reset by Start. For a
    // caller that wants to wait (tests) or poll its descriptor.
    const CEvent& ReadyEvent() const;

private:
    struct Shared; // the buffer and the ready event, shared with the worker
    // The worker's body: fetches into `shared` at idle priority.
    static int Fetch(CPemoReceiver* receiver, int32_t displayId, Shared& shared);

    CPemoReceiver* m_receiver;
    int32_t m_displayId;
    std::shared_ptr<Shared> m_shared;
    CLCThread m_thread;
};
