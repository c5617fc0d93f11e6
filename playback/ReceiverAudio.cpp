// The engine library's sound and the audio manager.
#include "playback/ReceiverAudio.h"

#include "audio/AudioManager.h"
#include "base/CLCLogger.h"
#include "playback/CPemoReceiver.h"
#include "receiver/include/PemoReceiver.h"

#include <dlfcn.h>

namespace
{
// The library's rate setter is not among the wrapper's entry points; it is
// optional, and an older library keeps its own rate.
void SetLibraryRate(CPemoReceiver* wrapper, int rate)
{
    // A null module has to stop here: on Linux dlsym takes a null handle as RTLD_DEFAULT and would
    // search the whole process instead of this library.
    if (wrapper == nullptr || wrapper->Module() == nullptr)
        return;
    // Taking the pointer type from the header's declaration keeps the call below in step with it.
    auto set = reinterpret_cast<decltype(&PemoRcvXSetAudioFormat)>(dlsym(wrapper->Module(), "PemoRcvXSetAudioFormat"));
    if (set == nullptr)
    {
        AppLog().Log(LogLevel::Warning, "[Audio] The receiver library cannot change its sampling rate");
        return;
    }
    const int32_t rc = set(wrapper->Handle(), rate);
    if (rc != 0)
        AppLog().Log(LogLevel::Warning, "[Audio] The receiver library refused %d Hz (%d)", rate, rc);
}
} // namespace

void AttachReceiverAudio(CPemoReceiver* wrapper)
{
    AudioManager* manager = AudioManager::Instance();
    if (manager == nullptr)
        return;
    // The time-out is set even without a wrapper; only the steps after it need the library.
    manager->SetIdleTimeout(AudioManager::kIdleTimeoutMs);
    if (wrapper == nullptr)
        return;
    // The rate in force now is passed on here, and later changes go through the listener.
    SetLibraryRate(wrapper, manager->GetSamplingRate());
    // The listener holds the bare wrapper pointer, which is why DetachReceiverAudio must clear it
    // while the wrapper still exists.
    manager->SetRateListener([wrapper](int rate) { SetLibraryRate(wrapper, rate); });
    const PemoAudioCallback sink = &OnReceiverAudioBlock;
    if (const int32_t rc = wrapper->SetAudioSink(sink); rc != 0)
        AppLog().Log(LogLevel::Warning, "[Audio] The receiver library refused the audio sink (%d)", rc);
}

void DetachReceiverAudio(CPemoReceiver* wrapper)
{
    AudioManager* manager = AudioManager::Instance();
    if (manager == nullptr || wrapper == nullptr)
        return;
    manager->SetRateListener(nullptr);
    wrapper->SetAudioSink(nullptr);
}

void ForgetDisplayAudio(int displayId)
{
    // Just this display's streams leave the manager. The library keeps its sink, so the other
    // displays go on sounding.
    if (AudioManager* manager = AudioManager::Instance())
        manager->RemoveClientStreams({displayId, 0}, AudioManager::KindReceive);
}
