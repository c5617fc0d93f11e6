// The display frame against a recording stand-in receiver: cell lists and
// the active display, the players' rectangles, loading with the intro clip
// and passwords, and the on-screen text list.
#include "playback/CDisplayFrame.h"

#include "media/OverlaySettings.h"
#include "playback/CPlayerWnd.h"
#include "tests/playback/EventRecorder.h"
#include "tests/playback/FakeDisplayEngine.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Calls = std::vector<std::string>;

class DisplayFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = std::make_unique<CDisplayFrame>(&engine, &main);
        frame->resize(800, 600);
        frame->CreatePlayers();
        QCoreApplication::sendPostedEvents();
        main.messages.clear();
        engine.ClearCalls();
    }
    void TearDown() override
    {
        frame.reset();
        QCoreApplication::sendPostedEvents();
    }
    // A status notification as the receiver's presenter thread sends it.
    void Notify(int id, uint32_t state, const char* text)
    {
        ReceiverStatus status{};
        status.size = sizeof status;
        status.display_id = id;
        status.user = engine.notify[id].second;
        status.state = state;
        status.text = text;
        engine.notify[id].first(static_cast<uint32_t>(id), &status);
    }

    FakeDisplayEngine engine;
    EventRecorder main;
    std::unique_ptr<CDisplayFrame> frame;
};

TEST_F(DisplayFrameTest, CreatingThePlayersRegistersEachDisplay)
{
    CDisplayFrame other(&engine, &main);
    other.CreatePlayers();
    for (int id = 1000; id <= 1005; ++id)
    {
        SCOPED_TRACE(id);
        ASSERT_NE(other.FindPlayer(id), nullptr);
        auto calls = engine.CallsStartingWith("AddDisplayEx " + std::to_string(id));
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(engine.CallsStartingWith("SetAudioStreamId " + std::to_string(id)),
                  Calls{"SetAudioStreamId " + std::to_string(id) + " " + std::to_string(id - 1000)});
        EXPECT_EQ(engine.CallsStartingWith("SetPlaybackNotify " + std::to_string(id)),
                  Calls{"SetPlaybackNotify " + std::to_string(id) + " on"});
    }
    EXPECT_EQ(other.FindPlayer(999), nullptr);
    EXPECT_EQ(other.FindPlayer(1006), nullptr);
    engine.ClearCalls();
    other.DestroyPlayers();
    // Each display is released with its notify cleared first.
    auto calls = engine.Calls();
    ASSERT_EQ(calls.size(), 18u);
    EXPECT_EQ(calls[0], "SetPlaybackNotify 1000 off");
    EXPECT_EQ(calls[1], "DisconnectDisplayNow 1000");
    EXPECT_EQ(calls[2], "DelDisplay 1000");
}

TEST_F(DisplayFrameTest, QuadViewMakesTheFirstDisplayActiveWhenTheActiveOneIsNotShown)
{
    frame->SetLayout(LayoutSingle, 1004);
    EXPECT_EQ(frame->ActiveDisplay(), 1004);
    EXPECT_EQ(frame->CellList(), (std::vector<int>{1004}));
    main.Take();
    frame->SetLayout(LayoutQuad, 0);
    EXPECT_EQ(frame->ActiveDisplay(), 1000);
    EXPECT_EQ(frame->PreviousLayout(), LayoutSingle);
    auto active = main.Take(WM_APP_ACTIVE_DISPLAY);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].wParam, 1000);
}

TEST_F(DisplayFrameTest, PlayersLieInTheirCellsShrunkByOnePixel)
{
    struct SRow
    {
        const char* name;
        int layout;
        std::map<int, QRect> expected; // the others are 0x0
    } rows[] = {
        {"single", LayoutSingle, {{1000, QRect(1, 1, 798, 598)}}},
        {"left view 800x600",
         LayoutLeftView,
         {{1000, QRect(1, 1, 548, 598)},
          {1001, QRect(551, 1, 248, 198)},
          {1002, QRect(551, 201, 248, 198)},
          {1003, QRect(551, 401, 248, 198)}}},
        {"3x2",
         Layout3x2,
         {{1000, QRect(1, 1, 264, 298)},
          {1001, QRect(267, 1, 264, 298)},
          {1002, QRect(533, 1, 266, 298)},
          {1003, QRect(1, 301, 264, 298)},
          {1004, QRect(267, 301, 264, 298)},
          {1005, QRect(533, 301, 266, 298)}}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        frame->SetLayout(row.layout, 1000);
        for (int id = 1000; id <= 1005; ++id)
        {
            SCOPED_TRACE(id);
            auto it = row.expected.find(id);
            QRect got = frame->PlayerRect(id);
            if (it != row.expected.end())
                EXPECT_EQ(got, it->second);
            else
                EXPECT_TRUE(got.isEmpty()) << got.width() << "x" << got.height();
        }
    }
}

TEST_F(DisplayFrameTest, AnEmptyFileNameIsRefusedBeforeAnyDisplayChanges)
{
    EXPECT_FALSE(frame->LoadRecording("", 1000, nullptr, nullptr, true));
    EXPECT_TRUE(engine.Calls().empty());
    EXPECT_TRUE(main.Take().empty());
    EXPECT_FALSE(frame->LoadRecording("a.rec", 1006, nullptr, nullptr, true));
    EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(DisplayFrameTest, LoadingDisconnectsResetsAndQueuesTheRecording)
{
    PemoRcvTime begin = 132000000000000000LL;
    PemoRcvTime zero = 0;
    ASSERT_TRUE(frame->LoadRecording("/r/a.rec", 1002, &begin, &zero, true));
    EXPECT_EQ(engine.Calls(), (Calls{"DisconnectDisplay 1002", "GetRecordingInfo /r/a.rec",
                                     "GetRecMaterialPassword /r/a.rec",
                                     "LoadRecording 1002 /r/a.rec 132000000000000000 -"}));
    // The pages are told synchronously that the display is being reloaded.
    auto reset = main.Take(WM_APP_DISPLAY_RESET);
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].wParam, 1002);
    CPlayerWnd* player = frame->FindPlayer(1002);
    EXPECT_EQ(player->FileName(), "/r/a.rec");
    EXPECT_EQ(player->RequestedBegin(), static_cast<uint64_t>(begin));
    EXPECT_EQ(player->RequestedEnd(), CPlayerWnd::kNoEnd);
    EXPECT_EQ(player->GetPlaybackStatus().info.width, 704u);
}

TEST_F(DisplayFrameTest, TheIntroClipIsReplacedOnceByTheRequestedRecording)
{
    frame->SetIntroVideo("/share/intro.mkv");
    PemoRcvTime begin = 132000000000000000LL;
    PemoRcvTime end = 132000000600000000LL;
    ASSERT_TRUE(frame->LoadRecording("/r/b.mkv", 1001, &begin, &end, true));
    EXPECT_EQ(engine.CallsStartingWith("LoadRecording"), (Calls{"LoadRecording 1001 /share/intro.mkv - -"}));
    engine.ClearCalls();
    CPlayerWnd* player = frame->FindPlayer(1001);
    ASSERT_TRUE(player->IsPlayingIntro());

    struct SStep
    {
        const char* name;
        uint32_t state;
        const char* text;
        size_t loads; // loads queued in all after the step
    } steps[] = {
        {"playing the intro does not switch", PEMO_STATE_PLAYING, "/share/intro.mkv", 0},
        {"a status without text does not switch", PEMO_STATE_STOPPED, nullptr, 0},
        {"the intro's end switches", PEMO_STATE_STOPPED, "/share/intro.mkv", 1},
        {"a second end does not load again", PEMO_STATE_STOPPED, "/share/intro.mkv", 1},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        Notify(1001, step.state, step.text);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(engine.CallsStartingWith("LoadRecording").size(), step.loads);
    }
    EXPECT_EQ(engine.CallsStartingWith("LoadRecording"),
              (Calls{"LoadRecording 1001 /r/b.mkv 132000000000000000 132000000600000000"}));
    EXPECT_FALSE(player->IsPlayingIntro());
    // Every notification reached the main window as a status message.
    EXPECT_EQ(main.Take(WM_APP_PLAYBACK_STATUS).size(), 4u);
}

TEST_F(DisplayFrameTest, ThePasswordIsAskedUntilTheReceiverTakesItOrTheOperatorGivesUp)
{
    struct SRow
    {
        const char* name;
        std::vector<std::string> entered; // "" = cancel at the prompt
        std::vector<bool> retry;          // answers to the refusal message
        bool queued;
        std::string password;
    } rows[] = {
        {"right at once", {"pw"}, {}, true, "pw"},
        {"wrong, then right", {"x", "pw"}, {true}, true, "pw"},
        {"wrong twice, then cancelled", {"x", "y", ""}, {true, true}, false, ""},
        {"wrong, then the refusal cancelled", {"x"}, {false}, false, ""},
        {"cancelled at once", {""}, {}, false, ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        engine.passwords["/r/p.rec"] = "pw";
        engine.unlocked.clear();
        size_t prompt = 0, retry = 0;
        frame->SetPasswordPrompts(
            [&](const std::string& file, std::string& password) {
                EXPECT_EQ(file, "/r/p.rec");
                if (prompt >= row.entered.size() || row.entered[prompt].empty())
                {
                    ++prompt;
                    return false;
                }
                password = row.entered[prompt++];
                return true;
            },
            [&] { return retry < row.retry.size() ? static_cast<bool>(row.retry[retry++]) : false; });
        engine.ClearCalls();
        EXPECT_TRUE(frame->LoadRecording("/r/p.rec", 1003, nullptr, nullptr, true));
        EXPECT_EQ(engine.CallsStartingWith("LoadRecording").size(), row.queued ? 1u : 0u);
        EXPECT_EQ(frame->FindPlayer(1003)->Password(), row.password);
        EXPECT_EQ(prompt, row.entered.size());
        EXPECT_EQ(retry, row.retry.size());
    }
}

TEST_F(DisplayFrameTest, APasswordIsForgottenWithTheLastPlayerShowingTheFile)
{
    engine.passwords["/r/p.rec"] = "pw";
    frame->SetPasswordPrompts(
        [](const std::string&, std::string& password) {
            password = "pw";
            return true;
        },
        [] { return false; });
    ASSERT_TRUE(frame->LoadRecording("/r/p.rec", 1000, nullptr, nullptr, false));
    ASSERT_TRUE(frame->LoadRecording("/r/p.rec", 1001, nullptr, nullptr, false));
    engine.ClearCalls();
    frame->DisconnectPlayer(1000, true);
    EXPECT_TRUE(engine.CallsStartingWith("SetRecMaterialPassword").empty());
    frame->DisconnectPlayer(1001, true);
    EXPECT_EQ(engine.CallsStartingWith("SetRecMaterialPassword"), (Calls{"SetRecMaterialPassword /r/p.rec -"}));
}

TEST_F(DisplayFrameTest, TheOverlayFieldListFollowsTheShowFlags)
{
    struct SRow
    {
        const char* name;
        OverlaySettings settings;
        std::string fields;
    };
    auto make = [](uint8_t name, uint8_t date, uint8_t time, uint8_t user, uint8_t single) {
        OverlaySettings s;
        s.showSourceName = name;
        s.showDate = date;
        s.showTime = time;
        s.showUserText = user;
        s.singleLine = single;
        return s;
    };
    SRow rows[] = {
        {"nothing shown", make(0, 0, 0, 0, 0), ""},
        {"date and time share a line", make(1, 1, 1, 0, 0), "#oflName\n#oflRemoteDate #oflRemoteTime\n"},
        {"date alone ends its line", make(0, 1, 0, 1, 0), "#oflRemoteDate\n#oflUserText\n"},
        {"single line", make(1, 0, 1, 1, 1), "#oflName #oflRemoteTime #oflUserText "},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        engine.ClearCalls();
        frame->ApplyOverlaySettings(row.settings, 1004);
        EXPECT_EQ(engine.Calls(), (Calls{"SetOverlayFormat 1004", "SetOverlayText 1004 " + row.fields}));
    }
    engine.ClearCalls();
    frame->ApplyOverlaySettings(make(1, 0, 0, 0, 0), 0);
    EXPECT_EQ(engine.CallsStartingWith("SetOverlayText").size(), 6u);
}

TEST_F(DisplayFrameTest, KeepAspectRatioSetsAndClearsBitFourOnEveryDisplay)
{
    engine.optFlags = {{1000, 1}, {1001, 5}, {1002, 0}, {1003, 7}, {1004, 2}, {1005, 4}};
    frame->SetKeepAspectRatio(false);
    EXPECT_EQ(engine.optFlags, (std::map<int, uint32_t>{{1000, 1}, {1001, 1}, {1002, 0}, {1003, 3}, {1004, 2}, {1005, 0}}));
    frame->SetKeepAspectRatio(true);
    EXPECT_EQ(engine.optFlags, (std::map<int, uint32_t>{{1000, 5}, {1001, 5}, {1002, 4}, {1003, 7}, {1004, 6}, {1005, 4}}));
}
} // namespace
