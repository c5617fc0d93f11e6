// The engine's process-wide FFmpeg loader and the release of frames through it.
#include "receiver/RcvFfmpeg.h"

#include "receiver/RcvPicture.h"

#include <atomic>

namespace
{
std::atomic<const CFfmpegLoader*> g_override{nullptr};
} // namespace

const CFfmpegLoader& RcvLoader()
{
    if (const CFfmpegLoader* loader = g_override.load(std::memory_order_acquire))
        return *loader;
    // Never destroyed: frames may be released at process exit, after static
    // destructors ran.
    static const CFfmpegLoader* const s_loader = new CFfmpegLoader();
    return *s_loader;
}

void RcvOverrideLoader(const CFfmpegLoader* loader)
{
    g_override.store(loader, std::memory_order_release);
}

void RcvReleaseFrame(AVFrame* frame)
{
    if (frame == nullptr)
        return;
    const CFfmpegLoader& loader = RcvLoader();
    // A frame exists only when the loader that made it is loaded.
    if (loader.IsLoaded())
        loader.Api().av_frame_free(&frame);
}
