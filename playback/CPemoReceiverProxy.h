// The receiver proxy: loads the engine library, creates the receiver through
// the wrapper (playback/CPemoReceiver.h) and runs the worker
// "PemoReceiverProxy::ProcessingLoop", which executes queued commands
// (playback/RxCommands.h) one at a time in the order they were queued. Each
// command posts its outcome to the main window as an event of
// playback/ProxyEvents.h.
//
// Threads: every public operation is called on the main thread; the worker
// runs Execute, OnSuccess and OnError. The queue's lock is held only while a
// pointer is appended or removed, never while a command runs.
//
// Refusal: a command queued while no worker runs (Initialize failed or not
// called, or after Terminate), or beyond kMaxQueuedCommands, is not queued:
// the queueing operation deletes it, posts ReceiverCommandFailedEvent with
// kRxResultNoEngine or kRxResultQueueFull under the command's name, and
// returns false. The pairs of LoadRecording, LoadRecordingSet and
// ConnectDisplay are queued both or neither.
//
// Lifetime: the main window calls Initialize when it is created and
// Terminate before it is destroyed; events are posted to it only between the
// two. Terminate waits for the command that runs, so nothing of the library
// is unloaded under the worker.
#pragma once

#include "base/CLCThread.h"
#include "playback/RxCommands.h"
#include "receiver/include/PemoReceiver.h"

#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPemoReceiver;
class QEvent;
class QObject;

// Result codes of Initialize.
enum PemoProxyInitResult
{
    kPemoInitOk = 0,
    kPemoInitNoLibrary = 1,       // the library could not be loaded
    kPemoInitWrongVersion = 2,    // GetVersion() is not 70 (GetVersion() of the proxy holds it)
    kPemoInitNoReceiver = 3,      // the library made no receiver
    kPemoInitMissingNames = 4,    // the library lacks entry points (GetLoadError() names them)
    kPemoInitAlreadyStarted = 5,  // Initialize called twice
};

// Result codes a refused command is reported with (texts from the library's
// own table, playback/RxErrorText.h).
inline constexpr int32_t kRxResultNoEngine = 8;   // "Cannot execute now"
inline constexpr int32_t kRxResultQueueFull = 18; // "Capacity exceeded"

// The library's identifying message number, which every player window
// answers; 0 until an Initialize succeeded.
int32_t PemoIdentifyingMessage();

class CPemoReceiverProxy : public CLCThreadUser
{
public:
    static constexpr size_t kMaxQueuedCommands = 256;
    static constexpr int kStopTimeoutMs = 3000;

    CPemoReceiverProxy();
    // Terminate, then deletes every command still queued without running it.
    ~CPemoReceiverProxy() override;
    CPemoReceiverProxy(const CPemoReceiverProxy&) = delete;
    CPemoReceiverProxy& operator=(const CPemoReceiverProxy&) = delete;

    // "libPemoReceiver.so" in the executable's folder, by absolute path.
    static std::string DefaultLibraryPath();

    // Loads `libraryPath` (else the debug build "libPemoReceiverd.so" beside
    // it), checks the version (70) and that all 69 entry points exist,
    // creates the receiver, gives the library its all-zero global key, keeps
    // the identifying message and starts the worker. A PemoProxyInitResult;
    // on failure nothing stays loaded and GetLoadError() says why (the
    // loader's message, or the missing names separated by ", ").
    int Initialize(QObject* mainWindow, const std::string& libraryPath = DefaultLibraryPath());
    // Stops the worker (reason "CPemoReceiverProxy::Terminate", 3000 ms,
    // waiting for the command that runs), deletes the commands still queued
    // unrun, deletes the receiver and unloads the library. Safe to call
    // twice and without Initialize.
    void Terminate();

    // The wrapper for direct calls, null unless Initialize succeeded and
    // Terminate has not run.
    CPemoReceiver* GetReceiver() const { return m_receiver.get(); }
    // The interface version the library reported; 0 until asked.
    int32_t GetVersion() const { return m_version; }
    const std::string& GetLoadError() const { return m_loadError; }
    bool IsRunning() const { return m_running; }
    // Set from Terminate's stop request until the worker has ended; for
    // code that must act exactly while a stop is under way (tests).
    const CEvent& WorkerStopEvent() const { return m_thread.StopEvent(); }

    // Queueing operations (main thread). True when queued; false when
    // refused (see the file's comment). `begin`/`end` null or pointing at 0
    // mean not given; times are 100 ns since 1601, 0 meaning from the
    // current position.
    bool LoadRecording(int32_t displayId, const std::string& file, const PemoRcvTime* begin,
                       const PemoRcvTime* end);
    bool LoadRecordingSet(int32_t displayId, const RecordingSetDescriptor& set);
    bool ConnectDisplay(int32_t displayId, const ConnectDescriptor& descriptor);
    bool DisconnectDisplay(int32_t displayId);
    bool Play(int32_t displayId, PemoRcvTime time);
    bool Stop(int32_t displayId, PemoRcvTime time);
    bool SlowForward(int32_t displayId, PemoRcvTime time);
    bool SeekTime(int32_t displayId, PemoRcvTime time);
    bool JogMotion(int32_t displayId, PemoRcvTime time, int32_t speed);
    bool NextFrame(int32_t displayId);
    bool PreviousFrame(int32_t displayId);
    bool SetVideoProcessingOptions(int32_t displayId, const VideoProcessingOptions& options);

    // Queues `commands` adjacent and in order, all or none; the way other
    // parts add their own command classes. Takes ownership either way.
    bool Queue(std::vector<std::unique_ptr<CRxCmdBase>> commands);
    size_t QueuedCount() const;

    // Posts `event` to the main window; deletes it when there is none.
    // Any thread. Takes ownership.
    void PostToMainWindow(QEvent* event) const;

    int ProcessingLoop() override;

private:
    void UnloadLibrary();
    // Runs the commands queued until the stop event is set; the stop event
    // wins over a non-empty queue.
    std::unique_ptr<CRxCmdBase> PopCommand();
    void DeleteQueued();

    CLCThread m_thread;
    mutable std::mutex m_queueLock;
    std::deque<std::unique_ptr<CRxCmdBase>> m_queue; // guarded by m_queueLock
    CEvent m_queueEvent;                            // set while m_queue is not empty; reset under m_queueLock

    mutable std::mutex m_targetLock;
    QPointer<QObject> m_mainWindow; // guarded by m_targetLock; cleared by Terminate

    void* m_module = nullptr; // dlopen handle of the library
    int32_t m_version = 0;
    std::unique_ptr<CPemoReceiver> m_receiver;
    std::string m_loadError;
    bool m_running = false; // main thread only: the worker was started and not stopped
};
