// The playback engine over arbitrary recordings: the input is written as a
// file (its first byte picks the name's extension and a password to offer)
// and given to the recording information and to a load, followed by a
// step each way, a seek past the end and a disconnect. Nothing may crash,
// leak or read out of bounds, and every call must answer.
#include "receiver/CRcvReceiver.h"
#include "receiver/RcvOpen.h"
#include "receiver/RcvRecordingInfo.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
constexpr int32_t kDisplay = 1000;

struct Engine
{
    Engine() : m_receiver(1, nullptr)
    {
        char pattern[] = "/tmp/rcv-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_dir = made != nullptr ? made : "/tmp";
        m_receiver.AddDisplay(kDisplay, nullptr, 0); // headless
    }
    CRcvReceiver m_receiver;
    std::string m_dir;
    uint64_t m_inputs = 0;
};

Engine& TheEngine()
{
    // Made once and never destroyed: its threads end with each input's
    // disconnect, and libFuzzer exits without running destructors anyway.
    static Engine* engine = new Engine();
    return *engine;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Engine& engine = TheEngine();
    CRcvReceiver& receiver = engine.m_receiver;
    static const char* const kExtensions[] = {".rec", ".mkv", ".mbf", ".avi"};
    const uint8_t choice = data[0];
    // A fresh name per input: the information cache keys on name, size and
    // modification time.
    const std::string path =
        engine.m_dir + "/input-" + std::to_string(engine.m_inputs++) + kExtensions[choice & 3];
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    else
        return 0;
    if ((choice & 4) != 0)
        receiver.Passwords().Store(RcvNormaliseName(path), "secret");

    RcvRecordingDetails details;
    RcvGetRecordingDetails(receiver.Recordings(), receiver.Passwords(), receiver.InfoCache(), path,
                           RcvNormaliseName(path), nullptr, nullptr, &details);

    if (receiver.LoadRecording(kDisplay, path.c_str(), nullptr, nullptr) == 0)
    {
        receiver.ImageFrame(kDisplay, 1);
        receiver.ImageFrame(kDisplay, 0);
        receiver.ImageAbsolute(kDisplay, INT64_MAX / 2);
        receiver.WaitSettled(kDisplay, 2000);
        receiver.DisconnectDisplay(kDisplay);
    }
    if ((choice & 4) != 0)
        receiver.Passwords().Forget(RcvNormaliseName(path));
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return 0;
}
