// A recording played through the engine's own opening and decoder with the
// motion callback set: the luminance each callback gets equals ffmpeg's
// luminance plane of that picture (extractplanes=y through framemd5).
#include "base/CLCMD5.h"
#include "receiver/RcvFfmpeg.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/receiver/support/CoreHarness.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace
{
constexpr int32_t kId = 1001;
constexpr int kPictures = 24;

struct SLumaLog
{
    std::mutex mutex;
    std::vector<std::string> md5;
    std::vector<uint32_t> widths;
};

// A record that breaks one of the layout rules is not logged, so it surfaces as a missing digest
// when the lists are compared. Hashing is done before the lock is taken, which keeps the lock
// short.
int Hash(uint32_t tag, uint32_t size, const MotionFrameRecord* r)
{
    auto* log = static_cast<SLumaLog*>(r->user);
    if (tag != PEMO_RCV_MOTION_TAG || size != sizeof *r || r->format != 5 || r->line_width != r->width ||
        r->size != r->width * r->height)
        return 0;
    std::string md5 = CLCMD5::DigestHex(r->data, r->size);
    std::scoped_lock lock(log->mutex);
    log->md5.push_back(md5);
    log->widths.push_back(r->width);
    return 1;
}

// ffmpeg's MD5 of each picture's luminance plane, packed.
std::vector<std::string> LumaMd5(const std::string& path)
{
    std::vector<std::string> md5s;
    const std::string command = "ffmpeg -v error -f m4v -i '" + path +
                                "' -vf extractplanes=y -fps_mode passthrough -f framemd5 - 2>/dev/null";
    // If the command cannot be started the list stays empty, and the caller's check of its size
    // stops the test.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return md5s;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
    {
        std::string text(line);
        // In framemd5 output the lines starting with # are headers; each other line describes one
        // frame in comma-separated fields with the digest last, so the text after the last comma
        // is what counts. Spaces before it and the line end after it are trimmed below.
        const size_t comma = text.rfind(',');
        if (text[0] == '#' || comma == std::string::npos)
            continue;
        std::string md5 = text.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5.erase(md5.find_last_not_of(" \r\n") + 1);
        md5s.push_back(md5);
    }
    pclose(pipe);
    return md5s;
}

TEST(RcvMotionPlaybackTest, EveryPictureLumaMatchesFfmpegs)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    ASSERT_TRUE(RcvLoader().IsLoaded());
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", kPictures, 12, stream, ""));
    const std::string elementary = dir.File("elementary.m4v");
    // ffmpeg and the recording get the same encoded bytes, so a difference in the digests can only
    // arise after encoding.
    WriteFileBytes(elementary, stream.m_bytes);
    const std::vector<std::string> expected = LumaMd5(elementary);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kPictures));
    RecImageSpec spec;
    spec.m_options.m_generation = 2;
    spec.m_options.m_payloadKiB = 8;
    const std::string path = dir.File("recording.rec");
    ASSERT_TRUE(WriteRecImage(path, spec, stream));

    CCoreHarness h(false);
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    SLumaLog log;
    ASSERT_EQ(h.Receiver().SetMotionCallback(kId, &Hash, &log), 0);
    ASSERT_EQ(h.Receiver().LoadRecording(kId, path.c_str(), nullptr, nullptr), 0);
    ASSERT_TRUE(h.Settle(kId));
    // The first picture comes from the load itself, so 23 steps bring the count to 24; each one is
    // awaited before the clock moves again.
    for (int i = 1; i < kPictures; ++i)
    {
        h.Time().Advance(kTestPeriod / 10);
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= static_cast<size_t>(i + 1); })) << i;
    }
    ASSERT_TRUE(h.Settle(kId));
    // The callback writes from another thread, so the lists are compared under the lock it uses.
    std::scoped_lock lock(log.mutex);
    // Comparing whole lists checks the number and the order of the pictures along with their
    // content.
    EXPECT_EQ(log.md5, expected);
    for (uint32_t w : log.widths)
        EXPECT_EQ(w, 176u);
}
} // namespace
