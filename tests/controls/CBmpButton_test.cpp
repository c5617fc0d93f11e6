// The bitmap button: which image it shows, where, and what its owner hears.
#include "controls/CBmpButton.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
// One button state and the image it must show. A forced image wins over each state; otherwise
// pressed comes before focused, focused before disabled, and the normal image is left for none of
// them.
struct IndexCase
{
    const char* name;
    bool pressed, focused, disabled;
    // kFollow leaves the choice to the state. Zero cannot mean that, because it is the index of a
    // real image.
    int32_t forced;
    int32_t expected;
};

class ImageIndexTest : public ::testing::TestWithParam<IndexCase>
{
};

TEST_P(ImageIndexTest, Chooses)
{
    const IndexCase& c = GetParam();
    BmpButtonInfo info;
    // Four different numbers, so the result tells which state was chosen.
    info.normalImage = 1;
    info.pressedImage = 2;
    info.focusedImage = 3;
    info.disabledImage = 4;
    info.forcedImage = c.forced;
    EXPECT_EQ(CBmpButton::ImageIndex(info, c.pressed, c.focused, c.disabled), c.expected);
}

constexpr int32_t kFollow = BmpButtonInfo::kFollowState;
// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(States, ImageIndexTest,
                         ::testing::Values(IndexCase{"Normal", false, false, false, kFollow, 1},
                                           IndexCase{"Pressed", true, false, false, kFollow, 2},
                                           IndexCase{"PressedBeatsFocused", true, true, false, kFollow, 2},
                                           IndexCase{"Focused", false, true, false, kFollow, 3},
                                           IndexCase{"FocusedBeatsDisabled", false, true, true, kFollow, 3},
                                           IndexCase{"Disabled", false, false, true, kFollow, 4},
                                           IndexCase{"ForcedWhileDisabled", false, false, true, 7, 7},
                                           IndexCase{"ForcedZero", true, false, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PositionCase
{
    const char* name;
    int cellWidth, cellHeight;
    int centre;
    QSize item;
    QPoint expected;
};

class ImagePositionTest : public ::testing::TestWithParam<PositionCase>
{
};

TEST_P(ImagePositionTest, Places)
{
    const PositionCase& c = GetParam();
    BmpButtonInfo info;
    info.cellWidth = c.cellWidth;
    info.cellHeight = c.cellHeight;
    info.centreImage = c.centre;
    // Only the cell size, the centre flag and the size of the button decide the position; no
    // widget has to exist for it.
    EXPECT_EQ(CBmpButton::ImagePosition(info, c.item), c.expected);
}

// Centring halves the free space: (40 - 16) / 2 = 12 across and (30 - 16) / 2 = 7 down. A cell of
// width 50 would give -5 and is held at 0, each axis on its own.
INSTANTIATE_TEST_SUITE_P(
    Cells, ImagePositionTest,
    ::testing::Values(PositionCase{"NotCentred", 16, 16, 0, QSize(40, 30), QPoint(0, 0)},
                      PositionCase{"Centred", 16, 16, 1, QSize(40, 30), QPoint(12, 7)},
                      PositionCase{"WiderCellStaysAtZero", 50, 16, 1, QSize(40, 30), QPoint(0, 7)},
                      PositionCase{"TallerCellStaysAtZero", 16, 40, 1, QSize(40, 30), QPoint(12, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BmpButton, TextRectangle)
{
    BmpButtonInfo info;
    info.textLeft = 4;
    info.textTop = -16;
    // A negative top counts from the lower edge: 40 - 16 = 24. Two pixels stay free at the right
    // and below, so the width is 80 - 4 - 2 = 74 and the height 40 - 24 - 2 = 14.
    EXPECT_EQ(CBmpButton::TextRect(info, QRect(0, 0, 80, 40)), QRect(4, 24, 74, 14));
    info.textTop = 3;
    EXPECT_EQ(CBmpButton::TextRect(info, QRect(0, 0, 80, 40)), QRect(4, 3, 74, 35));
}

// Three 16 x 16 cells, red, green, blue, on a magenta ground.
QPixmap Strip()
{
    // The cells start at 0, 16 and 32. Each coloured square leaves a border of 2 pixels, so the
    // point (8, 8) that the tests read lies well inside the colour.
    QPixmap strip(48, 16);
    strip.fill(Qt::magenta);
    QPainter p(&strip);
    p.fillRect(2, 2, 12, 12, Qt::red);
    p.fillRect(18, 2, 12, 12, Qt::green);
    p.fillRect(34, 2, 12, 12, Qt::blue);
    return strip;
}

BmpButtonInfo StripInfo()
{
    // Cell height and forced image keep their defaults, which the tests rely on. Focused shares
    // the normal image, so a button that happens to get the focus still shows red.
    BmpButtonInfo info;
    info.cellWidth = 16;
    info.normalImage = 0;
    info.pressedImage = 1;
    info.focusedImage = 0;
    info.disabledImage = 1;
    info.maskColour = 0x00FF00FF; // magenta
    info.noBackground = 1;
    info.notifyMessage = 0x8000 + 42;
    return info;
}

TEST(BmpButton, DisabledButtonShowsItsForcedImage)
{
    QWidget window;
    window.resize(40, 40);
    // A child on the stack must be declared after its parent: it is then destroyed first and
    // leaves the parent's list, and the window does not try to delete it.
    CBmpButton button(&window);
    button.setGeometry(0, 0, 16, 16);
    ASSERT_TRUE(button.SetButtonInfo(StripInfo(), Strip()));
    EXPECT_EQ(button.Info().cellHeight, 16) << "a cell height of 0 means the width";
    EXPECT_EQ(button.Info().forcedImage, BmpButtonInfo::kFollowState);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(button.grab().toImage().pixelColor(8, 8), QColor(Qt::red));
    button.setEnabled(false);
    EXPECT_EQ(button.grab().toImage().pixelColor(8, 8), QColor(Qt::green));
    // Image 2 belongs to none of the states in StripInfo, so blue can come only from the forced
    // index. Going back to kFollowState brings the disabled image back.
    EXPECT_TRUE(button.SetForcedImage(2));
    EXPECT_EQ(button.grab().toImage().pixelColor(8, 8), QColor(Qt::blue));
    EXPECT_TRUE(button.SetForcedImage(BmpButtonInfo::kFollowState));
    EXPECT_EQ(button.grab().toImage().pixelColor(8, 8), QColor(Qt::green));
}

TEST(BmpButton, MissingStripFails)
{
    CBmpButton button;
    // The call reports failure for a null pixmap but still takes over the info, as the cell width
    // shows.
    EXPECT_FALSE(button.SetButtonInfo(StripInfo(), QPixmap()));
    EXPECT_EQ(button.Info().cellWidth, 16);
}

TEST(BmpButton, OwnerHearsPressAndRelease)
{
    QWidget window;
    window.resize(40, 40);
    CBmpButton button(&window);
    button.setGeometry(0, 0, 16, 16);
    button.SetControlId(1234);
    ASSERT_TRUE(button.SetButtonInfo(StripInfo(), Strip()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Attached after the set-up, so only the notifications of the mouse events below are counted.
    QSignalSpy notify(&button, &CBmpButton::Notify);

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_EQ(notify.count(), 1) << "sent at once";
    EXPECT_EQ(notify[0][0].value<uint32_t>(), 0x8000u + 42);
    // The arguments are the message from the info, the control id, and 1 for a press or 0 for a
    // release.
    EXPECT_EQ(notify[0][1].toInt(), 1234);
    EXPECT_EQ(notify[0][2].toInt(), 1);
    // The button is still held down here; after the release the grab would show the normal image.
    EXPECT_EQ(button.grab().toImage().pixelColor(8, 8), QColor(Qt::green)) << "pressed image";
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_EQ(notify.count(), 2);
    EXPECT_EQ(notify[1][2].toInt(), 0);

    BmpButtonInfo silent = StripInfo();
    // A message of 0 switches notification off, so the whole click adds nothing to the two already
    // counted.
    silent.notifyMessage = 0;
    ASSERT_TRUE(button.SetButtonInfo(silent, Strip()));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(notify.count(), 2) << "no message, no notification";
}
} // namespace
