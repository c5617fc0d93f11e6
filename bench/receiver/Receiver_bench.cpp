// The playback engine against libavformat and libavcodec doing the same
// work in this process, in alternating rounds (bench/PairedRounds.h):
//  B1 six 704x576 MPEG-4 and one 1920x1080 H.264 recording played at once
//     at 1x, into sinks that take RGB32 at 640x540 (1920x1080 for the big
//     one) and into I420 sinks: the process's CPU beside decoding the same
//     seven streams at once and at their own rate, as the engine must (each
//     on a thread of its own reading its packets at their time, as `ffmpeg
//     -re` does, with the engine's thread count), for RGB32 each picture
//     also scaled to the size the engine gives it, BGRA, bilinear as the
//     engine's; all streams 4:2:0; real-time factor and late drops; for
//     information, the engine beside decoding the seven at full speed,
//     interleaved packet by packet on one thread and one after another (as
//     `ffmpeg -threads 1 -i f -f null -` run in turn);
//  B2 seeks while paused (call -> present) beside av_seek_frame and
//     decoding on to the same picture of the same stream in plain
//     Matroska with cues;
//  B3 a step back that must decode (cold) beside decoding the same group
//     prefix with libavcodec, and steps back over kept pictures (warm);
//  B1Decoder the engine's reader and decoder alone reading one recording
//     through beside libavcodec on the same thread count: what of B1 is
//     the decoder's and what the displays' threads and presentation;
//  B1Interleaved B1's seven streams decoded on one thread interleaved
//     packet by packet beside one after another: what decoding seven at
//     once costs in caches alone;
//  B4 LoadRecording -> first present, warm and cold, beside opening the
//     plain Matroska copy and decoding its first picture
//     (avformat_open_input, stream information, the first decoded
//     picture): libavformat cannot read the recorders' Matroska layout, so
//     its baseline reads the same pictures in a plain Matroska file made by
//     ffmpeg;
//  B5 reverse against forward decoding at 1080p, groups of 50 and 250;
//  B6 six asynchronous loads queued at once (each display opens on its own
//     job thread) -> each display's first picture, beside one load alone.
// Recordings are made at start into a temporary folder by ffmpeg and the
// project's writers; Matroska blocks carry presentation times, as muxers
// write them. QB_BENCH_SECONDS sets the length of B1's play (default 60),
// QB_B1_STREAMS which of its recordings play (see B1Streams).
#include "bench/PairedRounds.h"
#include "receiver/CRcvReceiver.h"
#include "receiver/RcvConvert.h"
#include "receiver/RcvDecoder.h"
#include "receiver/RcvDisplaySettings.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvFramePool.h"
#include "receiver/RcvOpen.h"
#include "receiver/include/pemo_sink.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/support/TempDir.h"

#include "media/CFfmpegLoader.h"
#include "media/StreamFrame.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The read calls (read, pread, readv and the like) this process made so
// far, all its threads together; -1 when the kernel does not say.
long long ReadCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return -1;
}

int PlaySeconds()
{
    const char* s = std::getenv("QB_BENCH_SECONDS");
    const int n = s != nullptr ? std::atoi(s) : 0;
    return n > 0 ? n : 60;
}

// Which of B1's seven recordings play, QB_B1_STREAMS: digits 0-5 the D1
// ones, 6 the 1080p one ("012345" the six D1 alone, "6" the 1080p alone);
// all seven when unset. Engine and baseline take the same ones, so that
// the ratio of each kind of stream can be measured on its own.
std::array<bool, 7> B1Streams()
{
    std::array<bool, 7> on{};
    const char* s = std::getenv("QB_B1_STREAMS");
    for (const char* c = s != nullptr ? s : ""; *c != '\0'; ++c)
        if (*c >= '0' && *c <= '6')
            on[static_cast<size_t>(*c - '0')] = true;
    if (std::none_of(on.begin(), on.end(), [](bool b) { return b; }))
        on.fill(true);
    return on;
}

struct Recording
{
    std::string m_rec;   // ".rec" image by the image writer
    std::string m_mkv;   // recorders' Matroska by the recording writer
    std::string m_plain; // the same stream in plain Matroska with cues, for ffmpeg
    EncodedStream m_stream;
    int m_group = 25;
    int m_width = 0;
    int m_height = 0;
    bool m_ok = false;
};

// `seconds` of test pictures at 25 per second in `dir`.
Recording MakeRecording(const std::string& dir, const std::string& encoder, const std::string& format,
                        int32_t codec, int compression, int width, int height, int seconds, int group,
                        const std::string& extra)
{
    Recording r;
    r.m_group = group;
    r.m_width = width;
    r.m_height = height;
    std::string size = " -s " + std::to_string(width) + "x" + std::to_string(height) + " ";
    if (!EncodeStream(dir, encoder, format, seconds * 25, group, r.m_stream, size + extra))
        return r;
    // The ".rec" image keeps stream order; Matroska blocks show when they
    // show.
    EncodedStream inStreamOrder = r.m_stream;
    if (!StampPresentationTimes(dir + "/stream." + format, format, r.m_stream))
        return r;
    r.m_mkv = dir + "/recording.mkv";
    if (!WriteMkvRecording(r.m_mkv, r.m_stream, codec))
        return r;
    r.m_rec = dir + "/recording.rec";
    RecImageSpec spec;
    spec.m_compression = compression;
    spec.m_options.m_payloadKiB = 64;
    if (!WriteRecImage(r.m_rec, spec, inStreamOrder))
        r.m_rec.clear();
    r.m_plain = dir + "/plain.mkv";
    if (!RunFfmpeg("-f " + format + " -r 25 -i '" + dir + "/stream." + format + "' -c copy '" + r.m_plain +
                   "'"))
        return r;
    r.m_ok = true;
    return r;
}

// Runs a command line, its output dropped.
void Run(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    (void)status;
}

// A container file read by libavformat and decoded by libavcodec in this
// process, as the ffmpeg tool would: the baselines.
class CPlainDecoder
{
public:
    CPlainDecoder(const std::string& path, int threads)
    {
        const FfmpegApi& api = RcvLoader().Api();
        const FfmpegFormatApi& format = RcvLoader().FormatApi();
        if (format.avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0)
        {
            m_format = nullptr;
            return;
        }
        format.avformat_find_stream_info(m_format, nullptr);
        m_stream = format.av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_stream < 0)
            return;
        const AVCodecParameters* parameters = m_format->streams[m_stream]->codecpar;
        const AVCodec* codec = api.avcodec_find_decoder(parameters->codec_id);
        m_context = api.avcodec_alloc_context3(codec);
        api.avcodec_parameters_to_context(m_context, parameters);
        m_context->thread_count = threads;
        RcvLoader().OpenCodec(m_context, codec);
        m_packet = api.av_packet_alloc();
        m_frame = api.av_frame_alloc();
        const int64_t start = m_format->streams[m_stream]->start_time;
        m_first = start != AV_NOPTS_VALUE ? start : 0;
    }
    ~CPlainDecoder()
    {
        const FfmpegApi& api = RcvLoader().Api();
        api.sws_freeContext(m_scaler);
        api.av_frame_free(&m_frame);
        api.av_packet_free(&m_packet);
        api.avcodec_free_context(&m_context);
        if (m_format != nullptr)
            RcvLoader().FormatApi().avformat_close_input(&m_format);
    }
    CPlainDecoder(const CPlainDecoder&) = delete;
    CPlainDecoder& operator=(const CPlainDecoder&) = delete;

    bool Ok() const { return m_context != nullptr; }

    // Each decoded picture is scaled to `width` x `height` BGRA with the
    // bilinear filter into one reused buffer, as `ffmpeg -vf
    // scale=w:h:flags=bilinear -pix_fmt bgra -f null -` does.
    void ScaleTo(int width, int height)
    {
        m_scaleW = width;
        m_scaleH = height;
        m_scaled.assign(static_cast<size_t>(width) * 4 * static_cast<size_t>(height + 1) + 64, 0);
    }

    // Reads each packet no sooner than its time after `start`, as `ffmpeg
    // -re` reads its input at the stream's own rate: decoding paced as a
    // player plays.
    void PaceFrom(Clock::time_point start)
    {
        m_paced = true;
        m_paceStart = start;
    }

    // Decodes on until a picture at or after `ms` (stream milliseconds from
    // the first picture; Matroska's time base) came out, or to the end when
    // `ms` is negative. The number of pictures decoded.
    int DecodeUntil(int64_t ms)
    {
        int pictures = 0;
        bool reached = false;
        for (int n; !reached && (n = Step(ms, &reached)) >= 0;)
            pictures += n;
        return pictures;
    }

    // Reads and decodes the next packet of the stream (scaling what comes
    // out); at the end drains the decoder. Takes no more pictures once one at
    // or after `ms` (when not negative) came out, and sets *reached then. The
    // number of pictures decoded; -1 once nothing is left.
    int Step(int64_t ms = -1, bool* reached = nullptr)
    {
        const FfmpegApi& api = RcvLoader().Api();
        const FfmpegFormatApi& format = RcvLoader().FormatApi();
        if (m_drained)
            return -1;
        bool read = false;
        while (format.av_read_frame(m_format, m_packet) >= 0)
        {
            if (m_packet->stream_index == m_stream)
            {
                read = true;
                break;
            }
            format.av_packet_unref(m_packet);
        }
        if (read && m_paced && m_packet->dts != AV_NOPTS_VALUE)
            std::this_thread::sleep_until(m_paceStart + std::chrono::milliseconds(Milliseconds(m_packet->dts)));
        api.avcodec_send_packet(m_context, read ? m_packet : nullptr);
        if (read)
            format.av_packet_unref(m_packet);
        else
            m_drained = true;
        int pictures = 0;
        while (api.avcodec_receive_frame(m_context, m_frame) == 0)
        {
            ++pictures;
            Scale();
            const int64_t pts = m_frame->pts;
            api.av_frame_unref(m_frame);
            if (read && ms >= 0 && pts != AV_NOPTS_VALUE && Milliseconds(pts) >= ms)
            {
                if (reached != nullptr)
                    *reached = true;
                break;
            }
        }
        return pictures;
    }

    // The picture at `ms`: the key frame before it, then decoding on.
    void SeekTo(int64_t ms)
    {
        const AVRational base = m_format->streams[m_stream]->time_base;
        const int64_t ticks = m_first + ms * base.den / (1000 * static_cast<int64_t>(base.num));
        RcvLoader().FormatApi().av_seek_frame(m_format, m_stream, ticks, AVSEEK_FLAG_BACKWARD);
        RcvLoader().Api().avcodec_flush_buffers(m_context);
        m_drained = false;
        DecodeUntil(ms);
    }

private:
    void Scale()
    {
        if (m_scaleW <= 0)
            return;
        const FfmpegApi& api = RcvLoader().Api();
        m_scaler = api.sws_getCachedContext(m_scaler, m_frame->width, m_frame->height,
                                            static_cast<AVPixelFormat>(m_frame->format), m_scaleW, m_scaleH,
                                            AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {m_scaled.data(), nullptr, nullptr, nullptr};
        int strides[4] = {m_scaleW * 4, 0, 0, 0};
        api.sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
    }

    int64_t Milliseconds(int64_t pts) const
    {
        const AVRational base = m_format->streams[m_stream]->time_base;
        return (pts - m_first) * 1000 * base.num / base.den;
    }

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    int64_t m_first = 0;
    SwsContext* m_scaler = nullptr;
    int m_scaleW = 0;
    int m_scaleH = 0;
    std::vector<uint8_t> m_scaled;
    bool m_drained = false;
    bool m_paced = false;
    Clock::time_point m_paceStart;
};

// Decodes the streams taking them in turn packet by packet, to the end of
// each.
void DecodeInterleaved(std::vector<std::unique_ptr<CPlainDecoder>> decoders)
{
    for (bool any = true; any;)
    {
        any = false;
        for (auto& d : decoders)
            any = d->Step() >= 0 || any;
    }
}

// Decodes each stream on a thread of its own, reading its packets at the
// stream's rate from now on: as many `ffmpeg -re -threads N -i f -f null -`
// running at once as there are streams.
void DecodePaced(std::vector<std::unique_ptr<CPlainDecoder>> decoders)
{
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& d : decoders)
    {
        d->PaceFrom(start);
        threads.emplace_back([&d] { d->DecodeUntil(-1); });
    }
    for (auto& t : threads)
        t.join();
}

// A frame sink that takes RGB32 at a fixed size (or I420 when none is
// given), releases every frame at once and notes when frames came.
struct NullSink
{
    PemoTarget m_target{};
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_presented = 0; // guarded by m_lock
    int64_t m_lastTime = 0;   // guarded by m_lock
    std::chrono::steady_clock::time_point m_firstAt{}; // guarded by m_lock: the first present

    PemoFrameSinkOps Ops()
    {
        PemoFrameSinkOps ops{};
        ops.struct_size = sizeof ops;
        ops.version = PEMO_SINK_VERSION;
        ops.accepted_formats = m_target.width > 0 ? PEMO_PIX_RGB32 : PEMO_PIX_I420;
        ops.user = this;
        ops.present = [](void* user, PemoFrame* frame)
        {
            auto* self = static_cast<NullSink*>(user);
            {
                std::scoped_lock lock(self->m_lock);
                if (self->m_presented++ == 0)
                    self->m_firstAt = std::chrono::steady_clock::now();
                self->m_lastTime = frame->time_ft;
            }
            frame->release(frame);
            self->m_changed.notify_all();
        };
        if (m_target.width > 0)
            ops.get_target = [](void* user, PemoTarget* out)
            { *out = static_cast<NullSink*>(user)->m_target; };
        ops.clear = [](void*) {};
        ops.detached = [](void*) {};
        return ops;
    }
    uint64_t Presented()
    {
        std::scoped_lock lock(m_lock);
        return m_presented;
    }
    // Waits (60 s at most) for a present after `count`.
    bool WaitBeyond(uint64_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_presented > count; });
    }
};

struct Fixtures
{
    TempDir m_dir;
    Recording m_d1[6];
    Recording m_big;     // 1080p for B1 and B5 (GOP 50)
    Recording m_bigLong; // 1080p GOP 250 for B5
    Recording m_seek;    // D1 GOP 25 for B2-B4
    Recording m_seekBig; // 1080p GOP 50 for B2
    std::string m_bigCodec;
    bool m_ok = false;

    Fixtures()
    {
        const int seconds = PlaySeconds();
        auto sub = [&](const std::string& name)
        {
            const std::string path = m_dir.File(name);
            Run("mkdir -p '" + path + "'");
            return path;
        };
        std::printf("making recordings in %s ...\n", m_dir.Path().c_str());
        std::fflush(stdout);
        m_d1[0] = MakeRecording(sub("d1-0"), "mpeg4", "m4v", CodecMpeg4, 6, 704, 576, seconds, 25, "-b:v 2M");
        for (int i = 1; i < 6; ++i)
        {
            // Six displays of one recording, each its own files.
            const std::string dir = sub("d1-" + std::to_string(i));
            Recording r = m_d1[0];
            r.m_rec = dir + "/recording.rec";
            r.m_mkv = dir + "/recording.mkv";
            r.m_plain = dir + "/plain.mkv";
            Run("cp '" + m_d1[0].m_rec + "' '" + r.m_rec + "'; cp '" + m_d1[0].m_mkv + "' '" + r.m_mkv +
                "'; cp '" + m_d1[0].m_plain + "' '" + r.m_plain + "'");
            m_d1[i] = r;
        }
        // H.264 where the engine plays it, else MPEG-4 of the same size.
        // Square pixels, as cameras send 1080p: the test source is 11:9,
        // and scaled to 16:9 it would keep its shape in pixels of 11:16,
        // which the engine (keeping the aspect ratio) narrows to 1320 x 1080
        // where the baseline converts 1920 x 1080 as it stands. Only the
        // stream's aspect changes: the same pictures through the same scale
        // (a filter of its own would smooth them and halve the bits).
        const std::string square = " -aspect 16:9";
        m_bigCodec = "H.264";
        m_big = MakeRecording(sub("big"), "libx264", "h264", CodecH264, 10, 1920, 1080, seconds, 50,
                              "-preset veryfast -b:v 6M -pix_fmt yuv420p" + square);
        if (!m_big.m_ok || !Plays(m_big.m_mkv))
        {
            m_bigCodec = "MPEG-4 (the engine does not play H.264 yet)";
            m_big = MakeRecording(sub("big4"), "mpeg4", "m4v", CodecMpeg4, 6, 1920, 1080, seconds, 50,
                                  "-b:v 6M" + square);
        }
        const bool h264 = m_bigCodec == "H.264";
        m_bigLong = h264 ? MakeRecording(sub("biglong"), "libx264", "h264", CodecH264, 10, 1920, 1080, 12,
                                         250, "-preset veryfast -b:v 6M -pix_fmt yuv420p")
                         : MakeRecording(sub("biglong"), "mpeg4", "m4v", CodecMpeg4, 6, 1920, 1080, 12, 250,
                                         "-b:v 6M");
        m_seek = MakeRecording(sub("seek"), "mpeg4", "m4v", CodecMpeg4, 6, 704, 576, 60, 25, "-b:v 2M");
        m_seekBig = m_big;
        m_ok = m_d1[0].m_ok && m_big.m_ok && m_bigLong.m_ok && m_seek.m_ok;
        std::printf("recordings made (%s at 1080p)\n", m_bigCodec.c_str());
        std::fflush(stdout);
    }

    static bool Plays(const std::string& path)
    {
        CMFCRecordings registry;
        RcvOpenedReader opened;
        if (RcvOpenReader(registry, path, "", &opened) != 0)
            return false;
        std::unique_ptr<RcvDecoderIfc> decoder;
        if (CRcvDecoder::Open(std::move(opened), {}, &decoder) != 0)
            return false;
        RcvPicturePtr p;
        return decoder->Next(&p) == 0 && p && p->m_frame != nullptr;
    }
};

// Made at the first use and removed, recordings and folder, at exit (they
// take some 100 MiB).
Fixtures& TheFixtures()
{
    static Fixtures f;
    return f;
}

// A benchmark over the recordings, skipped when they could not be made.
template <void (*Body)(benchmark::State&, Fixtures&)> void OnFixtures(benchmark::State& state)
{
    Fixtures& f = TheFixtures();
    if (!f.m_ok)
    {
        state.SkipWithError("recordings could not be made");
        return;
    }
    Body(state, f);
}

// Without a log callback the receiver's log goes nowhere.
std::unique_ptr<CRcvReceiver> NewReceiver()
{
    return std::make_unique<CRcvReceiver>(1, nullptr);
}

// Displays' status records until each has stopped at its end: when the
// last one did.
class EndWatch
{
public:
    explicit EndWatch(size_t displays) : m_left(displays) {}

    static int Notify(uint32_t id, const ReceiverStatus* status)
    {
        auto* self = static_cast<EndWatch*>(status->user);
        if (status->state != PEMO_STATE_STOPPED || (status->event_flags & PEMO_STATUS_END) == 0)
            return 1;
        {
            std::scoped_lock lock(self->m_lock);
            if (!self->m_ended.insert(id).second)
                return 1;
            self->m_lastAt = Clock::now();
            --self->m_left;
        }
        self->m_changed.notify_all();
        return 1;
    }

    bool WaitAll(std::chrono::seconds bound)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, bound, [&] { return m_left == 0; });
    }

    Clock::time_point LastAt()
    {
        std::scoped_lock lock(m_lock);
        return m_lastAt;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<uint32_t> m_ended;  // guarded by m_lock
    size_t m_left;               // guarded by m_lock
    Clock::time_point m_lastAt{}; // guarded by m_lock
};

// ---- B1 ----

// Voluntary context switches (waits that ended) of this process's thread
// named `name`; -1 when there is none.
double ThreadWaits(const std::string& name)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    {
        std::ifstream status(task.path() / "status");
        bool named = false;
        for (std::string line; std::getline(status, line);)
        {
            if (line.rfind("Name:\t", 0) == 0)
                named = line.substr(6) == name;
            else if (named && line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::atof(line.c_str() + 24);
        }
    }
    return -1;
}

void B1(benchmark::State& state, Fixtures& f)
{
    const bool rgb = state.range(0) != 0;
    const int seconds = PlaySeconds();
    struct Played
    {
        double m_wall = 0;
        uint64_t m_lateD1 = 0;
        uint64_t m_lateBig = 0;
        uint64_t m_presented = 0;
        double m_threadCpu = 0;
        double m_processCpu = 0;     // the whole process while the engine played
        double m_decodeCpu = 0;      // the decode threads with libavcodec's
        double m_presentCpu = 0;     // the presenters
        double m_d1DecodeWakes = 0;  // per D1 display's decode thread and second
        double m_bigDecodeWakes = 0; // the 1080p display's decode thread a second
        double m_presentWakes = 0;   // per presenter and second
    };
    std::vector<Played> played;
    auto targetOf = [](int i) { return i < 6 ? PemoTarget{640, 540, 1.0} : PemoTarget{1920, 1080, 1.0}; };
    const std::array<bool, 7> playing = B1Streams();
    const int playedD1 = static_cast<int>(std::count(playing.begin(), playing.begin() + 6, true));
    const int playedAll = playedD1 + (playing[6] ? 1 : 0);
    auto ours = [&]
    {
        const double cpuBefore = qb_bench::ProcessCpuSeconds();
        auto receiver = NewReceiver();
        NullSink sinks[7];
        PemoFrameSinkOps ops[7];
        for (int i = 0; i < 7; ++i)
        {
            if (!playing[i])
                continue;
            if (rgb)
                sinks[i].m_target = targetOf(i);
            ops[i] = sinks[i].Ops();
            receiver->AddDisplay(1000 + i, &ops[i], PEMO_TARGET_SINK);
        }
        EndWatch ends(static_cast<size_t>(playedAll));
        for (int i = 0; i < 7; ++i)
            if (playing[i])
                receiver->SetPlaybackNotify(1000 + i, &EndWatch::Notify, &ends);
        for (int i = 0; i < 7; ++i)
            if (playing[i])
                receiver->LoadRecording(1000 + i, (i < 6 ? f.m_d1[i].m_mkv : f.m_big.m_mkv).c_str(), nullptr,
                                        nullptr);
        // From the last load on: the media time from there to the end is
        // the recordings' length less what the loads took.
        const auto start = Clock::now();
        // Until every display stopped at its end, told by the displays'
        // status records as the program is told (polling would count this
        // thread's wakes against the engine).
        const bool told = ends.WaitAll(std::chrono::seconds(seconds + 60));
        for (int i = 0; i < 7; ++i)
            while (playing[i])
            {
                ReceiverStatus s{};
                receiver->GetStatus(1000 + i, &s);
                if (s.state == PEMO_STATE_STOPPED)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        Played p;
        p.m_wall = Seconds(start, told ? ends.LastAt() : Clock::now());
        for (int i = 0; i < 7; ++i)
        {
            if (!playing[i])
                continue;
            PemoCounters c{};
            receiver->GetCounters(1000 + i, &c);
            (i < 6 ? p.m_lateD1 : p.m_lateBig) += c.late_dropped;
            p.m_presented += c.presented;
            p.m_threadCpu += static_cast<double>(c.decode_thread_cpu_us + c.presenter_thread_cpu_us) / 1e6;
            p.m_decodeCpu += static_cast<double>(c.decode_thread_cpu_us) / 1e6;
            p.m_presentCpu += static_cast<double>(c.presenter_thread_cpu_us) / 1e6;
        }
        p.m_processCpu = qb_bench::ProcessCpuSeconds() - cpuBefore;
        // The displays' threads before they end: how often they waited
        // over the play.
        if (p.m_wall > 0)
        {
            for (int i = 0; i < 7; ++i)
            {
                if (!playing[i])
                    continue;
                const double decode = ThreadWaits("pemo-dec-" + std::to_string(1000 + i)) / p.m_wall;
                (i < 6 ? p.m_d1DecodeWakes : p.m_bigDecodeWakes) += i < 6 ? decode / playedD1 : decode;
                p.m_presentWakes += ThreadWaits("pemo-pres-" + std::to_string(1000 + i)) / p.m_wall / playedAll;
            }
        }
        played.push_back(p);
        receiver->Shutdown();
    };
    // The baseline decodes the seven streams the way the engine must: at
    // once and at their own rate. Each stream is read and decoded on a
    // thread of its own, each packet at its time (`ffmpeg -re`), each
    // decoder with the engine's thread count (one up to D1, two above) and,
    // for RGB32, each picture scaled as the engine converts it for its sink.
    // A processor that decodes a picture now and then spends more on it than
    // one that decodes back to back (its caches and clock have gone cold in
    // between), so only a baseline paced as playing is compared like with
    // like. Decoding them at full speed, interleaved packet by packet on one
    // thread or one after another, is printed for information.
    auto decoders = [&](bool engineThreads)
    {
        std::vector<std::unique_ptr<CPlainDecoder>> all;
        for (int i = 0; i < 7; ++i)
        {
            if (!playing[i])
                continue;
            const Recording& r = i < 6 ? f.m_d1[i] : f.m_big;
            all.push_back(std::make_unique<CPlainDecoder>(
                r.m_plain, engineThreads ? CRcvDecoder::DefaultThreads(r.m_width, r.m_height) : 1));
            if (rgb)
            {
                // The picture's part of the sink's target, as the engine
                // places it (keeping the aspect ratio, letterboxed).
                const CRcvConverter::Placement at =
                    CRcvConverter::Place(r.m_width, r.m_height, 1, 1, targetOf(i).width, targetOf(i).height,
                                         RcvDisplaySettings{});
                all.back()->ScaleTo(at.m_dstW, at.m_dstH);
            }
        }
        return all;
    };
    auto baseline = [&] { DecodePaced(decoders(true)); };
    auto interleaved = [&] { DecodeInterleaved(decoders(true)); };
    auto oneAfterAnother = [&]
    {
        for (auto& d : decoders(false))
            d->DecodeUntil(-1);
    };
    for (auto _ : state)
    {
        SPairedOptions options;
        options.rounds = 3;
        options.kind = SPairedOptions::kTime;
        options.clock = SPairedOptions::kProcessCpu;
        const SPairedResult r = RunPairedRounds(ours, baseline, options);
        state.counters["ratio_median"] = r.median;
        if (playedAll < 7)
            std::printf("B1 %s: %d of the six D1 recordings and %s 1080p one play (QB_B1_STREAMS)\n",
                        rgb ? "RGB32" : "I420", playedD1, playing[6] ? "the" : "not the");
        PrintPairedRatio(rgb ? "B1 engine CPU / decoding the seven at their rate and bilinear scaling to BGRA, RGB32"
                             : "B1 engine CPU / decoding the seven at their rate, I420",
                         r, rgb ? "<= 1.1" : "<= 1.0", options.kind);
        auto median = [](const std::function<void()>& work)
        {
            std::vector<double> cpu;
            for (int i = 0; i < 3; ++i)
                cpu.push_back(qb_bench::TimeOnce(work, SPairedOptions::kProcessCpu));
            return qb_bench::Median(cpu);
        };
        const double atOnce = median(interleaved);
        const double alone = median(oneAfterAnother);
        std::printf("B1 %s, for information: engine CPU %.3f s / %.3f s decoding the seven at full speed "
                    "interleaved on one thread = %.3f, / %.3f s one after another on one thread each = %.3f\n",
                    rgb ? "RGB32" : "I420", r.oursSeconds, atOnce, atOnce > 0 ? r.oursSeconds / atOnce : 0.0,
                    alone, alone > 0 ? r.oursSeconds / alone : 0.0);
    }
    double worstFactor = 1e9;
    uint64_t late = 0, lateBig = 0;
    // The last picture shows 40 ms before the end of the last second.
    const double media = seconds - 0.04;
    for (const Played& p : played)
    {
        worstFactor = std::min(worstFactor, media / p.m_wall);
        late = std::max(late, p.m_lateD1);
        lateBig = std::max(lateBig, p.m_lateBig);
    }
    // Where the engine's CPU went and how often its threads woke, for
    // information (medians of the rounds).
    std::vector<double> decodeShare, presentShare, d1Wakes, bigWakes, presentWakes;
    for (const Played& p : played)
    {
        if (p.m_processCpu <= 0)
            continue;
        decodeShare.push_back(p.m_decodeCpu / p.m_processCpu);
        presentShare.push_back(p.m_presentCpu / p.m_processCpu);
        d1Wakes.push_back(p.m_d1DecodeWakes);
        bigWakes.push_back(p.m_bigDecodeWakes);
        presentWakes.push_back(p.m_presentWakes);
    }
    std::printf(
        "B1 %s, for information: engine CPU %.0f %% decode threads (with libavcodec's), %.0f %% presenters, "
        "%.0f %% the rest (loads, the caller); waits that ended a second: %.1f per D1 decode thread, %.1f "
        "for the 1080p one (libavcodec's threads hand it each picture), %.1f per presenter\n",
        rgb ? "RGB32" : "I420", qb_bench::Median(decodeShare) * 100, qb_bench::Median(presentShare) * 100,
        (1 - qb_bench::Median(decodeShare) - qb_bench::Median(presentShare)) * 100, qb_bench::Median(d1Wakes),
        qb_bench::Median(bigWakes), qb_bench::Median(presentWakes));
    std::printf("B1 %s: %d s of 7 recordings (1080p %s): real-time factor %.3f at worst (media s / wall s), "
                "late drops at most %llu over six D1 displays and %llu at 1080p per run; picture memory kept "
                "for the next displays %.0f MiB\n",
                rgb ? "RGB32" : "I420", seconds, f.m_bigCodec.c_str(), worstFactor,
                static_cast<unsigned long long>(late), static_cast<unsigned long long>(lateBig),
                static_cast<double>(CRcvFramePool::CachedBytes()) / (1 << 20));
    std::fflush(stdout);
}

// ---- B1 split: the decoder alone ----

// Where B1's CPU goes: the engine's reader and decoder reading one recording
// through on the calling thread (no presenter, no pacing) beside libavformat
// and libavcodec decoding the same pictures with the same thread count
// (one up to D1, two above). What B1 spends beyond this is the displays'
// threads, pacing and presentation.
void B1Decoder(benchmark::State& state, Fixtures& f)
{
    const bool big = state.range(0) != 0;
    const Recording& rec = big ? f.m_big : f.m_d1[0];
    const int threads = big ? 2 : 1;
    auto ours = [&]
    {
        CMFCRecordings registry;
        RcvOpenedReader opened;
        RcvOpenReader(registry, rec.m_mkv, "", &opened);
        std::unique_ptr<RcvDecoderIfc> decoder;
        CRcvDecoder::Open(std::move(opened), {}, &decoder);
        if (decoder)
            decoder->SetForwardPlay(true); // as a display playing forward
        RcvPicturePtr p;
        while (decoder && decoder->Next(&p) == 0)
        {
        }
    };
    auto baseline = [&]
    {
        CPlainDecoder plain(rec.m_plain, threads);
        plain.DecodeUntil(-1);
    };
    for (auto _ : state)
    {
        SPairedOptions options;
        options.rounds = 5;
        options.kind = SPairedOptions::kTime;
        options.clock = SPairedOptions::kProcessCpu;
        options.prepare = [&]
        {
            WarmFile(rec.m_mkv);
            WarmFile(rec.m_plain);
        };
        const SPairedResult r = RunPairedRounds(ours, baseline, options);
        state.counters["ratio_median"] = r.median;
        PrintPairedRatio(big ? "B1 decoder alone, CPU / libavcodec on two threads, 1080p H.264"
                             : "B1 decoder alone, CPU / libavcodec on one thread, D1 MPEG-4",
                         r, "report", options.kind);
    }
}

// ---- B1 split: seven streams at once ----

// B1's baseline decodes the seven recordings one after another, each with
// the caches to itself; seven displays decode them at once. This decodes
// the same seven on one thread interleaved packet by packet (as seven
// `ffmpeg -threads 1` running together would share a core) beside one after
// another: how much of B1's ratio is decoding seven streams at once rather
// than the engine's own work.
void B1Interleaved(benchmark::State& state, Fixtures& f)
{
    auto pathOf = [&](int i) { return (i < 6 ? f.m_d1[i] : f.m_big).m_plain; };
    auto interleaved = [&]
    {
        std::vector<std::unique_ptr<CPlainDecoder>> decoders;
        for (int i = 0; i < 7; ++i)
            decoders.push_back(std::make_unique<CPlainDecoder>(pathOf(i), 1));
        DecodeInterleaved(std::move(decoders));
    };
    auto oneAfterAnother = [&]
    {
        for (int i = 0; i < 7; ++i)
            CPlainDecoder(pathOf(i), 1).DecodeUntil(-1);
    };
    for (auto _ : state)
    {
        SPairedOptions options;
        options.rounds = 3;
        options.kind = SPairedOptions::kTime;
        options.clock = SPairedOptions::kProcessCpu;
        const SPairedResult r = RunPairedRounds(interleaved, oneAfterAnother, options);
        state.counters["ratio_median"] = r.median;
        PrintPairedRatio("B1 seven streams decoded interleaved / one after another, one thread, I420", r, "report",
                         options.kind);
    }
}

// ---- B2 ----

void B2(benchmark::State& state, Fixtures& f)
{
    const bool big = state.range(0) != 0;
    const Recording& rec = big ? f.m_seekBig : f.m_seek;
    const int64_t begin = rec.m_stream.m_pictures.front().m_time;
    const int64_t end = rec.m_stream.m_pictures.back().m_time;
    constexpr int kSeeksPerRound = 20;
    std::mt19937_64 random(7);
    std::vector<double> latencies;
    std::vector<int64_t> targets;
    auto receiver = NewReceiver();
    NullSink sink;
    PemoFrameSinkOps ops = sink.Ops();
    receiver->AddDisplay(1000, &ops, PEMO_TARGET_SINK);
    receiver->LoadRecording(1000, rec.m_mkv.c_str(), nullptr, nullptr);
    receiver->JogMotion(1000, 0, begin);
    receiver->WaitSettled(1000, 60000);
    auto pick = [&]
    {
        targets.clear();
        for (int i = 0; i < kSeeksPerRound; ++i)
            targets.push_back(begin + static_cast<int64_t>(random() % static_cast<uint64_t>(end - begin)));
    };
    auto ours = [&]
    {
        for (int64_t t : targets)
        {
            const uint64_t before = sink.Presented();
            const auto start = Clock::now();
            receiver->ImageAbsolute(1000, t);
            sink.WaitBeyond(before);
            latencies.push_back(Seconds(start, Clock::now()));
        }
    };
    CPlainDecoder plain(rec.m_plain, rec.m_width * rec.m_height > 704 * 576 ? 2 : 1);
    std::vector<double> baseLatencies;
    auto baseline = [&]
    {
        for (int64_t t : targets)
        {
            const auto start = Clock::now();
            plain.SeekTo((t - begin) / 10000 / 40 * 40);
            baseLatencies.push_back(Seconds(start, Clock::now()));
        }
    };
    for (auto _ : state)
    {
        SPairedOptions options;
        options.rounds = 9; // 200 seeks of ours in all
        options.kind = SPairedOptions::kTime;
        options.prepare = [&]
        {
            static int n = 0;
            if (n++ % 2 == 0)
                pick();
        };
        const SPairedResult r = RunPairedRounds(ours, baseline, options);
        state.counters["ratio_median"] = r.median;
        PrintPairedRatio(big ? "B2 seek latency / av_seek_frame and decoding on, 1080p"
                             : "B2 seek latency / av_seek_frame and decoding on, D1",
                         r, "<= 2", options.kind);
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(baseLatencies.begin(), baseLatencies.end());
    if (!latencies.empty() && !baseLatencies.empty())
        std::printf(
            "B2 %s seek call -> present over %zu seeks: p50 %.1f ms, p95 %.1f ms, max %.1f ms (target p95 "
            "< 150 ms, none over 500 ms); the baseline alone over %zu: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
            big ? "1080p" : "D1", latencies.size(), latencies[latencies.size() / 2] * 1e3,
            latencies[latencies.size() * 95 / 100] * 1e3, latencies.back() * 1e3, baseLatencies.size(),
            baseLatencies[baseLatencies.size() / 2] * 1e3, baseLatencies[baseLatencies.size() * 95 / 100] * 1e3,
            baseLatencies.back() * 1e3);
    std::fflush(stdout);
    receiver->Shutdown();
}

// ---- B3 ----

// Decodes pictures [from, to) of a stream with libavcodec, as the baseline
// of a step back: the group's prefix.
void DecodePictures(const Recording& rec, int32_t codec, size_t from, size_t to)
{
    const FfmpegApi& api = RcvLoader().Api();
    const AVCodec* decoder =
        api.avcodec_find_decoder(codec == CodecH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    AVCodecContext* context = api.avcodec_alloc_context3(decoder);
    context->thread_count = rec.m_width * rec.m_height > 704 * 576 ? 2 : 1;
    RcvLoader().OpenCodec(context, decoder);
    AVPacket* packet = api.av_packet_alloc();
    AVFrame* frame = api.av_frame_alloc();
    // The stream's headers ride on its first picture.
    const ExpectedPicture& first = rec.m_stream.m_pictures.front();
    auto send = [&](const std::vector<uint8_t>& bytes)
    {
        api.av_new_packet(packet, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        api.avcodec_send_packet(context, packet);
        api.av_packet_unref(packet);
        while (api.avcodec_receive_frame(context, frame) == 0)
            api.av_frame_unref(frame);
    };
    if (from != 0)
    {
        // Headers only: the first picture's bytes before its plane.
        std::vector<uint8_t> headers = first.m_bytes;
        const std::vector<uint8_t> plane = {0, 0, 1, 0xB6};
        auto at = std::search(headers.begin(), headers.end(), plane.begin(), plane.end());
        headers.erase(at, headers.end());
        send(headers);
    }
    for (size_t i = from; i < to; ++i)
        send(rec.m_stream.m_pictures[i].m_bytes);
    api.avcodec_send_packet(context, nullptr);
    while (api.avcodec_receive_frame(context, frame) == 0)
        api.av_frame_unref(frame);
    api.av_frame_free(&frame);
    api.av_packet_free(&packet);
    api.avcodec_free_context(&context);
}

void B3(benchmark::State& state, Fixtures& f)
{
    const Recording& rec = f.m_seek;
    const int group = rec.m_group;
    std::vector<double> warm;
    int k = 4;
    // Each round loads and pauses on the key picture of group k, times the
    // step back (which decodes group k - 1 anew) and decoding that group with
    // libavcodec, in alternating order, then steps back over what the step
    // kept (warm).
    std::vector<double> coldTimes, groupTimes;
    for (auto _ : state)
    {
        for (int round = 0; round < 8; ++round)
        {
            k = 2 + round % 6;
            auto receiver = NewReceiver();
            NullSink sink;
            PemoFrameSinkOps ops = sink.Ops();
            receiver->AddDisplay(1000, &ops, PEMO_TARGET_SINK);
            receiver->LoadRecording(1000, rec.m_mkv.c_str(), nullptr, nullptr);
            receiver->JogMotion(1000, 0, rec.m_stream.m_pictures[static_cast<size_t>(k * group)].m_time);
            receiver->WaitSettled(1000, 60000);
            auto stepBack = [&]
            {
                const uint64_t before = sink.Presented();
                const auto start = Clock::now();
                receiver->ImageFrame(1000, 0);
                sink.WaitBeyond(before);
                return Seconds(start, Clock::now());
            };
            // Paused on a key picture, the seek kept only it: the first step
            // back decodes the group before it anew (cold), the next ones
            // take what that kept (warm).
            const auto decodeGroup = [&]
            {
                const auto start = Clock::now();
                DecodePictures(rec, CodecMpeg4, static_cast<size_t>((k - 1) * group),
                               static_cast<size_t>(k * group));
                return Seconds(start, Clock::now());
            };
            double c, g;
            if (round % 2 == 0)
                c = stepBack(), g = decodeGroup();
            else
                g = decodeGroup(), c = stepBack();
            for (int i = 0; i < 15; ++i)
                warm.push_back(stepBack());
            receiver->Shutdown();
            if (round == 0)
                continue;
            coldTimes.push_back(c);
            groupTimes.push_back(g);
        }
        std::vector<double> ratios;
        for (size_t i = 0; i < coldTimes.size(); ++i)
            ratios.push_back(coldTimes[i] / groupTimes[i]);
        std::sort(ratios.begin(), ratios.end());
        SPairedResult r;
        r.rounds = static_cast<int>(ratios.size());
        r.median = qb_bench::Median(ratios);
        r.low = ratios.front();
        r.high = ratios.back();
        r.oursSeconds = qb_bench::Median(coldTimes);
        r.baselineSeconds = qb_bench::Median(groupTimes);
        state.counters["ratio_median"] = r.median;
        PrintPairedRatio("B3 cold step back / decoding the group prefix, D1 GOP 25", r, "<= 1.5",
                         SPairedOptions::kTime);
    }
    std::sort(warm.begin(), warm.end());
    std::printf("B3 warm step back: median %.2f ms, max %.2f ms (target <= 10 ms)\n",
                warm[warm.size() / 2] * 1e3, warm.back() * 1e3);
    std::fflush(stdout);
}

// ---- B4 ----

void B4(benchmark::State& state, Fixtures& f)
{
    const bool cold = state.range(0) != 0;
    const bool matroska = state.range(1) != 0;
    const std::string& path = matroska ? f.m_seek.m_mkv : f.m_seek.m_rec;
    auto prepare = [&]
    {
        if (cold)
        {
            DropFileCache(path);
            DropFileCache(f.m_seek.m_plain);
        }
        else
        {
            WarmFile(path);
            WarmFile(f.m_seek.m_plain);
        }
    };
    // Ours: LoadRecording -> the first picture at the sink, on a display
    // made before and ended after (as the program's displays live on); the
    // baseline: opening the file and decoding its first picture.
    auto baseline = [&]
    {
        CPlainDecoder plain(f.m_seek.m_plain, 1);
        plain.DecodeUntil(0);
    };
    for (auto _ : state)
    {
        std::vector<double> oursTimes, baseTimes, ratios;
        // Of the last round: the load's up to its first picture (the
        // display's reading ahead included) and the baseline's.
        long long oursReads = 0, baseReads = 0;
        for (int round = 0; round < 10; ++round)
        {
            auto receiver = NewReceiver();
            NullSink sink;
            PemoFrameSinkOps ops = sink.Ops();
            receiver->AddDisplay(1000, &ops, PEMO_TARGET_SINK);
            double o = 0, b = 0;
            auto runOurs = [&]
            {
                prepare();
                const long long calls = ReadCalls();
                const auto start = Clock::now();
                receiver->LoadRecording(1000, path.c_str(), nullptr, nullptr);
                sink.WaitBeyond(0);
                std::scoped_lock lock(sink.m_lock);
                o = Seconds(start, sink.m_firstAt);
                oursReads = ReadCalls() - calls;
            };
            auto runBase = [&]
            {
                prepare();
                const long long calls = ReadCalls();
                b = qb_bench::TimeOnce(baseline);
                baseReads = ReadCalls() - calls;
            };
            if (round % 2 == 0)
                runOurs(), runBase();
            else
                runBase(), runOurs();
            receiver->Shutdown();
            if (round == 0 || o <= 0 || b <= 0)
                continue;
            oursTimes.push_back(o);
            baseTimes.push_back(b);
            ratios.push_back(o / b);
        }
        std::sort(ratios.begin(), ratios.end());
        SPairedResult r;
        r.rounds = static_cast<int>(ratios.size());
        r.median = qb_bench::Median(ratios);
        r.low = ratios.front();
        r.high = ratios.back();
        r.oursSeconds = qb_bench::Median(oursTimes);
        r.baselineSeconds = qb_bench::Median(baseTimes);
        state.counters["ratio_median"] = r.median;
        const std::string label =
            std::string("B4 load -> first picture / avformat_open_input and the first decoded picture, ") +
            (matroska ? "Matroska" : "\".rec\"") + (cold ? ", cold" : ", warm");
        PrintPairedRatio(label.c_str(), r, "<= 1.2", SPairedOptions::kTime);
        std::printf("B4 read calls of one load: ours %lld, baseline %lld\n", oursReads, baseReads);
        std::fflush(stdout);
    }
}

// ---- B5 ----

void B5(benchmark::State& state, Fixtures& f)
{
    const Recording& rec = state.range(0) != 0 ? f.m_bigLong : f.m_big;
    const size_t count = rec.m_stream.m_pictures.size();
    int64_t peak = 0;
    auto open = [&]
    {
        CMFCRecordings registry;
        RcvOpenedReader opened;
        RcvOpenReader(registry, rec.m_mkv, "", &opened);
        std::unique_ptr<RcvDecoderIfc> decoder;
        CRcvDecoder::Open(std::move(opened), {}, &decoder);
        return decoder;
    };
    auto forward = [&]
    {
        auto decoder = open();
        RcvPicturePtr p;
        while (decoder && decoder->Next(&p) == 0)
        {
        }
    };
    auto reverse = [&]
    {
        auto decoder = open();
        RcvPicturePtr p;
        if (!decoder || decoder->Seek(rec.m_stream.m_pictures.back().m_time, &p) != 0)
            return;
        while (decoder->Previous(&p) == 0)
            peak = std::max(peak, CRcvDecoder::KeptBytes());
    };
    for (auto _ : state)
    {
        SPairedOptions options;
        options.rounds = 3;
        options.kind = SPairedOptions::kThroughput; // forward time / reverse time = reverse fps / forward fps
        const SPairedResult r = RunPairedRounds(reverse, forward, options);
        state.counters["ratio_median"] = r.median;
        const std::string label = std::string("B5 reverse fps / forward fps, 1080p GOP ") +
                                  std::to_string(rec.m_group) + " (" + TheFixtures().m_bigCodec + ")";
        PrintPairedRatio(label.c_str(), r, "", options.kind);
        std::printf(
            "B5 GOP %d: reverse %.1f fps, forward %.1f fps (target reverse >= 24 fps at GOP 50), peak kept "
            "%.1f MiB (budget 192 MiB)\n",
            rec.m_group, static_cast<double>(count) / r.oursSeconds,
            static_cast<double>(count) / r.baselineSeconds, static_cast<double>(peak) / (1 << 20));
        std::fflush(stdout);
    }
}
} // namespace

BENCHMARK(OnFixtures<B1>)->Name("B1")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OnFixtures<B1Decoder>)
    ->Name("B1Decoder")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(OnFixtures<B1Interleaved>)
    ->Name("B1Interleaved")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(OnFixtures<B2>)->Name("B2")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OnFixtures<B3>)->Name("B3")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OnFixtures<B4>)->Name("B4")
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(OnFixtures<B5>)->Name("B5")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// ---- B6 ----

// Loads `count` D1 recordings at once, each on its own display through the
// asynchronous load, and gives each display's time from the request to its
// first picture.
std::vector<double> LoadAtOnce(const Fixtures& f, int count)
{
    std::shared_ptr<CRcvReceiver> receiver = NewReceiver();
    std::vector<std::unique_ptr<NullSink>> sinks;
    std::vector<PemoFrameSinkOps> ops(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        sinks.push_back(std::make_unique<NullSink>());
        ops[static_cast<size_t>(i)] = sinks.back()->Ops();
        receiver->AddDisplay(1000 + i, &ops[static_cast<size_t>(i)], PEMO_TARGET_SINK);
    }
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        CRcvReceiver::AsyncLoadRecording(receiver, 1000 + i, f.m_d1[i].m_mkv.c_str(), nullptr, nullptr, nullptr);
    std::vector<double> times;
    for (auto& sink : sinks)
    {
        sink->WaitBeyond(0);
        std::scoped_lock lock(sink->m_lock);
        times.push_back(Seconds(start, sink->m_firstAt));
    }
    receiver->Shutdown();
    return times;
}

void B6(benchmark::State& state, Fixtures& f)
{
    for (auto _ : state)
    {
        std::vector<double> each;
        std::vector<double> slowest;
        auto ours = [&]
        {
            const auto times = LoadAtOnce(f, 6);
            each.insert(each.end(), times.begin(), times.end());
            slowest.push_back(*std::max_element(times.begin(), times.end()));
        };
        auto baseline = [&] { LoadAtOnce(f, 1); };
        SPairedOptions options;
        options.rounds = 9;
        options.kind = SPairedOptions::kTime;
        options.prepare = [&]
        {
            for (const Recording& rec : f.m_d1)
                WarmFile(rec.m_mkv);
        };
        const SPairedResult r = RunPairedRounds(ours, baseline, options);
        state.counters["ratio_median"] = r.median;
        PrintPairedRatio("B6 six loads at once -> the slowest first picture / one load alone, D1", r, "report",
                         options.kind);
        std::sort(each.begin(), each.end());
        std::sort(slowest.begin(), slowest.end());
        std::printf("B6 each display's first picture: median %.1f ms, max %.1f ms; slowest of six: median %.1f ms "
                    "(target <= 300 ms each)\n",
                    each[each.size() / 2] * 1e3, each.back() * 1e3, slowest[slowest.size() / 2] * 1e3);
        std::fflush(stdout);
    }
}

BENCHMARK(OnFixtures<B6>)->Name("B6")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
