#include "receiver/RcvFramePool.h"

#include "media/CFfmpegLoader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;
// Data alignment and the bytes after each plane libavcodec's own buffers
// have (its widest vector loads read that far).
constexpr size_t kAlign = 64;
constexpr size_t kPlanePadding = 16 + kAlign - 1;
// A mapping holds at least this many pictures.
constexpr size_t kPiecesPerSlab = 4;
// Mappings kept for decoders to come: the pictures of six D1 displays and a
// 1080p one.
constexpr size_t kCacheLimit = size_t{192} << 20;

size_t RoundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

struct Mapping
{
    uint8_t* m_base;
    size_t m_length;
};

struct Cache
{
    std::mutex m_lock;
    std::vector<Mapping> m_free; // guarded by m_lock
    size_t m_bytes = 0;          // guarded by m_lock
};

// Alive until the process ends: pictures may be let go during exit.
Cache& TheCache()
{
    static Cache* cache = new Cache;
    return *cache;
}

uint8_t* MapSlab(size_t length)
{
    Cache& cache = TheCache();
    {
        std::scoped_lock lock(cache.m_lock);
        const auto it = std::find_if(cache.m_free.begin(), cache.m_free.end(),
                                     [&](const Mapping& m) { return m.m_length == length; });
        if (it != cache.m_free.end())
        {
            uint8_t* base = it->m_base;
            cache.m_bytes -= length;
            cache.m_free.erase(it);
            // Another decoder's pictures: a damaged stream must not show
            // them where its own pictures leave holes.
            std::memset(base, 0, length);
            return base;
        }
    }
    // Aligned to the huge page, so that the whole mapping can be backed by
    // them; fresh anonymous memory reads as zeros.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<uint8_t*>(raw);
    auto* base = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
    if (base > start)
        munmap(start, static_cast<size_t>(base - start));
    const size_t tail = kHugePage - static_cast<size_t>(base - start);
    if (tail > 0)
        munmap(base + length, tail);
    madvise(base, length, MADV_HUGEPAGE);
    return base;
}

void UnmapSlab(uint8_t* base, size_t length)
{
    Cache& cache = TheCache();
    {
        std::scoped_lock lock(cache.m_lock);
        if (cache.m_bytes + length <= kCacheLimit)
        {
            cache.m_free.push_back(Mapping{base, length});
            cache.m_bytes += length;
            return;
        }
    }
    munmap(base, length);
}
} // namespace

struct CRcvFramePool::Slab
{
    Slab(uint8_t* base, size_t length) : m_base(base), m_length(length) {}
    ~Slab() { UnmapSlab(m_base, m_length); }
    Slab(const Slab&) = delete;
    Slab& operator=(const Slab&) = delete;

    uint8_t* const m_base;
    const size_t m_length;
};

CRcvFramePool::CRcvFramePool(const FfmpegApi& api) : m_api(api) {}

CRcvFramePool::~CRcvFramePool()
{
    std::scoped_lock lock(m_lock);
    ResetLocked();
}

void CRcvFramePool::Attach(AVCodecContext* context)
{
    context->opaque = this;
    context->get_buffer2 = &CRcvFramePool::GetBuffer;
}

int64_t CRcvFramePool::BuffersHanded() const
{
    std::scoped_lock lock(m_lock);
    return m_handed;
}

int64_t CRcvFramePool::BuffersMade() const
{
    std::scoped_lock lock(m_lock);
    return m_made;
}

int64_t CRcvFramePool::CachedBytes()
{
    Cache& cache = TheCache();
    std::scoped_lock lock(cache.m_lock);
    return static_cast<int64_t>(cache.m_bytes);
}

int CRcvFramePool::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    auto* self = static_cast<CRcvFramePool*>(context->opaque);
    // Codecs that do not decode into buffers they are given, and hardware
    // frames, take libavcodec's own.
    const bool direct = context->codec != nullptr && (context->codec->capabilities & AV_CODEC_CAP_DR1) != 0 &&
                        context->hw_frames_ctx == nullptr && frame->hw_frames_ctx == nullptr;
    if (self != nullptr && direct)
    {
        const int r = self->Fill(context, frame);
        if (r != AVERROR(ENOSYS))
            return r;
    }
    return self != nullptr ? self->m_api.avcodec_default_get_buffer2(context, frame, flags) : AVERROR(EINVAL);
}

bool CRcvFramePool::LayOut(AVCodecContext* context, const AVFrame* frame, Layout* layout) const
{
    const AVPixFmtDescriptor* desc = m_api.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (desc == nullptr || frame->format != context->pix_fmt || frame->width <= 0 || frame->height <= 0 ||
        (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0)
        return false;
    int width = frame->width;
    int height = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    m_api.avcodec_align_dimensions2(context, &width, &height, align);
    // Widened until every plane's rows meet the codec's alignment, as
    // libavcodec's own buffers are: the rows of all planes widen together.
    int linesize[4] = {};
    for (int tries = 0;; ++tries)
    {
        if (tries > 16 || width <= 0 ||
            m_api.av_image_fill_linesizes(linesize, static_cast<AVPixelFormat>(frame->format), width) < 0)
            return false;
        bool unaligned = false;
        for (int i = 0; i < 4; ++i)
            unaligned = unaligned || (align[i] > 0 && linesize[i] % align[i] != 0);
        if (!unaligned)
            break;
        width += width & ~(width - 1);
    }
    layout->m_format = frame->format;
    layout->m_width = frame->width;
    layout->m_height = frame->height;
    size_t offset = 0;
    for (int i = 0; i < 4; ++i)
    {
        layout->m_linesize[i] = linesize[i];
        layout->m_offset[i] = offset;
        if (linesize[i] <= 0)
            continue;
        const int rows = i == 1 || i == 2 ? -((-height) >> desc->log2_chroma_h) : height;
        offset = RoundUp(offset + static_cast<size_t>(linesize[i]) * static_cast<size_t>(rows) + kPlanePadding,
                         kAlign);
    }
    layout->m_bytes = RoundUp(offset, kPage);
    return layout->m_bytes > 0;
}

int CRcvFramePool::Fill(AVCodecContext* context, AVFrame* frame)
{
    Layout want;
    if (!LayOut(context, frame, &want))
        return AVERROR(ENOSYS);
    AVBufferRef* buffer = nullptr;
    {
        std::scoped_lock lock(m_lock);
        if (m_pool == nullptr || want.m_format != m_layout.m_format || want.m_width != m_layout.m_width ||
            want.m_height != m_layout.m_height || want.m_bytes != m_layout.m_bytes)
        {
            // A new size: buffers of the old one still out go when let go.
            ResetLocked();
            m_layout = want;
            m_pool = m_api.av_buffer_pool_init2(want.m_bytes, this, &CRcvFramePool::Allocate, nullptr);
            if (m_pool == nullptr)
                return AVERROR(ENOMEM);
        }
        buffer = m_api.av_buffer_pool_get(m_pool);
        if (buffer == nullptr)
            return AVERROR(ENOMEM);
        ++m_handed;
    }
    frame->buf[0] = buffer;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i)
    {
        const bool plane = i < 4 && want.m_linesize[i] > 0;
        frame->data[i] = plane ? buffer->data + want.m_offset[i] : nullptr;
        frame->linesize[i] = plane ? want.m_linesize[i] : 0;
    }
    frame->extended_data = frame->data;
    return 0;
}

void CRcvFramePool::ResetLocked()
{
    if (m_pool != nullptr)
        m_api.av_buffer_pool_uninit(&m_pool);
    m_carving.reset();
    m_nextPiece = 0;
    m_layout = Layout();
}

// Runs inside Fill (the pool's get), so under m_lock.
AVBufferRef* CRcvFramePool::Allocate(void* opaque, size_t size)
{
    auto* self = static_cast<CRcvFramePool*>(opaque);
    const size_t length = RoundUp(size * kPiecesPerSlab, kHugePage);
    const size_t pieces = length / size;
    if (!self->m_carving || self->m_nextPiece >= pieces || self->m_carving->m_length != length)
    {
        uint8_t* base = MapSlab(length);
        if (base == nullptr)
            return nullptr;
        self->m_carving = std::make_shared<Slab>(base, length);
        self->m_nextPiece = 0;
    }
    uint8_t* piece = self->m_carving->m_base + self->m_nextPiece * size;
    // Each buffer holds its mapping: the mapping goes when the last of its
    // buffers and the pool are gone.
    auto* holder = new std::shared_ptr<Slab>(self->m_carving);
    AVBufferRef* buffer = self->m_api.av_buffer_create(piece, size, &CRcvFramePool::Release, holder, 0);
    if (buffer == nullptr)
    {
        delete holder;
        return nullptr;
    }
    ++self->m_nextPiece;
    ++self->m_made;
    return buffer;
}

void CRcvFramePool::Release(void* opaque, uint8_t* /*data*/)
{
    delete static_cast<std::shared_ptr<Slab>*>(opaque);
}
