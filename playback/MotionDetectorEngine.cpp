// The motion detector: sampling into the luma grid, zone means, the level.
#include "playback/MotionDetectorEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Bytes a picture of the format occupies when the caller gives no size.
int64_t PictureBytes(const MotionFrame& frame)
{
    const int64_t pixels = static_cast<int64_t>(frame.m_width) * frame.m_height;
    switch (frame.m_format)
    {
    case MotionRgb24BottomUp:
        return 3 * pixels;
    case MotionPacked422:
        return 2 * pixels;
    default:
        return pixels;
    }
}

// A value that is not a number counts as the range's low end.
double Limit(double x, double low, double high)
{
    return std::isnan(x) ? low : std::clamp(x, low, high);
}
} // namespace

MotionDetectorEngine::MotionDetectorEngine(uint32_t width, uint32_t height) : m_grid(width, height) {}

bool MotionDetectorEngine::Reduce(const MotionFrame& f)
{
    const int64_t W = m_grid.m_width;
    const int64_t H = m_grid.m_height;
    if (W == 0 || H == 0)
        return true;
    const int64_t w = f.m_width;
    const int64_t h = f.m_height;
    const int64_t bytes = f.m_bytes != 0 ? static_cast<int64_t>(f.m_bytes) : PictureBytes(f);
    const uint8_t* data = f.m_data;
    uint8_t* grid = m_grid.m_data.get();

    if (f.m_format == MotionRgb24BottomUp || f.m_format == MotionLuma8)
    {
        // Fixed point with 8 fractional bits, one source pixel per cell.
        // The row is taken whole before the column is added: a fractional
        // row carried into the pixel index (1080 / 288 = 3.75 rows a step)
        // would shear the grid sideways, and on pictures lower than the
        // grid run past the end of the data. 64-bit throughout: w x h x 256
        // leaves 32 bits for 4K pictures.
        const int64_t xstep = static_cast<int64_t>(static_cast<double>(w) / static_cast<double>(W) * 256.0);
        const int64_t ystep = static_cast<int64_t>(static_cast<double>(h) / static_cast<double>(H) * 256.0);
        const int64_t pixelBytes = f.m_format == MotionRgb24BottomUp ? 3 : 1;
        const int64_t lastPixel = (((H - 1) * ystep) >> 8) * w + (((W - 1) * xstep) >> 8);
        if ((lastPixel + 1) * pixelBytes > bytes)
            return false;
        for (int64_t i = 0; i < H; ++i)
        {
            const int64_t rowBase = ((i * ystep) >> 8) * w;
            if (f.m_format == MotionRgb24BottomUp)
            {
                // Bottom-up rows become a top-down grid.
                uint8_t* out = grid + (H - 1 - i) * W;
                for (int64_t j = 0; j < W; ++j)
                {
                    const uint8_t* p = data + 3 * (rowBase + ((j * xstep) >> 8));
                    out[j] = static_cast<uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
                }
            }
            else
            {
                uint8_t* out = grid + i * W;
                for (int64_t j = 0; j < W; ++j)
                    out[j] = data[rowBase + ((j * xstep) >> 8)];
            }
        }
        return true;
    }

    // Packed 4:2:2: the line width sets the horizontal step, the picture's
    // width the rows, ys of them per grid row. Each grid row starts at its
    // own picture row: carrying what a row read short of the line width
    // into the next would shear the grid when the line width is not a
    // multiple of the grid's width. A line width too large for the buffer
    // would read past it: the reads are checked first.
    const int64_t xs = static_cast<int64_t>(f.m_lineWidth) / W;
    const int64_t ys = h / H;
    const int64_t rowAdvance = 2 * w * ys;
    const int64_t highest = (H - 1) * rowAdvance + 2 * xs * (W - 1);
    if (highest >= bytes)
        return false;
    for (int64_t i = 0; i < H; ++i)
    {
        const uint8_t* row = data + i * rowAdvance;
        uint8_t* out = grid + i * W;
        for (int64_t j = 0; j < W; ++j)
            out[j] = row[2 * xs * j];
    }
    return true;
}

double MotionDetectorEngine::ZoneMean(const MotionZone& zone) const
{
    const double area = static_cast<double>(static_cast<int64_t>(zone.m_top) - zone.m_bottom) *
                        static_cast<double>(static_cast<int64_t>(zone.m_left) - zone.m_right);
    if (zone.m_right <= zone.m_left || zone.m_bottom <= zone.m_top)
        return 0.0;
    // A zone from the settings database may reach past the grid: only the
    // grid's part is summed, over the zone's whole area.
    const int64_t left = std::clamp<int64_t>(zone.m_left, 0, m_grid.m_width);
    const int64_t right = std::clamp<int64_t>(zone.m_right, 0, m_grid.m_width);
    const int64_t top = std::clamp<int64_t>(zone.m_top, 0, m_grid.m_height);
    const int64_t bottom = std::clamp<int64_t>(zone.m_bottom, 0, m_grid.m_height);
    uint32_t sum = 0;
    for (int64_t y = top; y < bottom; ++y)
    {
        const uint8_t* row = m_grid.m_data.get() + y * m_grid.m_width;
        for (int64_t x = left; x < right; ++x)
            sum += row[x];
    }
    return static_cast<double>(sum) / area;
}

bool MotionDetectorEngine::Detect(const MotionFrame& frame, double* level)
{
    if (level != nullptr)
        *level = 0.0;
    std::scoped_lock lock(m_lock);
    if (!m_enabled || frame.m_data == nullptr)
        return false;
    if (frame.m_format != MotionRgb24BottomUp && frame.m_format != MotionPacked422 &&
        frame.m_format != MotionLuma8)
        return false;
    if (frame.m_width == 0 || frame.m_height == 0 || !Reduce(frame))
        return false;

    double largest = 0.0;
    double sum = 0.0;
    for (MotionZone& zone : m_zones)
    {
        const double current = ZoneMean(zone) * zone.m_factor;
        const double change = std::fabs(current - zone.m_previous);
        zone.m_previous = current;
        largest = std::max(largest, change);
        sum += change;
    }
    double result = largest - m_suppression * sum;
    if (!(result > 0.0))
        result = 0.0;
    if (!m_firstFrame)
    {
        // The first picture after enabling only primes the previous values.
        m_firstFrame = true;
        result = 0.0;
    }
    m_history.push_back(result);
    while (m_history.size() > kHistorySize)
        m_history.pop_front();
    if (level != nullptr)
        *level = result;
    return result > m_threshold;
}

void MotionDetectorEngine::Enable(bool on)
{
    std::scoped_lock lock(m_lock);
    m_enabled = on;
    if (on)
    {
        m_firstFrame = false;
    }
    else
    {
        for (MotionZone& zone : m_zones)
            zone.m_previous = 0.0;
    }
}

bool MotionDetectorEngine::IsEnabled() const
{
    std::scoped_lock lock(m_lock);
    return m_enabled;
}

void MotionDetectorEngine::SetSensitivity(double x)
{
    std::scoped_lock lock(m_lock);
    m_sensitivity = Limit(x, 0.0, 3.0);
    for (MotionZone& zone : m_zones)
        zone.m_factor = m_sensitivity;
}

double MotionDetectorEngine::GetSensitivity() const
{
    std::scoped_lock lock(m_lock);
    return m_sensitivity;
}

void MotionDetectorEngine::SetSuppression(double x)
{
    std::scoped_lock lock(m_lock);
    m_suppression = Limit(x, 0.0, 1.0);
}

double MotionDetectorEngine::GetSuppression() const
{
    std::scoped_lock lock(m_lock);
    return m_suppression;
}

void MotionDetectorEngine::SetThreshold(double x)
{
    std::scoped_lock lock(m_lock);
    m_threshold = Limit(x, 0.0, 255.0);
}

double MotionDetectorEngine::GetThreshold() const
{
    std::scoped_lock lock(m_lock);
    return m_threshold;
}

void MotionDetectorEngine::AddZone(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    std::scoped_lock lock(m_lock);
    m_zones.emplace_back(left, top, right, bottom, m_sensitivity);
}

void MotionDetectorEngine::ClearZones()
{
    std::scoped_lock lock(m_lock);
    m_zones.clear();
}

std::vector<MotionZone> MotionDetectorEngine::GetZones() const
{
    std::scoped_lock lock(m_lock);
    return m_zones;
}

std::deque<double> MotionDetectorEngine::GetHistory() const
{
    std::scoped_lock lock(m_lock);
    return m_history;
}
