// The test's own ALSA configuration.
#include "tests/audio/support/TestAlsaConfig.h"

#include <cstdlib>
#include <fstream>

void UseTestAlsaConfig(const std::string& dir, const std::string& pcms)
{
    const std::string path = dir + "/asound.conf";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "pcm.null { type null }\n" << pcms;
    // Closing flushes the text to disk before the variables point ALSA at the file.
    out.close();
    // The last argument replaces a value already set in the environment.
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
}
