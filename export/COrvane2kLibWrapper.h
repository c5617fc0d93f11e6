// The video-server device library, loaded at run time from an absolute
// path. One process on the machine may use the device: the first user in a
// process takes an exclusive lock file in the user's runtime folder, and
// every further user inside the process shares the loaded library (a user
// count). The 22 entry points are bound by name in a fixed order; a library
// lacking any of them is refused, and nothing is ever called through a
// missing entry point. Calls are serialised per output channel (16 channel
// locks), and playback initialisations of all channels by one global lock.
//
// Threads: any; the dialog's thread and its worker both call.
#pragma once

#include "export/Orvane2kLib.h"

#include <cstdint>
#include <string>

// Load status.
enum EOrvaneLoadStatus : int32_t
{
    kOrvaneNotLoaded = 0,
    kOrvaneLoaded = 1,
    kOrvaneNoLibrary = -1, // the library could not be loaded
    kOrvaneInUse = -2,     // another process holds the device, or the lock could not be made
    // A missing entry point at position n (1 to 22) gives
    // OrvaneMissingEntryStatus(n): -2 for ORV_Initialise to -22 for
    // ORV_PutPlaybackVideoFrame, ORV_SpeedPlayback and ORV_SpeedPlaybackEx
    // both -18. -2 is also kOrvaneInUse: OrvaneMissingEntryPoint() tells
    // the two apart.
};

constexpr int kOrvaneEntryPoints = 22;
constexpr int kOrvaneChannels = 16;
// The lock file's name inside the lock folder.
constexpr const char* kOrvaneLockName = "MUTEX_ORVANE_WRAPPER";
// The library's file name (beside the program unless a setting names it).
constexpr const char* kOrvaneLibraryName = "liborvane2klib.so";

// The name of the entry point at position 1 to 22 of the binding order;
// null outside.
const char* OrvaneEntryPointName(int position);
// The load status of a library whose first missing entry point is at
// `position`.
int32_t OrvaneMissingEntryStatus(int position);

// The folder of the lock file: $XDG_RUNTIME_DIR when it is an absolute
// folder of this user that no one else may write; else
// "/tmp/quillbeam-<uid>", made private to this user. Empty when neither can
// be had.
std::string OrvaneLockFolder();

// One user of the device library. The constructor loads the library (or
// shares the process's loaded one) and takes the device; the destructor, or
// Release, gives it back, and the last user unloads the library.
class COrvane2kLibWrapper
{
public:
    // `libraryPath` must be absolute; `lockFolder` empty for
    // OrvaneLockFolder().
    explicit COrvane2kLibWrapper(const std::string& libraryPath, const std::string& lockFolder = {});
    ~COrvane2kLibWrapper();
    COrvane2kLibWrapper(const COrvane2kLibWrapper&) = delete;
    COrvane2kLibWrapper& operator=(const COrvane2kLibWrapper&) = delete;

    // The status this user got: kOrvaneLoaded, kOrvaneNoLibrary,
    // kOrvaneInUse or a missing entry point's status.
    int32_t LoadStatus() const { return m_status; }
    // The first missing entry point's name; empty when none was missing.
    const std::string& MissingEntryPoint() const { return m_missing; }
    // Why loading failed (the loader's or the lock's words); empty on
    // success.
    const std::string& LoadError() const { return m_error; }
    // Gives the device back once; later calls do nothing.
    void Release();

    // The guarded calls. Each answers 0 without calling the library when
    // the library is not loaded, this user has released it, or the channel
    // lies outside 0 to 15; else the library's answer.
    int Initialise(int* first, int* second, int* channelCount);
    int Uninitialise();
    int GetStatus(int channel, void* status, void* second);
    int ResetPlayback(int channel);
    int InitPlayback(int channel);
    int SetPlaybackConfig(int channel, void* second, void* config);
    int GetPlaybackConfig(int channel, void* config);
    int StartPlayback(int channel);
    int StopPlayback(int channel);
    int SetPlaybackOSD(int channel, const void* record, int size);
    int PutPlaybackVideoFrame(int channel, const void* frame, int length, int* counter);

private:
    int32_t m_status = kOrvaneNotLoaded;
    bool m_holding = false; // this user counts in the process's user count
    std::string m_missing;
    std::string m_error;
};
