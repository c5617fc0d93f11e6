// A stand-in sound card for tests without sound hardware: an ALSA plugin
// (pcm type "qb_standin", in this shared library) that plays 16-bit mono
// at a steady clock of its own and tells ALSA, like a real card, how far
// its hardware pointer has come, so that ALSA's delay and PortAudio's
// converter times are what a card's would be. It keeps what it played by
// clock position: sample i was heard i / rate seconds after Start, and
// silence where nothing had come (the card ran dry, or no stream ran).
//
// One card per process; the plugin and the test share it through this
// library. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin_card
{
// Starts the card's clock at `rate` Hz: position 0 is now.
void Start(int rate);
// The card's position now: samples of its clock since Start.
int64_t Position();
// Waits until the card's clock has reached `samples`; false when the
// clock is not running.
bool WaitPosition(int64_t samples);
// What the card played, by position, up to its position now.
std::vector<int16_t> Heard();
// Times the card ran dry while a stream ran.
int Underruns();
// The asoundrc text that makes the card ALSA's default device; `library`
// is this library's path.
std::string AsoundConfig(const std::string& library);
} // namespace standin_card
