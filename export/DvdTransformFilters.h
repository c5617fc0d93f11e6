// The picture stages between the decoder and the MPEG encoder of the DVD
// export: KeepFramerateFilter turns irregular source timing into a constant
// picture rate, ResizeFilter brings every picture to the DVD picture size
// (YUY2, or RGB24 of the same size), and DvdExportOverlay burns the
// on-screen text into the picture. All run on the encoder's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CFfmpegLoader;
class COsdCreator;
struct SwsContext;

// Picture subtypes the stages accept.
enum DvdPictureFormat : int32_t
{
    DvdPictureRgb24 = 1, // 3 bytes a pixel, rows bottom-up (a DIB)
    DvdPictureYuy2 = 4,  // 2 bytes a pixel, top-down
};

class KeepFramerateFilter
{
public:
    explicit KeepFramerateFilter(int64_t frameDuration);
    // The media time between untimed pictures; clears counters and times.
    void SetInputStep(int64_t step);
    // How many times the picture with media time `t` (0 untimed) goes
    // downstream: the n-th output picture is the latest input whose elapsed
    // media time is at least n frame durations.
    int Receive(int64_t t);
    uint32_t Delivered() const { return m_delivered; }

private:
    int64_t m_frameDuration;
    int64_t m_step;
    uint32_t m_delivered = 0;
    uint32_t m_received = 0;
    int64_t m_first = 0; // 0 none
    int64_t m_last = 0;
};

// The destination rectangle and the source rectangle of a resize.
struct ResizeRects
{
    int sx = 0, sy = 0, sw = 0, sh = 0;
    int dx = 0, dy = 0, dw = 0, dh = 0;
};

class ResizeFilter
{
public:
    // scaleLimit 0: no scaling (crop or pad); otherwise the picture is
    // scaled, at most scaleLimit times its size. `loader` may be null (then
    // nearest-neighbour resampling).
    ResizeFilter(const CFfmpegLoader* loader, int width, int height, int scaleLimit, int aspectTolerance,
                 int scalerFlags);
    ~ResizeFilter();
    ResizeFilter(const ResizeFilter&) = delete;
    ResizeFilter& operator=(const ResizeFilter&) = delete;

    // Rectangles for an input of w x h, aligned to pixel pairs.
    ResizeRects Rects(int w, int h) const;
    // Output size in bytes for the format.
    size_t OutputBytes(int format) const;
    // Writes the output picture; false when the sizes differ and the input
    // is not YUY2, or the buffers are too small.
    bool Transform(const uint8_t* in, size_t inBytes, int w, int h, int format, uint8_t* out,
                   size_t outBytes);

    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    void Nearest(const uint8_t* in, int inStride, const ResizeRects& r, uint8_t* out, int outStride) const;

    const CFfmpegLoader* m_loader;
    int m_width, m_height, m_scaleLimit, m_tolerance, m_flags;
    SwsContext* m_sws = nullptr;
    int m_swsSize[4] = {0, 0, 0, 0};
};

// One text block of the overlay: position in thousandths of the picture,
// font and size index as COsdCreator::SetFont takes them, UTF-8 text.
struct DvdOverlayBlock
{
    int x = -1, y = -1;
    int font = 0, size = 0;
    std::string text; // its length is counted in bytes
};

// The overlay text the export engine updates per picture and the overlay
// stage reads per picture, from two threads: every access copies the block
// under the record's lock.
class DvdOverlayRecord
{
public:
    void Set(const DvdOverlayBlock& block);
    void SetText(const std::string& utf8);
    DvdOverlayBlock Get() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    DvdOverlayBlock m_block; // guarded by m_lock
};

class DvdExportOverlay
{
public:
    explicit DvdExportOverlay(const DvdOverlayRecord& record);
    ~DvdExportOverlay();
    DvdExportOverlay(const DvdExportOverlay&) = delete;
    DvdExportOverlay& operator=(const DvdExportOverlay&) = delete;

    // Refreshes the text from the record and draws it into the picture;
    // false when nothing was drawn.
    bool Process(uint8_t* picture, int width, int height, int format);

private:
    const DvdOverlayRecord& m_record;
    std::unique_ptr<COsdCreator> m_creator;
    std::string m_shown;
    int m_font = 0, m_size = 0;
};
