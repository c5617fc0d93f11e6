// The splash window under the offscreen platform.
#include "app/CSplashWnd.h"

#include "app/CBrandManager.h"
#include "tests/app/BrandTestLibs.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{
// Checks where the splash window is placed, what it shows and when it goes away. The placement
// rows call a static function and need no window; the other tests work through a SplashHolder,
// which takes over the window in Show and destroys it in Close. A pointer obtained from Window is
// therefore good only until Close.
struct PlaceCase
{
    const char* name;
    QRect desktop;
    QSize size;
    QPoint expected;
};

class SplashPlaceTest : public ::testing::TestWithParam<PlaceCase>
{
};

TEST_P(SplashPlaceTest, Position)
{
    const PlaceCase& c = GetParam();
    EXPECT_EQ(CSplashWnd::PlaceOnDesktop(c.desktop, c.size), c.expected);
}

// Across, the window is centred; down, its middle lies a quarter of the way into the area. FullHd
// gives 1920 / 2 - 574 / 2 = 673 and 1040 / 4 - 325 / 2 = 260 - 162 = 98 in whole numbers;
// OffsetClientArea adds its top of 40 to 88. Each axis is raised to 0 on its own, so
// OnlyTopNegative keeps x at 225.
INSTANTIATE_TEST_SUITE_P(
    Desktops, SplashPlaceTest,
    ::testing::Values(PlaceCase{"FullHd", QRect(0, 0, 1920, 1040), QSize(574, 325), QPoint(673, 98)},
                      PlaceCase{"OffsetClientArea", QRect(0, 40, 1280, 1000), QSize(574, 325), QPoint(353, 128)},
                      PlaceCase{"SmallerThanBitmap", QRect(0, 0, 400, 300), QSize(574, 325), QPoint(0, 0)},
                      PlaceCase{"OnlyTopNegative", QRect(0, 0, 1024, 400), QSize(574, 325), QPoint(225, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

struct SplashCase
{
    const char* name;
    const char* library;
    QSize size;
    // Branded only: pixel (0, 0), and (2, 0), transparent in the picture.
    QRgb topLeft;
    QRgb transparentPixel;
};

class SplashShowTest : public ::testing::TestWithParam<SplashCase>
{
};

TEST_P(SplashShowTest, ShowsPictureAndClosesOnlyWhenAllowed)
{
    const SplashCase& c = GetParam();
    CBrandFolder folder(c.library);
    CBrandManager brand;
    brand.Load(true, 1, folder.Path());

    QWidget mainWindow;
    mainWindow.show();
    SplashHolder holder;
    ASSERT_TRUE(holder.Show(std::make_unique<CMySplashWnd>(brand)));
    CSplashWnd* splash = holder.Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash));
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), c.size);

    QImage shot = splash->grab().toImage();
    ASSERT_EQ(shot.size(), c.size);
    // The expected colours apply to a row that names a library; the default picture is compared
    // whole in a test of its own.
    if (c.library[0])
    {
        EXPECT_EQ(shot.pixel(0, 0), c.topLeft);
        EXPECT_EQ(shot.pixel(2, 0), c.transparentPixel);
    }

    // The user closing it during start-up changes nothing.
    splash->close();
    EXPECT_TRUE(splash->isVisible());

    // QPointer turns null when its object is destroyed, and no event loop runs in between, so
    // Close has to delete the window at once.
    QPointer<CSplashWnd> watch(splash);
    holder.Close(&mainWindow);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(holder.Window(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SplashShowTest,
    ::testing::Values(SplashCase{"Branded", QB_TEST_BRANDLIB_FULL, QSize(4, 3), 0xff102030u, qRgb(254, 0, 254)},
                      SplashCase{"Default", "", QSize(574, 325), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplashTest, DefaultPictureIsTheProgramsOwn)
{
    CBrandFolder folder("");
    CBrandManager brand;
    brand.Load(true, 1, folder.Path());
    SplashHolder holder;
    ASSERT_TRUE(holder.Show(std::make_unique<CMySplashWnd>(brand)));
    // QImage comparison fails on differing formats, so both pictures are brought to RGB32 first.
    QImage shot = holder.Window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage own = brand.GetBitmap("BigInfoBitmap").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot, own);
}

TEST(SplashTest, NoPictureNoSplash)
{
    SplashHolder holder;
    EXPECT_FALSE(holder.Show(std::make_unique<CSplashWnd>(QImage())));
    EXPECT_EQ(holder.Window(), nullptr);
    // Closing an empty holder, with no main window either, must simply return.
    holder.Close(nullptr);
}

TEST(SplashTest, DragMovesTheWindow)
{
    QImage picture(100, 50, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    SplashHolder holder;
    ASSERT_TRUE(holder.Show(std::make_unique<CSplashWnd>(picture)));
    CSplashWnd* splash = holder.Window();
    const QPoint start = splash->pos();
    const QPoint grabAt(10, 10);
    QMouseEvent press(QEvent::MouseButtonPress, grabAt, splash->mapToGlobal(grabAt), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(splash, &press);
    const QPoint target = splash->mapToGlobal(grabAt) + QPoint(30, 20);
    QMouseEvent move(QEvent::MouseMove, splash->mapFromGlobal(target), target, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(splash, &move);
    // The window has moved by now, so the local position is worked out again from the unchanged
    // global one.
    QMouseEvent release(QEvent::MouseButtonRelease, splash->mapFromGlobal(target), target, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(splash, &release);
    EXPECT_EQ(splash->pos(), start + QPoint(30, 20));
}

TEST(SplashTest, WaitKeepsTheEventLoopRunning)
{
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    // A zero timer fires only from the event loop, so even a wait of 0 must process events once.
    SplashHolder::WaitProcessingEvents(0);
    EXPECT_TRUE(ran);
}
} // namespace
