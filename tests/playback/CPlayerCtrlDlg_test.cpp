// The playback control page on the offscreen platform: clicks, key presses,
// drags and jog states reach a stand-in receiver as the right commands; the
// page shows a stand-in status (hour window, marks, lit buttons, enabled
// controls) as its rules say.
#include "playback/CPlayerCtrlDlg.h"

#include "base/LCTime.h"
#include "controls/CBmpButton.h"
#include "controls/CJogCtrl.h"
#include "controls/CTimeSlider.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/CSyncPlayMgr.h"
#include "tests/playback/EventRecorder.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/playback/FakeTransport.h"

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace PlaybackPage;

namespace
{
// Seconds since 1970 of 23 March 2009 at a UTC time of day.
int64_t At(int hour, int minute, int second = 0)
{
    struct tm parts = {};
    // struct tm counts years from 1900 and months from 0, so 109 and 2 give March 2009.
    parts.tm_year = 109;
    parts.tm_mon = 2;
    parts.tm_mday = 23;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC, so the expected values do not depend on the time zone of the
    // machine.
    return static_cast<int64_t>(timegm(&parts));
}

// The time as it appears in a recorded SeekTime call: 100 ns units, in decimal.
std::string Ft(int64_t t)
{
    return std::to_string(UnixTimeToFileTime(t));
}

class PlayerCtrlDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame->CreatePlayers();
        page = std::make_unique<CPlayerCtrlDlg>(*frame, sync);
        page->resize(900, 120);
        page->show();
    }
    void TearDown() override
    {
        // The page was built on references to the frame and to sync, so it must be gone before the
        // frame is.
        page.reset();
        frame.reset();
        QCoreApplication::sendPostedEvents();
    }

    // A recording of 10:20 to 12:05 in the display, at `current`.
    void Status(int display, int64_t current, uint32_t state = kStatePlaying, int32_t speed = 100,
                int connection = ConnectionRecording, int64_t begin = At(10, 20), int64_t end = At(12, 5))
    {
        // The result is used unchecked: display must have a player.
        CPlayerWnd* player = frame->FindPlayer(display);
        player->SetConnectionState(connection);
        ReceiverStatus s{};
        s.size = sizeof s;
        s.display_id = display;
        s.current_ut = static_cast<uint32_t>(current);
        s.begin_ut = static_cast<uint32_t>(begin);
        s.end_ut = static_cast<uint32_t>(end);
        s.state = state;
        s.speed = speed;
        s.text = "gate.rec";
        player->OnPlaybackNotify(s);
    }
    // The main window is only a recorder here, so it does not pass a new status on to the page. A
    // test that feeds a status has to refresh the page itself before it looks at the controls.
    void Follow(int display)
    {
        page->SetDisplay(display);
        page->Refresh();
    }
    // The cell the page has pinned on a button, or kFollowState when the button picks its picture
    // from its own state.
    int Forced(EButton b) const { return page->Button(b)->Info().forcedImage; }

    FakeDisplayEngine engine;
    EventRecorder main;
    FakeTransport transport;
    // Built here and not in SetUp because players, on the next line, binds a reference to the
    // frame. The order of these members matters: the frame needs engine and main, and sync needs
    // transport and players.
    std::unique_ptr<CDisplayFrame> frame = std::make_unique<CDisplayFrame>(&engine, &main);
    CSyncPlayFramePlayers players{*frame};
    CSyncPlayMgr sync{transport, players};
    std::unique_ptr<CPlayerCtrlDlg> page;
};

TEST_F(PlayerCtrlDlgTest, TheSliderShowsTheHourWindowCountedFromTheBegin)
{
    Status(1000, At(11, 30));
    Follow(1000);
    CTimeSlider* slider = page->PositionSlider();
    // Hours are counted from the begin at 10:20, not from the full hour. 11:30 is 70 minutes in
    // and so falls in the second hour, which starts at 11:20 and would end at 12:20 but is cut at
    // the recording's end, 12:05. Slider values are offsets, so TimeBase is added to get seconds
    // since 1970.
    EXPECT_EQ(slider->minimum() + slider->TimeBase(), At(11, 20));
    EXPECT_EQ(slider->maximum() + slider->TimeBase(), At(12, 5));
    EXPECT_EQ(slider->value() + slider->TimeBase(), At(11, 30));
    EXPECT_TRUE(slider->isEnabled());
    // Showing a status must not send a command; a slider moved by the page is not a seek by the
    // user.
    EXPECT_TRUE(transport.calls.empty());
}

// In fast reverse a status comes every few pictures: the slider follows the
// picture on the screen, cut to its own second, not the last status.
TEST_F(PlayerCtrlDlgTest, TheSliderShowsTheSecondOfThePictureOnTheScreen)
{
    frame->resize(640, 480);
    ASSERT_GT(frame->FindPlayer(1000)->width(), 0);
    // The only status of this test. It stays at 11:30, so any later movement of the slider comes
    // from the pictures.
    Status(1000, At(11, 30), kStatePlaying, -800);
    Follow(1000);
    // Drops the messages caused by the status, so the counts below are of pictures alone.
    main.Take();
    // Keeps a frame and its pixels in one allocation. The frame must stay the first member,
    // because release casts the PemoFrame pointer back to a Picture.
    struct Picture
    {
        PemoFrame frame{};
        // 4 by 4 pixels of 4 bytes each, which makes the stride of 16 bytes set below.
        uint32_t pixels[16] = {};
    };
    const PemoFrameSinkOps* sink = engine.sinks.at(1000);
    auto present = [&](int64_t time) {
        auto* p = new Picture;
        p->frame.struct_size = sizeof(PemoFrame);
        p->frame.pixel_format = PEMO_PIX_RGB32;
        p->frame.width = p->frame.height = 4;
        p->frame.planes[0] = reinterpret_cast<const uint8_t*>(p->pixels);
        p->frame.strides[0] = 16;
        p->frame.time_ft = time;
        // The frame goes to the sink together with the means to free it, so the test does not
        // delete it after present.
        p->frame.release = [](PemoFrame* f) { delete reinterpret_cast<Picture*>(f); };
        sink->present(sink->user, &p->frame);
        // Delivers at once what is waiting for this player, so the picture has been taken in
        // before the checks that follow.
        QCoreApplication::sendPostedEvents(frame->FindPlayer(1000));
    };
    CTimeSlider* slider = page->PositionSlider();
    const int64_t pictures[] = {At(11, 29) + 0, At(11, 28) + 0, At(11, 27) + 0};
    for (int64_t second : pictures)
    {
        SCOPED_TRACE(second);
        // 9600000 units of 100 ns are 0.96 s. Rounding to the nearest second would show 11:29:01
        // for the first picture; the slider must show 11:29:00.
        present(UnixTimeToFileTime(second) + 9600000); // 0.96 s into it
        EXPECT_EQ(main.Take(WM_APP_PLAYBACK_STATUS).size(), 1u) << "the page is told of a new second";
        page->Refresh();
        EXPECT_EQ(slider->value() + slider->TimeBase(), second);
    }
    // Another picture of the same second tells nothing new.
    present(UnixTimeToFileTime(At(11, 27)) + 1000000);
    // 11:27:00.1 lies in the same second as the 11:27:00.96 before it, so the page has nothing new
    // to show.
    EXPECT_TRUE(main.Take(WM_APP_PLAYBACK_STATUS).empty());
}

TEST_F(PlayerCtrlDlgTest, EachButtonSendsItsCommand)
{
    struct Row
    {
        const char* name;
        EButton button;
        int32_t speed;
        std::vector<std::string> calls;
    };
    // The fast buttons start at 200 in their direction and then double: -400 becomes -800, and a
    // jog speed of 500 becomes 1000. From 1600 fast forward starts over at 200. The hour buttons
    // move by exactly one hour from 11:30: 10:30 lies inside the recording, while 12:30 is past
    // its end at 12:05 and sends nothing.
    const Row rows[] = {
        {"fast reverse from normal play", FastReverse, 100, {"JogMotion 1000 0 -200"}},
        {"fast reverse from -400", FastReverse, -400, {"JogMotion 1000 0 -800"}},
        {"previous frame", PreviousFrame, 100, {"PreviousFrame 1000"}},
        {"pause", Pause, 100, {"JogMotion 1000 0 0"}},
        {"stop", Stop, 100, {"Stop 1000 0"}},
        {"next frame", NextFrame, 100, {"NextFrame 1000"}},
        {"slow forward", SlowForward, 100, {"SlowForward 1000 0"}},
        {"play", Play, 100, {"Play 1000 0"}},
        {"fast forward from normal play", FastForward, 100, {"JogMotion 1000 0 200"}},
        {"fast forward at 1600", FastForward, 1600, {"JogMotion 1000 0 200"}},
        {"fast forward at jog 500", FastForward, 500, {"JogMotion 1000 0 1000"}},
        {"previous hour", PreviousHour, 100, {"SeekTime 1000 " + Ft(At(10, 30))}},
        {"next hour past the end", NextHour, 100, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Status(1000, At(11, 30), kStatePlaying, row.speed);
        Follow(1000);
        transport.Take();
        QTest::mouseClick(page->Button(row.button), Qt::LeftButton);
        EXPECT_EQ(transport.Take(), row.calls);
    }
    // An hour before the end the next hour is there.
    Status(1000, At(10, 40));
    Follow(1000);
    QTest::mouseClick(page->Button(NextHour), Qt::LeftButton);
    // 10:40 plus an hour is 11:40, still before the end at 12:05.
    EXPECT_EQ(transport.Take(), std::vector<std::string>{"SeekTime 1000 " + Ft(At(11, 40))});
}

TEST_F(PlayerCtrlDlgTest, KeysSendTheTransportCommands)
{
    struct Row
    {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        uint32_t state;
        int32_t speed;
        std::vector<std::string> calls;
    };
    // The bracket keys go one step along a list of speeds, where J and L behave like the fast
    // buttons: from 100, "]" gives 200 and "[" gives 50. A paused display counts as standing still
    // whatever speed its record holds, so "]" starts at 10 and not at 200. At -2000 there is no
    // slower step and the same speed is sent again. Home and End use the whole seconds of the
    // status here, as no recording info is set.
    const Row rows[] = {
        {"space while playing pauses", Qt::Key_Space, Qt::NoModifier, kStatePlaying, 100, {"JogMotion 1000 0 0"}},
        {"space while paused plays", Qt::Key_Space, Qt::NoModifier, kStatePaused, 0, {"Play 1000 0"}},
        {"space while stopped plays", Qt::Key_Space, Qt::NoModifier, kStateStopped, 0, {"Play 1000 0"}},
        {"space in fast forward pauses", Qt::Key_Space, Qt::NoModifier, kStateFastForward, 400, {"JogMotion 1000 0 0"}},
        {"left steps back", Qt::Key_Left, Qt::NoModifier, kStatePaused, 0, {"PreviousFrame 1000"}},
        {"comma steps back", Qt::Key_Comma, Qt::NoModifier, kStatePaused, 0, {"PreviousFrame 1000"}},
        {"right steps on", Qt::Key_Right, Qt::NoModifier, kStatePaused, 0, {"NextFrame 1000"}},
        {"period steps on", Qt::Key_Period, Qt::NoModifier, kStatePaused, 0, {"NextFrame 1000"}},
        {"] from normal play", Qt::Key_BracketRight, Qt::NoModifier, kStatePlaying, 100, {"JogMotion 1000 0 200"}},
        {"[ from normal play", Qt::Key_BracketLeft, Qt::NoModifier, kStatePlaying, 100, {"JogMotion 1000 0 50"}},
        {"] while paused", Qt::Key_BracketRight, Qt::NoModifier, kStatePaused, 100, {"JogMotion 1000 0 10"}},
        {"[ at the slowest reverse", Qt::Key_BracketLeft, Qt::NoModifier, kStatePlaying, -2000, {"JogMotion 1000 0 -2000"}},
        {"K pauses", Qt::Key_K, Qt::NoModifier, kStatePlaying, 100, {"JogMotion 1000 0 0"}},
        {"J fast reverse", Qt::Key_J, Qt::NoModifier, kStatePlaying, 100, {"JogMotion 1000 0 -200"}},
        {"L fast forward", Qt::Key_L, Qt::NoModifier, kStatePlaying, 200, {"JogMotion 1000 0 400"}},
        {"Shift+L slow forward", Qt::Key_L, Qt::ShiftModifier, kStatePlaying, 100, {"SlowForward 1000 0"}},
        {"S stops", Qt::Key_S, Qt::NoModifier, kStatePlaying, 100, {"Stop 1000 0"}},
        {"page up: an hour back", Qt::Key_PageUp, Qt::NoModifier, kStatePlaying, 100, {"SeekTime 1000 " + Ft(At(10, 30))}},
        {"page down past the end", Qt::Key_PageDown, Qt::NoModifier, kStatePlaying, 100, {}},
        {"home: the first picture", Qt::Key_Home, Qt::NoModifier, kStatePlaying, 100, {"SeekTime 1000 " + Ft(At(10, 20))}},
        {"end: the last picture", Qt::Key_End, Qt::NoModifier, kStatePaused, 0, {"SeekTime 1000 " + Ft(At(12, 5))}},
        {"Ctrl+Space is no key of ours", Qt::Key_Space, Qt::ControlModifier, kStatePlaying, 100, {}},
        {"Q is no key of ours", Qt::Key_Q, Qt::NoModifier, kStatePlaying, 100, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Status(1000, At(11, 30), row.state, row.speed);
        Follow(1000);
        transport.Take();
        // Sent straight to the page, so focus plays no part in these rows.
        QTest::keyClick(page.get(), row.key, row.modifiers);
        EXPECT_EQ(transport.Take(), row.calls);
    }
}

// Home and End go to the exact times of the first and last picture where
// the receiver gave them, not to their whole seconds.
TEST_F(PlayerCtrlDlgTest, HomeAndEndGoToTheFirstAndLastPictureExactly)
{
    Status(1000, At(11, 30));
    ReceiverRecordingInfo info{};
    info.record_size = sizeof info;
    // 10:20:00.4 and 12:04:59.96, while the status says 10:20:00 and 12:05:00. Each key therefore
    // gives a different seek depending on which source it used.
    info.begin = UnixTimeToFileTime(At(10, 20)) + 4000000;
    info.end = UnixTimeToFileTime(At(12, 4, 59)) + 9600000;
    frame->FindPlayer(1000)->SetRecordingInfo(info);
    Follow(1000);
    transport.Take();
    QTest::keyClick(page.get(), Qt::Key_Home);
    EXPECT_EQ(transport.Take(), std::vector<std::string>{"SeekTime 1000 " + std::to_string(info.begin)});
    QTest::keyClick(page.get(), Qt::Key_End);
    EXPECT_EQ(transport.Take(), std::vector<std::string>{"SeekTime 1000 " + std::to_string(info.end)});
}

// While the display loads, its last record may say stopped, but the load
// is about to play: Space then pauses (the command waits for the load).
TEST_F(PlayerCtrlDlgTest, SpaceWhileTheDisplayLoadsPausesWhatTheLoadPlays)
{
    // This record stays as it is for the whole test. Only BeginLoading and EndLoading come between
    // the two presses, so the loading state alone turns Space from pause into play.
    Status(1000, At(11, 30), kStateStopped, 0);
    Follow(1000);
    transport.Take();
    frame->FindPlayer(1000)->BeginLoading();
    QTest::keyClick(page.get(), Qt::Key_Space);
    EXPECT_EQ(transport.Take(), std::vector<std::string>{"JogMotion 1000 0 0"});
    frame->FindPlayer(1000)->EndLoading();
    // With the load over, the stopped record counts again and Space plays.
    QTest::keyClick(page.get(), Qt::Key_Space);
    EXPECT_EQ(transport.Take(), std::vector<std::string>{"Play 1000 0"});
}

// A key goes where the window sends it (its focus widget). After a click
// on a control of the page the transport keys still reach the display:
// the position bar takes no focus, and a group of controls passes on what
// its focused control leaves.
TEST_F(PlayerCtrlDlgTest, TransportKeysReachTheDisplayAfterAClickOnAControl)
{
    struct Row
    {
        const char* name;
        std::function<void()> before;
        Qt::Key key;
        std::vector<std::string> calls;
    };
    CTimeSlider* slider = page->PositionSlider();
    auto* zoom = page->findChild<QSlider*>(QStringLiteral("zoomSlider"));
    ASSERT_NE(zoom, nullptr);
    // Presses near the left end of the bar at half its height, a real click that could both seek
    // and take the focus.
    const auto clickBar = [&] { QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(4, slider->height() / 2)); };
    const auto focusZoom = [&] { zoom->setFocus(Qt::OtherFocusReason); };
    const Row rows[] = {
        {"space after a click on the position bar plays", clickBar, Qt::Key_Space, {"Play 1000 0"}},
        {"right after a click on the position bar steps", clickBar, Qt::Key_Right, {"NextFrame 1000"}},
        {"space with the zoom slider focused plays", focusZoom, Qt::Key_Space, {"Play 1000 0"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Status(1000, At(11, 30), kStatePaused, 0);
        Follow(1000);
        // A disabled control takes neither a click nor the focus, and the rows would then pass
        // without trying anything.
        ASSERT_TRUE(slider->isEnabled());
        ASSERT_TRUE(zoom->isEnabled());
        // As after a click on the display: no control of the page has focus.
        if (QWidget* focused = page->focusWidget())
            focused->clearFocus();
        row.before();
        QCoreApplication::sendPostedEvents();
        EXPECT_NE(page->focusWidget(), slider) << "the position bar takes no focus";
        // A click on the bar may send a seek of its own. It is dropped here, after the posted
        // events have run, so that only the key's command is compared.
        transport.Take();
        // Sent to the window, not to the page, so Qt picks the focus widget as it does for a real
        // key. Sending it to the page would go round the very step under test.
        QTest::keyClick(page->windowHandle(), row.key);
        EXPECT_EQ(transport.Take(), row.calls);
    }
}

TEST_F(PlayerCtrlDlgTest, KeysFollowTheActiveDisplayAndDoNothingWithoutARecording)
{
    Status(1000, At(11, 30));
    Follow(1000);
    // Display 1001 is active but shows nothing: the key does nothing.
    frame->SetActivePlayer(1001, true);
    // Space on 1001 must not fall back to 1000, which does have a recording and was the display
    // last given to the page.
    QTest::keyClick(page.get(), Qt::Key_Space);
    EXPECT_TRUE(transport.Take().empty());
    // No SetDisplay(1001) was called; the page has moved to the active display by itself.
    EXPECT_EQ(page->DisplayId(), 1001);
    // Once it plays, the key reaches it.
    Status(1001, At(11, 0));
    QTest::keyClick(page.get(), Qt::Key_Period);
    // The key acts on the new status although the page was not refreshed after it.
    EXPECT_EQ(transport.Take(), std::vector<std::string>{"NextFrame 1001"});
}

TEST_F(PlayerCtrlDlgTest, CommandsOfASynchronisedDisplayReachTheWholeGroup)
{
    Status(1000, At(11, 30));
    Status(1001, At(11, 30));
    // Both members get the same range, wider than the 10:20 to 12:05 of their own status, so the
    // slider check below can tell which of the two is used.
    for (int id : {1000, 1001})
        frame->FindPlayer(id)->SetSyncRange(static_cast<uint32_t>(At(10, 0)), static_cast<uint32_t>(At(13, 0)));
    sync.SetMember(1000, true);
    sync.SetMember(1001, true);
    Follow(1000);
    // Drops whatever joining the group has sent.
    transport.Take();
    QTest::mouseClick(page->Button(Play), Qt::LeftButton);
    // Play goes on from where each member is: no member is moved.
    EXPECT_EQ(transport.Take(), (std::vector<std::string>{"Play 1000 0", "Play 1001 0"}));
    QTest::keyClick(page.get(), Qt::Key_Right);
    // A key takes the same way through the group as a button, with one command per member.
    EXPECT_EQ(transport.Take(), (std::vector<std::string>{"NextFrame 1000", "NextFrame 1001"}));
    // The set's range bounds the window: 10:00 to 13:00, at 11:30.
    EXPECT_EQ(page->PositionSlider()->minimum(), At(11, 0));
    EXPECT_EQ(page->PositionSlider()->maximum(), At(12, 0));
    // "S" is lit but cannot be pressed.
    EXPECT_EQ(page->SyncButton()->Info().forcedImage, 1);
    EXPECT_FALSE(page->SyncButton()->isEnabled());
}

TEST_F(PlayerCtrlDlgTest, ButtonsLightUpByStateAndSpeed)
{
    struct Row
    {
        const char* name;
        uint32_t state;
        int32_t speed;
        EButton lit;
        int cell;
        const char* forwardText;
    };
    // While playing, the speed decides which button is lit: 100 lights Play, any other forward
    // speed here lights FastForward, even the slow 50, and a negative one FastReverse. The text is
    // the speed divided by 100, so 400 gives x4; 50 gives none.
    const Row rows[] = {
        {"stopped", kStateStopped, 0, Stop, 5, ""},
        {"paused", kStatePaused, 0, Pause, 9, ""},
        {"playing", kStatePlaying, 100, Play, 1, ""},
        {"playing at 400", kStatePlaying, 400, FastForward, 29, "x4"},
        {"playing at 50", kStatePlaying, 50, FastForward, 53, ""},
        {"playing at -800", kStatePlaying, -800, FastReverse, 33, ""},
        {"slow forward", kStateSlowForward, 50, SlowForward, 13, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Status(1000, At(11, 30), row.state, row.speed);
        Follow(1000);
        // Goes through all the buttons, because the rows share one page: the light of the row
        // before has to go off when the next one comes on.
        for (int b = 0; b < kButtonCount; ++b)
            EXPECT_EQ(Forced(static_cast<EButton>(b)),
                      b == row.lit ? row.cell : BmpButtonInfo::kFollowState)
                << "button " << kButtonIds[b];
        EXPECT_EQ(page->Button(FastForward)->text().toStdString(), row.forwardText);
    }
    Status(1000, At(11, 30), kStatePlaying, -800);
    Follow(1000);
    // The button gives the direction, so -800 is shown as x8 without a sign.
    EXPECT_EQ(page->Button(FastReverse)->text(), QStringLiteral("x8"));
}

TEST_F(PlayerCtrlDlgTest, ControlsAreEnabledByWhatTheDisplayShows)
{
    struct Row
    {
        const char* name;
        int connection;
        int64_t end;
        bool transport;
        bool zoom;
    };
    // Two conditions meet here. The transport controls need a recording or a set, and zoom needs
    // any connection; both also need an end later than the begin. The fourth row ends where it
    // begins, at 10:20, and loses zoom too, although its connection is the same as in the first
    // row.
    const Row rows[] = {
        {"a recording", ConnectionRecording, At(12, 5), true, true},
        {"a recording set", ConnectionRecordingSet, At(12, 5), true, true},
        {"a live stream", ConnectionLive, At(12, 5), false, true},
        {"a recording without a range", ConnectionRecording, At(10, 20), false, false},
        {"nothing", ConnectionNone, At(12, 5), false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Status(1000, At(10, 30), kStatePlaying, 100, row.connection, At(10, 20), row.end);
        Follow(1000);
        for (int b = 0; b < kButtonCount; ++b)
            EXPECT_EQ(page->Button(static_cast<EButton>(b))->isEnabled(), row.transport);
        EXPECT_EQ(page->PositionSlider()->isEnabled(), row.transport);
        EXPECT_EQ(page->MarkButton()->isEnabled(), row.transport);
        EXPECT_EQ(page->TimeCursorButton()->isEnabled(), row.transport);
        EXPECT_EQ(page->Jog()->isEnabled(), row.transport);
        EXPECT_EQ(page->SyncButton()->isEnabled(), row.transport);
        EXPECT_EQ(page->ZoomSlider()->isEnabled(), row.zoom);
    }
    // A display without a player enables nothing.
    page->SetDisplay(0);
    EXPECT_FALSE(page->Button(Play)->isEnabled());
    EXPECT_FALSE(page->ZoomSlider()->isEnabled());
}

TEST_F(PlayerCtrlDlgTest, MarksBelongToTheirDisplay)
{
    Status(1000, At(11, 30), kStatePaused, 0);
    Status(1001, At(10, 50), kStatePaused, 0);
    Follow(1000);
    // The mark is the position of the display at the key press, 11:30 for A. The status is then
    // moved to 11:40 so that B gets another time.
    QTest::keyClick(page.get(), Qt::Key_A);
    Status(1000, At(11, 40), kStatePaused, 0);
    Follow(1000);
    QTest::keyClick(page.get(), Qt::Key_B);
    EXPECT_EQ(page->MarkA(), At(11, 30));
    EXPECT_EQ(page->MarkB(), At(11, 40));
    // The marks are kept in the player's status and not only in the page, which is how they
    // outlast a change of display. This is a copy and does not follow later changes.
    PlaybackStatus kept = frame->FindPlayer(1000)->GetPlaybackStatus();
    EXPECT_EQ(kept.markA, At(11, 30));
    EXPECT_EQ(kept.markB, At(11, 40));
    // Setting a mark is local to the program; the receiver hears nothing of it.
    EXPECT_TRUE(transport.Take().empty());

    // The other display has none; back again, the first one's return.
    frame->SetActivePlayer(1001, true);
    Follow(1001);
    EXPECT_EQ(page->MarkA(), 0);
    EXPECT_EQ(page->MarkB(), 0);
    Follow(1000);
    EXPECT_EQ(page->MarkA(), At(11, 30));
    EXPECT_EQ(page->MarkB(), At(11, 40));

    // Going to a mark seeks; the menu offers what the marks allow.
    frame->SetActivePlayer(1000, true);
    // Keys go to the active display, so 1000 had to be made active again first; Follow moves the
    // page but not the active player.
    QTest::keyClick(page.get(), Qt::Key_A, Qt::ShiftModifier);
    QTest::keyClick(page.get(), Qt::Key_B, Qt::ShiftModifier);
    EXPECT_EQ(transport.Take(),
              (std::vector<std::string>{"SeekTime 1000 " + Ft(At(11, 30)), "SeekTime 1000 " + Ft(At(11, 40))}));
    QMenu* menu = page->MarkMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(page->MarkMenuAction(CPlayerCtrlDlg::ID_GO_TO_MARK_A)->isEnabled());
    EXPECT_TRUE(page->MarkMenuAction(CPlayerCtrlDlg::ID_CLEAR_MARKS)->isEnabled());
    // No export in this program yet: its entries stay grayed.
    EXPECT_FALSE(page->MarkMenuAction(CPlayerCtrlDlg::ID_SAVE_SELECTION)->isEnabled());
    page->MarkMenuAction(CPlayerCtrlDlg::ID_CLEAR_MARKS)->trigger();
    EXPECT_EQ(page->MarkA(), 0);
    EXPECT_EQ(page->MarkB(), 0);
    // The menu is asked for again after the clear, so that its entries are checked as they stand
    // at its next opening.
    page->MarkMenu();
    EXPECT_FALSE(page->MarkMenuAction(CPlayerCtrlDlg::ID_GO_TO_MARK_A)->isEnabled());
    EXPECT_FALSE(page->MarkMenuAction(CPlayerCtrlDlg::ID_CLEAR_MARKS)->isEnabled());
    // Read again, since kept still holds the marks from before the clear.
    kept = frame->FindPlayer(1000)->GetPlaybackStatus();
    EXPECT_EQ(kept.markA, 0u);
    EXPECT_EQ(kept.markB, 0u);
}

TEST_F(PlayerCtrlDlgTest, ADragOfTheSliderSeeksWhereItEnds)
{
    Status(1000, At(11, 30), kStatePaused, 0);
    Follow(1000);
    CTimeSlider* slider = page->PositionSlider();
    const QPoint from = slider->GetThumbRect().center();
    // 4 pixels from the right edge, so the drag ends close to the end of the window, 11:20 to
    // 12:05.
    const QPoint to(slider->width() - 4, from.y());
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    // Built by hand so that it says what a drag says: no button has just changed, and the left one
    // is held down.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), slider->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(slider, &move);
    EXPECT_TRUE(slider->IsTracking());
    // A status while dragging leaves the thumb where the user holds it.
    const int held = slider->value();
    Status(1000, At(11, 31), kStatePaused, 0);
    Follow(1000);
    EXPECT_EQ(slider->value(), held);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
    QCoreApplication::sendPostedEvents();
    const std::vector<std::string> calls = transport.Take();
    // Exactly one seek for the whole drag: neither the move nor the refresh in between sent one.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "SeekTime 1000 " + Ft(slider->TimeBase() + held));
    EXPECT_GT(held + slider->TimeBase(), At(12, 0));
    EXPECT_LE(held + slider->TimeBase(), At(12, 5));
}

TEST_F(PlayerCtrlDlgTest, TheJogSendsItsSpeedAndItsCentreAPause)
{
    Status(1000, At(11, 30));
    Follow(1000);
    struct Row
    {
        int32_t direction;
        int32_t level;
        const char* call;
    };
    // The direction gives only the sign and the level picks the speed: 3 is 50, 5 is 200 and 9 is
    // 2000, the same limit the "[" key stops at in reverse. Direction 0 with level 0 is the
    // released stick and must send speed 0, which is a pause; otherwise playback would run on at
    // the last speed.
    const Row rows[] = {
        {1, 5, "JogMotion 1000 0 200"},  {-1, 3, "JogMotion 1000 0 -50"}, {1, 9, "JogMotion 1000 0 2000"},
        {-1, 9, "JogMotion 1000 0 -2000"}, {0, 0, "JogMotion 1000 0 0"},
    };
    for (const Row& row : rows)
    {
        JoyState state;
        state.panDirection = row.direction;
        state.panSpeed = row.level;
        page->OnJoyState(state);
        EXPECT_EQ(transport.Take(), std::vector<std::string>{row.call});
    }
}

TEST_F(PlayerCtrlDlgTest, PlaybackLeavingItsBoundsIsStoppedAndBroughtBack)
{
    Follow(1000);
    // One minute past the end at 12:05. The stop goes out before the seek, and the seek goes to
    // the bound that was crossed: the end here, the begin at 10:20 for the 10:19 below.
    Status(1000, At(12, 6));
    page->Refresh();
    EXPECT_EQ(transport.Take(), (std::vector<std::string>{"Stop 1000 0", "SeekTime 1000 " + Ft(At(12, 5))}));
    Status(1000, At(10, 19), kStatePaused, 0);
    page->Refresh();
    EXPECT_EQ(transport.Take(), (std::vector<std::string>{"Stop 1000 0", "SeekTime 1000 " + Ft(At(10, 20))}));
    // Outside the bounds but already stopped: nothing is sent, so the page does not repeat the
    // stop and the seek at each refresh.
    Status(1000, At(10, 19), kStateStopped, 0);
    page->Refresh();
    EXPECT_TRUE(transport.Take().empty());
}

TEST_F(PlayerCtrlDlgTest, JoiningAndLeavingTheGroupLightsS)
{
    Status(1000, At(11, 30));
    Status(1002, At(11, 0));
    Follow(1000);
    transport.Take();
    // The first member sets the time of the group, so it is sent to its own position, 11:00, and
    // played from there.
    page->OnSyncGroupJoined(1002);
    EXPECT_EQ(transport.Take(), (std::vector<std::string>{"SeekTime 1002 " + Ft(At(11, 0)), "Play 1002 0"}));
    EXPECT_EQ(sync.Members(), std::list<int32_t>{1002});
    // The page shows 1000, and S tells only whether the shown display is a member; 1002 joining
    // changes nothing on it.
    EXPECT_EQ(page->SyncButton()->Info().forcedImage, BmpButtonInfo::kFollowState);
    page->OnSyncGroupJoined(1000);
    EXPECT_EQ(page->SyncButton()->Info().forcedImage, 1);
    // A display that loads something else leaves the group, and S goes off without a Refresh. The
    // other member stays.
    page->OnDisplayReloading(1000);
    EXPECT_EQ(page->SyncButton()->Info().forcedImage, BmpButtonInfo::kFollowState);
    EXPECT_EQ(sync.Members(), std::list<int32_t>{1002});
    transport.Take();
    // A group whose first member has not played yet goes on from its set's
    // begin, not from a time 0 read as 1970.
    page->OnDisplayReloading(1002);
    // The group is empty again by now, so 1003 joins as its first member. It has had no status and
    // therefore no current time, which leaves the begin of its range, 9:00, as the place to start.
    frame->FindPlayer(1003)->SetSyncRange(static_cast<uint32_t>(At(9, 0)), static_cast<uint32_t>(At(13, 0)));
    page->OnSyncGroupJoined(1003);
    EXPECT_EQ(transport.Take(), (std::vector<std::string>{"SeekTime 1003 " + Ft(At(9, 0)), "Play 1003 0"}));
}

TEST_F(PlayerCtrlDlgTest, ANarrowPageStacksItsRows)
{
    page->resize(1200, 120);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(page->LayoutIndex(), 0);
    page->resize(420, 160);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(page->LayoutIndex(), 1);
    page->resize(1200, 120);
    // Checked without running the posted events first: the way back to one row has to happen
    // within the resize itself.
    EXPECT_EQ(page->LayoutIndex(), 0);
}

TEST_F(PlayerCtrlDlgTest, EveryControlWithAStringHasItsToolTip)
{
    // No test code calls CreateToolTips here, so the page must have done it while it was being set
    // up.
    EXPECT_EQ(page->Button(Play)->toolTip(), QStringLiteral("Play"));
    EXPECT_EQ(page->Button(PreviousHour)->toolTip(), QStringLiteral("Previous hour"));
    EXPECT_EQ(page->MarkButton()->toolTip(), QStringLiteral("Mark recording fragment"));
    EXPECT_EQ(page->PositionSlider()->toolTip(), QStringLiteral("Seek time"));
    EXPECT_EQ(page->Jog()->toolTip(), QStringLiteral("Playback speed"));
    // The zoom slider has no string, and a control without one stays without a tool tip.
    EXPECT_TRUE(page->ZoomSlider()->toolTip().isEmpty());
}
} // namespace
