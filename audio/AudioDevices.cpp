// Device identifiers and the PortAudio implementation of the sound devices:
// the default host interface's devices, a looping playback buffer fed to a
// PortAudio output stream by its callback, and a capture ring filled by an
// input stream's callback.
#include "audio/AudioDevices.h"

#include "audio/AudioCallbackBuffer.h"

#include "base/CLCLogger.h"
#include "platform/CEvent.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

std::string AudioGuidText(const AudioDeviceGuid& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

AudioDeviceGuid AudioGuidFromName(const std::string& name, bool capture)
{
    // Two FNV-1a hashes of different starting values over the direction
    // and the name: stable across runs and machines for the same name.
    uint64_t a = 0xcbf29ce484222325ULL;
    uint64_t b = 0x84222325cbf29ce4ULL;
    auto mix = [&](uint8_t c)
    {
        a = (a ^ c) * 0x100000001b3ULL;
        b = (b ^ static_cast<uint8_t>(c + 0x5b)) * 0x100000001b3ULL;
    };
    mix(capture ? 'i' : 'o');
    for (char c : name)
        mix(static_cast<uint8_t>(c));
    AudioDeviceGuid guid{};
    for (int i = 0; i < 8; ++i)
    {
        guid[static_cast<size_t>(i)] = static_cast<uint8_t>(a >> (8 * i));
        guid[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(b >> (8 * i));
    }
    if (AudioGuidIsNull(guid))
        guid[0] = 1;
    return guid;
}

bool AudioGuidIsNull(const AudioDeviceGuid& guid)
{
    return std::all_of(guid.begin(), guid.end(), [](uint8_t c) { return c == 0; });
}

namespace
{
// A sound library's text goes to the log at debug level, one log line for
// each of its lines, without its own line ends: the log ends every line
// itself (CR LF), so a library's "\n" would leave a bare LF and an empty
// line in the file.
void LogLibraryText(const std::string& prefix, const char* text)
{
    const char* at = text;
    while (*at != '\0')
    {
        const size_t length = std::strcspn(at, "\r\n");
        if (length > 0)
            AppLog().Log(LogLevel::Debug, "[Audio] %s%.*s", prefix.c_str(), static_cast<int>(length), at);
        at += length;
        at += std::strspn(at, "\r\n");
    }
}

// ALSA's own messages (PortAudio probing devices that are not there, say;
// PulseAudio's ALSA plugin finding no server) go to the log instead of
// standard error.
void AlsaMessage(const char* file, int line, const char* function, int err, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The plugins' messages often end in their own "\n": it goes before the
    // error's text is added.
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (err != 0)
        message += std::string(": ") + snd_strerror(err);
    char where[256];
    std::snprintf(where, sizeof where, "ALSA %s:%d (%s): ", file != nullptr ? file : "", line,
                  function != nullptr ? function : "");
    LogLibraryText(where, message.c_str());
}

// PortAudio probes every host interface when it starts, JACK's among them,
// and the JACK client library writes its own messages (no JACK server
// running, say) to standard error. While `start` runs, standard error goes
// to a scratch file whose lines then go to the log at debug level (so does
// whatever another thread writes meanwhile); the devices found are the same.
template <class Start>
PaError WithStandardErrorLogged(Start start)
{
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    std::FILE* scratch = saved >= 0 ? std::tmpfile() : nullptr;
    const bool moved = scratch != nullptr && dup2(fileno(scratch), STDERR_FILENO) >= 0;
    const PaError err = start();
    if (moved)
    {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        std::rewind(scratch);
        char line[512];
        while (std::fgets(line, sizeof line, scratch) != nullptr)
            LogLibraryText("", line);
    }
    if (scratch != nullptr)
        std::fclose(scratch);
    if (saved >= 0)
        close(saved);
    return err;
}

// PortAudio's library state: initialised on first use; while no stream is
// open an enumeration initialises it again, so devices that came or went
// since are seen.
class PortAudioLibrary
{
public:
    ~PortAudioLibrary()
    {
        std::scoped_lock lock(m_lock);
        if (m_initialised)
            Pa_Terminate();
    }

    std::mutex& Lock() { return m_lock; }
    // Under Lock().
    bool Ready(bool fresh)
    {
        if (m_initialised && fresh && m_streams == 0)
        {
            WithStandardErrorLogged([] { return Pa_Terminate(); });
            m_initialised = false;
        }
        if (!m_initialised)
        {
            snd_lib_error_set_handler(&AlsaMessage);
            const PaError err = WithStandardErrorLogged([] { return Pa_Initialize(); });
            if (err != paNoError)
            {
                AppLog().Log(LogLevel::Error, "[Audio] PortAudio cannot start: %s", Pa_GetErrorText(err));
                return false;
            }
            m_initialised = true;
        }
        return true;
    }
    // Under Lock(): the device of `guid` in that direction; the default
    // device for the null identifier or one that matches nothing.
    PaDeviceIndex Find(bool capture, const AudioDeviceGuid& guid)
    {
        const PaHostApiIndex api = Pa_GetDefaultHostApi();
        const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
        if (info == nullptr)
            return paNoDevice;
        if (!AudioGuidIsNull(guid))
        {
            for (int i = 0; i < info->deviceCount; ++i)
            {
                const PaDeviceIndex d = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
                const PaDeviceInfo* di = Pa_GetDeviceInfo(d);
                if (di == nullptr || (capture ? di->maxInputChannels : di->maxOutputChannels) <= 0)
                    continue;
                if (AudioGuidFromName(di->name, capture) == guid)
                    return d;
            }
            AppLog().Log(LogLevel::Warning, "[Audio] No %s device %s; the default device is used",
                         capture ? "input" : "output", AudioGuidText(guid).c_str());
        }
        return capture ? info->defaultInputDevice : info->defaultOutputDevice;
    }
    void StreamOpened() { ++m_streams; }
    void StreamClosed() { --m_streams; }

private:
    std::mutex m_lock;
    bool m_initialised = false; // guarded by m_lock
    int m_streams = 0;          // guarded by m_lock
};

PortAudioLibrary& Library()
{
    static PortAudioLibrary library;
    return library;
}

// What playback asks of the device at most: it leaves the output delay
// room for a pass of the mix (see AudioPlaybackOutput::kDelayMs).
constexpr double kOutputLatencySeconds = 0.03;

PaStreamParameters StreamParameters(PaDeviceIndex device, bool capture, int channels)
{
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = channels;
    p.sampleFormat = paInt16;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr)
        p.suggestedLatency = 0.05;
    else if (capture)
        p.suggestedLatency = info->defaultLowInputLatency;
    else
        // The output delay is fixed (the engine hands out its sound that
        // far ahead), so a lower latency buys nothing; a little more keeps
        // the device from running dry when the machine is busy.
        p.suggestedLatency = std::max(info->defaultLowOutputLatency,
                                      std::min(info->defaultHighOutputLatency, kOutputLatencySeconds));
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

// Opens a stream on `device` under the library lock; null on failure. The
// callback takes 10 ms at a time, so the playback buffer's write cursor
// stays as close to its play cursor as a sound card's does, whatever
// period the host interface would choose by itself.
PaStream* OpenStream(PaDeviceIndex device, bool capture, int channels, int rate, PaStreamCallback* callback,
                     void* user)
{
    if (device == paNoDevice)
        return nullptr;
    const PaStreamParameters p = StreamParameters(device, capture, channels);
    PaStream* stream = nullptr;
    const PaError err = Pa_OpenStream(&stream, capture ? &p : nullptr, capture ? nullptr : &p, rate,
                                      static_cast<unsigned long>(rate / 100), paNoFlag, callback, user);
    if (err != paNoError)
    {
        AppLog().Log(LogLevel::Error, "[Audio] Cannot open the %s device: %s", capture ? "input" : "output",
                     Pa_GetErrorText(err));
        return nullptr;
    }
    Library().StreamOpened();
    return stream;
}

void CloseStream(PaStream* stream)
{
    if (stream == nullptr)
        return;
    Pa_AbortStream(stream);
    std::scoped_lock lock(Library().Lock());
    Pa_CloseStream(stream);
    Library().StreamClosed();
}

class PortAudioOutput final : public AudioOutputBuffer
{
public:
    PortAudioOutput(const AudioDeviceGuid& guid, int rate, uint32_t bytes)
        : m_guid(guid), m_rate(rate), m_buffer(bytes, rate)
    {
    }
    ~PortAudioOutput() override { CloseStream(m_stream); }

    bool Open()
    {
        std::scoped_lock lock(Library().Lock());
        if (!Library().Ready(false))
            return false;
        m_stream = OpenStream(Library().Find(false, m_guid), false, 1, m_rate, &PortAudioOutput::Callback, this);
        if (m_stream == nullptr)
            return false;
        const PaStreamInfo* info = Pa_GetStreamInfo(m_stream);
        m_openLatency = info != nullptr && info->outputLatency > 0 && info->outputLatency < 1 ? info->outputLatency : 0;
        return true;
    }

    uint32_t Size() const override { return m_buffer.Size(); }
    bool IsPlaying() override { return m_playing.load(); }
    // The play cursor is the byte being heard now: the callback hands the
    // device its bytes ahead of time, and the device says when the first of
    // them reaches the converter (its output latency). The write cursor is
    // the first byte the callback has not taken yet, with its next pass.
    bool GetCursors(uint32_t* play, uint32_t* write) override
    {
        m_buffer.GetCursors(SteadySeconds(), play, write);
        return true;
    }
    bool Write(uint32_t offset, const uint8_t* data, uint32_t bytes) override
    {
        return m_buffer.Write(offset, data, bytes);
    }
    bool Play() override
    {
        // The stream is stopped here, so no callback runs meanwhile.
        m_buffer.Restart(m_openLatency);
        m_playing = true;
        const PaError err = m_stream == nullptr ? paNotInitialized : Pa_StartStream(m_stream);
        if (err != paNoError)
        {
            // A start that failed half way (PortAudio gives its callback
            // thread a second to come up; a busy machine can take longer)
            // leaves the stream unable to start again: the device counts as
            // lost, so the next pass opens it afresh.
            AppLog().Log(LogLevel::Warning, "[Audio] The output device cannot start: %s", Pa_GetErrorText(err));
            m_broken = true;
            m_playing = false;
            return false;
        }
        // The cursors tell where sound is heard only once the device
        // sounds: its first pass reaches the converter its latency after
        // the callback. A device that never calls back (bounded wait)
        // keeps cursors at 0 as if it had. The callback signals nothing
        // (it must not block), so its first pass is looked for.
        const double until = SteadySeconds() + 0.5;
        double sounds = 0;
        while (!m_buffer.Called(&sounds) && SteadySeconds() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_buffer.Called(&sounds))
        {
            const double wait = sounds - SteadySeconds();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 0.2)));
        }
        return true;
    }
    void Stop() override
    {
        if (m_stream != nullptr)
            Pa_AbortStream(m_stream);
        m_playing = false;
        m_buffer.Clear();
    }
    bool IsLost() override
    {
        if (m_stream == nullptr || m_broken)
            return true;
        if (!IsPlaying())
            return false;
        return Pa_IsStreamActive(m_stream) != 1;
    }
    bool Restore() override
    {
        CloseStream(m_stream);
        m_stream = nullptr;
        m_broken = false;
        m_playing = false;
        m_buffer.Clear();
        return Open();
    }
    uint64_t Gaps() const override { return m_buffer.Gaps(); }

private:
    static double SteadySeconds()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The real-time thread: no lock, no wait, no allocation, no log.
    static int Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<PortAudioOutput*>(user);
        auto* out = static_cast<uint8_t*>(output);
        const double now = SteadySeconds();
        // When the first frame of this pass reaches the converter; a host
        // interface that gives no times leaves the latency of the opening.
        const double latency =
            time != nullptr && time->currentTime > 0 ? time->outputBufferDacTime - time->currentTime : -1;
        const unsigned long asked = frames * 2;
        const uint32_t bytes = static_cast<uint32_t>(std::min<unsigned long>(asked, self->m_buffer.Size()));
        self->m_buffer.Render(out, bytes, now, latency);
        std::memset(out + bytes, 0, asked - bytes);
        return paContinue;
    }

    const AudioDeviceGuid m_guid;
    const int m_rate;
    // The owner thread's (the playback output's device lock):
    PaStream* m_stream = nullptr;
    bool m_broken = false;    // a start failed
    double m_openLatency = 0; // what the device said when the stream opened
    std::atomic<bool> m_playing{false};
    AudioCallbackBuffer m_buffer; // shared with the callback, which takes no lock
};

class PortAudioCapture final : public AudioCaptureBuffer
{
public:
    PortAudioCapture(uint32_t notifyBytes, int frameBytes, CEvent* event)
        : m_notify(notifyBytes), m_frameBytes(frameBytes), m_event(event), m_ring(8 * static_cast<size_t>(notifyBytes))
    {
    }
    ~PortAudioCapture() override { CloseStream(m_stream); }

    bool Open(const AudioDeviceGuid& guid, int rate, int channels)
    {
        std::scoped_lock lock(Library().Lock());
        if (!Library().Ready(false))
            return false;
        m_stream = OpenStream(Library().Find(true, guid), true, channels, rate, &PortAudioCapture::Callback, this);
        return m_stream != nullptr;
    }
    uint32_t Size() const override { return static_cast<uint32_t>(m_ring.size()); }
    bool Start() override { return m_stream != nullptr && Pa_StartStream(m_stream) == paNoError; }
    void Stop() override
    {
        if (m_stream != nullptr)
            Pa_AbortStream(m_stream);
    }

private:
    static int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<PortAudioCapture*>(user);
        const auto* in = static_cast<const uint8_t*>(input);
        const size_t bytes = frames * static_cast<size_t>(self->m_frameBytes);
        const size_t size = self->m_ring.size();
        bool notify = false;
        for (size_t i = 0; i < bytes; ++i)
        {
            self->m_ring[self->m_at] = in != nullptr ? in[i] : 0;
            self->m_at = (self->m_at + 1) % size;
            notify = notify || self->m_at % self->m_notify == 0;
        }
        if (notify)
            self->m_event->Set();
        return paContinue;
    }

    const uint32_t m_notify;
    const int m_frameBytes;
    CEvent* const m_event;
    PaStream* m_stream = nullptr;
    std::vector<uint8_t> m_ring; // the stream callback's
    size_t m_at = 0;             // the stream callback's
};

class PortAudioSystem final : public AudioDeviceSystem
{
public:
    void Enumerate(bool capture,
                   const std::function<void(const AudioDeviceGuid&, const std::string&)>& found) override
    {
        std::vector<std::string> names;
        {
            std::scoped_lock lock(Library().Lock());
            if (!Library().Ready(true))
                return;
            const PaHostApiIndex api = Pa_GetDefaultHostApi();
            const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
            if (info == nullptr)
                return;
            const PaDeviceIndex def = capture ? info->defaultInputDevice : info->defaultOutputDevice;
            std::vector<PaDeviceIndex> order;
            if (def != paNoDevice)
                order.push_back(def);
            for (int i = 0; i < info->deviceCount; ++i)
            {
                const PaDeviceIndex d = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
                if (d != def)
                    order.push_back(d);
            }
            for (PaDeviceIndex d : order)
            {
                const PaDeviceInfo* di = Pa_GetDeviceInfo(d);
                if (di != nullptr && (capture ? di->maxInputChannels : di->maxOutputChannels) > 0 && di->name)
                    names.emplace_back(di->name);
            }
        }
        for (const std::string& name : names)
            found(AudioGuidFromName(name, capture), name);
    }

    bool Probe(bool capture, const AudioDeviceGuid& guid, int rate) override
    {
        std::scoped_lock lock(Library().Lock());
        if (!Library().Ready(false))
            return false;
        const PaDeviceIndex d = Library().Find(capture, guid);
        if (d == paNoDevice)
            return false;
        const PaStreamParameters p = StreamParameters(d, capture, 1);
        return Pa_IsFormatSupported(capture ? &p : nullptr, capture ? nullptr : &p, rate) == paFormatIsSupported;
    }

    std::unique_ptr<AudioOutputBuffer> OpenOutput(const AudioDeviceGuid& guid, int rate, uint32_t bytes) override
    {
        if (bytes < 2)
            return nullptr;
        auto output = std::make_unique<PortAudioOutput>(guid, rate, bytes & ~1u);
        if (!output->Open())
            return nullptr;
        return output;
    }

    std::unique_ptr<AudioCaptureBuffer> OpenCapture(const AudioDeviceGuid& guid, int rate, int bits, int channels,
                                                    uint32_t notifyBytes, CEvent* event) override
    {
        if (bits != 16 || channels < 1 || notifyBytes == 0 || event == nullptr)
            return nullptr;
        auto capture = std::make_unique<PortAudioCapture>(notifyBytes, channels * 2, event);
        if (!capture->Open(guid, rate, channels))
            return nullptr;
        return capture;
    }
};
} // namespace

AudioDeviceSystem& DefaultAudioDevices()
{
    static PortAudioSystem system;
    return system;
}
