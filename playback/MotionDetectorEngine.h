// The motion detector of one player window: it reduces each analysed
// picture to a small luminance grid by sampling, takes the mean brightness
// of every watched zone of that grid, and turns the zones' changes since the
// previous analysed picture into one motion level:
// level = largest change - suppression x sum of all changes (0 when negative).
//
// Threads: Detect runs on the receiver's decode thread while the player
// window and the configuration dialog change the zones, the parameters and
// the enabling and read the history on the GUI thread. One lock (m_lock)
// covers all of it: Detect holds it for the whole picture, and every other
// operation changes or copies under it, so a reader never sees a zone list,
// a parameter or a history half changed. The lock is a leaf: nothing is
// called while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// One watched rectangle of the luma grid, in grid pixels, right and bottom
// exclusive.
struct MotionZone
{
    MotionZone() = default;
    MotionZone(int32_t left, int32_t top, int32_t right, int32_t bottom, double factor)
        : m_factor(factor), m_left(left), m_top(top), m_right(right), m_bottom(bottom)
    {
    }
    virtual ~MotionZone() = default;
    MotionZone(const MotionZone&) = default;
    MotionZone& operator=(const MotionZone&) = default;

    void GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const
    {
        *left = m_left;
        *top = m_top;
        *right = m_right;
        *bottom = m_bottom;
    }

    double m_factor = 1.0;   // the sensitivity applied to this zone
    double m_previous = 0.0; // last mean brightness times the factor
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
};

// The reduced picture: width x height bytes, row after row, top row first.
struct LumaGrid
{
    LumaGrid(uint32_t width, uint32_t height)
        : m_width(width), m_height(height), m_data(new uint8_t[static_cast<size_t>(width) * height]())
    {
    }
    uint8_t At(uint32_t x, uint32_t y) const { return m_data[static_cast<size_t>(y) * m_width + x]; }

    uint32_t m_width;
    uint32_t m_height;
    std::unique_ptr<uint8_t[]> m_data;
};

// Pixel formats the engine reads.
enum EMotionPixelFormat : uint32_t
{
    MotionRgb24BottomUp = 1, // 3 bytes per pixel, rows bottom-up, no row padding
    MotionPacked422 = 2,     // 2 bytes per pixel, luminance first of each pair, rows top-down
    MotionLuma8 = 3,         // 1 byte per pixel, rows top-down
};

// One picture handed to the engine.
struct MotionFrame
{
    const uint8_t* m_data = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_lineWidth = 0; // pixels; read by format 2 only
    uint32_t m_format = 0;    // EMotionPixelFormat
    // Bytes readable at m_data; 0 when the caller does not know, and the
    // format's own size of a picture of that width and height is assumed.
    size_t m_bytes = 0;
};

class MotionDetectorEngine
{
public:
    static constexpr size_t kHistorySize = 2048;

    MotionDetectorEngine(uint32_t width, uint32_t height);

    // Processes one picture; true when the motion level exceeds the
    // threshold. `level` gets the level, 0 whenever nothing was processed.
    // A picture whose sampling would read outside its data is not processed.
    bool Detect(const MotionFrame& frame, double* level);

    // Enabling makes the next picture prime the zones; disabling clears
    // every zone's previous value.
    void Enable(bool on);
    bool IsEnabled() const;
    // Limited to [0, 3]; every existing zone takes it as its factor.
    void SetSensitivity(double x);
    double GetSensitivity() const;
    // Limited to [0, 1].
    void SetSuppression(double x);
    double GetSuppression() const;
    // Limited to [0, 255].
    void SetThreshold(double x);
    double GetThreshold() const;

    // Appends a zone with the current sensitivity as its factor.
    void AddZone(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void ClearZones();
    // A copy of the zones, in list order.
    std::vector<MotionZone> GetZones() const;
    // A copy of the last levels, oldest first, at most kHistorySize.
    std::deque<double> GetHistory() const;

    uint32_t GridWidth() const { return m_grid.m_width; }
    uint32_t GridHeight() const { return m_grid.m_height; }

private:
    // Under m_lock. False when the frame cannot be sampled within its data.
    bool Reduce(const MotionFrame& frame);
    double ZoneMean(const MotionZone& zone) const;

    mutable std::mutex m_lock;
    bool m_firstFrame = false;       // guarded by m_lock: the first picture after enabling was processed
    bool m_enabled = false;          // guarded by m_lock
    double m_sensitivity = 1.0;      // guarded by m_lock
    double m_suppression = 0.0;      // guarded by m_lock
    double m_threshold = 0.5;        // guarded by m_lock
    std::vector<MotionZone> m_zones; // guarded by m_lock
    LumaGrid m_grid;                 // guarded by m_lock
    std::deque<double> m_history;    // guarded by m_lock
};
