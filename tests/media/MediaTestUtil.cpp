// Helpers of the media tests.
#include "tests/media/MediaTestUtil.h"

#include "tests/support/TempDir.h"
#include "tests/support/ToolMemo.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace
{
// The file a command writes when it reads nothing but ffmpeg's own
// generators (every input "-f lavfi") and names one file, quoted and last,
// with no other path or quote: such a command makes the same file every
// time. Empty for any other command. The file's own name stays part of the
// key (RunFfmpeg): ffmpeg picks the format by its extension.
std::string GeneratedFile(const std::string& arguments)
{
    // The size check also keeps size() - 2 below from wrapping around.
    if (arguments.size() < 2 || arguments.back() != '\'')
        return {};
    // The search starts one before the closing quote, so it finds the opening one.
    const size_t open = arguments.rfind('\'', arguments.size() - 2);
    if (open == std::string::npos)
        return {};
    const std::string head = arguments.substr(0, open);
    const std::string file = arguments.substr(open + 1, arguments.size() - open - 2);
    // A % in the name can be ffmpeg's numbering pattern, which writes several files instead of
    // one. The path must be absolute, and a slash or quote in the head could belong to a second
    // file.
    if (file.empty() || file[0] != '/' || file.find('%') != std::string::npos ||
        head.find_first_of("'\"/%\\") != std::string::npos)
        return {};
    size_t inputs = 0, generated = 0;
    // Each "-f lavfi -i " contains one "-i ", so equal counts mean that no input lacks the lavfi
    // prefix. The steps 3 and 12 are the lengths of the two search strings.
    for (size_t at = head.find("-i "); at != std::string::npos; at = head.find("-i ", at + 3))
        ++inputs;
    for (size_t at = head.find("-f lavfi -i "); at != std::string::npos; at = head.find("-f lavfi -i ", at + 12))
        ++generated;
    return inputs > 0 && inputs == generated ? file : std::string();
}
} // namespace

bool RunFfmpeg(const std::string& arguments)
{
    const std::string file = GeneratedFile(arguments);
    // The folder is cut from the key, so tests in different temporary folders share a result: "-i
    // testsrc '/tmp/a/x.mp4'" enters the key as "-i testsrc 'x.mp4'". The 2 taken off stands for
    // the two quotes. An empty key marks a command whose result is not kept.
    const std::string key =
        file.empty() ? std::string()
                     : ToolMemoKey("ffmpeg", arguments.substr(0, arguments.size() - file.size() - 2) + "'" +
                                                 std::filesystem::path(file).filename().string() + "'");
    std::string bytes;
    if (ToolMemoGet(key, &bytes))
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The flush shows whether the remembered bytes could be written. If not, control falls
        // through and ffmpeg makes the file itself.
        if (out.flush())
            return true;
    }
    // Starts as a failure, so success needs a status of 0 from the run.
    int status = -1;
    RunCommand("ffmpeg -nostdin -hide_banner -v error -y " + arguments + " 2>&1", &status);
    if (status == 0 && !key.empty())
        ToolMemoPut(key, ReadFileText(file));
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
    const std::string command = "ffprobe -v error -show_" + section + "s " + extraArguments + " -of flat ";
    // The format section names the file: only the others are kept.
    const std::string key = section != "format" && extraArguments.find('\'') == std::string::npos
                                ? ToolMemoKey("ffprobe", command, {path})
                                : std::string();
    std::string text;
    if (!ToolMemoGet(key, &text))
    {
        text = RunCommand(command + "'" + path + "' 2>/dev/null");
        // Empty output is not remembered, so a failed ffprobe run is tried again by the next call.
        if (!text.empty())
            ToolMemoPut(key, text);
    }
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
        // The index decides the place, so an entry without a matching field still exists as an
        // empty map.
        if (entries.size() <= index)
            entries.resize(index + 1);
        entries[index][m[2].str()] = m[3].str();
    }
    return entries;
}

std::vector<ProbeEntry> ProbeFramesInDecodeOrder(const std::string& path)
{
    auto frames = Probe(path, "frame");
    // Compares as numbers, since as text "10" would come before "9". at() throws when a frame
    // lacks the field.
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

std::vector<uint8_t> WithUnitLengths(const std::vector<uint8_t>& annexB)
{
    std::vector<size_t> starts; // first byte of each unit
    // A 4-byte start code matches one byte later, through its last three bytes. Writing i + 3 <=
    // size() avoids the wrap that size() - 3 would have on short input. Bytes before the first
    // start code are not copied, and input without one gives an empty result.
    for (size_t i = 0; i + 3 <= annexB.size(); ++i)
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1)
            starts.push_back(i + 3);
    std::vector<uint8_t> out;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : annexB.size();
        // An H.264 unit does not end in a zero byte, so trailing zeros belong to what follows. For
        // 00 00 00 01 67 42 00 00 00 01 68 the units start at 4 and 10; the first end is 10 - 3 =
        // 7, trimmed to 6, and the output is 00 00 00 02 67 42 00 00 00 01 68.
        while (end > starts[k] && annexB[end - 1] == 0) // a 4-byte start code's zero
            --end;
        const size_t n = end - starts[k];
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(n >> shift));
        out.insert(out.end(), annexB.begin() + static_cast<ptrdiff_t>(starts[k]),
                   annexB.begin() + static_cast<ptrdiff_t>(end));
    }
    return out;
}
