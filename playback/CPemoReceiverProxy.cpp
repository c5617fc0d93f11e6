// The receiver proxy: loading the engine, its worker and the command queue.
#include "playback/CPemoReceiverProxy.h"

#include "base/LogLevel.h"
#include "base/SafeAppLog.h"
#include "platform/ProcessInfo.h"
#include "playback/CPemoReceiver.h"
#include "playback/ProxyEvents.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace
{
constexpr const char* kLibraryName = "libPemoReceiver.so";
constexpr const char* kDebugLibraryName = "libPemoReceiverd.so";
constexpr int32_t kInterfaceVersion = PEMO_RCV_INTERFACE_VERSION;

std::atomic<int32_t> g_identifyingMessage{0};

// The debug build's name beside `path`, or empty when `path` does not end in
// the release name.
std::string DebugSibling(const std::string& path)
{
    const std::string name = kLibraryName;
    if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0)
        return {};
    return path.substr(0, path.size() - name.size()) + kDebugLibraryName;
}

std::string LastDlError()
{
    const char* text = dlerror();
    return text != nullptr ? text : "unknown loader error";
}
} // namespace

int32_t PemoIdentifyingMessage()
{
    return g_identifyingMessage.load(std::memory_order_acquire);
}

CPemoReceiverProxy::CPemoReceiverProxy() = default;

CPemoReceiverProxy::~CPemoReceiverProxy()
{
    Terminate();
    DeleteQueued();
}

std::string CPemoReceiverProxy::DefaultLibraryPath()
{
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return folder + "/" + kLibraryName;
}

int CPemoReceiverProxy::Initialize(QObject* mainWindow, const std::string& libraryPath)
{
    if (m_running || m_module != nullptr)
        return kPemoInitAlreadyStarted;
    m_loadError.clear();
    {
        // Refusals of commands reach the window even when the engine does
        // not start.
        std::scoped_lock lock(m_targetLock);
        m_mainWindow = mainWindow;
    }

    m_module = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr)
    {
        const int lastError = errno;
        m_loadError = LastDlError();
        const std::string debug = DebugSibling(libraryPath);
        if (!debug.empty())
            m_module = dlopen(debug.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_module == nullptr)
        {
            LogIfAppLog(static_cast<int>(LogLevel::Failure), "Cannot load receiver DLL (LE: %u)",
                        static_cast<unsigned>(lastError));
            LogIfAppLog(static_cast<int>(LogLevel::Error), "%s", m_loadError.c_str());
            return kPemoInitNoLibrary;
        }
        m_loadError.clear();
    }

    auto getVersion = reinterpret_cast<decltype(&PemoRcvGetVersion)>(dlsym(m_module, "PemoRcvGetVersion"));
    m_version = getVersion != nullptr ? getVersion() : 0;
    if (m_version != kInterfaceVersion)
    {
        m_loadError = "Receiver library has interface version " + std::to_string(m_version) + ", not " +
                      std::to_string(kInterfaceVersion);
        LogIfAppLog(static_cast<int>(LogLevel::Error), "%s", m_loadError.c_str());
        UnloadLibrary();
        return kPemoInitWrongVersion;
    }

    const std::vector<std::string> missing = MissingPemoEntryPoints(m_module);
    if (!missing.empty())
    {
        m_loadError = "Receiver library lacks ";
        for (size_t i = 0; i < missing.size(); ++i)
            m_loadError += (i != 0 ? ", PemoRcv" : "PemoRcv") + missing[i];
        LogIfAppLog(static_cast<int>(LogLevel::Error), "%s", m_loadError.c_str());
        UnloadLibrary();
        return kPemoInitMissingNames;
    }

    const uint32_t record[2] = {0, 1};
    m_receiver = CreatePemoReceiver(m_module, record, kInterfaceVersion, &ReceiverLogCallback);
    if (!m_receiver)
    {
        m_loadError = "Receiver library created no receiver";
        LogIfAppLog(static_cast<int>(LogLevel::Error), "%s", m_loadError.c_str());
        UnloadLibrary();
        return kPemoInitNoReceiver;
    }

    // The library's role for the key is its own; the program leaves it zero.
    const uint8_t globalKey[32] = {};
    m_receiver->SetGlobalKey(globalKey);
    g_identifyingMessage.store(m_receiver->GetIdentifyingMessage(), std::memory_order_release);

    // Held without a counted holder: a Stop that overruns waits for the
    // command that runs, so the library is never unloaded under it.
    if (m_thread.StartHeld(nullptr, this, &CPemoReceiverProxy::ProcessingLoop,
                           "PemoReceiverProxy::ProcessingLoop") != 0)
    {
        m_loadError = "Cannot start the receiver proxy's worker";
        LogIfAppLog(static_cast<int>(LogLevel::Error), "%s", m_loadError.c_str());
        Terminate();
        return kPemoInitNoReceiver;
    }
    m_running = true;
    return kPemoInitOk;
}

void CPemoReceiverProxy::Terminate()
{
    if (m_running)
    {
        m_thread.Stop("CPemoReceiverProxy::Terminate", kStopTimeoutMs);
        m_running = false;
    }
    DeleteQueued();
    m_receiver.reset();
    UnloadLibrary();
    std::scoped_lock lock(m_targetLock);
    m_mainWindow = nullptr;
}

void CPemoReceiverProxy::UnloadLibrary()
{
    if (m_module != nullptr)
    {
        dlclose(m_module);
        m_module = nullptr;
    }
}

void CPemoReceiverProxy::DeleteQueued()
{
    std::deque<std::unique_ptr<CRxCmdBase>> unrun;
    {
        std::scoped_lock lock(m_queueLock);
        unrun.swap(m_queue);
        m_queueEvent.Reset();
    }
}

bool CPemoReceiverProxy::Queue(std::vector<std::unique_ptr<CRxCmdBase>> commands)
{
    if (commands.empty())
        return true;
    int32_t refusal = 0;
    if (!m_running)
        refusal = kRxResultNoEngine;
    else
    {
        std::scoped_lock lock(m_queueLock);
        if (m_queue.size() + commands.size() > kMaxQueuedCommands)
            refusal = kRxResultQueueFull;
        else
        {
            for (auto& command : commands)
                m_queue.push_back(std::move(command));
            m_queueEvent.Set();
        }
    }
    if (refusal == 0)
        return true;
    // One message for the refused request, under the name of the command
    // the caller asked for (the last of a pair).
    const CRxCmdBase& asked = *commands.back();
    PostToMainWindow(new ReceiverCommandFailedEvent(refusal, QString::fromStdString(asked.Name()),
                                                    asked.DisplayId()));
    return false;
}

size_t CPemoReceiverProxy::QueuedCount() const
{
    std::scoped_lock lock(m_queueLock);
    return m_queue.size();
}

void CPemoReceiverProxy::PostToMainWindow(QEvent* event) const
{
    std::scoped_lock lock(m_targetLock);
    if (m_mainWindow)
        QCoreApplication::postEvent(m_mainWindow.data(), event);
    else
        delete event;
}

std::unique_ptr<CRxCmdBase> CPemoReceiverProxy::PopCommand()
{
    std::scoped_lock lock(m_queueLock);
    if (m_queue.empty())
    {
        m_queueEvent.Reset();
        return nullptr;
    }
    std::unique_ptr<CRxCmdBase> command = std::move(m_queue.front());
    m_queue.pop_front();
    if (m_queue.empty())
        m_queueEvent.Reset();
    return command;
}

int CPemoReceiverProxy::ProcessingLoop()
{
    const CEvent* events[2] = {&m_thread.StopEvent(), &m_queueEvent};
    for (;;)
    {
        // The stop event is checked first, so a stop wins over a queue that
        // is not empty and the rest stays unrun.
        if (CEvent::WaitAny(events, 2, -1) != 1)
            return 0;
        std::unique_ptr<CRxCmdBase> command = PopCommand();
        if (!command)
            continue;
        const int32_t result = command->Execute();
        if (result != 0)
            command->OnError(result);
        else
            command->OnSuccess();
    }
}

namespace
{
template <class Command, class... Args>
std::vector<std::unique_ptr<CRxCmdBase>> One(Args&&... args)
{
    std::vector<std::unique_ptr<CRxCmdBase>> commands;
    commands.push_back(std::make_unique<Command>(std::forward<Args>(args)...));
    return commands;
}

PemoRcvTime TimeOrZero(const PemoRcvTime* time)
{
    return time != nullptr ? *time : 0;
}
} // namespace

bool CPemoReceiverProxy::LoadRecording(int32_t displayId, const std::string& file, const PemoRcvTime* begin,
                                       const PemoRcvTime* end)
{
    auto commands = One<CRxDisconnectDisplay>(this, displayId);
    commands.push_back(
        std::make_unique<CRxLoadRecording>(this, displayId, file, TimeOrZero(begin), TimeOrZero(end)));
    return Queue(std::move(commands));
}

bool CPemoReceiverProxy::LoadRecordingSet(int32_t displayId, const RecordingSetDescriptor& set)
{
    auto commands = One<CRxDisconnectDisplay>(this, displayId);
    commands.push_back(std::make_unique<CRxLoadRecordingSet>(this, displayId, set));
    return Queue(std::move(commands));
}

bool CPemoReceiverProxy::ConnectDisplay(int32_t displayId, const ConnectDescriptor& descriptor)
{
    auto commands = One<CRxDisconnectDisplay>(this, displayId);
    commands.push_back(std::make_unique<CRxConnectDisplay>(this, displayId, descriptor));
    return Queue(std::move(commands));
}

bool CPemoReceiverProxy::DisconnectDisplay(int32_t displayId)
{
    return Queue(One<CRxDisconnectDisplay>(this, displayId));
}

bool CPemoReceiverProxy::Play(int32_t displayId, PemoRcvTime time)
{
    return Queue(One<CRxPlay>(this, displayId, time));
}

bool CPemoReceiverProxy::Stop(int32_t displayId, PemoRcvTime time)
{
    return Queue(One<CRxStop>(this, displayId, time));
}

bool CPemoReceiverProxy::SlowForward(int32_t displayId, PemoRcvTime time)
{
    return Queue(One<CRxSlowForward>(this, displayId, time));
}

bool CPemoReceiverProxy::SeekTime(int32_t displayId, PemoRcvTime time)
{
    return Queue(One<CRxSeekTime>(this, displayId, time));
}

bool CPemoReceiverProxy::JogMotion(int32_t displayId, PemoRcvTime time, int32_t speed)
{
    return Queue(One<CRxJogMotion>(this, displayId, time, speed));
}

bool CPemoReceiverProxy::NextFrame(int32_t displayId)
{
    return Queue(One<CRxNextFrame>(this, displayId));
}

bool CPemoReceiverProxy::PreviousFrame(int32_t displayId)
{
    return Queue(One<CRxPreviousFrame>(this, displayId));
}

bool CPemoReceiverProxy::SetVideoProcessingOptions(int32_t displayId, const VideoProcessingOptions& options)
{
    return Queue(One<CSetVideoProcessingOptions>(this, displayId, options));
}
