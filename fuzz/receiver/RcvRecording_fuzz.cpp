// The playback engine over arbitrary recordings: the input is written as a
// file (its first byte picks the name's extension and a password to offer)
// and given to the recording information and to the engine's opening of a
// decoder, which is then driven on this thread as a display's decode loop
// would: seek to the start, a step each way, a seek past the end, the audio
// taken. No display threads run, so each input costs only its own work.
// Nothing may crash, leak or read out of bounds, and every call must answer.
#include "fuzz/FuzzSupport.h"
#include "receiver/CRcvReceiver.h"
#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvOpen.h"
#include "receiver/RcvRecordingInfo.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct Engine
{
    Engine() : m_receiver(1, nullptr)
    {
        // The FFmpeg libraries load with the process's loader; loading
        // them here keeps their (slow) relocation out of the first input.
        m_receiver.Loader();
    }
    CRcvReceiver m_receiver;
    uint64_t m_inputs = 0;
};

Engine& TheEngine()
{
    // Made once and never destroyed: libFuzzer exits without running
    // destructors anyway.
    static Engine* engine = new Engine();
    return *engine;
}

void Drive(RcvDecoderIfc& decoder)
{
    const RcvDecoderIfc::Range range = decoder.GetRange();
    decoder.GetStreamDetails();
    decoder.GetDisplayName(0);
    RcvPicturePtr picture;
    decoder.Seek(range.m_begin, &picture);
    decoder.Next(&picture);
    decoder.Next(&picture);
    decoder.Previous(&picture);
    decoder.SetKeyFramesOnly(true);
    decoder.Next(&picture);
    decoder.SetKeyFramesOnly(false);
    decoder.Seek(INT64_MAX / 2, &picture);
    decoder.Previous(&picture);
    std::vector<RcvAudioBlock> audio;
    decoder.TakeAudio(&audio);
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
        WriteInput("input-" + std::to_string(engine.m_inputs++) + kExtensions[choice & 3], data + 1, size - 1);
    if (path.empty())
        return 0;
    const std::string name = RcvNormaliseName(path);
    if ((choice & 4) != 0)
        receiver.Passwords().Store(name, "secret");

    // A cache of its own per input: the receiver's keeps answers and texts
    // for a minute, and an allocation outliving the input makes libFuzzer
    // run it again looking for a leak.
    RcvRecordingDetails details;
    CRcvInfoCache cache;
    RcvGetRecordingDetails(receiver.Recordings(), receiver.Passwords(), cache, path, name, nullptr, nullptr,
                           &details);

    std::unique_ptr<RcvDecoderIfc> decoder;
    if (receiver.DecoderFactory()(receiver, path, 0, 0, &decoder) == 0 && decoder)
        Drive(*decoder);
    decoder.reset();

    if ((choice & 4) != 0)
        receiver.Passwords().Forget(name);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return 0;
}
