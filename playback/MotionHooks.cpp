// The player window's motion hooks: frame counting, detection, the held
// mark and the zone overlay.
#include "playback/MotionHooks.h"

#include "base/CLCLogger.h"

#include <QPainter>
#include <QPen>

#include <chrono>
#include <cstdio>

namespace
{
// The receiver's pixel formats and the detector's.
uint32_t DetectorFormat(uint32_t receiverFormat)
{
    switch (receiverFormat)
    {
    case 1:
        return MotionRgb24BottomUp;
    case 4:
        return MotionPacked422;
    case 5:
        return MotionLuma8;
    default:
        return 0;
    }
}
} // namespace

CMotionHooks::CMotionHooks(Clock clock) : m_clock(std::move(clock)) {}

// Reads the injected clock when one was given, else the steady clock, which does not jump when the
// system time is changed, so a hold is neither cut short nor stretched.
int64_t CMotionHooks::NowMs() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int CMotionHooks::MotionFrameCallback(uint32_t tag, uint32_t size, const MotionFrameRecord* record)
{
    // The order matters: the tag and size are matched before the record is touched, so a record of
    // another layout is never read, and the null test comes before the read of its user field.
    if (tag != PEMO_RCV_MOTION_TAG || size != sizeof(MotionFrameRecord) || record == nullptr ||
        record->user == nullptr)
        return 0;
    static_cast<CMotionHooks*>(record->user)->DetectMotion(*record);
    return 1;
}

int CMotionHooks::MotionOverlayCallback(void* dc, const PemoRect* pict, void* user)
{
    if (dc == nullptr || user == nullptr || pict == nullptr)
        return 0;
    return static_cast<const CMotionHooks*>(user)->DrawMotionOverlay(*static_cast<QPainter*>(dc), *pict);
}

void CMotionHooks::DetectMotion(const MotionFrameRecord& record)
{
    if (record.data == nullptr || record.width == 0 || record.height == 0)
        return;
    {
        // The lock covers only the counting, so the GUI thread can read the mark and level while
        // the detector runs.
        std::scoped_lock lock(m_lock);
        // Counts up to the set value and analyses that picture: with 8, seven pictures return here
        // and the eighth goes on. With 0 or 1 every picture is analysed.
        if (++m_frameCount < m_skippedFrames)
            return;
        m_frameCount = 0;
        // LastLevel and the overlay read 0 from here until the detector's result is stored below.
        m_level = 0.0;
    }
    MotionFrame frame;
    frame.m_data = record.data;
    frame.m_width = record.width;
    frame.m_height = record.height;
    frame.m_lineWidth = record.line_width;
    frame.m_format = DetectorFormat(record.format);
    frame.m_bytes = record.size;
    double level = 0.0;
    const auto started = std::chrono::steady_clock::now();
    // A format the detector has no counterpart for maps to 0 and skips it. The picture then counts
    // as one without motion at level 0, so a held mark can still run out.
    const bool motion = frame.m_format != 0 && m_detector.Detect(frame, &level);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    AppLog().Log(LogLevel::Debug, "Detect took %d ms", static_cast<int>(took.count()));

    // Taken after detection and before locking, so the hold is counted from the end of the
    // analysis and the clock's function is not called under m_lock.
    const int64_t now = NowMs();
    std::scoped_lock lock(m_lock);
    m_level = level;
    if (motion)
    {
        m_mark = true;
        // Each analysed picture with motion pushes the deadline on. Motion at 10000 holds the mark
        // to 13000; a motionless picture at 13000 still keeps it, one at 13001 clears it.
        m_holdUntilMs = now + kHoldMs;
    }
    else if (now > m_holdUntilMs)
    {
        m_mark = false;
        m_holdUntilMs = now + kHoldMs;
    }
}

int CMotionHooks::DrawMotionOverlay(QPainter& painter, const PemoRect& pict) const
{
    bool mark;
    double level;
    {
        // Mark and level are copied together, so they belong to the same moment, and the lock is
        // free again before any painting.
        std::scoped_lock lock(m_lock);
        mark = m_mark;
        level = m_level;
    }
    const bool showLevel = m_showLevel.load();
    if (!mark && !showLevel)
        return 1;
    // Widened before subtracting, so neither the difference nor the products below are computed in
    // 32 bits.
    const int64_t w = static_cast<int64_t>(pict.right) - pict.left;
    const int64_t h = static_cast<int64_t>(pict.bottom) - pict.top;
    bool drawn = false;
    painter.save();
    if (mark)
    {
        // Zones are cells of a 16 by 16 grid over the detector's picture.
        painter.setPen(QPen(QColor(255, 0, 0), 3, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        for (const MotionZone& zone : m_detector.GetZones())
        {
            // Scales from the 360 by 288 grid to the window, multiplying before dividing to keep
            // precision: in a picture 720 wide, a zone at 90 is drawn 90 * 720 / 360 = 180 from
            // the left, 720 / 16 = 45 wide.
            const int64_t x = pict.left + zone.m_left * w / kGridWidth;
            const int64_t y = pict.top + zone.m_top * h / kGridHeight;
            painter.drawRect(QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w / 16),
                                   static_cast<int>(h / 16)));
            drawn = true;
        }
    }
    if (showLevel)
    {
        char text[64];
        std::snprintf(text, sizeof text, " T: %.2f, L: %.2f ", m_detector.GetThreshold(), level);
        // Black on an opaque white box, as text on a fresh device context.
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(QColor(255, 255, 255));
        painter.setPen(QColor(0, 0, 0));
        const QRect place(pict.left + 10, pict.bottom - 20, 1000, 100);
        painter.drawText(place, Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(text));
        drawn = true;
    }
    painter.restore();
    // A set mark with no zones to draw and no level shown still gives 1.
    return drawn ? 2 : 1;
}

int CMotionHooks::SkippedFrames() const
{
    std::scoped_lock lock(m_lock);
    return m_skippedFrames;
}

void CMotionHooks::SetSkippedFrames(int frames)
{
    std::scoped_lock lock(m_lock);
    // The running count is kept, so a lower value can take effect on the next picture: with 5
    // counted and 3 set, the next one is analysed.
    m_skippedFrames = frames;
}

bool CMotionHooks::MotionMark() const
{
    std::scoped_lock lock(m_lock);
    return m_mark;
}

double CMotionHooks::LastLevel() const
{
    std::scoped_lock lock(m_lock);
    return m_level;
}
