// The audio manager: registrations of the displays' sound, the device list
// with its settings, and the sink the receiver library feeds.
#include "audio/AudioManager.h"

#include "audio/AudioInfoExport.h"
#include "audio/AudioPlaybackOutput.h"
#include "audio/AudioSender.h"
#include "base/CLCLogger.h"
#include "db/CDBRecord.h"

#include <atomic>

namespace
{
// Keeps account of which client wants which sound stream and which devices are chosen, and steers
// a playback worker and a capture worker to match. m_clients holds what clients registered;
// m_streams holds, by kind, address and port, the clients attached to a stream. Blocks from the
// receiver library enter at OnReceiverAudioBlock, which registers an unknown display and passes
// the sound to m_output. The tables, device list, selections and rate are guarded by m_lock, which
// has to be recursive because locked methods call one another. Stopping workers and pushing sound
// happen outside that lock.
std::atomic<AudioManager*> g_instance{nullptr};

// Reduces the plain and the start flag of a direction to one kind bit. When none of the four flags
// is set, the value itself is returned and serves as the mask of kinds.
int KindsOf(int flags)
{
    int kinds = 0;
    if (flags & (AudioManager::FlagSend | AudioManager::FlagStartSending))
        kinds |= AudioManager::KindSend;
    if (flags & (AudioManager::FlagReceive | AudioManager::FlagStartReceiving))
        kinds |= AudioManager::KindReceive;
    return kinds != 0 ? kinds : flags;
}
} // namespace

// RefreshDevices has to run before LogDevices, which prints the list it fills. The info node
// captures `this` and reads the state only when ExportInfo is called, so it must not outlive the
// manager.
AudioManager::AudioManager(AudioDeviceSystem& devices, const CFfmpegLoader* loader)
    : m_output(std::make_unique<AudioPlaybackOutput>(kStationRate, devices, loader)),
      m_sender(std::make_unique<AudioSender>(kStationRate, devices)), m_devices(devices),
      m_info("info", [this](InfoNode& n) { ExportInfo(n); })
{
    AudioManager* none = nullptr;
    // Takes the process-wide slot only if it is empty: with two managers alive, the first one made
    // stays the instance.
    g_instance.compare_exchange_strong(none, this);
    RefreshDevices(kStationRate);
    m_node.AddChildNamed("audio_in", &m_output->DiagnosticNode());
    LogDevices();
    m_node.AddChild(&m_info);
}

// The workers are stopped before the slot is given up and the child nodes are detached, since
// those nodes belong to members about to be destroyed.
AudioManager::~AudioManager()
{
    StopAll();
    AudioManager* self = this;
    // Clears the slot only if it holds this manager, so destroying a second manager leaves the
    // first one in place.
    g_instance.compare_exchange_strong(self, nullptr);
    m_node.Clear();
}

AudioManager* AudioManager::Instance()
{
    return g_instance.load();
}

// Caller holds m_lock. The pointers lead into m_clients itself, so they are good only until an
// entry is erased or the lock is released.
std::vector<const AudioManager::Registration*> AudioManager::RegistrationsOf(const AudioClientKey& key) const
{
    std::vector<const Registration*> out;
    Registration probe;
    probe.key = key;
    // Kind -1 is below the real kinds, so lower_bound lands on the client's first registration
    // whichever direction that is.
    probe.kind = -1;
    for (auto it = m_clients.lower_bound(probe); it != m_clients.end() && it->key == key; ++it)
        out.push_back(&*it);
    return out;
}

// Enters the client into the stream of each of its registrations; no worker is started. The first
// client to create a stream decides its params, and later ones only join the client set. Caller
// holds m_lock.
void AudioManager::AttachAll(const AudioClientKey& key)
{
    for (const Registration* r : RegistrationsOf(key))
    {
        auto [it, made] = m_streams.try_emplace(r->Stream());
        if (made)
            it->second.params = r->params;
        it->second.clients.insert(key);
    }
}

// Registers a client for one address and port and, with a start flag, sets the worker going. Both
// directions may be asked for in one call; each then gets a registration of its own. A receive
// registration takes the rate and codec in force now, and keeps them in its params when
// SetSamplingRate changes them later.
void AudioManager::AddClientStream(int clientId, int subId, uint32_t address, int port, int flags)
{
    std::scoped_lock lock(m_lock);
    AudioStreamParams p;
    p.address = address;
    p.port = port;
    p.rate = m_rate;
    p.codec = m_codec;
    const AudioClientKey key{clientId, subId};
    // Asking to start in either direction cancels FlagDetached, so `detached` below can be true
    // only for a call that starts nothing.
    if (flags & (FlagStartSending | FlagStartReceiving))
        flags &= ~FlagDetached;
    const bool detached = (flags & FlagDetached) != 0;
    // Runs before the new registration is in m_clients and so brings in only what the client
    // registered earlier. The receive branch below enters its own stream itself.
    if (!detached)
        AttachAll(key);
    if (flags & (FlagReceive | FlagStartReceiving))
    {
        m_clients.insert(Registration{key, KindReceive, address, port, p});
        if (!detached)
        {
            auto [it, made] = m_streams.try_emplace(StreamKey{KindReceive, address, port});
            if (made)
                it->second.params = p;
            it->second.clients.insert(key);
        }
        if (flags & FlagStartReceiving)
            m_output->AddStream(p, m_synchronization);
    }
    if (flags & (FlagSend | FlagStartSending))
    {
        // Sending is described by the fixed station rate and PCMU, whatever rate and codec
        // SetSamplingRate has chosen for receiving.
        AudioStreamParams defaults;
        defaults.rate = kStationRate;
        defaults.codec = AudioWorker::CodecPcmu;
        m_clients.insert(Registration{key, KindSend, address, port, defaults});
        if (detached && !(flags & FlagStartSending))
        {
            auto [it, made] = m_streams.try_emplace(StreamKey{KindSend, address, port});
            if (made)
                it->second.params = defaults;
            it->second.clients.insert(key);
        }
        if (flags & FlagStartSending)
            m_sender->AddStreamRef(address, port, AudioWorker::CodecPcmu, 0);
    }
}

// Takes one client out of a stream and drops the stream's entry once its client set is empty. The
// registration itself stays in m_clients, where the caller erases it. Caller holds m_lock.
void AudioManager::RemoveRegistration(const Registration& r)
{
    auto it = m_streams.find(r.Stream());
    if (it == m_streams.end())
        return;
    it->second.clients.erase(r.key);
    if (r.kind == KindReceive)
        m_output->DropStream(r.params);
    if (it->second.clients.empty())
    {
        // `r` lives in m_clients, not in m_streams, so its address and port can still be read
        // after this erase.
        m_streams.erase(it);
        if (r.kind == KindSend)
            m_sender->RemoveStreamRef(r.address, r.port);
    }
}

// Removes the client's registrations of the kinds that `flags` names and keeps the others. A
// client without registrations is left as it is, so calling this ahead of a fresh AddClientStream
// does no harm.
void AudioManager::RemoveClientStreams(const AudioClientKey& key, int flags)
{
    std::scoped_lock lock(m_lock);
    const int kinds = KindsOf(flags);
    Registration probe;
    probe.key = key;
    probe.kind = -1;
    for (auto it = m_clients.lower_bound(probe); it != m_clients.end() && it->key == key;)
    {
        if (it->kind & kinds)
        {
            // The order matters: RemoveRegistration reads the entry by reference, so it must
            // finish before the erase destroys it.
            RemoveRegistration(*it);
            it = m_clients.erase(it);
        }
        else
            ++it;
    }
}

// Starts or stops the client's registered streams of one kind without touching the registrations,
// so a stopped stream can be started again with the same data. Caller holds m_lock.
void AudioManager::SetClientActive(const AudioClientKey& key, int kind, bool on)
{
    for (const Registration* r : RegistrationsOf(key))
    {
        if (r->kind != kind)
            continue;
        if (kind == KindReceive)
        {
            if (on)
            {
                // Registrations in the set are read-only, so a copy is made. Address and port are
                // taken from the registration's own fields, the ones its stream key is built from.
                AudioStreamParams p = r->params;
                p.address = r->address;
                p.port = r->port;
                m_output->AddStream(p, false);
            }
            else
                m_output->DropStream(r->params);
        }
        else if (on)
            m_sender->AddStreamRef(r->address, r->port, AudioWorker::CodecPcmu, 0);
        else
            m_sender->RemoveStreamRef(r->address, r->port);
    }
    // Starting also attaches a client that was registered as detached. Stopping does not undo
    // this: the client stays in m_streams until its registration is removed.
    if (on && !IsAttachedLocked(key))
        AttachAll(key);
}

void AudioManager::SetClientReceiving(const AudioClientKey& key, bool on)
{
    std::scoped_lock lock(m_lock);
    SetClientActive(key, KindReceive, on);
}

void AudioManager::SetClientSending(const AudioClientKey& key, bool on)
{
    std::scoped_lock lock(m_lock);
    SetClientActive(key, KindSend, on);
}

// Looks at the client's first registration only, and a client with none counts as not attached.
// Caller holds m_lock.
bool AudioManager::IsAttachedLocked(const AudioClientKey& key)
{
    const std::vector<const Registration*> regs = RegistrationsOf(key);
    if (regs.empty())
        return false;
    auto it = m_streams.find(regs.front()->Stream());
    return it != m_streams.end() && it->second.clients.count(key) != 0;
}

bool AudioManager::IsClientAttached(const AudioClientKey& key)
{
    std::scoped_lock lock(m_lock);
    return IsAttachedLocked(key);
}

// Builds a mask: one kind bit for each registered direction, plus StateSending or StateReceiving
// where the worker has that stream now. An unknown client gives 0.
int AudioManager::GetClientState(int clientId, int subId)
{
    std::scoped_lock lock(m_lock);
    const AudioClientKey key{clientId, subId};
    int state = 0;
    for (const Registration* r : RegistrationsOf(key))
    {
        state |= r->kind;
        if (r->kind == KindSend && m_sender->HasStream(r->address, r->port))
            state |= StateSending;
        if (r->kind == KindReceive && m_output->IsStreamActive(r->address, r->port))
            state |= StateReceiving;
    }
    // A worker's stream may be there because of another client on the same address and port, so a
    // client that is not attached loses the running bits and keeps only its kinds.
    if (!IsAttachedLocked(key))
        state &= ~(StateSending | StateReceiving);
    return state;
}

uint64_t AudioManager::AudioTick() const
{
    return m_output->Tick();
}

// `came` is handed to the mixer as it is, so the default value of PushLocalAudio means "now" only
// while kNow keeps this value.
static_assert(AudioMixingReceiver::kNow == UINT64_MAX, "PushLocalAudio's default");

// Returns true when the block needs no new registration: either the playback worker took it, or it
// refused it although the display's stream is in m_streams. Only false tells OnReceiverAudioBlock
// to register the display.
bool AudioManager::PushLocalAudio(int clientId, const uint8_t* data, uint32_t length, int codec, uint64_t came)
{
    // Tried without m_lock, so that in the usual case a display delivering sound does not wait for
    // work on the device list or the settings.
    if (m_output->PushLocal(clientId, data, length, codec, false, came))
        return true;
    std::scoped_lock lock(m_lock);
    // A display's own sound is kept under address 0 with the display number as port: display 7 is
    // looked up as {KindReceive, 0, 7}, the key OnReceiverAudioBlock registers.
    return m_streams.count(StreamKey{KindReceive, 0, clientId}) != 0;
}

void AudioManager::FlushLocalAudio(int clientId)
{
    m_output->FlushLocal(clientId);
}

void AudioManager::StopWorkers()
{
    // Without the manager's lock: a worker's stop waits for its thread
    // (which closes the sound device), and the displays delivering sound
    // meanwhile must not wait for that.
    for (AudioWorker* w : {static_cast<AudioWorker*>(m_output.get()), static_cast<AudioWorker*>(m_sender.get())})
        if (w->IsWorkerRunning())
        {
            // The time-out goes to 0 first, so that a stream added while StopWorker waits cannot
            // start the thread again. The worker's streams are dropped once its thread has ended;
            // m_clients and m_streams are left alone.
            w->SetIdleTimeout(0);
            w->StopWorker();
            w->RemoveAllStreams();
        }
}

// Works in three steps: note the new values under the lock, stop the workers without it, then take
// it again to pass the format on. Returns false, with the workers still running and the listener
// not called, when both rate and codec are already in force. Must not be called with m_lock held,
// or the stop would block the displays after all.
bool AudioManager::SetSamplingRate(int rate, int codec)
{
    std::function<void(int)> listener;
    int now = 0;
    {
        std::scoped_lock lock(m_lock);
        if (rate == m_rate && codec == m_codec)
        {
            AppLog().Log(LogLevel::Info, "[Audio] Global sampling rate is %d Hz", rate);
            return false;
        }
        AppLog().Log(LogLevel::Debug, "[Audio] Changing a sampling rate of station to %d Hz", rate);
        // A rate of 0 or less keeps the present one, while the codec is taken in any case: at 8000
        // Hz, a call with rate 0 and another codec changes the codec and stays at 8000.
        if (rate > 0)
            m_rate = rate;
        m_codec = codec;
    }
    // The workers stay stopped until the idle time-out is set again below
    // (none starts without one).
    StopWorkers();
    {
        std::scoped_lock lock(m_lock);
        // Format before time-out: the time-out is what lets the workers start again, and they must
        // then find the new format.
        m_output->SetFormat(m_rate, m_codec);
        m_sender->SetFormat(m_rate, m_codec);
        m_output->SetIdleTimeout(kIdleTimeoutMs);
        m_sender->SetIdleTimeout(kIdleTimeoutMs);
        // Listener and rate are copied under the lock and used after it is released, so the
        // listener may take its time or call the manager without holding up other threads.
        listener = m_rateListener;
        now = m_rate;
    }
    if (listener)
        listener(now);
    return true;
}

int AudioManager::GetSamplingRate()
{
    std::scoped_lock lock(m_lock);
    return m_rate;
}

int AudioManager::GetCodec()
{
    std::scoped_lock lock(m_lock);
    return m_codec;
}

void AudioManager::SetRateListener(std::function<void(int)> listener)
{
    std::scoped_lock lock(m_lock);
    m_rateListener = std::move(listener);
}

void AudioManager::SetIdleTimeout(int ms)
{
    std::scoped_lock lock(m_lock);
    m_output->SetIdleTimeout(ms);
    m_sender->SetIdleTimeout(ms);
}

void AudioManager::StopAll()
{
    StopWorkers();
}

// Puts the cursor on the first client and returns false when there is none. The manager has a
// single cursor, so two walks at the same time would disturb each other.
bool AudioManager::RewindClients()
{
    std::scoped_lock lock(m_lock);
    m_cursorValid = !m_clients.empty();
    if (m_cursorValid)
        m_cursor = m_clients.begin()->key;
    return m_cursorValid;
}

// Gives each client once, however many registrations it has, and false at the end. `key` is
// written only when true is returned.
bool AudioManager::NextClient(AudioClientKey* key)
{
    std::scoped_lock lock(m_lock);
    if (!m_cursorValid)
        return false;
    Registration probe;
    // The cursor is a key and not an iterator, so registrations may be removed between calls. If
    // it stands on B in the order A, B, C and B is removed, lower_bound goes on to C.
    probe.key = m_cursor;
    probe.kind = -1;
    auto it = m_clients.lower_bound(probe);
    if (it == m_clients.end())
    {
        m_cursorValid = false;
        return false;
    }
    *key = it->key;
    // Past every entry of this client.
    while (it != m_clients.end() && it->key == *key)
        ++it;
    m_cursorValid = it != m_clients.end();
    if (m_cursorValid)
        m_cursor = it->key;
    return true;
}

bool AudioManager::GetSynchronization()
{
    std::scoped_lock lock(m_lock);
    return m_synchronization;
}

// Devices.

void AudioManager::RefreshDevices(int rate)
{
    // GetDeviceList calls in here with the lock already held, one of the places that need it to be
    // recursive.
    std::scoped_lock lock(m_lock);
    // Only the direction flags are reset. The records stay, so a device found again under its name
    // keeps the volume and mute set earlier.
    for (AudioDeviceRecord& r : m_deviceList)
        r.hasOutput = r.hasInput = false;
    m_someInput = m_someOutput = false;
    for (bool capture : {false, true})
    {
        m_devices.Enumerate(capture,
                            [&](const AudioDeviceGuid& guid, const std::string& name)
                            {
                                // The all-zero identifier stands for "the default device" and not
                                // for a particular one, so it gets no record.
                                if (AudioGuidIsNull(guid))
                                    return;
                                // Rate 0 lists the devices without trying them. With another rate,
                                // a device that cannot be opened at it is treated as absent.
                                if (rate != 0 && !m_devices.Probe(capture, guid, rate))
                                    return;
                                int& selected = capture ? m_selectedInput : m_selectedOutput;
                                // Records are matched by name, not by identifier: a headset listed
                                // for both directions under one name becomes one record with
                                // hasOutput and hasInput set and an identifier for each.
                                for (size_t i = 0; i < m_deviceList.size(); ++i)
                                {
                                    AudioDeviceRecord& r = m_deviceList[i];
                                    if (r.name != name)
                                        continue;
                                    (capture ? r.hasInput : r.hasOutput) = true;
                                    (capture ? r.inputGuid : r.outputGuid) = guid;
                                    // With nothing selected yet, the first usable device wins, and
                                    // that is the system's default if it passed the checks. The
                                    // index stays right during the scan because records are only
                                    // appended until it ends.
                                    if (selected == -1)
                                        selected = static_cast<int>(i);
                                    return;
                                }
                                AudioDeviceRecord r;
                                r.name = name;
                                (capture ? r.hasInput : r.hasOutput) = true;
                                (capture ? r.inputGuid : r.outputGuid) = guid;
                                m_deviceList.push_back(r);
                                if (selected == -1)
                                    selected = static_cast<int>(m_deviceList.size()) - 1;
                            });
    }
    // A selected record must exist and still have the direction it was selected for; a device that
    // has lost only its input stays valid as output.
    auto valid = [&](int index, bool input)
    {
        return index >= 0 && index < static_cast<int>(m_deviceList.size()) &&
               (input ? m_deviceList[static_cast<size_t>(index)].hasInput
                      : m_deviceList[static_cast<size_t>(index)].hasOutput);
    };
    if (!valid(m_selectedInput, true))
        m_selectedInput = -1;
    if (!valid(m_selectedOutput, false))
        m_selectedOutput = -1;
    // The selections follow their records when records without a device
    // are taken out.
    std::string keepOutput = m_selectedOutput >= 0 ? m_deviceList[static_cast<size_t>(m_selectedOutput)].name : "";
    std::string keepInput = m_selectedInput >= 0 ? m_deviceList[static_cast<size_t>(m_selectedInput)].name : "";
    std::vector<AudioDeviceRecord> kept;
    m_selectedOutput = m_selectedInput = -1;
    // Worked through: records A, B, C with output 2 (C) selected, and A is gone. A is skipped, B
    // becomes 0, and at C `kept` holds one record, so the selection becomes 1.
    for (AudioDeviceRecord& r : m_deviceList)
    {
        if (!r.hasInput && !r.hasOutput)
            continue;
        // The names are compared before the record is moved into `kept`, because the move leaves
        // r.name without a dependable value.
        if (r.name == keepOutput && r.hasOutput)
            m_selectedOutput = static_cast<int>(kept.size());
        if (r.name == keepInput && r.hasInput)
            m_selectedInput = static_cast<int>(kept.size());
        kept.push_back(std::move(r));
    }
    m_deviceList = std::move(kept);
    for (const AudioDeviceRecord& r : m_deviceList)
    {
        m_someInput = m_someInput || r.hasInput;
        m_someOutput = m_someOutput || r.hasOutput;
    }
}

// Returns a copy, so the caller can go through it without the lock. Its indexes are the ones
// SelectDevice and the volume and mute calls take, until a refresh renumbers the list.
std::vector<AudioDeviceRecord> AudioManager::GetDeviceList(bool refresh, int rate)
{
    std::scoped_lock lock(m_lock);
    if (refresh)
        RefreshDevices(rate);
    return m_deviceList;
}

int AudioManager::GetSelectedOutput()
{
    std::scoped_lock lock(m_lock);
    return m_selectedOutput;
}

int AudioManager::GetSelectedInput()
{
    std::scoped_lock lock(m_lock);
    return m_selectedInput;
}

// Makes one record the device for the directions in the mask and gives the worker the volume and
// mute kept in that record. Returns false for an index out of range or a mask with neither
// direction.
bool AudioManager::SelectDevice(int index, int directions)
{
    std::scoped_lock lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_deviceList.size()))
        return false;
    const AudioDeviceRecord& r = m_deviceList[static_cast<size_t>(index)];
    bool handled = false;
    if (directions & DirectionOutput)
    {
        m_output->SelectOutputDevice(r.outputGuid);
        m_selectedOutput = index;
        // Records hold percent and the workers take a factor, so 75 becomes 0.75.
        m_output->SetVolume(r.outputVolume * 0.01);
        m_output->SetMute(r.outputMute);
        handled = true;
    }
    if (directions & DirectionInput)
    {
        m_sender->SetCaptureDevice(r.inputGuid);
        m_selectedInput = index;
        m_sender->SetVolume(r.inputVolume * 0.01);
        m_sender->SetMute(r.inputMute);
        handled = true;
    }
    return handled;
}

// The record remembers the setting for any device that has the direction; the worker is told only
// if the device is the selected one. For the others it takes effect when SelectDevice picks them.
void AudioManager::SetDeviceMute(bool on, int index, int directions)
{
    std::scoped_lock lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_deviceList.size()))
    {
        AppLog().Log(LogLevel::Warning, "There are currently no audio devices with ordinal number %u",
                     static_cast<unsigned>(index));
        return;
    }
    AudioDeviceRecord& r = m_deviceList[static_cast<size_t>(index)];
    if (directions & DirectionInput)
    {
        if (r.hasInput)
        {
            r.inputMute = on;
            if (index == m_selectedInput)
                m_sender->SetMute(on);
        }
        else
            AppLog().Log(LogLevel::Warning, "There is currently no input audio device with ordinal number %u",
                         static_cast<unsigned>(index));
    }
    if (directions & DirectionOutput)
    {
        if (r.hasOutput)
        {
            r.outputMute = on;
            if (index == m_selectedOutput)
                m_output->SetMute(on);
        }
        else
            AppLog().Log(LogLevel::Warning, "There is currently no output audio device with ordinal number %u",
                         static_cast<unsigned>(index));
    }
}

void AudioManager::SetDeviceVolume(double percent, int index, int directions)
{
    std::scoped_lock lock(m_lock);
    // Written as a negated range so that NaN is turned away too: its comparisons are all false,
    // which makes the negation true. The limits 0 and 100 themselves are accepted.
    if (!(percent >= 0.0 && percent <= 100.0) || index < 0 || index >= static_cast<int>(m_deviceList.size()))
        return;
    AudioDeviceRecord& r = m_deviceList[static_cast<size_t>(index)];
    if (directions & DirectionInput)
    {
        r.inputVolume = percent;
        if (index == m_selectedInput)
            m_sender->SetVolume(percent * 0.01);
    }
    if (directions & DirectionOutput)
    {
        r.outputVolume = percent;
        if (index == m_selectedOutput)
            m_output->SetVolume(percent * 0.01);
    }
}

// `direction` is a single value here, not a mask. An unknown index, or both directions together,
// reads as muted, matching the volume of 0 that GetDeviceVolume gives.
bool AudioManager::GetDeviceMute(int index, int direction)
{
    std::scoped_lock lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_deviceList.size()))
        return true;
    const AudioDeviceRecord& r = m_deviceList[static_cast<size_t>(index)];
    if (direction == DirectionInput)
        return r.inputMute;
    if (direction == DirectionOutput)
        return r.outputMute;
    return true;
}

double AudioManager::GetDeviceVolume(int index, int direction)
{
    std::scoped_lock lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_deviceList.size()))
        return 0.0;
    const AudioDeviceRecord& r = m_deviceList[static_cast<size_t>(index)];
    if (direction == DirectionInput)
        return r.inputVolume;
    if (direction == DirectionOutput)
        return r.outputVolume;
    return 0.0;
}

void AudioManager::LogDevices()
{
    std::scoped_lock lock(m_lock);
    if (m_deviceList.empty())
    {
        AppLog().Log(LogLevel::Error, "There is no available audio devices on this station.");
        return;
    }
    AppLog().Log(LogLevel::Debug, "List of available audio devices:");
    // The two numbers are output, then input, while the identifiers come the other way round:
    // input first, then output.
    for (const AudioDeviceRecord& r : m_deviceList)
        AppLog().Log(LogLevel::Debug, "- %s %d %d %s %s", r.name.c_str(), r.hasOutput ? 1 : 0, r.hasInput ? 1 : 0,
                     AudioGuidText(r.inputGuid).c_str(), AudioGuidText(r.outputGuid).c_str());
}

// Copies the state under the lock and fills the node after releasing it, so writing the node does
// not hold up the sound.
void AudioManager::ExportInfo(InfoNode& node)
{
    std::vector<AudioDeviceSummary> devices;
    int rate = 0;
    bool sync = false;
    {
        std::scoped_lock lock(m_lock);
        for (const AudioDeviceRecord& r : m_deviceList)
            devices.push_back({r.name, r.hasOutput, r.hasInput});
        rate = m_rate;
        sync = m_synchronization;
    }
    ExportAudioInfo(node, rate, sync, devices);
}

// Settings.

void AudioManager::LoadSettings(CDBLink* link, int storedRate)
{
    if (link == nullptr)
        return;
    // The stored choice is read first as identifier text and compared below with AudioGuidText of
    // the present devices, so both sides must keep the same spelling.
    std::string wantedOutput, wantedInput;
    {
        CDBRecord record(link);
        if (record.Query("SELECT * FROM T_AUDIO_USED;") == kDBOk)
            for (; !record.IsEmpty(); record.Next())
            {
                const std::string type = record.GetField("AUDIO_TYPE").AsString();
                if (type == "output")
                    wantedOutput = record.GetField("AUDIO_GUID").AsString();
                else if (type == "input")
                    wantedInput = record.GetField("AUDIO_GUID").AsString();
            }
    }
    // The queries run on a copy so that m_lock is not held during database work. The index j
    // serves both the copy and m_deviceList, so the list must not be refreshed while this runs.
    std::vector<AudioDeviceRecord> list;
    {
        std::scoped_lock lock(m_lock);
        list = m_deviceList;
    }
    // With no stored choice for a direction there is nothing to miss, so it counts as found and no
    // warning is logged.
    bool outputFound = wantedOutput.empty(), inputFound = wantedInput.empty();
    for (size_t j = 0; j < list.size(); ++j)
    {
        const int index = static_cast<int>(j);
        const AudioDeviceRecord& d = list[j];
        const std::string outputText = AudioGuidText(d.outputGuid);
        const std::string inputText = AudioGuidText(d.inputGuid);
        {
            std::scoped_lock lock(m_lock);
            if (d.hasOutput && outputText == wantedOutput)
            {
                m_selectedOutput = index;
                outputFound = true;
            }
            if (d.hasInput && inputText == wantedInput)
            {
                m_selectedInput = index;
                inputFound = true;
            }
        }
        // Each direction has its own row, keyed by identifier and type, so one record may take up
        // to two rows of mute and volume.
        for (bool input : {false, true})
        {
            if (!(input ? d.hasInput : d.hasOutput))
                continue;
            CDBRecord record(link);
            const int rc = input ? record.Query("SELECT AUDIO_MUTE,AUDIO_VOLUME FROM T_AUDIO_DEVICES WHERE "
                                               "AUDIO_GUID=%Q AND AUDIO_TYPE='input';",
                                               inputText.c_str())
                                 : record.Query("SELECT AUDIO_MUTE,AUDIO_VOLUME FROM T_AUDIO_DEVICES WHERE "
                                               "AUDIO_GUID=%Q AND AUDIO_TYPE='output';",
                                               outputText.c_str());
            // A device with no stored row keeps the mute and volume its record already has.
            if (rc != kDBOk || record.IsEmpty())
                continue;
            // Fields are read by position and depend on the column order of both SELECTs: mute
            // first, then volume.
            const bool mute = record.GetFieldAt(0).AsInt() != 0;
            const double volume = record.GetFieldAt(1).AsInt();
            std::scoped_lock lock(m_lock);
            AudioDeviceRecord& r = m_deviceList[j];
            (input ? r.inputMute : r.outputMute) = mute;
            (input ? r.inputVolume : r.outputVolume) = volume;
        }
        if (storedRate > 0)
            SetSamplingRate(storedRate, AudioWorker::CodecPcmu);
    }
    if (!outputFound)
        AppLog().Log(LogLevel::Warning, "[Audio] The stored output device %s is not present; the default is used",
                     wantedOutput.c_str());
    if (!inputFound)
        AppLog().Log(LogLevel::Warning, "[Audio] The stored input device %s is not present; the default is used",
                     wantedInput.c_str());
    // The chosen devices take their stored volume and mute at once.
    std::scoped_lock lock(m_lock);
    // Selecting the device again, even if it is unchanged, is what carries the loaded values from
    // the record to the worker. SelectDevice takes m_lock a second time on this thread.
    if (m_selectedOutput >= 0)
        SelectDevice(m_selectedOutput, DirectionOutput);
    if (m_selectedInput >= 0)
        SelectDevice(m_selectedInput, DirectionInput);
}

// Works on copies taken under the lock, so no database call is made while holding it. Rows are
// replaced and not cleared, so devices absent today keep their stored volume and mute for the day
// they return.
void AudioManager::SaveSettings(CDBLink* link)
{
    if (link == nullptr)
        return;
    std::vector<AudioDeviceRecord> list;
    int output = -1, input = -1;
    {
        std::scoped_lock lock(m_lock);
        list = m_deviceList;
        output = m_selectedOutput;
        input = m_selectedInput;
    }
    {
        CDBRecord record(link);
        // Once the table exists this statement fails, and the result is ignored on purpose of
        // reuse: the rows already there stay. The key of identifier and type lets REPLACE keep one
        // row per device and direction.
        record.Query("CREATE TABLE T_AUDIO_DEVICES(AUDIO_NAME TEXT,AUDIO_GUID TEXT,AUDIO_TYPE TEXT,AUDIO_MUTE "
                     "INTEGER,AUDIO_VOLUME INTEGER, CONSTRAINT T_AUDIO_DEVICES1 PRIMARY KEY(AUDIO_GUID,AUDIO_TYPE) )");
    }
    for (const AudioDeviceRecord& d : list)
    {
        if (d.hasOutput)
        {
            CDBRecord record(link);
            // The volume is stored as a whole number, the fraction cut off: 62.7 is saved as 62
            // and comes back from LoadSettings as 62.0.
            record.Query("REPLACE INTO T_AUDIO_DEVICES (AUDIO_NAME,AUDIO_GUID,AUDIO_TYPE,AUDIO_MUTE,AUDIO_VOLUME)"
                         "VALUES (%Q,%Q,%Q,%u,%u);",
                         d.name.c_str(), AudioGuidText(d.outputGuid).c_str(), "output", d.outputMute ? 1u : 0u,
                         static_cast<unsigned>(d.outputVolume));
        }
        if (d.hasInput)
        {
            CDBRecord record(link);
            record.Query("REPLACE INTO T_AUDIO_DEVICES (AUDIO_NAME,AUDIO_GUID,AUDIO_TYPE,AUDIO_MUTE,AUDIO_VOLUME)"
                         "VALUES (%Q,%Q,%Q,%u,%u);",
                         d.name.c_str(), AudioGuidText(d.inputGuid).c_str(), "input", d.inputMute ? 1u : 0u,
                         static_cast<unsigned>(d.inputVolume));
        }
    }
    {
        CDBRecord record(link);
        // The type is the primary key, so there is at most one chosen output and one chosen input,
        // and REPLACE overwrites the earlier choice.
        record.Query("CREATE TABLE T_AUDIO_USED(AUDIO_TYPE TEXT PRIMARY KEY,AUDIO_GUID TEXT);");
    }
    // With nothing selected (-1) no row is written, and the choice stored earlier remains.
    if (output >= 0 && output < static_cast<int>(list.size()))
    {
        CDBRecord record(link);
        record.Query("REPLACE INTO T_AUDIO_USED(AUDIO_TYPE,AUDIO_GUID) VALUES(%Q,%Q);", "output",
                     AudioGuidText(list[static_cast<size_t>(output)].outputGuid).c_str());
    }
    if (input >= 0 && input < static_cast<int>(list.size()))
    {
        CDBRecord record(link);
        record.Query("REPLACE INTO T_AUDIO_USED(AUDIO_TYPE,AUDIO_GUID) VALUES(%Q,%Q);", "input",
                     AudioGuidText(list[static_cast<size_t>(input)].inputGuid).c_str());
    }
}

// The process-wide entry points.

uint8_t OnReceiverAudioBlock(int32_t displayId, int32_t type, const void* data, int32_t length)
{
    // Type 1 carries raw samples and type 2 PCMU. Any other type is not played, and the answer is
    // type - 2 cut to eight bits: 3 gives 1, 0 gives 254.
    int codec = 0;
    if (type == 1)
        codec = AudioWorker::CodecRaw;
    else if (type == 2)
        codec = AudioWorker::CodecPcmu;
    else
        return static_cast<uint8_t>(type - 2);
    AudioManager* manager = AudioManager::Instance();
    // Checked before the empty-block case, so a break is passed on only when `data` is not null,
    // even though its length is 0.
    if (manager == nullptr || data == nullptr || length < 0)
        return 0;
    // An empty block marks a break in the display's sound.
    if (length == 0)
    {
        manager->FlushLocalAudio(displayId);
        return 1;
    }
    // The display hands out each block when it is due: it keeps that time
    // however long the registration, the worker's start or a lock holds it.
    const uint64_t came = manager->AudioTick();
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t n = static_cast<uint32_t>(length);
    // The usual path ends here. What follows is for a display whose stream is not in m_streams,
    // normally at its first block.
    if (manager->PushLocalAudio(displayId, bytes, n, codec, came))
        return 1;
    // Old registrations of the display are cleared first, so the new one starts clean with the
    // present rate and codec. For display 7 it is client {7, 0} receiving on address 0, port 7.
    manager->RemoveClientStreams({displayId, 0}, AudioManager::KindBoth);
    manager->AddClientStream(displayId, 0, 0, displayId,
                             AudioManager::FlagReceive | AudioManager::FlagStartReceiving);
    // The same block is offered again with its first arrival time, so the sound that caused the
    // registration is not lost. 0 means it was refused once more.
    return manager->PushLocalAudio(displayId, bytes, n, codec, came) ? 1 : 0;
}

// Does nothing when no manager exists, as does SaveAudioSettings, so both may be called in a
// program running without sound.
void LoadAudioSettings(CDBLink* link, int storedRate)
{
    if (AudioManager* manager = AudioManager::Instance())
        manager->LoadSettings(link, storedRate);
}

void SaveAudioSettings(CDBLink* link)
{
    if (AudioManager* manager = AudioManager::Instance())
        manager->SaveSettings(link);
}
