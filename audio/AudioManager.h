// The one process-wide audio object: it owns the mixing receiver with its
// playback output, the sender with its capture, the list of sound devices
// with their volumes and mutes, the station's sampling rate and codec, and
// the two tables that record which audio client (a display) uses which
// audio stream. Displays that deliver sound register themselves through
// OnReceiverAudioBlock, the audio sink handed to the receiver library.
//
// Threads: the receiver library calls OnReceiverAudioBlock on its own
// threads, several displays at once; the windows and dialogs call on the
// main thread; the workers run on their own threads. The manager's lock
// guards the tables, the rate and codec and the device list, and is held
// for the calls into the workers, but not while they stop (a stop waits for
// the worker's thread, which closes the sound device). The workers' locks
// come after it, never before (audio/README.md, "Lock order").
#pragma once

#include "audio/AudioDevices.h"
#include "audio/AudioStreamParams.h"
#include "audio/InfoNode.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class AudioPlaybackOutput;
class AudioSender;
class CDBLink;
class CFfmpegLoader;

// Who uses audio: every caller gives its display id and sub id 0.
struct AudioClientKey
{
    int32_t clientId = 0;
    int32_t subId = 0;
    bool operator<(const AudioClientKey& o) const
    {
        return clientId != o.clientId ? clientId < o.clientId : subId < o.subId;
    }
    bool operator==(const AudioClientKey& o) const { return clientId == o.clientId && subId == o.subId; }
};

// The common base of the manager's clients (windows, dialog, tree cells).
class AudioClient
{
};

// One sound device: its playback and capture sides merged by description.
struct AudioDeviceRecord
{
    std::string name; // UTF-8 description
    bool hasOutput = false;
    bool hasInput = false;
    bool outputMute = false;
    bool inputMute = false;
    AudioDeviceGuid outputGuid{};
    AudioDeviceGuid inputGuid{};
    double outputVolume = 50.0; // percent
    double inputVolume = 50.0;  // percent
};

class AudioManager
{
public:
    // Registration kinds; KindBoth only selects.
    enum Kind : int
    {
        KindSend = 1,
        KindReceive = 2,
        KindBoth = 3,
    };
    // Flags of AddClientStream and RemoveClientStreams.
    enum Flags : int
    {
        FlagSend = 1,
        FlagReceive = 2,
        FlagStartSending = 4,
        FlagStartReceiving = 8,
        FlagDetached = 16,
    };
    // Bits of GetClientState.
    enum State : int
    {
        StateSendRegistered = 1,
        StateReceiveRegistered = 2,
        StateSending = 4,
        StateReceiving = 8,
    };
    // Device directions.
    enum Direction : int
    {
        DirectionInput = 1,
        DirectionOutput = 2,
    };
    static constexpr int kStationRate = 32000;
    static constexpr int kIdleTimeoutMs = 60000;

    // `devices` outlives the manager; `loader` null: the process-wide one.
    // The first manager made becomes the process-wide one (Instance).
    explicit AudioManager(AudioDeviceSystem& devices = DefaultAudioDevices(), const CFfmpegLoader* loader = nullptr);
    virtual ~AudioManager();
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    // The process-wide manager; null before it is made and after it ends.
    static AudioManager* Instance();

    // Registrations.
    void AddClientStream(int clientId, int subId, uint32_t address, int port, int flags);
    void RemoveClientStreams(const AudioClientKey& key, int flags);
    virtual void SetClientReceiving(const AudioClientKey& key, bool on);
    virtual void SetClientSending(const AudioClientKey& key, bool on);
    int GetClientState(int clientId, int subId);
    bool IsClientAttached(const AudioClientKey& key);
    // A block of a display's sound (length in samples for raw PCM, in bytes
    // for mu-law) that came at `came` (an AudioTick; UINT64_MAX: now). True
    // when it was mixed or the display's local stream is registered.
    bool PushLocalAudio(int clientId, const uint8_t* data, uint32_t length, int codec, uint64_t came = UINT64_MAX);
    // The tick the mix's blocks are stamped with (ms).
    uint64_t AudioTick() const;
    // The client's sound not played yet is stale (its display seeked,
    // stepped, paused or changed speed): it is dropped from the mix and
    // from the output device's buffer.
    void FlushLocalAudio(int clientId);
    // Whether anything changed. Registrations are kept.
    bool SetSamplingRate(int rate, int codec);
    int GetSamplingRate();
    int GetCodec();
    void SetIdleTimeout(int ms);
    void StopAll();
    bool RewindClients();
    bool NextClient(AudioClientKey* key);
    // Called with the new station rate after SetSamplingRate changed it
    // (outside the manager's lock), so the sound's sources can follow.
    void SetRateListener(std::function<void(int)> listener);

    // Devices.
    void RefreshDevices(int rate);
    std::vector<AudioDeviceRecord> GetDeviceList(bool refresh = false, int rate = 0);
    int GetSelectedOutput();
    int GetSelectedInput();
    bool SelectDevice(int index, int directions);
    void SetDeviceMute(bool on, int index, int directions);
    void SetDeviceVolume(double percent, int index, int directions);
    bool GetDeviceMute(int index, int direction);
    double GetDeviceVolume(int index, int direction);
    void LogDevices();

    // Settings in "config.dat": T_AUDIO_USED and T_AUDIO_DEVICES. A null
    // link does nothing.
    void LoadSettings(CDBLink* link, int storedRate);
    void SaveSettings(CDBLink* link);

    // Diagnostics: the node "audio" with "audio_in" and "info".
    InfoNode& DiagnosticNode() { return m_node; }
    virtual void ExportInfo(InfoNode& node);

    AudioPlaybackOutput& Output() { return *m_output; }
    AudioSender& Sender() { return *m_sender; }
    bool GetSynchronization();

private:
    using StreamKey = std::tuple<int, uint32_t, int>; // kind, address, port
    struct Registration
    {
        AudioClientKey key;
        int kind = 0;
        uint32_t address = 0;
        int port = 0;
        AudioStreamParams params;
        StreamKey Stream() const { return {kind, address, port}; }
        bool operator<(const Registration& o) const
        {
            if (!(key == o.key))
                return key < o.key;
            return Stream() < o.Stream();
        }
    };
    struct StreamEntry
    {
        AudioStreamParams params;
        std::set<AudioClientKey> clients;
    };

    // Under m_lock.
    std::vector<const Registration*> RegistrationsOf(const AudioClientKey& key) const;
    void AttachAll(const AudioClientKey& key);
    void RemoveRegistration(const Registration& r);
    bool IsAttachedLocked(const AudioClientKey& key);
    void SetClientActive(const AudioClientKey& key, int kind, bool on);
    // Not under m_lock.
    void StopWorkers();

    std::recursive_mutex m_lock;
    InfoNode m_node{"audio"};
    std::unique_ptr<AudioPlaybackOutput> m_output;
    std::unique_ptr<AudioSender> m_sender;
    AudioDeviceSystem& m_devices;
    // Guarded by m_lock:
    std::multiset<Registration> m_clients;
    std::map<StreamKey, StreamEntry> m_streams;
    int m_codec = 2;
    int m_rate = kStationRate;
    std::vector<AudioDeviceRecord> m_deviceList;
    int m_selectedOutput = -1;
    int m_selectedInput = -1;
    bool m_someInput = false;
    bool m_someOutput = false;
    bool m_synchronization = false;
    bool m_cursorValid = false;  // the cursor stands on the first client
    AudioClientKey m_cursor;     // whose key is not below this one
    std::function<void(int)> m_rateListener;
    InfoCallbackNode m_info;
};

// The audio sink of the receiver library: type 1 raw 16-bit PCM (length in
// samples), type 2 mu-law (length in bytes); any other type is not mixed
// and gives type - 2. Registers the display on its first block.
uint8_t OnReceiverAudioBlock(int32_t displayId, int32_t type, const void* data, int32_t length);
// The process-wide manager's settings; nothing happens without a manager
// or a link.
void LoadAudioSettings(CDBLink* link, int storedRate);
void SaveAudioSettings(CDBLink* link);
