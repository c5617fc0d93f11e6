// Jog positions to playback speeds, and the jog control driving them.
#include "playback/JogSpeed.h"

#include "controls/CJogCtrl.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// One jog step and the speed it must give. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct SpeedCase
{
    const char* name;
    int direction;
    int level;
    int speed;
};

class JogSpeedTest : public ::testing::TestWithParam<SpeedCase>
{
};

TEST_P(JogSpeedTest, Speed)
{
    JoyState state;
    state.panDirection = GetParam().direction;
    state.panSpeed = GetParam().level;
    EXPECT_EQ(SpeedFromJogStep(state), GetParam().speed);
}

// Only directions 1 and -1 move: {0, 5} and {2, 4} both give 0 despite their levels. Above level 8
// the speed stays put, so 9 and 1000 both give 2000.
INSTANTIATE_TEST_SUITE_P(
    Steps, JogSpeedTest,
    ::testing::Values(SpeedCase{"Pause", 0, 0, 0}, SpeedCase{"NoDirectionAnyLevel", 0, 5, 0},
                      SpeedCase{"OddDirection", 2, 4, 0}, SpeedCase{"Forward1", 1, 1, 10},
                      SpeedCase{"Forward2", 1, 2, 20}, SpeedCase{"Forward3", 1, 3, 50},
                      SpeedCase{"Normal", 1, 4, 100}, SpeedCase{"Forward5", 1, 5, 200},
                      SpeedCase{"Forward6", 1, 6, 500}, SpeedCase{"Forward7", 1, 7, 1000},
                      SpeedCase{"Forward8", 1, 8, 2000}, SpeedCase{"EndZoneForward", 1, 9, 2000},
                      SpeedCase{"FarBeyond", 1, 1000, 2000}, SpeedCase{"Back1", -1, 1, -10},
                      SpeedCase{"BackNormal", -1, 4, -100}, SpeedCase{"Back8", -1, 8, -2000},
                      SpeedCase{"EndZoneBack", -1, 9, -2000}),
    [](const auto& info) { return std::string(info.param.name); });

// The jog control's reports turned into speeds, as the playback page does.
class SpeedRecorder : public CJoyBaseCallback
{
public:
    void OnJoyState(const JoyState& state) override { speeds.push_back(SpeedFromJogStep(state)); }
    std::vector<int> speeds;
};

TEST(JogSpeed, DragThroughTheJogGivesSpeedsAndThePause)
{
    SpeedRecorder page;
    CJogCtrl jog(&page);
    jog.resize(300, 30);
    jog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&jog));
    QTest::mousePress(&jog, Qt::LeftButton, {}, QPoint(150, 15));
    // Positions around the middle of the 300 pixel control: 217 and 83 lie 67 pixels to either
    // side of 150 and give 100 and -100, while 299 is the last pixel and gives 2000.
    for (int x : {217, 83, 299})
    {
        QTest::mouseMove(&jog, QPoint(x, 15));
        // The control's own timer event, sent by hand, so each position is reported once without
        // waiting for real time.
        QTimerEvent tick(jog.TimerId());
        QCoreApplication::sendEvent(&jog, &tick);
    }
    QTest::mouseRelease(&jog, Qt::LeftButton, {}, QPoint(299, 15));
    // Three ticks and the release make four entries; the press alone reports nothing.
    EXPECT_EQ(page.speeds, (std::vector<int>{100, -100, 2000, 0}));
}
} // namespace
