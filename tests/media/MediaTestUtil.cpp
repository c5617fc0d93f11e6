// Helpers of the media tests.
#include "tests/media/MediaTestUtil.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

bool RunFfmpeg(const std::string& arguments)
{
    int status = -1;
    RunCommand("ffmpeg -nostdin -hide_banner -v error -y " + arguments + " 2>&1", &status);
    return status == 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<ProbeEntry> Probe(const std::string& path, const std::string& section,
                              const std::string& extraArguments)
{
    std::string text = RunCommand("ffprobe -v error -show_" + section + "s " + extraArguments +
                                  " -of flat '" + path + "' 2>/dev/null");
    std::vector<ProbeEntry> entries;
    std::regex line("^" + section + "s\\." + section + "\\.([0-9]+)\\.([a-z_]+)=\"?([^\"]*)\"?$");
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
    {
        std::smatch m;
        if (!std::regex_match(l, m, line))
            continue;
        size_t index = std::stoul(m[1].str());
        if (entries.size() <= index)
            entries.resize(index + 1);
        entries[index][m[2].str()] = m[3].str();
    }
    return entries;
}

std::vector<ProbeEntry> ProbeFramesInDecodeOrder(const std::string& path)
{
    auto frames = Probe(path, "frame");
    std::stable_sort(
        frames.begin(), frames.end(),
        [](const ProbeEntry& a, const ProbeEntry& b)
        { return std::stol(a.at("coded_picture_number")) < std::stol(b.at("coded_picture_number")); });
    return frames;
}

std::string PictureTypeLetter(int type)
{
    switch (type)
    {
    case 1:
        return "I";
    case 2:
        return "P";
    case 3:
        return "B";
    default:
        return "?";
    }
}
