// Makes the sample recording a new user sees at once: ffmpeg's moving test
// pattern with the recording's own date and time burnt in, encoded as
// MPEG-4 and written into a ".rec" image ("RFL2") by the project's image
// writer, as a recorder would have cut it into records.
//
// make_sample_rec --output PATH [--seconds N] [--size WxH] [--ffmpeg PROGRAM]
#include "media/CRecImageWriter.h"
#include "media/RecImageFormat.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// 2026-01-01 12:00:00 UTC: a fixed start, so every build makes the same file.
constexpr int64_t kStartUnix = 1767268800;
constexpr int64_t kFileTimeOfUnixEpoch = 116444736000000000LL;
constexpr int64_t kStartFileTime = kFileTimeOfUnixEpoch + kStartUnix * 10000000LL;
constexpr int kFramesPerSecond = 25;
constexpr int64_t kFramePeriod = 10000000LL / kFramesPerSecond; // 100 ns units
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct Arguments
{
    std::string output;
    std::string ffmpeg = "ffmpeg";
    int seconds = 20;
    std::string size = "704x576";
};

bool ParseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--output")
            args.output = value;
        else if (key == "--ffmpeg")
            args.ffmpeg = value;
        else if (key == "--seconds")
            args.seconds = std::atoi(value.c_str());
        else if (key == "--size")
            args.size = value;
        else
            return false;
    }
    return (argc % 2) == 1 && !args.output.empty() && args.seconds > 0;
}

// Runs a program with its arguments (no shell); true when it exits with 0.
bool Run(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0)
    {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Encode(const Arguments& args, const std::string& streamPath)
{
    const std::string source = "testsrc2=size=" + args.size + ":rate=" + std::to_string(kFramesPerSecond) +
                               ":duration=" + std::to_string(args.seconds);
    std::vector<std::string> command = {args.ffmpeg, "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", source};
    struct stat st{};
    if (stat(kFont, &st) == 0)
    {
        // The clock shows the recording's time of each picture.
        command.push_back("-vf");
        command.push_back(std::string("drawtext=fontfile=") + kFont + ":text='%{pts\\:gmtime\\:" +
                          std::to_string(kStartUnix) +
                          "\\:%Y-%m-%d %H\\\\\\:%M\\\\\\:%S}':x=24:y=h-th-24:fontsize=h/14:fontcolor=white:"
                          "box=1:boxcolor=black@0.6:boxborderw=8");
    }
    // One encoder thread and no B-pictures: the same stream on every
    // machine, each picture complete when its record is read.
    for (const char* arg : {"-c:v", "mpeg4", "-q:v", "4", "-g", "25", "-bf", "0", "-threads", "1", "-f", "m4v", "-y"})
        command.push_back(arg);
    command.push_back(streamPath);
    return Run(command);
}

// Offsets where the pictures of an MPEG-4 elementary stream begin: at each
// picture (VOP) start code, or at the headers right in front of it, so a
// key picture carries its headers. The first picture begins at 0.
std::vector<size_t> PictureStarts(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    size_t headers = SIZE_MAX; // first header start code since the last picture
    for (size_t i = 0; i + 3 < s.size(); ++i)
    {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        if (s[i + 3] == 0xB6)
        {
            starts.push_back(starts.empty() ? 0 : std::min(headers, i));
            headers = SIZE_MAX;
        }
        else if (headers == SIZE_MAX)
            headers = i;
        i += 3;
    }
    return starts;
}

bool WriteImage(const std::string& path, const std::vector<uint8_t>& stream, const std::vector<size_t>& starts)
{
    CRecImageWriter::Options options;
    options.m_generation = RecGenerationRfl2;
    options.m_name = "Quillbeam sample";
    options.m_description = "Test pattern with a clock";
    options.m_startTime = kStartFileTime;
    options.m_endTime = kStartFileTime + static_cast<int64_t>(starts.size()) * kFramePeriod;
    CRecImageWriter writer;
    if (writer.Open(path, options) != S_OK)
        return false;
    const size_t payload = static_cast<size_t>(options.m_payloadKiB) * 1024;
    for (size_t offset = 0, index = 0; offset < stream.size(); offset += payload, ++index)
    {
        // A record carries the time of the picture the reader completes
        // first after taking it: the one holding the fourth byte before it.
        const size_t probe = offset >= 4 ? offset - 4 : 0;
        const size_t picture = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), probe) - starts.begin()) - 1;
        RecRecordHeader header;
        header.m_generation = RecGenerationRfl2;
        header.m_compression = RecCompressionMpeg4;
        header.m_framesPerSecond = kFramesPerSecond;
        header.m_time = kStartFileTime + static_cast<int64_t>(picture) * kFramePeriod;
        header.m_key = 0x9E3779B9u * static_cast<uint32_t>(index + 1);
        const size_t length = std::min(payload, stream.size() - offset);
        if (writer.WriteRecord(header, stream.data() + offset, length) != S_OK)
            return false;
    }
    return writer.Close() == S_OK;
}
} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!ParseArguments(argc, argv, args))
    {
        std::fprintf(stderr, "usage: %s --output PATH [--seconds N] [--size WxH] [--ffmpeg PROGRAM]\n", argv[0]);
        return 2;
    }
    const size_t slash = args.output.rfind('/');
    if (slash != std::string::npos && slash > 0)
        Run({"mkdir", "-p", args.output.substr(0, slash)});
    const std::string streamPath = args.output + ".m4v";
    if (!Encode(args, streamPath))
    {
        std::fprintf(stderr, "%s: ffmpeg could not encode the test pattern\n", argv[0]);
        return 1;
    }
    std::ifstream in(streamPath, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(streamPath.c_str());
    const std::vector<size_t> starts = PictureStarts(stream);
    if (starts.empty())
    {
        std::fprintf(stderr, "%s: the encoded stream holds no picture\n", argv[0]);
        return 1;
    }
    // Written beside the target and renamed, so a failed run leaves no
    // half image that a later build would take for done.
    const std::string partial = args.output + ".part";
    if (!WriteImage(partial, stream, starts) || std::rename(partial.c_str(), args.output.c_str()) != 0)
    {
        std::remove(partial.c_str());
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], args.output.c_str());
        return 1;
    }
    return 0;
}
