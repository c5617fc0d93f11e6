// Audio through the engine's sources: the reader's track table, the audio
// flag of the information, and the blocks the decoder hands on against
// ffmpeg's own samples of the same input.
#include "receiver/RcvAudio.h"

#include "media/CMkvRecordingWriter.h"
#include "media/CSelvoRecFilter.h"
#include "media/MkvTrackNumbers.h"
#include "receiver/RcvDecoder.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvPasswordStore.h"
#include "receiver/RcvRecordingInfo.h"
#include "receiver/RcvResult.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
constexpr int kRate = 16000;
// 16000 / 50 = 320 samples, or 640 bytes of 16-bit sound.
constexpr int kBlockSamples = kRate / 50; // 20 ms

// Joins byte pairs, low byte first, whatever the byte order of the machine: 0x34 0x12 gives
// 0x1234. Going through uint16_t keeps the sign, so 0xFF 0xFF gives -1. An odd last byte is
// dropped.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return samples;
}

// A Matroska recording of 50 pictures with a 16 kHz PCM track of a 440 Hz
// sine in 20 ms blocks between them, as the recorders write it; `pcm` gets
// ffmpeg's samples of the sine.
bool WriteRecordingWithSound(const std::string& dir, const std::string& path, std::vector<int16_t>* pcm)
{
    EncodedStream video;
    if (!EncodeStream(dir, "mpeg4", "m4v", 50, 10, video))
        return false;
    // Raw samples without a header, so the file's bytes are the samples themselves: two seconds at
    // 16 kHz are 32000 samples, 64000 bytes or 100 blocks.
    const std::string raw = dir + "/sine.s16";
    if (!RunFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 -ac 1 -f s16le '" + raw +
                   "'"))
        return false;
    const std::vector<uint8_t> bytes = ReadFileBytes(raw);
    *pcm = Samples(bytes);
    SMkvRecordingHeader header;
    header.m_name = L"Gate";
    header.m_startTime = kTestStart;
    SMkvTrack picture;
    picture.m_trackNumber = MakeMkvTrackNumber(CodecMpeg4, 0);
    picture.m_width = 176;
    picture.m_height = 144;
    picture.m_framePeriodMs = 40;
    SMkvTrack sound;
    sound.m_trackNumber = MkvTrackPcm;
    sound.m_samplingRate = kRate;
    CMkvRecordingWriter writer;
    if (writer.Open(path, header, {picture, sound}) != MkvWriterOk)
        return false;
    const size_t blockBytes = 2 * kBlockSamples;
    for (size_t i = 0; i < video.m_pictures.size(); ++i)
    {
        ExpectedPicture& p = video.m_pictures[i];
        StreamFrame f;
        f.m_data = p.m_bytes.data();
        f.m_length = static_cast<uint32_t>(p.m_bytes.size());
        f.m_time = p.m_time;
        f.m_frameKind = p.m_key ? FrameKey : FrameOther;
        f.m_trackNumber = picture.m_trackNumber;
        f.m_codecKind = CodecMpeg4;
        if (writer.WriteFrame(f) != MkvWriterOk)
            return false;
        // A picture lasts 40 ms and a block 20 ms, so picture i is followed by blocks 2i and 2i +
        // 1. Picture 49 gets blocks 98 and 99, which end exactly at byte 64000. The second
        // condition keeps a short input from being read past its end.
        for (size_t b = 2 * i; b < 2 * i + 2 && (b + 1) * blockBytes <= bytes.size(); ++b)
        {
            StreamFrame a;
            // The frame takes a pointer to non-const data although the samples are only meant to
            // be read.
            a.m_data = const_cast<uint8_t*>(bytes.data()) + b * blockBytes;
            a.m_length = static_cast<uint32_t>(blockBytes);
            // Times count in units of 100 ns, so a block is 200000 long and block 3 starts 600000,
            // or 60 ms, after the beginning.
            a.m_time = kTestStart + static_cast<int64_t>(b) * 200000;
            a.m_frameKind = FrameKey;
            a.m_trackNumber = sound.m_trackNumber;
            a.m_codecKind = CodecAudio1;
            if (writer.WriteFrame(a) != MkvWriterOk)
                return false;
        }
    }
    // Closing is part of the result, so a file that could not be finished counts as not written.
    return writer.Close() == MkvWriterOk;
}

class RcvAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        m_path = m_dir.File("sound.mkv");
        ASSERT_TRUE(WriteRecordingWithSound(m_dir.Path(), m_path, &m_pcm));
        // Two seconds at 16000 samples each; the sample positions computed after a seek rely on
        // this length.
        ASSERT_EQ(static_cast<size_t>(2 * kRate), m_pcm.size());
    }

    // Opens in two steps: RcvOpenReader finds out how to read the file, and the decoder takes over
    // what it opened. A failure is recorded but does not stop the test, so callers check the
    // pointer before using it.
    std::unique_ptr<RcvDecoderIfc> Open(const std::string& path)
    {
        RcvOpenedReader opened;
        EXPECT_EQ(RcvOk, RcvOpenReader(m_registry, path, "", &opened));
        std::unique_ptr<RcvDecoderIfc> decoder;
        EXPECT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), {}, &decoder));
        return decoder;
    }

    TempDir m_dir;
    CMFCRecordings m_registry;
    std::string m_path;
    std::vector<int16_t> m_pcm;
};

// The same fact is asked in three places that have to agree: the reader's track table, the audio
// flag of the recording information and the decoder's stream details.
TEST_F(RcvAudioTest, TheReaderTellsItsTracks)
{
    const std::string plain = m_dir.File("plain.mkv");
    EncodedStream video;
    ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 10, 5, video));
    ASSERT_TRUE(WriteMkvRecording(plain, video, CodecMpeg4));
    const std::string rec = m_dir.File("plain.rec");
    RecImageSpec spec;
    spec.m_options.m_generation = 2;
    spec.m_options.m_payloadKiB = 8;
    ASSERT_TRUE(WriteRecImage(rec, spec, video));
    struct Row
    {
        const char* m_name;
        std::string m_path;
        std::vector<RecTrackInfo> m_tracks;
        bool m_audio;
    };
    // The default duration is in nanoseconds, so the 40 ms picture period appears as 40000000. The
    // sound track was written without a channel count and is expected to read back as one channel.
    RecTrackInfo pictures{MakeMkvTrackNumber(CodecMpeg4, 0), CodecMpeg4, 176, 144, 40000000, 0, 0};
    RecTrackInfo sound{MkvTrackPcm, CodecAudio1, 0, 0, 0, kRate, 1};
    // The ".rec" image expects an empty table although it holds pictures, so an empty table does
    // not mean an empty recording.
    const Row rows[] = {
        {"video and sound", m_path, {pictures, sound}, true},
        {"video only", plain, {pictures}, false},
        {".rec image", rec, {}, false},
    };
    CRcvPasswordStore passwords;
    CRcvInfoCache cache;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        CSelvoRecFilter reader;
        ASSERT_EQ(S_OK, reader.LoadFromPath(row.m_path));
        const std::vector<RecTrackInfo> tracks = reader.GetTracks();
        // Stops on a different count, since the loop indexes both lists with the same i.
        ASSERT_EQ(row.m_tracks.size(), tracks.size());
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            EXPECT_EQ(row.m_tracks[i].m_number, tracks[i].m_number);
            EXPECT_EQ(row.m_tracks[i].m_codecKind, tracks[i].m_codecKind);
            EXPECT_EQ(row.m_tracks[i].m_width, tracks[i].m_width);
            EXPECT_EQ(row.m_tracks[i].m_height, tracks[i].m_height);
            EXPECT_EQ(row.m_tracks[i].m_defaultDuration, tracks[i].m_defaultDuration);
            EXPECT_EQ(row.m_tracks[i].m_samplingRate, tracks[i].m_samplingRate);
            EXPECT_EQ(row.m_tracks[i].m_channels, tracks[i].m_channels);
        }
        RcvRecordingDetails details;
        ASSERT_EQ(RcvOk, RcvGetRecordingDetails(m_registry, passwords, cache, row.m_path,
                                                RcvNormaliseName(row.m_path), nullptr, nullptr, &details));
        EXPECT_EQ(row.m_audio, (details.m_flags & RcvInfoAudio) != 0);
        std::unique_ptr<RcvDecoderIfc> decoder = Open(row.m_path);
        ASSERT_NE(nullptr, decoder);
        EXPECT_EQ(row.m_audio, decoder->GetStreamDetails().m_hasAudio);
    }
}

// Plays the recording to its end, collecting sound after each picture, and compares the joined
// samples with ffmpeg's. Lost, doubled or reordered blocks all make the two differ. A seek on the
// same decoder follows.
TEST_F(RcvAudioTest, BlocksCarryTheSamplesInTimeOrder)
{
    std::unique_ptr<RcvDecoderIfc> decoder = Open(m_path);
    ASSERT_NE(nullptr, decoder);
    std::vector<int16_t> heard;
    std::vector<RcvAudioBlock> blocks;
    int64_t last = 0;
    RcvPicturePtr picture;
    while (decoder->Next(&picture) == RcvOk)
    {
        // The whole vector is appended to heard in each round, so the comparison holds only if
        // TakeAudio replaces the old contents and hands a block out once.
        decoder->TakeAudio(&blocks);
        for (const RcvAudioBlock& block : blocks)
        {
            EXPECT_EQ(kRate, block.m_rate);
            // Strictly later than the block before; an equal time would mean a repeated block.
            EXPECT_GT(block.m_time, last);
            last = block.m_time;
            heard.insert(heard.end(), block.m_samples.begin(), block.m_samples.end());
        }
    }
    // Next fails at the end of the data and leaves the loop without a TakeAudio, so sound read
    // after the last picture is collected here.
    decoder->TakeAudio(&blocks);
    for (const RcvAudioBlock& block : blocks)
        heard.insert(heard.end(), block.m_samples.begin(), block.m_samples.end());
    EXPECT_EQ(m_pcm, heard);

    // After a seek, the sound goes on from the picture shown, once.
    ASSERT_EQ(RcvOk, decoder->Seek(kTestStart + 25 * kTestPeriod, &picture));
    decoder->TakeAudio(&blocks);
    ASSERT_FALSE(blocks.empty());
    // Sound from before the picture shown would be left over from the playback above or from the
    // way to the target.
    EXPECT_GE(blocks.front().m_time, picture->m_time);
    // Turns the block's time into a sample index; adding 0.5 rounds to the nearest. A block one
    // second after the start gives 10000000 / 10000000.0 * 16000 = 16000.
    const size_t at = static_cast<size_t>((blocks.front().m_time - kTestStart) / 10000000.0 * kRate + 0.5);
    // Keeps the range compared below inside the reference samples.
    ASSERT_LE(at + kBlockSamples, m_pcm.size());
    EXPECT_EQ(std::vector<int16_t>(m_pcm.begin() + at, m_pcm.begin() + at + kBlockSamples),
              blocks.front().m_samples);
}

// Sound of a plain container comes decoded by libavcodec, one channel of
// what the clip holds, as ffmpeg mixes it down.
TEST(RcvPlainContainerAudio, BlocksCarryWhatFfmpegDecodes)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    const struct
    {
        const char* m_name;
        const char* m_file;
        const char* m_audio;
    } rows[] = {
        {"PCM in Matroska", "intro.mkv", "-c:a pcm_s16le -ac 1"},
        {"PCM in AVI", "intro.avi", "-c:a pcm_s16le -ac 1"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        const std::string path = dir.File(row.m_file);
        // Both generated inputs are endless, so "-t 2" is what ends the file.
        ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
                              "sine=frequency=440:sample_rate=16000 -t 2 -c:v mpeg4 -g 10 " +
                              std::string(row.m_audio) + " '" + path + "'"));
        // The expected samples are decoded from the finished container and not from the generated
        // sine, so whatever the container does to the sound is in both sides of the comparison.
        ASSERT_TRUE(RunFfmpeg("-i '" + path + "' -map 0:a -ac 1 -f s16le '" + dir.File("sound.s16") + "'"));
        const std::vector<int16_t> expected = Samples(ReadFileBytes(dir.File("sound.s16")));
        ASSERT_FALSE(expected.empty());
        CMFCRecordings registry;
        RcvOpenedReader opened;
        ASSERT_EQ(RcvOk, RcvOpenReader(registry, path, "", &opened));
        std::unique_ptr<RcvDecoderIfc> decoder;
        ASSERT_EQ(RcvOk, CRcvDecoder::Open(std::move(opened), {}, &decoder));
        EXPECT_TRUE(decoder->GetStreamDetails().m_hasAudio);
        std::vector<int16_t> heard;
        std::vector<RcvAudioBlock> blocks;
        RcvPicturePtr picture;
        bool more = true;
        while (more)
        {
            // The loop body still runs once after Next has failed, which collects the remaining
            // sound without a second copy of the code after the loop.
            more = decoder->Next(&picture) == RcvOk;
            decoder->TakeAudio(&blocks);
            for (const RcvAudioBlock& block : blocks)
            {
                EXPECT_EQ(16000, block.m_rate);
                heard.insert(heard.end(), block.m_samples.begin(), block.m_samples.end());
            }
        }
        EXPECT_EQ(expected, heard);
    }
}

TEST(RcvAudioConversion, MulawAsFfmpegDecodesIt)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    // One byte of each possible value. Mu-law decodes a byte at a time with no state between them,
    // so these 256 samples cover the conversion completely.
    std::vector<uint8_t> every(256);
    for (int i = 0; i < 256; ++i)
        every[i] = static_cast<uint8_t>(i);
    WriteFileBytes(dir.File("in.ulaw"), every);
    // The input has no header, so format, rate and channel count have to be given.
    ASSERT_TRUE(RunFfmpeg("-f mulaw -ar 8000 -ac 1 -i '" + dir.File("in.ulaw") + "' -f s16le '" +
                          dir.File("out.s16") + "'"));
    std::vector<int16_t> samples;
    RcvMulawToPcm(every.data(), every.size(), &samples);
    EXPECT_EQ(Samples(ReadFileBytes(dir.File("out.s16"))), samples);
}

// In stereo 100 and 300 give 200. Twice -32768 adds up to -65536, which does not fit 16 bits, so
// the sum needs a wider type. 5 and -6 average to -0.5, which becomes 0. From 10, 20, 30 the first
// pair gives 15 and the lone 30 is dropped.
TEST(RcvAudioConversion, InterleavedChannelsAverageToMono)
{
    const struct
    {
        const char* m_name;
        std::vector<int16_t> m_in;
        int m_channels;
        std::vector<int16_t> m_out;
    } rows[] = {
        {"mono", {1, -2, 32767, -32768}, 1, {1, -2, 32767, -32768}},
        {"stereo", {100, 300, -32768, -32768, 32767, 32767, 5, -6}, 2, {200, -32768, 32767, 0}},
        {"a cut frame is dropped", {10, 20, 30}, 2, {15}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        std::vector<uint8_t> bytes;
        for (int16_t s : row.m_in)
        {
            bytes.push_back(static_cast<uint8_t>(s & 0xFF));
            // Shifts the unsigned value, so the sign of a negative sample plays no part; low byte
            // first, as Samples reads them.
            bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
        }
        std::vector<int16_t> mono;
        RcvPcmToMono(bytes.data(), bytes.size(), row.m_channels, &mono);
        EXPECT_EQ(row.m_out, mono);
    }
}
} // namespace
