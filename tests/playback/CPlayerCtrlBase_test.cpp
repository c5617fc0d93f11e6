// The page interface: following a display, refreshing only for it, the one
// shared status record, and tool tips from the control strings.
#include "playback/CPlayerCtrlBase.h"

#include "playback/CDialogWithTooltips.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "tests/playback/EventRecorder.h"
#include "tests/playback/FakeDisplayEngine.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// A page that records what the main window asked of it.
class RecordingPage : public CPlayerCtrlBase
{
public:
    using CPlayerCtrlBase::CPlayerCtrlBase;
    // Holds one entry per call, null players included, so a test can check both how often the page
    // was told and what it was told.
    std::vector<CPlayerWnd*> players;
    int refreshes = 0;
    void OnPlayerChanged(CPlayerWnd* player) override { players.push_back(player); }
    void Refresh() override { ++refreshes; }
};

class PlayerCtrlBaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = std::make_unique<CDisplayFrame>(&engine, &main);
        frame->CreatePlayers();
    }
    void TearDown() override
    {
        // The frame holds the addresses of engine and main, so it goes while both still exist. Qt
        // drops events posted to its widgets as they are destroyed, and the queue is drained after
        // that.
        frame.reset();
        QCoreApplication::sendPostedEvents();
    }
    // Hands the player a status directly. FindPlayer's result is used unchecked, so displayId must
    // be one of the created players, 1000 to 1005.
    void SetCurrent(int displayId, uint32_t current)
    {
        ReceiverStatus status{};
        status.size = sizeof status;
        status.display_id = displayId;
        status.current_ut = current;
        status.state = 3;
        frame->FindPlayer(displayId)->OnPlaybackNotify(status);
    }

    FakeDisplayEngine engine;
    EventRecorder main;
    std::unique_ptr<CDisplayFrame> frame;
};

TEST_F(PlayerCtrlBaseTest, APageFollowsTheDisplayItIsGiven)
{
    RecordingPage page(frame.get());
    EXPECT_EQ(page.DisplayId(), 0);
    EXPECT_EQ(page.GetPlayerWnd(), nullptr);
    EXPECT_EQ(page.GetPlaybackStatus(), nullptr);

    struct Row
    {
        const char* name;
        int display;
        bool hasPlayer;
    };
    const Row rows[] = {
        {"first display", 1000, true}, {"last display", 1005, true}, {"below the range", 999, false},
        {"above the range", 1006, false}, {"none", 0, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so a size of 1 below means exactly one notice from this one
        // SetDisplay.
        page.players.clear();
        page.SetDisplay(row.display);
        // The page keeps the id even if no player has it: 999 is reported back as 999, while the
        // player and the status are null.
        EXPECT_EQ(page.DisplayId(), row.display);
        ASSERT_EQ(page.players.size(), 1u);
        EXPECT_EQ(page.players[0], row.hasPlayer ? frame->FindPlayer(row.display) : nullptr);
        EXPECT_EQ(page.GetPlayerWnd(), page.players[0]);
        EXPECT_EQ(page.GetPlaybackStatus() != nullptr, row.hasPlayer);
    }
}

TEST_F(PlayerCtrlBaseTest, RefreshReachesOnlyThePageOfThatDisplay)
{
    RecordingPage page(frame.get());
    page.SetDisplay(1002);
    page.RefreshIfDisplay(1001);
    // 0 is also the id of a page that follows nothing, so it must not be taken for "all pages".
    page.RefreshIfDisplay(0);
    EXPECT_EQ(page.refreshes, 0);
    page.RefreshIfDisplay(1002);
    EXPECT_EQ(page.refreshes, 1);
}

TEST_F(PlayerCtrlBaseTest, EveryCallerSharesOneStatusRecordHoldingTheLastCall)
{
    SetCurrent(1000, 1000000);
    SetCurrent(1003, 2000000);
    CPlayerCtrlBase first(frame.get());
    CPlayerCtrlBase second(frame.get());
    first.SetDisplay(1000);
    second.SetDisplay(1003);
    const PlaybackStatus* a = first.GetPlaybackStatus();
    ASSERT_NE(a, nullptr);
    // Has to be read before second asks for its status: that call refills the record behind a. The
    // same pointer reads 1000000 here and 2000000 three lines on, so a caller that needs two
    // displays at once must copy the first record.
    EXPECT_EQ(a->received.current_ut, 1000000u);
    const PlaybackStatus* b = second.GetPlaybackStatus();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->received.current_ut, 2000000u);
}

TEST(DialogWithTooltipsTest, ControlsWithAStringGetItAsToolTip)
{
    // The strings are given to the class and not to one dialog, and must be there before
    // CreateToolTips looks them up.
    CDialogWithTooltips::AddControlStrings({{90001, "First control"}, {90002, "Second control"}});
    CDialogWithTooltips dialog;
    struct Row
    {
        const char* name;
        int id;
        const char* tip;
    };
    const Row rows[] = {
        {"with a string", 90001, "First control"},
        {"another with a string", 90002, "Second control"},
        {"without a string", 90003, ""},
        {"id 0", 0, ""},
        {"id -1", -1, ""},
    };
    std::vector<QWidget*> controls;
    for (const Row& row : rows)
    {
        auto* button = new QPushButton(&dialog);
        CDialogWithTooltips::SetControlId(button, row.id);
        controls.push_back(button);
    }
    // A control inside a group keeps its id too.
    auto* group = new QWidget(&dialog);
    auto* inner = new QLabel(group);
    CDialogWithTooltips::SetControlId(inner, 90002);
    // Runs once all controls have their parent and their id, the nested label included.
    dialog.CreateToolTips();
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(controls[i]->toolTip(), QString::fromUtf8(rows[i].tip));
    }
    EXPECT_EQ(inner->toolTip(), QStringLiteral("Second control"));
}

TEST(DialogWithTooltipsTest, APageIsNotClosedByEscapeButADialogIs)
{
    // Declared before page, so page is destroyed first; the other way round the host would delete
    // a child that lives on the stack.
    QWidget host;
    CDialogWithTooltips page(&host);
    page.MakePage();
    EXPECT_FALSE(page.isWindow());
    // A child widget counts as visible only while its parent is shown, so without this the check
    // after reject would fail for the wrong reason.
    host.show();
    page.show();
    // QDialog calls reject on Escape, so calling it directly stands for the key.
    page.reject();
    EXPECT_TRUE(page.isVisible());
    CDialogWithTooltips dialog;
    dialog.show();
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
}
} // namespace
