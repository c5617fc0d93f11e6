// What the audio workers need of the sound hardware: the list of playback
// and capture devices, a looping playback buffer with play and write
// cursors, and a capture buffer that signals an event each time a
// notification's worth of bytes has arrived. The program uses PortAudio
// (AudioDevicesPortAudio); tests give a stand-in with exact samples.
//
// Devices are named by a 16-byte identifier (all zero: the default device
// of that direction) that stays the same from run to run for the same
// device, so that the settings can remember the choice.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CEvent;

using AudioDeviceGuid = std::array<uint8_t, 16>;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal; the
// first three groups read as little-endian numbers, as the settings store
// device identifiers.
std::string AudioGuidText(const AudioDeviceGuid& guid);
// The identifier a device name gives for one direction.
AudioDeviceGuid AudioGuidFromName(const std::string& name, bool capture);
bool AudioGuidIsNull(const AudioDeviceGuid& guid);

// A looping playback buffer of 16-bit mono samples. Offsets and sizes are
// in bytes. Called by the receiver thread only (one owner at a time).
class AudioOutputBuffer
{
public:
    virtual ~AudioOutputBuffer() = default;
    virtual uint32_t Size() const = 0;
    virtual bool IsPlaying() = 0;
    // The play cursor (the byte being heard now, after the device's own
    // output latency) and the write cursor (the first byte that may still
    // be written); false when the device cannot tell.
    virtual bool GetCursors(uint32_t* play, uint32_t* write) = 0;
    // Copies `bytes` bytes in at `offset`, wrapping at the end.
    virtual bool Write(uint32_t offset, const uint8_t* data, uint32_t bytes) = 0;
    // Play position 0, then looping playback.
    virtual bool Play() = 0;
    virtual void Stop() = 0;
    // True when the device was lost (unplugged, taken away).
    virtual bool IsLost() = 0;
    // Opens the device again after a loss; false when it is still gone.
    virtual bool Restore() = 0;
    // Passes of the device that ran out of written sound while sound was
    // flowing (each a gap heard), since Play; 0 when the device cannot tell.
    virtual uint64_t Gaps() const { return 0; }
};

// A looping capture buffer. `event` is set each time a notification's worth
// of bytes has been captured.
class AudioCaptureBuffer
{
public:
    virtual ~AudioCaptureBuffer() = default;
    virtual uint32_t Size() const = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
};

class AudioDeviceSystem
{
public:
    virtual ~AudioDeviceSystem() = default;
    // Calls `found` for every device of the direction in the system's order
    // (its default device first), with its identifier and description.
    virtual void Enumerate(bool capture,
                           const std::function<void(const AudioDeviceGuid&, const std::string&)>& found) = 0;
    // Whether a 16-bit mono stream of `rate` Hz can be opened on the device.
    virtual bool Probe(bool capture, const AudioDeviceGuid& guid, int rate) = 0;
    // A playback buffer of `bytes` bytes, 16-bit mono at `rate`; null when
    // the device cannot be opened.
    virtual std::unique_ptr<AudioOutputBuffer> OpenOutput(const AudioDeviceGuid& guid, int rate, uint32_t bytes) = 0;
    // A capture buffer of 8 notifications of `notifyBytes` each; null when
    // the device cannot be opened.
    virtual std::unique_ptr<AudioCaptureBuffer> OpenCapture(const AudioDeviceGuid& guid, int rate, int bits,
                                                            int channels, uint32_t notifyBytes, CEvent* event) = 0;
};

// The process-wide system: PortAudio over the default host interface.
AudioDeviceSystem& DefaultAudioDevices();
