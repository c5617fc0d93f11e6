// The motion detector on synthetic pictures: a bright square moving over a
// still background in every pixel format and at sizes up to 4K, the level
// rule's edge cases, and pictures whose sampling would leave their buffer.
#include "playback/MotionDetectorEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Sixteen cells of 22 cover 352 of the 360 columns, so the last 8 belong to no cell; sixteen rows
// of 18 fill the 288 exactly.
constexpr uint32_t kGridW = 360;
constexpr uint32_t kGridH = 288;
constexpr uint32_t kCellW = 22; // cells of the 16 by 16 zone editor
constexpr uint32_t kCellH = 18;

// A picture in one of the engine's formats, painted by its luminance. The
// buffer is exactly as large as the format needs, so a read past it is
// caught by AddressSanitizer.
struct SPicture
{
    uint32_t format = MotionLuma8;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bytes;

    SPicture(uint32_t f, uint32_t w, uint32_t h) : format(f), width(w), height(h)
    {
        const size_t perPixel = f == MotionRgb24BottomUp ? 3 : f == MotionPacked422 ? 2 : 1;
        bytes.resize(perPixel * w * h);
    }

    // `luma` for formats 2 and 3; format 1 takes an RGB triple whose
    // weighted luminance the test states separately.
    void Fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t luma,
              const uint8_t rgb[3] = nullptr)
    {
        // The right and bottom edges are exclusive, and whatever lies beyond the picture is
        // clipped, so callers may pass a rectangle that sticks out there.
        for (uint32_t y = y0; y < y1 && y < height; ++y)
        {
            for (uint32_t x = x0; x < x1 && x < width; ++x)
            {
                const size_t at = static_cast<size_t>(y) * width + x;
                switch (format)
                {
                case MotionRgb24BottomUp:
                {
                    // Rows are stored bottom-up.
                    uint8_t* p = &bytes[3 * (static_cast<size_t>(height - 1 - y) * width + x)];
                    // Without a triple all three channels get the same value. The weights 77, 150
                    // and 29 add up to 256, so the weighted luminance is then exactly that value.
                    p[0] = rgb != nullptr ? rgb[0] : luma;
                    p[1] = rgb != nullptr ? rgb[1] : luma;
                    p[2] = rgb != nullptr ? rgb[2] : luma;
                    break;
                }
                case MotionPacked422:
                    // The luminance goes into the even bytes and the odd ones get 128, neutral
                    // colour. A reader that took the wrong byte would see no change between
                    // pictures.
                    bytes[2 * at] = luma;
                    bytes[2 * at + 1] = 128;
                    break;
                default:
                    bytes[at] = luma;
                }
            }
        }
    }
    void FillAll(uint8_t luma, const uint8_t rgb[3] = nullptr) { Fill(0, 0, width, height, luma, rgb); }

    // The frame only points into this picture's buffer, so the picture must outlive it. Line width
    // and byte count describe a plain, complete buffer; tests of bad input alter them on their own
    // copy.
    MotionFrame Frame() const
    {
        MotionFrame f;
        f.m_data = bytes.data();
        f.m_width = width;
        f.m_height = height;
        f.m_lineWidth = width;
        f.m_format = format;
        f.m_bytes = bytes.size();
        return f;
    }
};

// Paints a square over the grid cell (column, row) with half a cell of
// margin on every side, in picture pixels, so that wherever the sampling
// falls the whole cell reads the square and no watched neighbour does.
void PaintSquare(SPicture& p, uint32_t column, uint32_t row, uint8_t luma, const uint8_t rgb[3] = nullptr)
{
    // For cell (2, 3) in a 720 by 576 picture both scales are 2. The square spans 33 to 77 by 45
    // to 81 on the grid and is painted from 66 to 154 by 90 to 162. Column and row must be at
    // least 1: for 0 the margin would make the start negative, which cannot be converted to an
    // unsigned value.
    const double sx = static_cast<double>(p.width) / kGridW;
    const double sy = static_cast<double>(p.height) / kGridH;
    const double gx0 = column * kCellW - kCellW / 2.0, gx1 = (column + 1) * kCellW + kCellW / 2.0;
    const double gy0 = row * kCellH - kCellH / 2.0, gy1 = (row + 1) * kCellH + kCellH / 2.0;
    p.Fill(static_cast<uint32_t>(gx0 * sx), static_cast<uint32_t>(gy0 * sy), static_cast<uint32_t>(gx1 * sx),
           static_cast<uint32_t>(gy1 * sy), luma, rgb);
}

// Right and bottom are the next cell's left and top, so adjoining cells share no pixel.
void AddCell(MotionDetectorEngine& engine, uint32_t column, uint32_t row)
{
    engine.AddZone(column * kCellW, row * kCellH, (column + 1) * kCellW, (row + 1) * kCellH);
}

double DetectLevel(MotionDetectorEngine& engine, const SPicture& picture, bool* motion = nullptr)
{
    // A level of -1 cannot come from a valid result, so it shows up if Detect leaves the output
    // unwritten.
    double level = -1;
    bool result = engine.Detect(picture.Frame(), &level);
    if (motion != nullptr)
        *motion = result;
    return level;
}

struct SMovingSquareRow
{
    const char* name;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    bool colour; // format 1: a coloured square (200, 100, 50)
};

class MovingSquareTest : public ::testing::TestWithParam<SMovingSquareRow>
{
};

TEST_P(MovingSquareTest, GivesTheSquaresBrightnessStepInTheZonesItLeavesAndEnters)
{
    const SMovingSquareRow& row = GetParam();
    constexpr uint8_t kBackground = 40;
    constexpr uint8_t kSquare = 160;
    const uint8_t rgb[3] = {200, 100, 50};
    // 77 x 200 + 150 x 100 + 29 x 50 = 31850, over 256: 124.
    const double squareLuma = row.colour ? 124 : kSquare;
    const double step = squareLuma - kBackground;

    SPicture atA(row.format, row.width, row.height);
    atA.FillAll(kBackground);
    PaintSquare(atA, 2, 3, kSquare, row.colour ? rgb : nullptr);
    SPicture atB(row.format, row.width, row.height);
    atB.FillAll(kBackground);
    PaintSquare(atB, 6, 3, kSquare, row.colour ? rgb : nullptr);
    // Background alone. Going from the first picture to this one changes only the zone the square
    // leaves.
    SPicture still(row.format, row.width, row.height);
    still.FillAll(kBackground);

    struct SParams
    {
        double sensitivity;
        double suppression;
        double expected; // in steps of the square's brightness
    } params[] = {{1.0, 0.0, 1.0}, {1.0, 0.25, 0.5}, {2.0, 0.0, 2.0}, {1.0, 0.5, 0.0}, {0.5, 0.1, 0.4}};
    for (const SParams& p : params)
    {
        SCOPED_TRACE(testing::Message()
                     << "sensitivity " << p.sensitivity << " suppression " << p.suppression);
        // A new engine for each set of parameters, since the expectations below depend on the
        // first picture finding no earlier values.
        MotionDetectorEngine engine(kGridW, kGridH);
        AddCell(engine, 2, 3);   // where the square starts
        AddCell(engine, 6, 3);   // where it goes
        AddCell(engine, 12, 12); // background only
        engine.SetSensitivity(p.sensitivity);
        engine.SetSuppression(p.suppression);
        engine.SetThreshold(0);
        engine.Enable(true);

        // The order of these calls matters, as each picture is compared with the one before it: A
        // primes, B moves the square, B again changes nothing, and A moves it back.
        EXPECT_EQ(DetectLevel(engine, atA), 0.0) << "the first picture primes";
        EXPECT_NEAR(DetectLevel(engine, atB), p.expected * step, 1e-9);
        EXPECT_EQ(DetectLevel(engine, atB), 0.0) << "a still picture";
        EXPECT_NEAR(DetectLevel(engine, atA), p.expected * step, 1e-9);
        // Leaving the first zone alone: one zone changes, the sum equals
        // the largest change.
        EXPECT_NEAR(DetectLevel(engine, still), std::max(0.0, p.sensitivity * step * (1 - p.suppression)),
                    1e-9);
    }
}

// The sizes cover sampling at the grid's own size, skipping pixels in larger pictures, and reading
// pixels more than once at 176 by 144, where the picture is smaller than the grid.
INSTANTIATE_TEST_SUITE_P(
    Formats, MovingSquareTest,
    ::testing::Values(SMovingSquareRow{"luma at grid size", MotionLuma8, 360, 288, false},
                      SMovingSquareRow{"luma D1", MotionLuma8, 720, 576, false},
                      SMovingSquareRow{"luma 1080p", MotionLuma8, 1920, 1080, false},
                      SMovingSquareRow{"luma 4K", MotionLuma8, 3840, 2160, false},
                      SMovingSquareRow{"luma smaller than the grid", MotionLuma8, 176, 144, false},
                      SMovingSquareRow{"RGB grey 704x576", MotionRgb24BottomUp, 704, 576, false},
                      SMovingSquareRow{"RGB coloured 1080p", MotionRgb24BottomUp, 1920, 1080, true},
                      SMovingSquareRow{"RGB coloured 4K", MotionRgb24BottomUp, 3840, 2160, true},
                      SMovingSquareRow{"packed 4:2:2 D1", MotionPacked422, 720, 576, false},
                      SMovingSquareRow{"packed 4:2:2 4K", MotionPacked422, 3840, 2160, false}),
    [](const ::testing::TestParamInfo<SMovingSquareRow>& info)
    {
        // Test names may hold only letters, digits and underscores, so the spaces, colons and dots
        // of the readable names are replaced. Names must still differ afterwards.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(MotionDetectorEngineTest, RgbRowsAreReadBottomUp)
{
    // A square painted at the top of the picture lands in the top zones of
    // the grid, not the bottom ones.
    SPicture still(MotionRgb24BottomUp, 720, 576);
    still.FillAll(20);
    SPicture top = still;
    PaintSquare(top, 4, 1, 220);
    MotionDetectorEngine engine(kGridW, kGridH);
    AddCell(engine, 4, 1);
    engine.Enable(true);
    DetectLevel(engine, still);
    // The step from 20 to 220. Read top-down, the square would miss this zone and the level would
    // be 0.
    EXPECT_NEAR(DetectLevel(engine, top), 200.0, 1e-9);
    MotionDetectorEngine flipped(kGridW, kGridH);
    // 288 / 18 - 2 is row 14, the mirror image of row 1 among rows 0 to 15. The square would land
    // here if the rows were read the wrong way round.
    AddCell(flipped, 4, kGridH / kCellH - 2);
    flipped.Enable(true);
    DetectLevel(flipped, still);
    EXPECT_EQ(DetectLevel(flipped, top), 0.0);
}

// Each row gives the change of identical zones and what must come out. Four zones up 10 at
// suppression 0.25 give 10 - 0.25 x 40 = 0. Motion needs a level strictly above the threshold: 255
// against 255 is none, against 254.5 it is.
TEST(MotionDetectorEngineTest, LevelRuleEdgeCases)
{
    struct SRow
    {
        const char* name;
        int zones; // cells (0,0), (1,0), ... all changing alike
        double sensitivity;
        double suppression;
        double threshold;
        uint8_t from, to;
        double level;
        bool motion;
    } rows[] = {
        {"no zones, no level", 0, 1.0, 0.0, 0.0, 0, 255, 0.0, false},
        {"suppression 1 with one zone", 1, 1.0, 1.0, 0.0, 0, 200, 0.0, false},
        {"four zones up 10 at suppression 0.25", 4, 1.0, 0.25, 0.0, 100, 110, 0.0, false},
        {"four zones up 10 at suppression 0", 4, 1.0, 0.0, 5.0, 100, 110, 10.0, true},
        {"threshold 255 never reached", 1, 1.0, 0.0, 255.0, 0, 255, 255.0, false},
        {"threshold just below the level", 1, 1.0, 0.0, 254.5, 0, 255, 255.0, true},
        {"sensitivity below 1 with threshold 255", 2, 0.7, 0.0, 255.0, 255, 0, 0.7 * 255, false},
        {"a fall counts like a rise", 1, 1.0, 0.0, 49.0, 150, 100, 50.0, true},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        MotionDetectorEngine engine(kGridW, kGridH);
        for (int i = 0; i < row.zones; ++i)
            AddCell(engine, i, 0);
        engine.SetSensitivity(row.sensitivity);
        engine.SetSuppression(row.suppression);
        engine.SetThreshold(row.threshold);
        engine.Enable(true);
        SPicture from(MotionLuma8, 720, 576);
        from.FillAll(row.from);
        SPicture to(MotionLuma8, 720, 576);
        to.FillAll(row.to);
        // Set to true so that the check after the priming picture proves Detect's answer was
        // false.
        bool motion = true;
        EXPECT_EQ(DetectLevel(engine, from, &motion), 0.0);
        EXPECT_FALSE(motion) << "the first picture reports no motion";
        // A small tolerance, because products such as 0.7 x 255 are not exact in floating point.
        EXPECT_NEAR(DetectLevel(engine, to, &motion), row.level, 1e-9);
        EXPECT_EQ(motion, row.motion);
    }
}

TEST(MotionDetectorEngineTest, PicturesThatAreNotProcessedGiveLevelZeroAndNoHistory)
{
    SPicture picture(MotionLuma8, 720, 576);
    picture.FillAll(90);
    struct SRow
    {
        const char* name;
        bool enabled;
        MotionFrame frame;
    };
    // The luma frames are copies of this valid one with a single field altered, so a refusal can
    // be put down to that field.
    MotionFrame good = picture.Frame();
    MotionFrame noData = good;
    noData.m_data = nullptr;
    MotionFrame format0 = good, format4 = good, format5 = good;
    format0.m_format = 0;
    format4.m_format = 4;
    format5.m_format = 5;
    MotionFrame noWidth = good;
    noWidth.m_width = 0;
    MotionFrame shortBuffer = good;
    shortBuffer.m_bytes = good.m_bytes / 2;
    SPicture rgb(MotionRgb24BottomUp, 720, 576);
    MotionFrame rgbShort = rgb.Frame();
    rgbShort.m_bytes = 720 * 576; // one byte per pixel given for three
    SPicture packed(MotionPacked422, 720, 576);
    MotionFrame packedWide = packed.Frame();
    // Spread over the 360 grid columns, a line width of 2880 means steps of 8 pixels, which leave
    // a 720 pixel row after its first quarter.
    packedWide.m_lineWidth = 4 * 720; // steps past the end of every row
    // Lower than the grid, every grid row reads the first picture row: the
    // columns alone must stay inside.
    SPicture packedLow(MotionPacked422, 720, 200);
    MotionFrame packedLowWide = packedLow.Frame();
    // Steps of 800 pixels over 360 columns reach pixel 287200, while the whole picture has only
    // 720 x 200 = 144000.
    packedLowWide.m_lineWidth = 360 * 800;
    const SRow rows[] = {
        {"disabled", false, good},
        {"no data", true, noData},
        {"format 0", true, format0},
        {"format 4", true, format4},
        {"format 5", true, format5},
        {"no width", true, noWidth},
        {"luma buffer half as long", true, shortBuffer},
        {"RGB buffer a third long", true, rgbShort},
        {"packed line width beyond the buffer", true, packedWide},
        {"packed line width past a low picture", true, packedLowWide},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        MotionDetectorEngine engine(kGridW, kGridH);
        AddCell(engine, 0, 0);
        engine.SetThreshold(0);
        engine.Enable(true);
        // Prime, then a picture that must not count.
        SPicture other(MotionLuma8, 720, 576);
        other.FillAll(10);
        // The priming picture puts one level into the history. The size of 1 checked below
        // therefore means that the second picture added nothing and, in the disabled row, that
        // disabling did not empty it.
        DetectLevel(engine, other);
        engine.Enable(row.enabled);
        // The level must be written as 0 even when the picture is turned away, so callers never
        // see an old value.
        double level = -1;
        EXPECT_FALSE(engine.Detect(row.frame, &level));
        EXPECT_EQ(level, 0.0);
        EXPECT_EQ(engine.GetHistory().size(), 1u);
    }
}

TEST(MotionDetectorEngineTest, PackedLineWidthWithinTheBufferIsRead)
{
    // A line width narrower than the picture samples only its left part.
    SPicture packed(MotionPacked422, 720, 576);
    packed.FillAll(30);
    // The left half is 100 brighter than the rest, and the zone covers the whole grid, so any
    // sample from the right half would pull the change below 100.
    packed.Fill(0, 0, 360, 576, 130);
    MotionDetectorEngine engine(kGridW, kGridH);
    engine.AddZone(0, 0, kGridW, kGridH);
    engine.SetThreshold(0);
    engine.Enable(true);
    SPicture dark(MotionPacked422, 720, 576);
    dark.FillAll(30);
    MotionFrame narrow = packed.Frame();
    // 360 over 360 grid columns is one pixel per column, so the samples end at pixel 359, just
    // inside the bright part. Both frames get the same width, leaving brightness as the only
    // difference.
    narrow.m_lineWidth = 360;
    MotionFrame darkNarrow = dark.Frame();
    darkNarrow.m_lineWidth = 360;
    double level = -1;
    engine.Detect(darkNarrow, &level);
    EXPECT_TRUE(engine.Detect(narrow, &level));
    EXPECT_NEAR(level, 100.0, 1e-9) << "every sample lies in the bright left half";
}

TEST(MotionDetectorEngineTest, HistoryKeepsTheLast2048Levels)
{
    MotionDetectorEngine engine(kGridW, kGridH);
    AddCell(engine, 0, 0);
    engine.Enable(true);
    SPicture picture(MotionLuma8, 360, 288);
    for (int i = 0; i < 3000; ++i)
    {
        // The brightness climbs by 1 with each picture and falls from 255 to 0 at every multiple
        // of 256, so the levels are 1 with a 255 at each wrap. These peaks give away a history
        // that is shifted or has lost the wrong end.
        picture.FillAll(static_cast<uint8_t>(i % 256));
        DetectLevel(engine, picture);
    }
    std::deque<double> history = engine.GetHistory();
    ASSERT_EQ(history.size(), 2048u);
    for (size_t k = 0; k < history.size(); ++k)
    {
        // The oldest level kept belongs to picture 3000 - 2048 = 952, so the priming level of
        // picture 0 has long dropped out. The first peak is picture 1024, at index 72.
        const int i = static_cast<int>(3000 - 2048 + k);
        const double expected = i % 256 == 0 ? 255.0 : 1.0;
        ASSERT_EQ(history[k], expected) << "picture " << i;
    }
}

// One value goes to all three setters, which have different upper limits: 3 for sensitivity, 1 for
// suppression and 255 for threshold. The lower limit is 0 for each. Not-a-number needs its own row
// because every ordering comparison with it is false, so a plain range check can let it through.
TEST(MotionDetectorEngineTest, SettersLimitTheirValues)
{
    struct SRow
    {
        const char* name;
        double value;
        double sensitivity, suppression, threshold;
    } rows[] = {
        {"above", 5.0, 3.0, 1.0, 5.0},
        {"below", -1.0, 0.0, 0.0, 0.0},
        {"inside", 0.75, 0.75, 0.75, 0.75},
        {"far above", 1000.0, 3.0, 1.0, 255.0},
        {"not a number", std::nan(""), 0.0, 0.0, 0.0},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        MotionDetectorEngine engine(kGridW, kGridH);
        engine.SetSensitivity(row.value);
        engine.SetSuppression(row.value);
        engine.SetThreshold(row.value);
        EXPECT_EQ(engine.GetSensitivity(), row.sensitivity);
        EXPECT_EQ(engine.GetSuppression(), row.suppression);
        EXPECT_EQ(engine.GetThreshold(), row.threshold);
    }
}

TEST(MotionDetectorEngineTest, ZonesTakeTheSensitivityNowAndLater)
{
    MotionDetectorEngine engine(kGridW, kGridH);
    // A new engine is disabled and has these defaults; other tests here lean on them, for instance
    // on suppression 0 when they expect the full change as the level.
    EXPECT_FALSE(engine.IsEnabled());
    EXPECT_EQ(engine.GetSensitivity(), 1.0);
    EXPECT_EQ(engine.GetSuppression(), 0.0);
    EXPECT_EQ(engine.GetThreshold(), 0.5);
    AddCell(engine, 0, 0);
    // Set between the two zones: the first must be updated in place, and the second must take the
    // current factor when it is added.
    engine.SetSensitivity(2.0);
    AddCell(engine, 1, 0);
    std::vector<MotionZone> zones = engine.GetZones();
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[0].m_factor, 2.0);
    EXPECT_EQ(zones[1].m_factor, 2.0);
    int32_t l, t, r, b;
    zones[1].GetRect(&l, &t, &r, &b);
    EXPECT_EQ(l, 22);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 44);
    EXPECT_EQ(b, 18);
    engine.ClearZones();
    EXPECT_TRUE(engine.GetZones().empty());
}

TEST(MotionDetectorEngineTest, DisablingForgetsThePreviousValuesAndReenablingPrimesAgain)
{
    MotionDetectorEngine engine(kGridW, kGridH);
    AddCell(engine, 0, 0);
    engine.SetThreshold(0);
    engine.Enable(true);
    SPicture dark(MotionLuma8, 360, 288), bright(MotionLuma8, 360, 288);
    dark.FillAll(10);
    bright.FillAll(210);
    DetectLevel(engine, dark);
    engine.Enable(false);
    // The stored value is cleared on disabling, not on the next enabling.
    EXPECT_EQ(engine.GetZones()[0].m_previous, 0.0);
    engine.Enable(true);
    // Without a new priming, the bright picture would be compared with the cleared 0 or the old 10
    // and report a large false level.
    EXPECT_EQ(DetectLevel(engine, bright), 0.0) << "primes again";
    EXPECT_NEAR(DetectLevel(engine, dark), 200.0, 1e-9);
    // One level for each processed picture: two priming zeros and the 200.
    EXPECT_EQ(engine.GetHistory().size(), 3u) << "the history survives";
}

TEST(MotionDetectorEngineTest, ZoneReachingPastTheGridCountsOnlyItsPartInside)
{
    // 20 x 18 of the zone's 40 x 36 pixels lie inside the grid.
    MotionDetectorEngine engine(kGridW, kGridH);
    // The mean is taken over the zone's full 1440 pixels, with those outside counting as 0. The
    // 360 inside turn brightness 100 into 25 and 200 into 50, so the level is 25, not 100.
    engine.AddZone(340, 270, 380, 306);
    engine.AddZone(-50, -50, -10, -10); // wholly outside: mean 0
    // A zone without width has no pixels to average, so its mean has to be 0 without dividing by
    // its area.
    engine.AddZone(10, 10, 10, 30);     // empty: mean 0
    engine.SetThreshold(0);
    engine.Enable(true);
    SPicture grey(MotionLuma8, 360, 288), white(MotionLuma8, 360, 288);
    grey.FillAll(100);
    white.FillAll(200);
    DetectLevel(engine, grey);
    // The other two zones stay at 0 in both pictures, and the first one alone sets the level.
    EXPECT_NEAR(DetectLevel(engine, white), 100.0 * 360 / 1440, 1e-9);
}
} // namespace
