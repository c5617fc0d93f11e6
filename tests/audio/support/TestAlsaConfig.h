// ALSA's whole configuration for a test: the devices the test defines and
// nothing else. ALSA_CONFIG_PATH names a file of the test's own in place of
// the system's "alsa.conf", so neither the machine's configuration folders
// (PulseAudio's, JACK's, the sample-rate converters' plugins a desktop
// installs) nor the user's ".asoundrc" load outside modules into the test:
// what PortAudio lists and opens is the test's alone, on a bare CI machine
// as on a developer's desktop. HOME goes to the folder too, and JACK is told
// not to start a server.
//
// ALSA reads its configuration once per process: call this before anything
// starts PortAudio (a global test environment), with the folder kept for the
// whole program.
#pragma once

#include <string>

// Writes `pcms` (ALSA configuration text: "pcm.NAME { ... }" entries; the
// built-in "null" device is defined already) as the configuration in `dir`
// and points ALSA and HOME at it.
void UseTestAlsaConfig(const std::string& dir, const std::string& pcms);
