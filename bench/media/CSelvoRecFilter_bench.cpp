// The recording reader reading a Matroska recording of about 1 GB of
// MPEG-2 pictures encoded by ffmpeg beside libavformat's av_read_frame over
// the same file, and a 1 GB encrypted ".rec" image of the same pictures
// beside reading the image in this process and decrypting all of it with
// OpenSSL's EVP AES-128-CBC, in alternating rounds (bench/PairedRounds.h):
// both sides warm, and both with the file dropped from the page cache
// before each side. Targets: throughput ratios of at least 1.0. The files
// are made once in $TMPDIR (default /tmp).
#include "base/CLCLogger.h"
#include "media/CMkvRecordingWriter.h"
#include "media/CRecImageWriter.h"
#include "media/CSelvoRecFilter.h"
#include "media/MkvTrackNumbers.h"
#include "bench/PairedRounds.h"

#include <benchmark/benchmark.h>

// The FFmpeg headers are plain C and do not declare C linkage for C++ themselves. Only their types
// are used here; the functions are called through the pointers in SAvFormat.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint64_t kTargetBytes = 1ull << 30; // about 1 GiB of pictures
// At 50 Mbit/s and 25 pictures per second the average picture is 250 KB, and the encoder's rate
// buffer of 20 Mbit is 2.5 MB, so 4 MiB leaves a margin. Raise it along with the bit rate or
// buffer size in Pictures().
constexpr uint32_t kFrameLimit = 4 << 20;     // room for the largest picture
constexpr int64_t kStart = 130000000000000000;
constexpr int64_t kPeriod = 400000; // 40 ms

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

// An empty TMPDIR counts as unset. The result of mkdir is ignored because the folder is normally
// there already, from an earlier call or an earlier run.
std::string Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qb_reader_bench";
    mkdir(folder.c_str(), 0700);
    return folder;
}

// Presence alone decides whether a file is reused. After a change to the encoding command or to
// the writers' settings, delete the old files in the folder, or the change has no effect.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct SPicture
{
    std::vector<uint8_t> bytes;
    bool key = false;
};

// 1080p MPEG-2 pictures encoded by ffmpeg (a slice per macroblock row, as
// cameras send them), 25 to a group, cut at the start codes: a sequence or
// group header goes with the picture behind it. Made once per run.
const std::vector<SPicture>& Pictures()
{
    static const std::vector<SPicture> pictures = []
    {
        std::vector<SPicture> cut;
        const std::string path = Folder() + "/pictures.m2v";
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                                    "-frames:v 100 -c:v mpeg2video -g 25 -bf 0 -b:v 50M -maxrate 50M "
                                    "-bufsize 20M -f mpeg2video '" +
                                    path + "'";
        // The encoded stream is kept between runs, so ffmpeg starts only when it is missing. On
        // failure the list stays empty, PictureCount() becomes 0 and neither recording is written.
        if (!Exists(path) && std::system(command.c_str()) != 0)
        {
            std::fprintf(stderr, "ffmpeg could not encode %s\n", path.c_str());
            return cut;
        }
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), {}};
        // The unit being collected runs from unitStart to the next cut. Headers join it without
        // setting the flag; only a picture start code makes it complete enough to be cut.
        size_t unitStart = 0;
        bool unitHasPicture = false;
        for (size_t i = 0; i + 3 < stream.size(); ++i)
        {
            if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1)
                continue;
            const uint8_t code = stream[i + 3];
            // Only picture (00), sequence header (B3) and group header (B8) codes can end a unit.
            // Slice and extension codes belong to the picture or header they follow and are passed
            // over.
            if (code != 0x00 && code != 0xB3 && code != 0xB8)
                continue;
            // For the codes B3, B8, 00, slices, 00 the first two find no picture in the unit yet,
            // the first 00 sets the flag, and the cut falls at the second 00. Both headers thus
            // stay with the first picture.
            if (unitHasPicture)
            {
                cut.push_back({std::vector<uint8_t>(stream.begin() + unitStart, stream.begin() + i), false});
                unitStart = i;
                unitHasPicture = false;
            }
            if (code == 0x00)
                unitHasPicture = true;
        }
        // No start code follows the last picture, so the loop never cuts it; it takes the rest of
        // the stream.
        if (unitHasPicture)
            cut.push_back({std::vector<uint8_t>(stream.begin() + unitStart, stream.end()), false});
        // Each unit opens with a start code, so byte 3 is that code's value: 00 for a bare
        // picture, B3 or B8 where headers lead.
        for (SPicture& p : cut)
            p.key = p.bytes.size() > 3 && p.bytes[3] != 0x00; // headers in front: an I picture
        return cut;
    }();
    return pictures;
}

// How many pictures, repeating the encoded ones, make about 1 GiB.
size_t PictureCount()
{
    size_t bytes = 0;
    for (const SPicture& p : Pictures())
        bytes += p.bytes.size();
    if (bytes == 0)
        return 0;
    // Rounded up to whole passes over the encoded pictures: if 100 of them take 25000000 bytes, 43
    // passes are needed, which gives 4300 pictures. The zero test above keeps an empty list from
    // dividing by zero.
    const size_t rounds = static_cast<size_t>((kTargetBytes + bytes - 1) / bytes);
    return rounds * Pictures().size();
}

// The list must not be empty, as the index is taken modulo its size. Loops bounded by
// PictureCount() keep to this, because that count is then 0.
const SPicture& PictureAt(size_t i)
{
    return Pictures()[i % Pictures().size()];
}

std::string MatroskaFile()
{
    const std::string path = Folder() + "/reader-mpeg2.mkv";
    // The path is returned even when there is nothing to write; the reading side then reports that
    // it cannot open the file.
    if (Exists(path) || Pictures().empty())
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
    for (size_t i = 0; i < PictureCount(); ++i)
    {
        const SPicture& p = PictureAt(i);
        StreamFrame f;
        // The frame borrows the cached picture without copying it. The same bytes come round again
        // on every pass, so nothing may change them through this pointer.
        f.m_data = const_cast<uint8_t*>(p.bytes.data());
        f.m_length = static_cast<uint32_t>(p.bytes.size());
        // The time follows the running index and not the position in the list, so it keeps rising
        // across passes: with 100 encoded pictures, index 100 repeats the first one but is stamped
        // 4 s after the start.
        f.m_time = kStart + static_cast<int64_t>(i) * kPeriod;
        f.m_frameKind = p.key ? FrameKey : FrameOther;
        f.m_trackNumber = track.m_trackNumber;
        writer.WriteFrame(f);
    }
    writer.Close();
    return path;
}

// The total ReadEncryptedRec() has to reach. It counts picture bytes only, not what the image adds
// around them.
size_t RecStreamBytes()
{
    size_t bytes = 0;
    for (size_t i = 0; i < PictureCount(); ++i)
        bytes += PictureAt(i).bytes.size();
    return bytes;
}

// The same pictures as one MPEG-2 stream in encrypted 64 KiB records.
std::string RecFile()
{
    const std::string path = Folder() + "/reader-mpeg2.rec";
    if (Exists(path) || Pictures().empty())
        return path;
    CRecImageWriter::Options options;
    options.m_payloadKiB = 64;
    options.m_encrypted = true;
    options.m_password = "bench";
    options.m_startTime = kStart;
    CRecImageWriter writer;
    writer.Open(path, options);
    const size_t payload = 64 * 1024;
    std::vector<uint8_t> pending;
    int64_t time = kStart;
    for (size_t i = 0; i < PictureCount(); ++i)
    {
        const SPicture& p = PictureAt(i);
        pending.insert(pending.end(), p.bytes.begin(), p.bytes.end());
        size_t at = 0;
        // Records are cut by size, regardless of picture borders: a 250000-byte picture arriving
        // on an empty buffer fills three records (196608 bytes) and leaves 53392 bytes for the
        // next. As at never passes pending.size(), the unsigned subtraction cannot wrap.
        for (; pending.size() - at >= payload; at += payload)
        {
            RecRecordHeader h;
            h.m_compression = RecCompressionMpeg2;
            h.m_framesPerSecond = 25;
            h.m_time = time;
            writer.WriteRecord(h, pending.data() + at, payload);
        }
        // The used front is dropped once per picture, after the loop, so the remainder is moved
        // only once however many records were cut.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        // Records cut while picture i is being added carry kStart + i * kPeriod, including the
        // first of them, which may begin with the tail of picture i - 1.
        time = kStart + static_cast<int64_t>(i + 1) * kPeriod;
    }
    // What remains is shorter than a full payload and goes out as one last, smaller record.
    if (!pending.empty())
    {
        RecRecordHeader h;
        h.m_compression = RecCompressionMpeg2;
        h.m_framesPerSecond = 25;
        h.m_time = time;
        writer.WriteRecord(h, pending.data(), pending.size());
    }
    writer.Close();
    return path;
}

// A mismatch is only printed and the round still counts, so a ratio means something only if stderr
// shows no such line.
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
    frame.Alloc(kFrameLimit);
    size_t pictures = 0;
    // One buffer serves all pictures. The loop stops at the first result other than S_OK, be it
    // the end of the file or an error; the caller's count check tells the two apart.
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
    static const SAvFormat* bound = []() -> const SAvFormat*
    {
        // The number in the name is the library's ABI version and has to agree with the headers
        // compiled against. The handles are never closed, so the pointers stay valid for the whole
        // process.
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
        // One missing symbol fails the whole binding, so callers test a single pointer and then
        // use every member freely.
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
    // Each packet's data must be released before the next read reuses the packet. The file has a
    // single video track, so packets can be compared with pictures.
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
    // The password has to be set before the image is loaded and must equal the one RecFile()
    // writes with. Bytes are summed instead of pictures, so the check holds however the reader
    // divides the stream into frames.
    reader.SetPassword("bench");
    if (reader.LoadFromPath(path) != S_OK)
    {
        std::fprintf(stderr, "the reader cannot open %s\n", path.c_str());
        return 0;
    }
    StreamFrame frame;
    frame.Alloc(kFrameLimit);
    size_t bytes = 0;
    while (reader.ReadNextFrame(frame, nullptr) == S_OK)
        bytes += frame.m_length;
    frame.Free();
    return bytes;
}

// The whole image read in 1 MiB pieces and decrypted as one AES-128-CBC
// stream in this process: the reading and the cipher work of the reader,
// without its records and pictures.
void EvpDecrypt(const std::string& path)
{
    uint8_t key[16];
    unsigned int keyBytes = 0;
    // MD5 yields 16 bytes, exactly an AES-128 key. The length 5 covers the letters of the password
    // without the terminating zero.
    EVP_Digest("bench", 5, key, &keyBytes, EVP_md5(), nullptr);
    const uint8_t iv[16] = {};
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!cipher || fd < 0 || EVP_DecryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, key, iv) != 1)
    {
        std::fprintf(stderr, "cannot decrypt %s\n", path.c_str());
        if (fd >= 0)
            ::close(fd);
        EVP_CIPHER_CTX_free(cipher);
        return;
    }
    // With padding on, OpenSSL holds back the last full block until a final call. With it off
    // every full block comes out at once, and no final call is needed.
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    // The output has room for one extra block, because a read that is not a multiple of 16 leaves
    // bytes that the next update completes. Being static, the buffers are allocated once and not
    // in every round.
    static std::vector<uint8_t> in(1 << 20), out((1 << 20) + 16);
    size_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, in.data(), in.size())) > 0)
    {
        int n = 0;
        EVP_DecryptUpdate(cipher, out.data(), &n, in.data(), static_cast<int>(got));
        total += static_cast<size_t>(n);
    }
    // Nothing reads the plaintext, so this keeps the compiler from treating the output as unused.
    benchmark::DoNotOptimize(out.data());
    ::close(fd);
    EVP_CIPHER_CTX_free(cipher);
    if (total == 0)
        std::fprintf(stderr, "nothing decrypted from %s\n", path.c_str());
}

// The path is captured by value because the returned function outlives the argument.
std::function<void()> Prepare(const std::string& path, bool warm)
{
    if (warm)
        return [path] { WarmFile(path); };
    return [path] { DropFileCache(path); };
}

SPairedBench MatroskaPair(bool warm)
{
    // The recording is made here, while the pair is being set up, so writing it never falls into a
    // timed round.
    const std::string path = MatroskaFile();
    SPairedBench b;
    const SAvFormat* av = AvFormat();
    if (!av)
    {
        std::fprintf(stderr, "libavformat.so.59 not found\n");
        return b;
    }
    // Both sides must see every picture, or the ratio compares unlike work.
    b.ours = [path] { CheckCount("pictures the reader delivered", ReadMatroska(path), PictureCount()); };
    b.baseline = [av, path]
    { CheckCount("packets av_read_frame gave", AvReadFrames(*av, path), PictureCount()); };
    b.options.prepare = Prepare(path, warm);
    return b;
}

SPairedBench RecPair(bool warm)
{
    const std::string path = RecFile();
    SPairedBench b;
    b.ours = [path]
    { CheckCount("picture bytes the reader delivered", ReadEncryptedRec(path), RecStreamBytes()); };
    // This side has no count to compare: it deciphers the image as one run of bytes, record
    // headers included, so its total differs from the picture bytes.
    b.baseline = [path] { EvpDecrypt(path); };
    b.options.prepare = Prepare(path, warm);
    return b;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_MatroskaVsAvReadFrameWarm, "Matroska reader vs av_read_frame, warm", ">= 1.0",
                    [] { return MatroskaPair(true); });
// Warm and cold variants share one file: whichever runs first writes it, and the other finds it
// through Exists().
QB_PAIRED_BENCHMARK(BM_MatroskaVsAvReadFrameCold, "Matroska reader vs av_read_frame, dropped from the cache",
                    ">= 1.0", [] { return MatroskaPair(false); });
QB_PAIRED_BENCHMARK(BM_EncryptedRecVsEvpWarm, "encrypted .rec reader vs EVP AES-128-CBC decrypt, warm",
                    ">= 1.0", [] { return RecPair(true); });
QB_PAIRED_BENCHMARK(BM_EncryptedRecVsEvpCold,
                    "encrypted .rec reader vs EVP AES-128-CBC decrypt, dropped from the cache", ">= 1.0",
                    [] { return RecPair(false); });

int main(int argc, char** argv)
{
    // Installed before any benchmark runs, since the writers log while the recordings are being
    // made as well as the reader during the rounds.
    SetAppLog(SPtr<CLCLogger>(&g_quietLogger));
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here, before the benchmarks start on their gigabyte
    // files.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The application log lets go of the static logger while it still exists, ahead of the
    // destruction of statics at exit.
    SetAppLog(nullptr);
    return 0;
}
