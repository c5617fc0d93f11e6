// The recording reader reading a 1 GB Matroska recording beside
// libavformat's av_read_frame over the same file, and a 1 GB encrypted
// ".rec" image beside `openssl enc -d -aes-128-cbc` over the same image,
// in alternating rounds (bench/PairedRounds.h): both sides warm, and both
// with the file dropped from the page cache before each side. Targets:
// throughput ratios of at least 1.0. The files are made once in $TMPDIR
// (default /tmp).
#include "base/CLCLogger.h"
#include "media/CMkvRecordingWriter.h"
#include "media/CRecImageWriter.h"
#include "media/CSelvoRecFilter.h"
#include "media/MkvTrackNumbers.h"
#include "bench/PairedRounds.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
constexpr uint32_t kFrameBytes = 256 * 1024;
constexpr int kFrames = 4096; // 1 GiB of blocks
constexpr int64_t kStart = 130000000000000000;

// The reader and the writers log through the application logger; the
// benchmark keeps their lines out of its report.
class CQuietLogger : public CLCLogger
{
public:
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string&) override {}
};

CQuietLogger g_quietLogger; // a static: never deleted by releases

std::string Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qb_reader_bench";
    mkdir(folder.c_str(), 0700);
    return folder;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// MPEG-2 pictures: a picture start code, then bytes without start codes.
std::vector<uint8_t> Picture(int index)
{
    std::vector<uint8_t> p(kFrameBytes);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(0x80 | ((i + index) * 13));
    p[0] = 0, p[1] = 0, p[2] = 1, p[3] = 0, p[4] = 0, p[5] = 0x08; // P picture
    return p;
}

std::string MatroskaFile()
{
    const std::string path = Folder() + "/reader.mkv";
    if (Exists(path))
        return path;
    SMkvRecordingHeader header;
    header.m_name = L"bench";
    header.m_startTime = kStart;
    SMkvTrack track;
    track.m_trackNumber = MakeMkvTrackNumber(CodecMpeg2, 0);
    track.m_width = 1920;
    track.m_height = 1080;
    track.m_framePeriodMs = 40;
    CMkvRecordingWriter writer;
    writer.Open(path, header, {track});
    for (int i = 0; i < kFrames; ++i)
    {
        std::vector<uint8_t> bytes = Picture(i);
        StreamFrame f;
        f.m_data = bytes.data();
        f.m_length = static_cast<uint32_t>(bytes.size());
        f.m_time = kStart + int64_t(i) * 400000;
        f.m_frameKind = i % 25 == 0 ? FrameKey : FrameOther;
        f.m_trackNumber = track.m_trackNumber;
        writer.WriteFrame(f);
    }
    writer.Close();
    return path;
}

const uint8_t kSequenceHeader[] = {0, 0, 1, 0xB3, 0x78, 0x04, 0x38, 0x33, 0xFF, 0xFF, 0xE0, 0x18};

// Each picture of the ".rec" image is a sequence header and a picture.
size_t RecStreamBytes()
{
    return size_t(kFrames) * (sizeof kSequenceHeader + kFrameBytes);
}

// An MPEG-2 stream of key pictures with sequence headers, 64 KiB records.
std::string RecFile()
{
    const std::string path = Folder() + "/reader.rec";
    if (Exists(path))
        return path;
    CRecImageWriter::Options options;
    options.m_payloadKiB = 64;
    options.m_encrypted = true;
    options.m_password = "bench";
    options.m_startTime = kStart;
    CRecImageWriter writer;
    writer.Open(path, options);
    std::vector<uint8_t> stream;
    for (int i = 0; i < kFrames; ++i)
    {
        stream.insert(stream.end(), std::begin(kSequenceHeader), std::end(kSequenceHeader));
        std::vector<uint8_t> p = Picture(i);
        p[5] = 0x08 >> 0; // coding type bits follow; the reader only cuts
        stream.insert(stream.end(), p.begin(), p.end());
    }
    const size_t payload = 64 * 1024;
    for (size_t at = 0, n = 0; at < stream.size(); at += payload, ++n)
    {
        RecRecordHeader h;
        h.m_compression = RecCompressionMpeg2;
        h.m_framesPerSecond = 25;
        h.m_time = kStart + int64_t(at / kFrameBytes) * 400000;
        writer.WriteRecord(h, stream.data() + at, std::min(payload, stream.size() - at));
    }
    writer.Close();
    return path;
}

void CheckCount(const char* what, size_t got, size_t expected)
{
    if (got != expected)
        std::fprintf(stderr, "%s: %zu, expected %zu\n", what, got, expected);
}

size_t ReadMatroska(const std::string& path)
{
    CSelvoRecFilter reader;
    if (reader.LoadFromPath(path) != S_OK)
    {
        std::fprintf(stderr, "the reader cannot open %s\n", path.c_str());
        return 0;
    }
    StreamFrame frame;
    frame.Alloc(kFrameBytes + 64);
    size_t pictures = 0;
    while (reader.ReadNextFrame(frame, nullptr) == S_OK)
        ++pictures;
    frame.Free();
    return pictures;
}

// libavformat bound at run time, as the program binds FFmpeg.
struct SAvFormat
{
    decltype(&avformat_open_input) open = nullptr;
    decltype(&av_read_frame) read = nullptr;
    decltype(&avformat_close_input) close = nullptr;
    decltype(&av_packet_alloc) alloc = nullptr;
    decltype(&av_packet_unref) unref = nullptr;
    decltype(&av_packet_free) release = nullptr;
};

const SAvFormat* AvFormat()
{
    static const SAvFormat* bound = []() -> const SAvFormat* {
        void* format = dlopen("libavformat.so.59", RTLD_NOW);
        void* codec = dlopen("libavcodec.so.59", RTLD_NOW);
        if (!format || !codec)
            return nullptr;
        static SAvFormat av;
        av.open = reinterpret_cast<decltype(&avformat_open_input)>(dlsym(format, "avformat_open_input"));
        av.read = reinterpret_cast<decltype(&av_read_frame)>(dlsym(format, "av_read_frame"));
        av.close = reinterpret_cast<decltype(&avformat_close_input)>(dlsym(format, "avformat_close_input"));
        av.alloc = reinterpret_cast<decltype(&av_packet_alloc)>(dlsym(codec, "av_packet_alloc"));
        av.unref = reinterpret_cast<decltype(&av_packet_unref)>(dlsym(codec, "av_packet_unref"));
        av.release = reinterpret_cast<decltype(&av_packet_free)>(dlsym(codec, "av_packet_free"));
        return av.open && av.read && av.close && av.alloc && av.unref && av.release ? &av : nullptr;
    }();
    return bound;
}

size_t AvReadFrames(const SAvFormat& av, const std::string& path)
{
    AVFormatContext* context = nullptr;
    if (av.open(&context, path.c_str(), nullptr, nullptr) != 0)
    {
        std::fprintf(stderr, "libavformat cannot open %s\n", path.c_str());
        return 0;
    }
    AVPacket* packet = av.alloc();
    size_t pictures = 0;
    while (av.read(context, packet) >= 0)
    {
        ++pictures;
        av.unref(packet);
    }
    av.release(&packet);
    av.close(&context);
    return pictures;
}

size_t ReadEncryptedRec(const std::string& path)
{
    CSelvoRecFilter reader;
    reader.SetPassword("bench");
    if (reader.LoadFromPath(path) != S_OK)
    {
        std::fprintf(stderr, "the reader cannot open %s\n", path.c_str());
        return 0;
    }
    StreamFrame frame;
    frame.Alloc(kFrameBytes + 64);
    size_t bytes = 0;
    while (reader.ReadNextFrame(frame, nullptr) == S_OK)
        bytes += frame.m_length;
    frame.Free();
    return bytes;
}

// The whole image as one cipher stream: the same amount of AES work. The
// image's length is no multiple of the cipher block, so openssl decrypts
// it all and then reports the partial last block: only a command that
// could not run counts as a failure.
void OpensslDecrypt(const std::string& path)
{
    const std::string command = "openssl enc -d -aes-128-cbc -nopad -K $(printf bench | md5sum | cut -c1-32) "
                                "-iv 00000000000000000000000000000000 -in '" +
                                path + "' -out /dev/null 2>/dev/null";
    if (std::system(command.c_str()) < 0)
        std::fprintf(stderr, "openssl failed on %s\n", path.c_str());
}

std::function<void()> Prepare(const std::string& path, bool warm)
{
    if (warm)
        return [path] { WarmFile(path); };
    return [path] { DropFileCache(path); };
}

SPairedBench MatroskaPair(bool warm)
{
    const std::string path = MatroskaFile();
    SPairedBench b;
    const SAvFormat* av = AvFormat();
    if (!av)
    {
        std::fprintf(stderr, "libavformat.so.59 not found\n");
        return b;
    }
    // Both sides must see every picture, or the ratio compares unlike work.
    b.ours = [path] { CheckCount("pictures the reader delivered", ReadMatroska(path), kFrames); };
    b.baseline = [av, path] { CheckCount("packets av_read_frame gave", AvReadFrames(*av, path), kFrames); };
    b.options.prepare = Prepare(path, warm);
    return b;
}

SPairedBench RecPair(bool warm)
{
    const std::string path = RecFile();
    SPairedBench b;
    b.ours = [path] { CheckCount("picture bytes the reader delivered", ReadEncryptedRec(path), RecStreamBytes()); };
    b.baseline = [path] { OpensslDecrypt(path); };
    b.options.prepare = Prepare(path, warm);
    return b;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_MatroskaVsAvReadFrameWarm, "Matroska reader vs av_read_frame, warm", ">= 1.0",
                    [] { return MatroskaPair(true); });
QB_PAIRED_BENCHMARK(BM_MatroskaVsAvReadFrameCold, "Matroska reader vs av_read_frame, dropped from the cache",
                    ">= 1.0", [] { return MatroskaPair(false); });
QB_PAIRED_BENCHMARK(BM_EncryptedRecVsOpensslWarm, "encrypted .rec reader vs openssl enc -d, warm", ">= 1.0",
                    [] { return RecPair(true); });
QB_PAIRED_BENCHMARK(BM_EncryptedRecVsOpensslCold, "encrypted .rec reader vs openssl enc -d, dropped from the cache",
                    ">= 1.0", [] { return RecPair(false); });

int main(int argc, char** argv)
{
    SetAppLog(SPtr<CLCLogger>(&g_quietLogger));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SetAppLog(nullptr);
    return 0;
}
