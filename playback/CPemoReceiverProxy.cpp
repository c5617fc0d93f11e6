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
// The same number is compared with the library's own answer and then handed to CreatePemoReceiver,
// so the check and the creation can't disagree about the interface.
constexpr int32_t kInterfaceVersion = PEMO_RCV_INTERFACE_VERSION;

// Initialize stores this with release order and PemoIdentifyingMessage loads it with acquire
// order, so a reader needs no lock. Terminate doesn't reset it: after a shutdown the last number
// stays readable.
std::atomic<int32_t> g_identifyingMessage{0};

// The debug build's name beside `path`, or empty when `path` does not end in
// the release name.
std::string DebugSibling(const std::string& path)
{
    const std::string name = kLibraryName;
    // The size test must come first: for a path shorter than the name, the unsigned subtraction
    // would wrap round. "/opt/x/libPemoReceiver.so" passes and becomes
    // "/opt/x/libPemoReceiverd.so"; a path ending in the debug name fails the comparison and gives
    // an empty string.
    if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0)
        return {};
    return path.substr(0, path.size() - name.size()) + kDebugLibraryName;
}

std::string LastDlError()
{
    // dlerror clears its text when it is read, so it is called once and the pointer kept. It
    // returns null when no error is pending, and a std::string must not be built from null.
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
    // "/opt/app/player" gives "/opt/app", and a bare "player" gives ".". Either way the result
    // contains a slash, so dlopen takes it as a path and doesn't search the system's library
    // folders.
    const std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return folder + "/" + kLibraryName;
}

int CPemoReceiverProxy::Initialize(QObject* mainWindow, const std::string& libraryPath)
{
    // The module is tested as well as the flag, so a handle that is still held can't be
    // overwritten and lost.
    if (m_running || m_module != nullptr)
        return kPemoInitAlreadyStarted;
    m_loadError.clear();
    {
        // Refusals of commands reach the window even when the engine does
        // not start.
        std::scoped_lock lock(m_targetLock);
        m_mainWindow = mainWindow;
    }

    // RTLD_NOW resolves the library's symbols here, so an unresolved function shows up as a load
    // failure and not in the middle of a later call. RTLD_LOCAL keeps its names out of the lookup
    // for other libraries; they are reached through the handle.
    m_module = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr)
    {
        const int lastError = errno;
        // Taken before the second dlopen, which would replace the loader's text. If both attempts
        // fail, the reported message is about the library that was asked for, not its debug
        // sibling.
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
    // A library without this entry point counts as version 0 and is refused as a wrong version.
    // The version is judged before the other names, so a library of another version is reported as
    // that and not as a list of missing functions.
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
        // The list holds the names without their prefix, which is put back here: entries X and Y
        // become "PemoRcvX, PemoRcvY".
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

    // Set last, so every failure above leaves the flag false and Queue refuses commands with
    // kRxResultNoEngine.
    m_running = true;
    return kPemoInitOk;
}

void CPemoReceiverProxy::Terminate()
{
    // Cleared first: if deleting a command below leads to another Queue call, that call is refused
    // and can't open a new lane during the teardown. The commands go next, then the receiver, and
    // the library last, because the receiver's functions live in it. The window is forgotten only
    // at the end, so a refusal posted on the way still has a target.
    m_running = false;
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
        // A null handle makes a second call do nothing and lets Initialize load again.
        m_module = nullptr;
    }
}

void CPemoReceiverProxy::DeleteQueued()
{
    // Moved out first: a command's destructor may not find the lanes half
    // taken apart.
    std::map<int32_t, Lane> lanes;
    lanes.swap(m_lanes);
}

bool CPemoReceiverProxy::Queue(std::vector<std::unique_ptr<CRxCmdBase>> commands, bool supersede)
{
    if (commands.empty())
        return true;
    // The first command names the display for the whole list, so the caller must not mix displays
    // in one call.
    const int32_t displayId = commands.front()->DisplayId();
    int32_t refusal = 0;
    if (!m_running)
        refusal = kRxResultNoEngine;
    else
    {
        // Creates the lane at the display's first command. Lanes are not removed one by one; an
        // idle lane stays in the map with no request and an empty queue until DeleteQueued takes
        // them all.
        Lane& lane = m_lanes[displayId];
        if (supersede)
        {
            // What would have changed the display goes; reads stay, their
            // callers wait for them. The engine answers a superseded request
            // as cancelled; that answer no longer matches and is ignored.
            std::unique_ptr<CRxCmdBase> running;
            if (lane.running && !lane.running->IsRead())
            {
                running = std::move(lane.running);
                // With the request number at 0 the lane counts as free, so RunLane below can start
                // the new command without waiting for the cancelled answer.
                lane.request = 0;
            }
            // Sorts the queue into what stays and what goes, keeping the order. With a load under
            // way and Play, a read and a seek waiting, a new load drops three commands (the load,
            // Play and the seek); the read stays and runs before the new pair.
            std::deque<std::unique_ptr<CRxCmdBase>> kept;
            size_t dropped = running ? 1 : 0;
            for (auto& waiting : lane.waiting)
                if (waiting->IsRead())
                    kept.push_back(std::move(waiting));
                else
                    ++dropped;
            lane.waiting = std::move(kept);
            if (dropped != 0)
                LogIfAppLog(static_cast<int>(LogLevel::Debug), "Display %d: %zu command(s) superseded", displayId,
                            dropped);
        }
        // Counted after the supersede has made room, and for the whole list at once, so a pair is
        // never split: 255 waiting plus 2 new makes 257, over 256, and both are refused. The
        // command under way is not counted.
        if (lane.waiting.size() + commands.size() > kMaxQueuedCommands)
            refusal = kRxResultQueueFull;
        else
            for (auto& command : commands)
                lane.waiting.push_back(std::move(command));
    }
    if (refusal != 0)
    {
        // One message for the refused request, under the name of the command
        // the caller asked for (the last of a pair).
        const CRxCmdBase& asked = *commands.back();
        PostToMainWindow(new ReceiverCommandFailedEvent(refusal, QString::fromStdString(asked.Name()),
                                                        asked.DisplayId()));
        return false;
    }
    // Runs at once on the caller's stack when the lane is free, so a command may have finished, or
    // failed and reported it, before Queue returns. The result true therefore means accepted, not
    // successful.
    RunLane(displayId);
    return true;
}

void CPemoReceiverProxy::RunLane(int32_t displayId)
{
    for (;;)
    {
        // Looked up afresh on each turn, because an outcome handler may queue more commands or end
        // the proxy, which empties the map. A request other than 0 means that the lane is waiting,
        // and TakeAnswer will resume it.
        auto found = m_lanes.find(displayId);
        if (found == m_lanes.end() || found->second.request != 0 || found->second.waiting.empty())
            return;
        std::unique_ptr<CRxCmdBase> command = std::move(found->second.waiting.front());
        found->second.waiting.pop_front();
        uint32_t request = 0;
        // Begin has three outcomes. Result 0 with a request number means the answer comes later
        // and the lane stops here; result 0 without one means the command is already done; any
        // other result is a failure. The last two are completed below and the loop takes the next
        // command.
        const int32_t result = command->Begin(&request);
        if (result == 0 && request != 0)
        {
            // Looked up again: Begin may have queued for the display.
            Lane& lane = m_lanes[displayId];
            lane.running = std::move(command);
            lane.request = request;
            return;
        }
        const bool read = command->IsRead();
        FinishCommand(displayId, read,
                      [&]
                      {
                          if (result != 0)
                              command->OnError(result);
                          else
                              command->OnSuccess();
                      });
        AfterOutcome(*command, result);
    }
}

void CPemoReceiverProxy::AfterOutcome(const CRxCmdBase& command, int32_t result)
{
    if (result == 0 || !command.Connects())
        return;
    auto found = m_lanes.find(command.DisplayId());
    if (found == m_lanes.end())
        return;
    std::deque<std::unique_ptr<CRxCmdBase>>& waiting = found->second.waiting;
    const size_t before = waiting.size();
    // A failed load with Play, a seek and a read waiting loses the two that act on the connection
    // and keeps the read. Commands that don't connect, and connecting ones that succeeded, never
    // get this far.
    std::erase_if(waiting, [](const std::unique_ptr<CRxCmdBase>& c) { return c->ActsOnConnection(); });
    if (const size_t dropped = before - waiting.size(); dropped != 0)
        LogIfAppLog(static_cast<int>(LogLevel::Debug), "Display %d: %s failed; %zu command(s) for it dropped",
                    command.DisplayId(), command.Name().c_str(), dropped);
}

void CPemoReceiverProxy::FinishCommand(int32_t displayId, bool read, const std::function<void()>& finish)
{
    if (!read)
    {
        finish();
        return;
    }
    // Commands queued while the read ran were asked for after it: what its
    // handler queues (the load whose recording's information was read) goes
    // in front of them, and its supersede leaves them be.
    std::deque<std::unique_ptr<CRxCmdBase>> later;
    // Emptying the queue first hides the later commands from the handler's own Queue calls.
    // Example: Stop waits behind a read whose handler queues a load. The load's disconnect starts
    // at once, the load waits, and Stop is appended after it, giving load, Stop. Without the swap
    // the load's supersede would drop Stop.
    if (auto found = m_lanes.find(displayId); found != m_lanes.end())
        later.swap(found->second.waiting);
    finish();
    auto found = m_lanes.find(displayId);
    if (found == m_lanes.end())
        return; // the lanes went (Terminate): those commands go unrun
    for (auto& command : later)
        found->second.waiting.push_back(std::move(command));
}

void CPemoReceiverProxy::TakeAnswer(const PemoAsyncAnswer& answer)
{
    auto found = m_lanes.find(answer.display_id);
    // The request test for 0 matters because an idle lane also holds 0: an answer numbered 0 would
    // otherwise match a lane with nothing under way. A number that differs from the lane's belongs
    // to a superseded request.
    if (found == m_lanes.end() || answer.request == 0 || found->second.request != answer.request)
        return;
    std::unique_ptr<CRxCmdBase> command = std::move(found->second.running);
    // The lane is freed before the handler runs, so what the handler queues can start at once and
    // IsWaiting already tells it that the display is free.
    found->second.request = 0;
    // Cancelled by a request of the engine's own (a synchronous load or
    // disconnect of the display): nothing to report.
    if (command && answer.result != PEMO_ASYNC_CANCELLED)
    {
        FinishCommand(answer.display_id, command->IsRead(), [&] { command->OnAnswer(answer); });
        AfterOutcome(*command, answer.result);
    }
    // The finished command is destroyed before the next one starts. The lane goes on after a
    // cancelled answer too; otherwise its waiting commands would stay stuck.
    command.reset();
    RunLane(answer.display_id);
}

size_t CPemoReceiverProxy::QueuedCount() const
{
    size_t count = 0;
    for (const auto& [id, lane] : m_lanes)
        count += lane.waiting.size();
    return count;
}

bool CPemoReceiverProxy::IsWaiting(int32_t displayId) const
{
    auto found = m_lanes.find(displayId);
    return found != m_lanes.end() && found->second.request != 0;
}

void CPemoReceiverProxy::PostToMainWindow(QEvent* event) const
{
    // Held across the test and the post, so Terminate can't clear the window between them.
    // postEvent only puts the event in Qt's queue, so no handler runs under this lock. The
    // QPointer also turns null by itself if the window is destroyed.
    std::scoped_lock lock(m_targetLock);
    if (m_mainWindow)
        QCoreApplication::postEvent(m_mainWindow.data(), event);
    else
        delete event;
}

namespace
{
template <class Command, class... Args>
std::vector<std::unique_ptr<CRxCmdBase>> One(Args&&... args)
{
    // Filled by push_back because a unique_ptr can't be copied out of an initializer list.
    std::vector<std::unique_ptr<CRxCmdBase>> commands;
    commands.push_back(std::make_unique<Command>(std::forward<Args>(args)...));
    return commands;
}

PemoRcvTime TimeOrZero(const PemoRcvTime* time)
{
    // Null and a pointer to 0 become the same value, so the command has a single form of "not
    // given".
    return time != nullptr ? *time : 0;
}
} // namespace

bool CPemoReceiverProxy::LoadRecording(int32_t displayId, const std::string& file, const PemoRcvTime* begin,
                                       const PemoRcvTime* end, PemoRcvTime first)
{
    // The disconnect and the load go in as one list, so no other command can come between them and
    // the queue limit accepts or refuses them together.
    auto commands = One<CRxDisconnectDisplay>(this, displayId);
    commands.push_back(
        std::make_unique<CRxLoadRecording>(this, displayId, file, TimeOrZero(begin), TimeOrZero(end), first));
    return Queue(std::move(commands), true);
}

bool CPemoReceiverProxy::LoadRecordingSet(int32_t displayId, const RecordingSetDescriptor& set,
                                          PemoRcvTime first)
{
    auto commands = One<CRxDisconnectDisplay>(this, displayId);
    commands.push_back(std::make_unique<CRxLoadRecordingSet>(this, displayId, set, first));
    return Queue(std::move(commands), true);
}

bool CPemoReceiverProxy::ConnectDisplay(int32_t displayId, const ConnectDescriptor& descriptor)
{
    auto commands = One<CRxDisconnectDisplay>(this, displayId);
    commands.push_back(std::make_unique<CRxConnectDisplay>(this, displayId, descriptor));
    return Queue(std::move(commands), true);
}

bool CPemoReceiverProxy::DisconnectDisplay(int32_t displayId)
{
    return Queue(One<CRxDisconnectDisplay>(this, displayId), true);
}

bool CPemoReceiverProxy::Play(int32_t displayId, PemoRcvTime time)
{
    // Queued without supersede, as are the other motion commands below: a Play requested while a
    // load is under way waits for it and then acts on the new recording.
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

bool CPemoReceiverProxy::RecordingInfo(int32_t displayId, const std::string& file, std::optional<PemoRcvTime> begin,
                                       std::optional<PemoRcvTime> end, RxAnswerHandler done)
{
    return Queue(One<CRxRecordingInfo>(this, displayId, file, begin, end, std::move(done)));
}

bool CPemoReceiverProxy::TestPassword(int32_t displayId, const std::string& file, const CSecret& password,
                                      RxAnswerHandler done)
{
    // The command gets a copy of its own, since it may wait in the lane long after the caller's
    // password has gone.
    return Queue(One<CRxTestPassword>(this, displayId, file, password.Copy(), std::move(done)));
}
