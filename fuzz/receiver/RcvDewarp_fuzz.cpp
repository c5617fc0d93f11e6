// The fish-eye parameter text as the settings database may hold it, over
// pictures of every small size and row padding: the text read back from
// its rebuilt form gives the same circle, and the remap reads only inside
// the source planes, which are allocated to their last byte.
#include "media/CFfmpegLoader.h"
#include "media/DewarpParams.h"
#include "receiver/RcvProcessing.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int32_t width = 4 + data[0] % 61;
    const int32_t height = 4 + data[1] % 45;
    const int32_t pad = data[2] % 9;
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    DewarpParams params;
    if (params.Parse(text))
    {
        DewarpParams again = params;
        again.Parse(params.m_text);
        if (again.m_text != params.m_text || again.m_centerX != params.m_centerX ||
            again.m_centerY != params.m_centerY || again.m_radius != params.m_radius)
            std::abort();
    }

    const RcvDewarpCircle circle = RcvResolveDewarpCircle(text, width, height);
    const int32_t chromaW = (width + 1) / 2, chromaH = (height + 1) / 2;
    const int32_t strides[4] = {width + pad, chromaW + pad, chromaW + pad, 0};
    const int32_t heights[3] = {height, chromaH, chromaH};
    const int32_t widths[3] = {width, chromaW, chromaW};
    CRcvDewarpMap map;
    if (!map.Build(circle, width, height, AV_PIX_FMT_YUV420P, strides))
        return 0;
    AVFrame source{};
    AVFrame target{};
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    for (int p = 0; p < 3; ++p)
    {
        // Exactly up to the last sample of the last row: no padding after it.
        const size_t bytes = static_cast<size_t>(strides[p]) * (heights[p] - 1) + widths[p];
        buffers.emplace_back(new uint8_t[bytes]);
        for (size_t i = 0; i < bytes; ++i)
            buffers.back()[i] = static_cast<uint8_t>(i * 7 + p);
        source.data[p] = buffers.back().get();
        source.linesize[p] = strides[p];
        buffers.emplace_back(new uint8_t[static_cast<size_t>(widths[p]) * heights[p]]);
        target.data[p] = buffers.back().get();
        target.linesize[p] = widths[p];
    }
    source.width = target.width = width;
    source.height = target.height = height;
    source.format = target.format = AV_PIX_FMT_YUV420P;
    map.Apply(source, &target, 16);
    return 0;
}
