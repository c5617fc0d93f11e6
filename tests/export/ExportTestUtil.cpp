// Helpers of the AVI export tests.
#include "tests/export/ExportTestUtil.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/TempDir.h"

#include <sstream>

// Runs ffmpeg or ffprobe as a shell command and reduces the printed text to values that tests
// compare with ==. FrameHashes discards stderr and trusts the exit status, while DecodeErrors
// keeps stderr because the messages are its result.
std::vector<std::string> FrameHashes(const std::string& path, const std::string& inputOptions)
{
    int status = -1;
    std::string text = RunCommand("ffmpeg -nostdin -v error " + inputOptions + " -i '" + path +
                                      "' -map 0:v:0 -f framemd5 - 2>/dev/null",
                                  &status);
    std::vector<std::string> hashes;
    if (status != 0)
        return hashes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        // Lines starting with '#' are framemd5's header; in the others the hash is the field after
        // the last comma.
        if (line.empty() || line[0] == '#')
            continue;
        size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            hashes.push_back(line.substr(comma + 1));
    }
    return hashes;
}

std::string DecodeErrors(const std::string& path)
{
    return RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
}

std::string KeyFlags(const std::string& path, const std::string& inputOptions)
{
    std::string flags;
    // A packet without a "flags" entry counts as "_", so the string still has one character per
    // packet.
    for (const ProbeEntry& p : Probe(path, "packet", inputOptions))
        flags += p.count("flags") && p.at("flags").find('K') != std::string::npos ? "K" : "_";
    return flags;
}
