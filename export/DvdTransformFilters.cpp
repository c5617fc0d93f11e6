/*
 * Prepares pictures for a fixed output format in three independent steps: how often each input
 * picture is put out, how it is fitted to the output size, and which text is drawn on it. The
 * first step only counts, the second writes into the caller's buffer and the third draws into the
 * picture in place. The overlay text passes through DvdOverlayRecord, whose lock lets one thread
 * set it while another draws. The filters themselves keep unlocked state between calls.
 */
#include "export/DvdTransformFilters.h"

#include "media/CFfmpegLoader.h"
#include "media/COsdCreator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// A length of 0 or less becomes 1, as Receive would loop without end on 0. m_step copies
// m_frameDuration, which therefore has to be declared first in the class.
KeepFramerateFilter::KeepFramerateFilter(int64_t frameDuration)
    : m_frameDuration(frameDuration > 0 ? frameDuration : 1), m_step(m_frameDuration)
{
}

void KeepFramerateFilter::SetInputStep(int64_t step)
{
    m_step = step;
    m_delivered = m_received = 0;
    m_first = m_last = 0;
}

// Returns how often to put out this picture: 0 drops it, 2 or more repeats it. With a frame length
// of 400000, pictures at elapsed times 0, 333333 and 800000 give 1, 0 and 2. A time of 0 means
// untimed; after a timed picture it leaves the clock alone and gives 0.
int KeepFramerateFilter::Receive(int64_t t)
{
    if (t != 0)
    {
        if (m_first == 0)
            m_first = t;
        m_last = t;
    }
    else if (m_first == 0 && m_received > 0)
    {
        // Untimed pictures follow each other by the input step; the first
        // one sits at elapsed time 0.
        m_last += m_step;
    }
    ++m_received;
    int count = 0;
    while (m_last - m_first >= static_cast<int64_t>(m_delivered) * m_frameDuration)
    {
        ++m_delivered;
        ++count;
    }
    return count;
}

ResizeFilter::ResizeFilter(const CFfmpegLoader* loader, int width, int height, int scaleLimit,
                           int aspectTolerance, int scalerFlags)
    : m_loader(loader), m_width(width), m_height(height), m_scaleLimit(scaleLimit),
      m_tolerance(aspectTolerance), m_flags(scalerFlags)
{
}

// The loader is borrowed and needed here to free the scaler, so it has to outlive the filter.
ResizeFilter::~ResizeFilter()
{
    if (m_sws && m_loader)
        m_loader->Api().sws_freeContext(m_sws);
}

size_t ResizeFilter::OutputBytes(int format) const
{
    if (format == DvdPictureRgb24)
        return static_cast<size_t>(m_height) * ((3 * m_width + 3) / 4) * 4;
    return static_cast<size_t>(m_width) * m_height * 2;
}

namespace
{
// Moves an odd start one pixel back (growing the width) and makes an odd
// width even, shrinking it when growing would pass the end of the line.
void AlignPair(int& offset, int& size, int line)
{
    // Two YUY2 pixels share one U and one V, so a rectangle must start and end on a pair: start 5,
    // width 7 becomes start 4, width 8.
    if (offset & 1)
    {
        --offset;
        ++size;
    }
    if (size & 1)
    {
        if (offset + size + 1 <= line)
            ++size;
        else
            --size;
    }
}
} // namespace

ResizeRects ResizeFilter::Rects(int w, int h) const
{
    ResizeRects r;
    const int W = m_width, H = m_height;
    // No scaling: a larger source is cropped around its centre, a smaller one is centred. 1920 x
    // 1080 into 720 x 576 reads from (600, 252).
    if (m_scaleLimit == 0)
    {
        if (W < w)
        {
            r.sx = (w - W) / 2;
            r.sw = r.dw = W;
        }
        else
        {
            r.dx = (W - w) / 2;
            r.sw = r.dw = w;
        }
        if (H < h)
        {
            r.sy = (h - H) / 2;
            r.sh = r.dh = H;
        }
        else
        {
            r.dy = (H - h) / 2;
            r.sh = r.dh = h;
        }
    }
    else
    {
        const int64_t k = m_scaleLimit;
        r.sw = w;
        r.sh = h;
        r.dw = W;
        r.dh = H;
        // A source that stays below the frame even when enlarged by the limit gets a smaller
        // rectangle: 180 x 144 with limit 2 becomes 360 x 288, centred in 720 x 576 at (180, 144).
        if (w * k < W)
        {
            r.dw = static_cast<int>(w * k);
            r.dh = static_cast<int>(static_cast<int64_t>(H) * (w * k) / W);
        }
        if (h * k < H)
        {
            const int dh = static_cast<int>(h * k);
            r.dw = static_cast<int>(static_cast<int64_t>(r.dw) * dh / r.dh);
            r.dh = dh;
        }
        const double inAspect = static_cast<double>(w) / h;
        const double outAspect = static_cast<double>(r.dw) / r.dh;
        // A shape difference below the tolerance, in percent, is stretched away; otherwise one
        // side shrinks to keep the shape. With tolerance 10, 720 x 540 (6.25 percent off) fills
        // 720 x 576, while 1920 x 1080 becomes 720 x 405 with bars.
        if (std::fabs(outAspect - inAspect) * 100.0 / inAspect >= m_tolerance)
        {
            if (r.dh < static_cast<int64_t>(h) * r.dw / w)
                r.dw = static_cast<int>(static_cast<int64_t>(w) * r.dh / h);
            else
                r.dh = static_cast<int>(static_cast<int64_t>(h) * r.dw / w);
        }
        r.dx = (W - r.dw) / 2;
        r.dy = (H - r.dh) / 2;
    }
    // Has to follow the centring, which can give odd starts. Both sides are adjusted separately
    // and may end with different widths: 351 pixels centred unscaled in 720 become 350 read and
    // 352 written.
    AlignPair(r.sx, r.sw, w);
    AlignPair(r.dx, r.dw, W);
    return r;
}

void ResizeFilter::Nearest(const uint8_t* in, int inStride, const ResizeRects& r, uint8_t* out,
                           int outStride) const
{
    if (r.dw <= 0 || r.dh <= 0 || r.sw <= 0 || r.sh <= 0)
        return;
    // 16.16 fixed point, rounded down so that the last index stays inside the source: 360 pixels
    // to 720 gives a step of 32768 and reads pixels 0, 0, 1, 1.
    const uint64_t hStep = static_cast<uint64_t>(r.sw) * 65536 / r.dw;
    const uint64_t vStep = static_cast<uint64_t>(r.sh) * 65536 / r.dh;
    int64_t previous = -1;
    for (int i = 0; i < r.dh; ++i)
    {
        const int64_t line = static_cast<int64_t>(i * vStep / 65536);
        uint8_t* d = out + static_cast<size_t>(r.dy + i) * outStride + r.dx * 2;
        if (line == previous)
        {
            std::memcpy(d, d - outStride, static_cast<size_t>(r.dw) * 2);
            continue;
        }
        previous = line;
        const uint8_t* s = in + static_cast<size_t>(r.sy + line) * inStride + r.sx * 2;
        for (int j = 0; j < r.dw; ++j)
            d[j * 2] = s[(j * hStep / 65536) * 2];
        for (int p = 0; p < r.dw / 2; ++p)
        {
            // The same step runs over pairs of 4 bytes here, so U and V come from one pair and
            // keep their places.
            const size_t sp = (p * hStep / 65536) * 4;
            d[p * 4 + 1] = s[sp + 1];
            d[p * 4 + 3] = s[sp + 3];
        }
    }
}

bool ResizeFilter::Transform(const uint8_t* in, size_t inBytes, int w, int h, int format, uint8_t* out,
                             size_t outBytes)
{
    if (w <= 0 || h <= 0 || outBytes < OutputBytes(format))
        return false;
    if (w == m_width && h == m_height)
    {
        const size_t bytes = static_cast<size_t>(w) * h * (format == DvdPictureRgb24 ? 3 : 2);
        if (format != DvdPictureRgb24 && format != DvdPictureYuy2)
            return true; // another subtype passes without writing
        if (inBytes < bytes)
            return false;
        std::memcpy(out, in, bytes);
        return true;
    }
    if (format != DvdPictureYuy2)
        return false;
    const int inStride = ((w + 1) / 2) * 4, outStride = ((m_width + 1) / 2) * 4;
    if (inBytes < static_cast<size_t>(inStride) * h)
        return false;
    const ResizeRects r = Rects(w, h);
    // YUY2 black around the destination rectangle.
    for (int y = 0; y < m_height; ++y)
    {
        uint8_t* line = out + static_cast<size_t>(y) * outStride;
        for (int x = 0; x + 1 < m_width + 1; x += 2)
        {
            line[x * 2] = 0x10;
            line[x * 2 + 1] = 0x80;
            line[x * 2 + 2] = 0x10;
            line[x * 2 + 3] = 0x80;
        }
    }
    // Limit 0 only crops, so it goes to Nearest, as does a resize without a loaded library.
    if (m_scaleLimit >= 1 && m_loader && m_loader->IsLoaded())
    {
        const FfmpegApi& api = m_loader->Api();
        const int size[4] = {r.sw, r.sh, r.dw, r.dh};
        // The scaler is kept between pictures and built again only when one of the four sizes
        // changes or the last attempt failed.
        if (!m_sws || !std::equal(size, size + 4, m_swsSize))
        {
            if (m_sws)
                api.sws_freeContext(m_sws);
            m_sws = api.sws_getContext(r.sw, r.sh, AV_PIX_FMT_YUYV422, r.dw, r.dh, AV_PIX_FMT_YUYV422,
                                       m_flags, nullptr, nullptr, nullptr);
            std::copy(size, size + 4, m_swsSize);
        }
        if (!m_sws)
            return true; // the destination stays black
        // Packed YUYV uses only the first plane. sx and dx are even, so 2 bytes per pixel lands on
        // the start of a pair.
        const uint8_t* src[4] = {in + static_cast<size_t>(r.sy) * inStride + r.sx * 2, nullptr, nullptr,
                                 nullptr};
        uint8_t* dst[4] = {out + static_cast<size_t>(r.dy) * outStride + r.dx * 2, nullptr, nullptr, nullptr};
        const int srcStride[4] = {inStride, 0, 0, 0};
        const int dstStride[4] = {outStride, 0, 0, 0};
        api.sws_scale(m_sws, src, srcStride, 0, r.sh, dst, dstStride);
        return true;
    }
    Nearest(in, inStride, r, out, outStride);
    return true;
}

void DvdOverlayRecord::Set(const DvdOverlayBlock& block)
{
    std::scoped_lock lock(m_lock);
    m_block = block;
}

void DvdOverlayRecord::SetText(const std::string& utf8)
{
    std::scoped_lock lock(m_lock);
    m_block.text = utf8;
}

DvdOverlayBlock DvdOverlayRecord::Get() const
{
    std::scoped_lock lock(m_lock);
    return m_block;
}

void DvdOverlayRecord::Clear()
{
    std::scoped_lock lock(m_lock);
    m_block = DvdOverlayBlock();
}

DvdExportOverlay::DvdExportOverlay(const DvdOverlayRecord& record)
    : m_record(record), m_creator(std::make_unique<COsdCreator>())
{
}

DvdExportOverlay::~DvdExportOverlay() = default;

bool DvdExportOverlay::Process(uint8_t* picture, int width, int height, int format)
{
    // One snapshot, so that font, text and position belong together and drawing holds no lock on
    // the record.
    const DvdOverlayBlock block = m_record.Get();
    if (block.text.empty())
    {
        m_creator->ClearText();
        // Forgetting the shown text makes the next non-empty one set font and text again.
        m_shown.clear();
        return false;
    }
    // Setting the font or the text renders the text again: only on change.
    if (block.font != m_font || block.size != m_size || m_shown.empty())
    {
        m_creator->SetFont(block.font, block.size);
        m_font = block.font;
        m_size = block.size;
    }
    if (block.text != m_shown)
    {
        m_creator->SetText(block.text.c_str());
        m_shown = block.text;
    }
    m_creator->SetPosition(block.x, block.y);
    // Checked after the updates, so the text is current even when this picture cannot be drawn on.
    if (format == 0 || width <= 0 || height <= 0 || !m_creator->HasText())
        return false;
    return m_creator->DrawOnFrame(picture, OsdPictureDescription{width, height}, format);
}
