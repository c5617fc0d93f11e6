// The export dialog runs the export on its worker while its own event loop
// turns, and closes by itself when the worker is done.
#include "export/ui/CDlgAviSaver.h"

#include "media/StreamFrame.h"
#include "tests/export/ExportTestUtil.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

// Runs CDlgAviSaver without a user: it gets a source and a target name, and DoModal returns once
// the worker has finished. The answer is 1 for a written file and 2 where the recording cannot be
// exported in the asked form. Messages are switched off first, since a message box would wait for
// a click.
TEST(CDlgAviSaver, ExportsOnItsWorkerAndClosesItself)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    struct Case
    {
        const char* name;
        const char* encoder;
        const char* format;
        int32_t codec;
        bool raw;
        int expected; // DoModal's answer
        bool written;
    };
    const Case cases[] = {
        {"MPEG-4 as AVI", "mpeg4", "m4v", CodecMpeg4, false, 1, true},
        {"MJPEG as AVI", "mjpeg", "mjpeg", CodecMjpeg, false, 1, true},
        {"MJPEG as raw MPEG is not offered", "mjpeg", "mjpeg", CodecMjpeg, true, 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EncodedStream es;
        ASSERT_TRUE(EncodeStream(dir.Path(), c.encoder, c.format, 30, 12, es));
        const std::string rec = dir.File(std::string(c.encoder) + ".mkv");
        ASSERT_TRUE(WriteMkvRecording(rec, es, c.codec));
        const std::string out = dir.File("out.avi");
        // The cases share one target name. A file left by the case before would make the refused
        // export look as if it had written one.
        unlink(out.c_str());
        // 29 periods after the start is the time of the last of the 30 pictures.
        CDlgAviSaver dialog(c.raw, kTestStart, kTestStart + 29 * kTestPeriod, false, nullptr, nullptr);
        ASSERT_TRUE(dialog.OpenSource(rec, ""));
        dialog.SetShowMessages(false);
        dialog.SetTargetName(QString::fromStdString(out));
        EXPECT_EQ(dialog.DoModal(), c.expected);
        EXPECT_EQ(dialog.ErrorText().toStdString(), "");
        EXPECT_EQ(access(out.c_str(), F_OK) == 0, c.written);
        if (c.written)
            EXPECT_EQ(FrameHashes(out).size(), 30u);
    }
}
