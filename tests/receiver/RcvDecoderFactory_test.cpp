// Loading by name through the receiver: its loop registry, the password
// stored under the normalised name, the range, and the results a load
// answers.
#include "receiver/RcvDecoderFactory.h"

#include "receiver/RcvOpen.h"
#include "receiver/RcvPasswordStore.h"
#include "receiver/RcvResult.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// Encodes one short MPEG-4 clip, writes it as a plain and as a password-protected MKV, and runs a
// table of loads against them. The rows share one receiver, so each sets up the stored password
// afresh before calling the factory. Rows expected to open go on to check range, display name and
// first picture; the rest end at the result and the null decoder.
TEST(RcvDecoderFactory, OpensWithTheStoredPasswordWithinTheRange)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "openssl");
    TempDir dir;
    EncodedStream stream;
    // Thirty pictures in groups of ten, so a range starting at picture 5 begins between key
    // pictures.
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 30, 10, stream));
    const std::string plain = dir.File("plain.mkv");
    ASSERT_TRUE(WriteMkvRecording(plain, stream, CodecMpeg4));
    const std::string locked = dir.File("locked.mkv");
    ASSERT_TRUE(WriteMkvRecording(locked, stream, CodecMpeg4, "secret"));

    CRcvReceiver receiver(1, nullptr);
    const RcvDecoderFactory factory = RcvDefaultDecoderFactory();
    struct Case
    {
        const char* m_name;
        std::string m_path;
        const char* m_stored; // null: none
        int64_t m_begin;
        int64_t m_end;
        int32_t m_result;
        int64_t m_first; // time of the range's first picture
        int64_t m_last;
    };
    const int64_t last = kTestStart + 29 * kTestPeriod;
    // The second row begins 7 units after picture 5 starts, and the range is expected to snap back
    // to that picture; its end falls exactly on picture 20, which is included.
    const Case cases[] = {
        {"plain, open range", plain, nullptr, 0, 0, RcvOk, kTestStart, last},
        {"plain, a range", plain, nullptr, kTestStart + 5 * kTestPeriod + 7, kTestStart + 20 * kTestPeriod,
         RcvOk, kTestStart + 5 * kTestPeriod, kTestStart + 20 * kTestPeriod},
        {"protected, nothing stored", locked, nullptr, 0, 0, RcvAccessDenied, 0, 0},
        {"protected, a wrong password stored", locked, "wrong", 0, 0, RcvAccessDenied, 0, 0},
        {"protected, the password stored", locked, "secret", 0, 0, RcvOk, kTestStart, last},
        {"missing", dir.File("absent.mkv"), nullptr, 0, 0, RcvUnknownRecording, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        // Clears what an earlier row stored for the same path, so the result doesn't depend on row
        // order.
        receiver.Passwords().Forget(RcvNormaliseName(c.m_path));
        if (c.m_stored != nullptr)
            receiver.Passwords().Store(RcvNormaliseName(c.m_path), c.m_stored);
        std::unique_ptr<RcvDecoderIfc> decoder;
        ASSERT_EQ(c.m_result, factory(receiver, c.m_path, c.m_begin, c.m_end, &decoder));
        EXPECT_EQ(c.m_result == RcvOk, decoder != nullptr);
        // The check above doesn't stop the test, so this also guards the dereferences below.
        if (decoder == nullptr)
            continue;
        EXPECT_EQ(c.m_first, decoder->GetRange().m_begin);
        EXPECT_EQ(c.m_last, decoder->GetRange().m_end);
        EXPECT_EQ(c.m_path, decoder->GetDisplayName(0));
        RcvPicturePtr picture;
        ASSERT_EQ(RcvOk, decoder->Next(&picture));
        EXPECT_EQ(c.m_first, picture->m_time);
    }
    receiver.Shutdown();
}
} // namespace
