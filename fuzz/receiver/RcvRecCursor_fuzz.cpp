// The engine's cursor over H.264 and Motion JPEG ".rec" images, on its
// own: the input's first byte offers a password (bit 0) and picks seek
// targets; the rest is written as a file, opened, and read through (a
// bounded number of pictures), then sought to a few times and read on.
// Nothing may crash, leak, read out of bounds or take memory without
// bound; no decoder runs, so inputs go through quickly.
#include "base/CSimpleFile.h"
#include "fuzz/FuzzSupport.h"
#include "media/MediaResult.h"
#include "media/RecSourceState.h"
#include "media/StreamFrame.h"
#include "receiver/RcvRecCursor.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
constexpr int kMaxPictures = 200;

void ReadSome(CRcvRecCursor& cursor, StreamFrame& frame, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const int32_t r = cursor.ReadNextFrame(frame);
        if (r != RcvSourceOk && r != RcvSourceSkipped)
            return;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    const std::string path = WriteInput("input.rec", data + 1, size - 1);
    if (path.empty())
        return 0;
    auto file = std::make_unique<CSimpleFile>();
    if (!file->Open(path, CSimpleFile::modeRead))
        return 0;
    std::unique_ptr<CRcvRecCursor> cursor;
    if (CRcvRecCursor::Open(std::move(file), (control & 1) != 0 ? "secret" : "", &cursor) != 0 || !cursor)
        return 0;
    const RcvSourceIfc::Details details = cursor->GetDetails();
    StreamFrame frame;
    if (frame.Alloc(kRecWorkFrameBytes) != S_OK)
        return 0;
    ReadSome(*cursor, frame, kMaxPictures);
    // The times come from the file: a hostile one may span more than int64.
    int64_t span = 0;
    if (__builtin_sub_overflow(details.m_end, details.m_begin, &span))
        span = 0;
    const int64_t targets[] = {details.m_begin, details.m_end, details.m_begin + span / 2,
                               details.m_begin + span / 3 * ((control >> 1) & 3), INT64_MIN, INT64_MAX};
    for (int64_t target : targets)
    {
        int64_t found = 0;
        if (cursor->SeekToTime(target, &found) == RcvSourceOk)
            ReadSome(*cursor, frame, 8);
    }
    frame.Free();
    return 0;
}
