// Pictures per second read by the recording reader from a 1 GB Matroska
// recording beside libavformat's av_read_frame over the same file, and
// bytes per second from a 1 GB encrypted ".rec" image beside
// `openssl enc -d -aes-128-cbc` over the same image. Targets: ratios of
// at least 1.0. The files are made once in $TMPDIR (default /tmp).
#include "base/CLCLogger.h"
#include "media/CMkvRecordingWriter.h"
#include "media/CRecImageWriter.h"
#include "media/CSelvoRecFilter.h"
#include "media/MkvTrackNumbers.h"
#include "bench/PairRatioReporter.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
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
        const uint8_t sequence[] = {0, 0, 1, 0xB3, 0x78, 0x04, 0x38, 0x33, 0xFF, 0xFF, 0xE0, 0x18};
        stream.insert(stream.end(), std::begin(sequence), std::end(sequence));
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

void BM_ReaderMatroska(benchmark::State& state)
{
    const std::string path = MatroskaFile();
    int64_t pictures = 0;
    for (auto _ : state)
    {
        CSelvoRecFilter reader;
        if (reader.LoadFromPath(path) != S_OK)
        {
            state.SkipWithError("the reader cannot open the recording");
            break;
        }
        StreamFrame frame;
        frame.Alloc(kFrameBytes + 64);
        while (reader.ReadNextFrame(frame, nullptr) == S_OK)
            ++pictures;
        frame.Free();
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

// libavformat bound at run time, as the program binds FFmpeg.
void BM_AvReadFrameMatroska(benchmark::State& state)
{
    const std::string path = MatroskaFile();
    void* format = dlopen("libavformat.so.59", RTLD_NOW);
    void* codec = dlopen("libavcodec.so.59", RTLD_NOW);
    if (!format || !codec)
    {
        state.SkipWithError("libavformat.so.59 not found");
        return;
    }
    auto open = reinterpret_cast<decltype(&avformat_open_input)>(dlsym(format, "avformat_open_input"));
    auto read = reinterpret_cast<decltype(&av_read_frame)>(dlsym(format, "av_read_frame"));
    auto close = reinterpret_cast<decltype(&avformat_close_input)>(dlsym(format, "avformat_close_input"));
    auto alloc = reinterpret_cast<decltype(&av_packet_alloc)>(dlsym(codec, "av_packet_alloc"));
    auto unref = reinterpret_cast<decltype(&av_packet_unref)>(dlsym(codec, "av_packet_unref"));
    auto release = reinterpret_cast<decltype(&av_packet_free)>(dlsym(codec, "av_packet_free"));
    int64_t pictures = 0;
    for (auto _ : state)
    {
        AVFormatContext* context = nullptr;
        if (open(&context, path.c_str(), nullptr, nullptr) != 0)
        {
            state.SkipWithError("libavformat cannot open the recording");
            break;
        }
        AVPacket* packet = alloc();
        while (read(context, packet) >= 0)
        {
            ++pictures;
            unref(packet);
        }
        release(&packet);
        close(&context);
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void BM_ReaderEncryptedRec(benchmark::State& state)
{
    const std::string path = RecFile();
    int64_t bytes = 0;
    for (auto _ : state)
    {
        CSelvoRecFilter reader;
        reader.SetPassword("bench");
        if (reader.LoadFromPath(path) != S_OK)
        {
            state.SkipWithError("the reader cannot open the image");
            break;
        }
        StreamFrame frame;
        frame.Alloc(kFrameBytes + 64);
        while (reader.ReadNextFrame(frame, nullptr) == S_OK)
            bytes += frame.m_length;
        frame.Free();
    }
    state.counters["bytes/s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsRate);
}

void BM_OpensslDecryptRec(benchmark::State& state)
{
    const std::string path = RecFile();
    struct stat st;
    stat(path.c_str(), &st);
    // The whole image as one cipher stream: the same amount of AES work.
    const std::string command = "openssl enc -d -aes-128-cbc -nopad -K $(printf bench | md5sum | cut -c1-32) "
                                "-iv 00000000000000000000000000000000 -in '" +
                                path + "' -out /dev/null 2>/dev/null";
    int64_t bytes = 0;
    for (auto _ : state)
    {
        if (std::system(command.c_str()) < 0)
            state.SkipWithError("openssl failed");
        bytes += st.st_size;
    }
    state.counters["bytes/s"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_ReaderMatroska)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AvReadFrameMatroska)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReaderEncryptedRec)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OpensslDecryptRec)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
int main(int argc, char** argv)
{
    SetAppLog(SPtr<CLCLogger>(&g_quietLogger));
    const int rc = RunBenchmarksWithRatios(
        argc, argv,
        {{"Matroska reader vs av_read_frame", "BM_ReaderMatroska", "BM_AvReadFrameMatroska",
          SBenchRatio::kCounterRatio, "pictures/s", ">= 1.0"},
         {"encrypted .rec reader vs openssl enc -d", "BM_ReaderEncryptedRec", "BM_OpensslDecryptRec",
          SBenchRatio::kCounterRatio, "bytes/s", ">= 1.0"}});
    SetAppLog(nullptr);
    return rc;
}
