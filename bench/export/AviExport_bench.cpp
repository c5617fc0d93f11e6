// Stream-copy export of a large MPEG-4 Matroska recording (1 GB, or
// QB_BENCH_EXPORT_MB megabytes) to an AVI file by AviExportJob, in
// alternating rounds against two baselines doing the same copy:
//  - libavformat's stream copy of the same recording to AVI in this
//    process, as `ffmpeg -i rec.mkv -c copy out.avi` does it (ratio =
//    libavformat time / our time; target at least 1.0);
//  - a plain copy of the recording's bytes in 1 MiB blocks, as dd does
//    (ratio = copy time / our time; target at least 0.8).
// Both sides find the recording in the page cache; outputs go to the same
// folder and are removed off the clock. The recording is one group of 25
// D1 pictures encoded by ffmpeg, repeated with rising times up to the size.
// QB_BENCH_ROUNDS sets the measured rounds of each pair (5).
#include "export/AviExportJob.h"
#include "media/CMkvRecordingWriter.h"
#include "media/MkvTrackNumbers.h"

#include "bench/Mpeg4Pictures.h"
#include "bench/PairedRounds.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int64_t kStart = 130000000000000000; // 100 ns since 1601
constexpr int64_t kPeriod = 400000;            // 40 ms

struct Fixture
{
    std::string dir;
    std::string recording;
    int64_t end = 0;
};

using qb::bench::CutPictures;
using qb::bench::ReadAll;

Fixture Make()
{
    Fixture f;
    char pattern[] = "./avi-export-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        std::abort();
    f.dir = std::filesystem::absolute(pattern).string();
    const std::string es = f.dir + "/group.m4v";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 -frames:v 25 -threads 1 "
                            "-c:v mpeg4 -q:v 2 -g 25 -bf 0 -f m4v '" + es + "'";
    if (std::system(cmd.c_str()) != 0)
        std::abort();
    const auto pictures = CutPictures(ReadAll(es));
    if (pictures.size() != 25)
        std::abort();
    const char* mb = std::getenv("QB_BENCH_EXPORT_MB");
    const uint64_t want = (mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;

    SMkvRecordingHeader header;
    header.m_name = L"Bench";
    header.m_startTime = kStart;
    SMkvTrack track;
    track.m_trackNumber = MakeMkvTrackNumber(CodecMpeg4, 0);
    track.m_width = 704;
    track.m_height = 576;
    track.m_framePeriodMs = 40;
    f.recording = f.dir + "/rec.mkv";
    CMkvRecordingWriter writer;
    if (writer.Open(f.recording, header, {track}) != MkvWriterOk)
        std::abort();
    uint64_t written = 0;
    int64_t n = 0;
    while (written < want)
    {
        for (size_t i = 0; i < pictures.size(); ++i, ++n)
        {
            std::vector<uint8_t> data = pictures[i];
            StreamFrame frame;
            frame.m_data = data.data();
            frame.m_length = static_cast<uint32_t>(data.size());
            frame.m_time = kStart + n * kPeriod;
            frame.m_frameKind = i == 0 ? FrameKey : FrameOther;
            frame.m_trackNumber = track.m_trackNumber;
            frame.m_codecKind = CodecMpeg4;
            if (writer.WriteFrame(frame) != MkvWriterOk)
                std::abort();
            written += data.size();
        }
    }
    if (writer.Close() != MkvWriterOk)
        std::abort();
    f.end = kStart + (n - 1) * kPeriod;
    std::printf("recording: %.0f MB, %lld pictures\n", double(std::filesystem::file_size(f.recording)) / 1e6,
                static_cast<long long>(n));
    return f;
}

// libavformat bound at run time, as the program binds FFmpeg.
struct SAvRemux
{
    decltype(&avformat_open_input) open = nullptr;
    decltype(&avformat_find_stream_info) info = nullptr;
    decltype(&avformat_alloc_output_context2) output = nullptr;
    decltype(&avformat_new_stream) stream = nullptr;
    decltype(&avio_open) ioOpen = nullptr;
    decltype(&avformat_write_header) header = nullptr;
    decltype(&av_read_frame) read = nullptr;
    decltype(&av_interleaved_write_frame) write = nullptr;
    decltype(&av_write_trailer) trailer = nullptr;
    decltype(&avio_closep) ioClose = nullptr;
    decltype(&avformat_free_context) freeContext = nullptr;
    decltype(&avformat_close_input) close = nullptr;
    decltype(&avcodec_parameters_copy) copyParameters = nullptr;
    decltype(&av_packet_rescale_ts) rescale = nullptr;
    decltype(&av_packet_alloc) alloc = nullptr;
    decltype(&av_packet_unref) unref = nullptr;
    decltype(&av_packet_free) release = nullptr;
};

const SAvRemux& AvRemux()
{
    static const SAvRemux av = []
    {
        void* format = dlopen("libavformat.so.59", RTLD_NOW);
        void* codec = dlopen("libavcodec.so.59", RTLD_NOW);
        if (!format || !codec)
            std::abort();
        SAvRemux a;
        auto bind = [](void* lib, auto& fn, const char* name)
        {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            if (!fn)
                std::abort();
        };
        bind(format, a.open, "avformat_open_input");
        bind(format, a.info, "avformat_find_stream_info");
        bind(format, a.output, "avformat_alloc_output_context2");
        bind(format, a.stream, "avformat_new_stream");
        bind(format, a.ioOpen, "avio_open");
        bind(format, a.header, "avformat_write_header");
        bind(format, a.read, "av_read_frame");
        bind(format, a.write, "av_interleaved_write_frame");
        bind(format, a.trailer, "av_write_trailer");
        bind(format, a.ioClose, "avio_closep");
        bind(format, a.freeContext, "avformat_free_context");
        bind(format, a.close, "avformat_close_input");
        bind(codec, a.copyParameters, "avcodec_parameters_copy");
        bind(codec, a.rescale, "av_packet_rescale_ts");
        bind(codec, a.alloc, "av_packet_alloc");
        bind(codec, a.unref, "av_packet_unref");
        bind(codec, a.release, "av_packet_free");
        return a;
    }();
    return av;
}

// The stream copy `ffmpeg -c copy` makes, without starting a process.
void AvStreamCopy(const std::string& from, const std::string& to)
{
    const SAvRemux& av = AvRemux();
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    if (av.open(&in, from.c_str(), nullptr, nullptr) != 0 || av.info(in, nullptr) < 0 ||
        av.output(&out, nullptr, "avi", to.c_str()) < 0)
        std::abort();
    for (unsigned i = 0; i < in->nb_streams; ++i)
    {
        AVStream* s = av.stream(out, nullptr);
        if (!s || av.copyParameters(s->codecpar, in->streams[i]->codecpar) < 0)
            std::abort();
        s->codecpar->codec_tag = 0;
        s->time_base = in->streams[i]->time_base;
    }
    if (av.ioOpen(&out->pb, to.c_str(), AVIO_FLAG_WRITE) < 0 || av.header(out, nullptr) < 0)
        std::abort();
    AVPacket* packet = av.alloc();
    while (av.read(in, packet) >= 0)
    {
        const int index = packet->stream_index;
        av.rescale(packet, in->streams[index]->time_base, out->streams[index]->time_base);
        packet->pos = -1;
        if (av.write(out, packet) < 0)
            std::abort();
    }
    av.write(out, nullptr);
    av.trailer(out);
    av.release(&packet);
    av.ioClose(&out->pb);
    av.freeContext(out);
    av.close(&in);
}

void OurExport(const Fixture& f)
{
    AviExportJob job;
    if (!job.OpenSource(f.recording, ""))
        std::abort();
    const ExportMessage m = job.Run(f.dir + "/ours.avi", kStart, f.end, AviExportOptions{}, nullptr);
    if (!m.empty())
    {
        std::fprintf(stderr, "export failed: %s\n", m.Format().c_str());
        std::abort();
    }
}

void PlainCopy(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (in < 0 || out < 0)
        std::abort();
    std::vector<char> block(1 << 20);
    for (;;)
    {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got <= 0)
            break;
        if (::write(out, block.data(), static_cast<size_t>(got)) != got)
            std::abort();
    }
    ::close(in);
    ::close(out);
}

// Removes the outputs (their unwritten pages go with them) and writes back
// what else the file system holds dirty, so that each side starts with no
// write-back pending from the other.
void RemoveOutputs(const Fixture& f)
{
    for (const char* name : {"/ours.avi", "/ffmpeg.avi", "/copy.mkv"})
        std::filesystem::remove(f.dir + name);
    const int dir = ::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::syncfs(dir);
        ::close(dir);
    }
}

bool g_made = false;

Fixture& Shared()
{
    static Fixture f = (g_made = true, Make());
    return f;
}

SPairedBench Pair(bool againstLibavformat)
{
    Fixture& f = Shared();
    SPairedBench b;
    b.ours = [&f] { OurExport(f); };
    if (againstLibavformat)
        b.baseline = [&f] { AvStreamCopy(f.recording, f.dir + "/ffmpeg.avi"); };
    else
        b.baseline = [&f] { PlainCopy(f.recording, f.dir + "/copy.mkv"); };
    const char* rounds = std::getenv("QB_BENCH_ROUNDS");
    b.options.rounds = rounds ? std::atoi(rounds) : 5;
    b.options.prepare = [&f]
    {
        RemoveOutputs(f);
        WarmFile(f.recording);
    };
    b.teardown = [&f] { RemoveOutputs(f); };
    return b;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_AviStreamCopyVsLibavformat, "AVI stream copy vs libavformat stream copy", "at least 1.0",
                    [] { return Pair(true); });
QB_PAIRED_BENCHMARK(BM_AviStreamCopyVsPlainCopy, "AVI stream copy vs plain copy", "at least 0.8",
                    [] { return Pair(false); });

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_made)
        std::filesystem::remove_all(Shared().dir);
    return 0;
}
