// The device library's loader, the lock that keeps a second process away,
// and the per-channel serialisation of its calls.
#include "export/COrvane2kLibWrapper.h"

#include "base/CLCLogger.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The binding order.
constexpr std::array<const char*, kOrvaneEntryPoints> kNames = {
    "ORV_Initialise",        "ORV_Uninitialise",       "ORV_GetStatus",          "ORV_ResetCapture",
    "ORV_InitCapture",       "ORV_SetCaptureConfig",   "ORV_GetCaptureConfig",   "ORV_StartCapture",
    "ORV_StopCapture",       "ORV_GetCaptureData",     "ORV_SetCaptureOSD",      "ORV_ResetPlayback",
    "ORV_InitPlayback",      "ORV_SetPlaybackConfig",  "ORV_GetPlaybackConfig",  "ORV_StartPlayback",
    "ORV_SpeedPlayback",     "ORV_SpeedPlaybackEx",    "ORV_StopPlayback",       "ORV_PutPlaybackData",
    "ORV_SetPlaybackOSD",    "ORV_PutPlaybackVideoFrame"};

// Positions (1-based) of the entry points the export calls.
enum EEntry : int
{
    // Each value must match its name's place in kNames plus one, since Entry casts the pointer
    // found there to the type the caller gives: 12 is kNames[11], "ORV_ResetPlayback".
    kInitialise = 1,
    kUninitialise = 2,
    kGetStatus = 3,
    kResetPlayback = 12,
    kInitPlayback = 13,
    kSetPlaybackConfig = 14,
    kGetPlaybackConfig = 15,
    kStartPlayback = 16,
    kStopPlayback = 19,
    kSetPlaybackOSD = 21,
    kPutPlaybackVideoFrame = 22,
};

// One set per process, shared by all wrapper objects. loadLock covers loading and unloading, while
// calls take the channel locks and read status and entries without loadLock.
struct LibraryState
{
    std::mutex loadLock;      // guards every field below but status
    void* library = nullptr;  // dlopen handle
    int lockFd = -1;          // the held lock file
    int users = 0;
    std::string missing;      // name of the first missing entry point
    std::string error;
    // Written under loadLock while no user can call; read by the calls.
    std::array<void*, kOrvaneEntryPoints + 1> entries{};
    // Stored after the entries are filled and read before they are used, so a caller that sees
    // kOrvaneLoaded also sees the pointers.
    std::atomic<int32_t> status{kOrvaneNotLoaded};
    std::array<std::mutex, kOrvaneChannels> channelLocks;
    std::mutex globalLock;
};

// The function-local static is built on first use, and the language makes that happen once even
// when threads race for it.
LibraryState& State()
{
    static LibraryState state;
    return state;
}

// lstat looks at the name itself, so a symbolic link is refused rather than followed. Mode 0700 or
// 0755 passes; 0775 fails because the group may write.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat st{};
    return !folder.empty() && folder[0] == '/' && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Takes the lock file in `folder` without waiting: its descriptor, or -1
// with the reason in `error`. The file is made with exclusive create (no
// link is followed); one that exists must be a plain file of this user.
int TakeLockFile(const std::string& folder, std::string& error)
{
    if (!IsPrivateFolder(folder))
    {
        error = "the lock folder \"" + folder + "\" is not a private folder of this user";
        return -1;
    }
    const std::string path = folder + "/" + kOrvaneLockName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The file stays on disk after a run, so finding it there is normal. Its existence means
    // nothing by itself; the flock below decides who has the device.
    if (fd < 0 && errno == EEXIST)
    {
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        struct stat st{};
        // A failed second open passes over this test and is reported below with its errno.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
        {
            ::close(fd);
            error = "the lock file \"" + path + "\" is not a plain file of this user";
            return -1;
        }
    }
    if (fd < 0)
    {
        error = "the lock file \"" + path + "\" cannot be opened: " + std::strerror(errno);
        return -1;
    }
    // The lock belongs to this open of the file, so a second open would be refused even within
    // this process. That is why further users share lockFd through the user count.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // close may change errno, so it is saved for the message.
        const int e = errno;
        ::close(fd);
        error = e == EWOULDBLOCK ? "the device is in use by another process (lock \"" + path + "\")"
                                 : "the lock file \"" + path + "\" cannot be locked: " + std::strerror(e);
        return -1;
    }
    return fd;
}

// Frees the library and the lock; loadLock held, no user left.
void UnloadLocked(LibraryState& s)
{
    // Status goes first so that Entry answers null from here on, and the lock goes last so that
    // another process gets the device after the library is unloaded here. Also used after a failed
    // dlopen, when library is null and the lock alone is freed.
    s.status.store(kOrvaneNotLoaded, std::memory_order_release);
    s.entries.fill(nullptr);
    if (s.library != nullptr)
        ::dlclose(s.library);
    s.library = nullptr;
    if (s.lockFd >= 0)
        ::close(s.lockFd); // releases the flock
    s.lockFd = -1;
    s.missing.clear();
    s.error.clear();
}

// Answers null for every status but kOrvaneLoaded, which includes a library with a missing entry
// point. The acquire pairs with the release store in the constructor.
template <class Fn>
Fn Entry(int position)
{
    LibraryState& s = State();
    if (s.status.load(std::memory_order_acquire) != kOrvaneLoaded)
        return nullptr;
    return reinterpret_cast<Fn>(s.entries[static_cast<size_t>(position)]);
}

bool ValidChannel(int channel) { return channel >= 0 && channel < kOrvaneChannels; }
} // namespace

const char* OrvaneEntryPointName(int position)
{
    return position >= 1 && position <= kOrvaneEntryPoints ? kNames[static_cast<size_t>(position - 1)] : nullptr;
}

// Position 12 gives -13 and 17 gives -18; from 18 on the position is just negated, so 19 gives
// -19.
int32_t OrvaneMissingEntryStatus(int position)
{
    // ORV_SpeedPlaybackEx shares ORV_SpeedPlayback's status; those after it
    // keep their own numbers below it.
    return position <= 17 ? -(position + 1) : -position;
}

std::string OrvaneLockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && IsPrivateFolder(runtime))
        return runtime;
    const std::string own = "/tmp/quillbeam-" + std::to_string(::geteuid());
    // A folder that exists already is accepted here, but it may belong to someone else or be open
    // to others, so the check below still decides.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(own) ? own : std::string();
}

// Holds loadLock for the whole load, so a second constructor waits and then shares the result. An
// early failure leaves m_holding false, and the object's calls then answer 0.
COrvane2kLibWrapper::COrvane2kLibWrapper(const std::string& libraryPath, const std::string& lockFolder)
{
    LibraryState& s = State();
    std::scoped_lock lock(s.loadLock);
    // A further user takes over the first one's outcome, including a missing entry point's status;
    // its own libraryPath and lockFolder are not looked at.
    if (s.users++ > 0)
    {
        m_status = s.status.load();
        m_holding = true;
        m_missing = s.missing;
        m_error = s.error;
        return;
    }
    auto fail = [&](int32_t status, std::string error)
    {
        // Takes back the count added above, so the next constructor tries a full load again
        // instead of sharing a failure.
        --s.users;
        m_status = status;
        m_error = std::move(error);
        AppLog().Log(LogLevel::Error, "Orvane> %s", m_error.c_str());
    };
    // A library never found by a search path: nothing else is tried.
    if (libraryPath.empty() || libraryPath[0] != '/')
    {
        fail(kOrvaneNoLibrary, "the device library \"" + libraryPath + "\" is not an absolute path");
        return;
    }
    std::string error;
    const std::string folder = lockFolder.empty() ? OrvaneLockFolder() : lockFolder;
    // The lock comes before dlopen, so the library's code is not even loaded while another process
    // has the device.
    s.lockFd = folder.empty() ? -1 : TakeLockFile(folder, error);
    if (s.lockFd < 0)
    {
        fail(kOrvaneInUse, folder.empty() ? "no folder for the device's lock file" : error);
        return;
    }
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load and not
    // a later call. RTLD_LOCAL keeps its symbols out of the lookup for other libraries.
    s.library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (s.library == nullptr)
    {
        const char* why = ::dlerror();
        // The text is copied at once, since the loader may reuse its buffer on a later call.
        const std::string reason = why != nullptr ? why : "the device library cannot be loaded";
        UnloadLocked(s);
        fail(kOrvaneNoLibrary, reason);
        return;
    }
    int32_t status = kOrvaneLoaded;
    for (int position = 1; position <= kOrvaneEntryPoints; ++position)
    {
        void* entry = ::dlsym(s.library, OrvaneEntryPointName(position));
        if (entry == nullptr)
        {
            // Loading stops at the first gap, but this is not the fail path: the user still
            // counts, and library and lock stay held until the last Release.
            status = OrvaneMissingEntryStatus(position);
            s.missing = OrvaneEntryPointName(position);
            s.error = "the device library \"" + libraryPath + "\" lacks the entry point " + s.missing;
            AppLog().Log(LogLevel::Error, "Orvane> %s", s.error.c_str());
            break;
        }
        s.entries[static_cast<size_t>(position)] = entry;
    }
    // Drops the pointers bound before the gap, so a partly bound table is not kept.
    if (status != kOrvaneLoaded)
        s.entries.fill(nullptr);
    s.status.store(status, std::memory_order_release);
    m_status = status;
    m_holding = true;
    m_missing = s.missing;
    m_error = s.error;
}

COrvane2kLibWrapper::~COrvane2kLibWrapper() { Release(); }

void COrvane2kLibWrapper::Release()
{
    if (!m_holding)
        return;
    // Cleared before counting down, so the destructor after an explicit Release does not take a
    // second user off the count.
    m_holding = false;
    LibraryState& s = State();
    std::scoped_lock lock(s.loadLock);
    if (--s.users == 0)
        UnloadLocked(s);
}

// A macro because fn and channelLock must live in the calling method: the lock is then held until
// that method returns, library call included. The channel is checked before it indexes
// channelLocks, so channel 16 answers 0 without touching them.
#define QB_ORV_GUARD(position, Type, channel)                                                                     \
    if (!m_holding || !ValidChannel(channel))                                                                     \
        return 0;                                                                                                 \
    auto fn = Entry<Type>(position);                                                                              \
    if (fn == nullptr)                                                                                            \
        return 0;                                                                                                 \
    std::scoped_lock channelLock(State().channelLocks[static_cast<size_t>(channel)])

// No channel is involved, so no channel lock is taken; this call and Uninitialise are not
// serialised here against the others.
int COrvane2kLibWrapper::Initialise(int* first, int* second, int* channelCount)
{
    auto fn = m_holding ? Entry<ORV_InitialiseFn>(kInitialise) : nullptr;
    return fn != nullptr ? fn(first, second, channelCount) : 0;
}

int COrvane2kLibWrapper::Uninitialise()
{
    auto fn = m_holding ? Entry<ORV_UninitialiseFn>(kUninitialise) : nullptr;
    return fn != nullptr ? fn() : 0;
}

int COrvane2kLibWrapper::GetStatus(int channel, void* status, void* second)
{
    QB_ORV_GUARD(kGetStatus, ORV_GetStatusFn, channel);
    return fn(channel, status, second);
}

int COrvane2kLibWrapper::ResetPlayback(int channel)
{
    QB_ORV_GUARD(kResetPlayback, ORV_ChannelFn, channel);
    return fn(channel);
}

int COrvane2kLibWrapper::InitPlayback(int channel)
{
    QB_ORV_GUARD(kInitPlayback, ORV_ChannelFn, channel);
    // Taken after the channel's own lock. No other method takes globalLock, so this order cannot
    // deadlock; keep it if another call comes to need both.
    std::scoped_lock global(State().globalLock);
    return fn(channel);
}

int COrvane2kLibWrapper::SetPlaybackConfig(int channel, void* second, void* config)
{
    QB_ORV_GUARD(kSetPlaybackConfig, ORV_SetPlaybackConfigFn, channel);
    return fn(channel, second, config);
}

int COrvane2kLibWrapper::GetPlaybackConfig(int channel, void* config)
{
    QB_ORV_GUARD(kGetPlaybackConfig, ORV_GetPlaybackConfigFn, channel);
    // The entry point's third argument is not offered to callers and is passed as null.
    return fn(channel, config, nullptr);
}

int COrvane2kLibWrapper::StartPlayback(int channel)
{
    QB_ORV_GUARD(kStartPlayback, ORV_ChannelFn, channel);
    return fn(channel);
}

int COrvane2kLibWrapper::StopPlayback(int channel)
{
    // Waits for a call already running on this channel, such as a PutPlaybackVideoFrame from the
    // worker, before the library is asked to stop.
    QB_ORV_GUARD(kStopPlayback, ORV_ChannelFn, channel);
    return fn(channel);
}

int COrvane2kLibWrapper::SetPlaybackOSD(int channel, const void* record, int size)
{
    QB_ORV_GUARD(kSetPlaybackOSD, ORV_SetPlaybackOSDFn, channel);
    return fn(channel, record, size, 0, 0);
}

int COrvane2kLibWrapper::PutPlaybackVideoFrame(int channel, const void* frame, int length, int* counter)
{
    QB_ORV_GUARD(kPutPlaybackVideoFrame, ORV_PutPlaybackVideoFrameFn, channel);
    // The last three arguments are fixed at 0. The channel lock is held while the library takes
    // the frame, so frames of one channel go in one at a time while other channels carry on.
    return fn(channel, frame, length, counter, 0, 0, 0);
}
