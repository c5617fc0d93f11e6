/*
 * Supplies the DVD writer tests with input and with ways to inspect the result. Input is either
 * real video encoded by ffmpeg or cheap synthetic pictures, and the Feed functions pass it to the
 * writer, stopping at the first nonzero code. Written files are then examined by bytes, size, or
 * the hashes of their decoded pictures. Without QB_HAVE_DVDREAD, stubs at the end stand in for the
 * disc reader.
 */
#include "tests/export/DvdTestUtil.h"

#include "tests/support/TempDir.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int64_t FileSize(const std::string& path)
{
    struct stat st
    {
    };
    // A failed stat gives -1, which keeps a missing file distinct from an empty one.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::vector<uint8_t> MakeMpeg2(const std::string& dir, int width, int height, const char* rate, int frames,
                               const char* source)
{
    // Numbers the output files, so several calls with the same folder don't overwrite each other.
    static int counter = 0;
    const std::string out = dir + "/in" + std::to_string(++counter) + ".m2v";
    int status = -1;
    RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(source) + "=size=" + std::to_string(width) +
            "x" + std::to_string(height) + ":rate=" + rate + " -frames:v " + std::to_string(frames) +
            " -c:v mpeg2video -bf 0 -g 12 -b:v 4M -maxrate 8M -bufsize 1835k -aspect 4:3 -f mpeg2video " +
            out + " 2>&1",
        &status);
    if (status != 0)
        return {};
    return ReadBytes(out);
}

std::vector<uint8_t> MakePicture(int type, size_t size, bool headers)
{
    std::vector<uint8_t> p;
    if (headers)
    {
        const uint8_t seq[] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18};
        const uint8_t gop[] = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};
        p.insert(p.end(), seq, seq + sizeof seq);
        p.insert(p.end(), gop, gop + sizeof gop);
    }
    // The picture type sits three bits up in its byte: type 2 gives 0x10.
    const uint8_t pic[] = {0x00, 0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(type << 3), 0xFF, 0xF8};
    p.insert(p.end(), pic, pic + sizeof pic);
    // Filler runs from 0x55 to 0x5B; without zero bytes it can't form a start code and be cut as
    // another picture.
    while (p.size() < size)
        p.push_back(static_cast<uint8_t>(0x55 + p.size() % 7));
    // Matters when `size` is below the header bytes, which are then truncated.
    p.resize(size);
    return p;
}

int Feed(DVDSimpleWriter& writer, const std::vector<uint8_t>& bytes, size_t chunk)
{
    // `chunk` must be above zero or the loop would not advance. Ten bytes in chunks of 4 go out as
    // 4, 4 and 2.
    for (size_t at = 0; at < bytes.size(); at += chunk)
    {
        const int rc = writer.WriteVideo(bytes.data() + at, std::min(chunk, bytes.size() - at));
        if (rc)
            return rc;
    }
    return 0;
}

int FeedSynthetic(DVDSimpleWriter& writer, int pictures, size_t size)
{
    for (int i = 0; i < pictures; ++i)
    {
        // Pictures 0, 12, 24 and so on are type 1 with headers; those between are type 2.
        const auto p = MakePicture(i % 12 == 0 ? 1 : 2, size, i % 12 == 0);
        if (const int rc = writer.WriteVideo(p.data(), p.size()))
            return rc;
    }
    const uint8_t end[] = {0x00, 0x00, 0x01, 0xB7};
    return writer.WriteVideo(end, sizeof end);
}

std::vector<std::string> FrameMd5(const std::string& path)
{
    int status = -1;
    const std::string text = RunCommand("ffmpeg -nostdin -v error -i " + path +
                                            " -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>/dev/null",
                                        &status);
    std::vector<std::string> hashes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last comma-separated field, padded with spaces in front.
        const auto comma = line.rfind(',');
        if (comma != std::string::npos)
        {
            std::string h = line.substr(comma + 1);
            h.erase(0, h.find_first_not_of(' '));
            hashes.push_back(h);
        }
    }
    return hashes;
}

#ifndef QB_HAVE_DVDREAD
bool HaveDvdRead()
{
    return false;
}

// `opened` is false and `problems` is empty here, so tests need to ask HaveDvdRead first.
SDvdRead ReadDvd(const std::string&)
{
    return {};
}
#endif
