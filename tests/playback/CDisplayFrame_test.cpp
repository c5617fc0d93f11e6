// The display frame against a recording stand-in receiver: cell lists and
// the active display, the players' rectangles, loading with the intro clip
// and passwords, and the on-screen text list.
#include "playback/CDisplayFrame.h"

#include "media/OverlaySettings.h"
#include "playback/CPlayerWnd.h"
#include "tests/playback/EventRecorder.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Calls = std::vector<std::string>;

// Gives each test a frame of 800 x 600 with its six players, a recording engine and a recording
// main window. Both recorders are emptied at the end of SetUp, so a test sees only what it causes
// itself.
class DisplayFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = std::make_unique<CDisplayFrame>(&engine, &main);
        frame->resize(800, 600);
        frame->CreatePlayers();
        // Events posted while the players were created are delivered now; otherwise their messages
        // would arrive after the clearing below and be counted in the test.
        QCoreApplication::sendPostedEvents();
        main.messages.clear();
        engine.ClearCalls();
    }
    void TearDown() override
    {
        // The frame goes first, while the engine and the main window it points to still exist.
        // Events it leaves behind are then delivered to receivers that are still alive.
        frame.reset();
        QCoreApplication::sendPostedEvents();
    }
    // A status notification as the receiver's presenter thread sends it.
    void Notify(int id, uint32_t state, const char* text)
    {
        ReceiverStatus status{};
        status.size = sizeof status;
        status.display_id = id;
        // The callback finds its player through this pointer, which was recorded when the player
        // registered. CreatePlayers must therefore have run for the display.
        status.user = engine.notify[id].second;
        status.state = state;
        status.text = text;
        // Runs the callback on the calling thread. What it posts is handled later, so a test has
        // to send the posted events before it looks at the effect.
        engine.notify[id].first(static_cast<uint32_t>(id), &status);
    }

    FakeDisplayEngine engine;
    EventRecorder main;
    // Declared last so that it is destroyed before the two objects it was given, even without
    // TearDown.
    std::unique_ptr<CDisplayFrame> frame;
};

TEST_F(DisplayFrameTest, CreatingThePlayersRegistersEachDisplay)
{
    // The fixture's own frame uses the same engine, but its calls were cleared in SetUp, so the
    // counts below belong to this second frame alone.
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
    // One below and one above the valid range 1000 to 1005.
    EXPECT_EQ(other.FindPlayer(999), nullptr);
    EXPECT_EQ(other.FindPlayer(1006), nullptr);
    engine.ClearCalls();
    other.DestroyPlayers();
    // Every display's notify is cleared before any is disconnected (the
    // six together), and each is disconnected once before it is deleted.
    auto calls = engine.Calls();
    // Gives the place of the first matching call, or the length of the list when there is none. A
    // missing call would thus pass a "not before" check, which is why the counts are checked
    // first.
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    for (int id = 1000; id <= 1005; ++id)
    {
        SCOPED_TRACE(id);
        const std::string n = std::to_string(id);
        EXPECT_EQ(engine.CallsStartingWith("DisconnectDisplayNow " + n).size(), 1u);
        EXPECT_EQ(engine.CallsStartingWith("DelDisplay " + n).size(), 1u);
        // Six different calls that all lie at places 0 to 5 fill those places completely, so no
        // disconnection can come before the last notify is cleared.
        EXPECT_LT(at("SetPlaybackNotify " + n + " off"), 6);
        EXPECT_GE(at("DisconnectDisplayNow " + n), 6);
        EXPECT_LT(at("DisconnectDisplayNow " + n), at("DelDisplay " + n));
    }
}

TEST_F(DisplayFrameTest, QuadViewMakesTheFirstDisplayActiveWhenTheActiveOneIsNotShown)
{
    frame->SetLayout(LayoutSingle, 1004);
    EXPECT_EQ(frame->ActiveDisplay(), 1004);
    EXPECT_EQ(frame->CellList(), (std::vector<int>{1004}));
    // Discards the messages of the first switch, so that the one active-display message expected
    // below belongs to the change to the quad view.
    main.Take();
    // Display 0 names no player. 1004 has no cell among the four, so the choice falls to the first
    // display.
    frame->SetLayout(LayoutQuad, 0);
    EXPECT_EQ(frame->ActiveDisplay(), 1000);
    EXPECT_EQ(frame->PreviousLayout(), LayoutSingle);
    auto active = main.Take(WM_APP_ACTIVE_DISPLAY);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].wParam, 1000);
}

TEST_F(DisplayFrameTest, PlayersLieInTheirCellsShrunkByOnePixel)
{
    // Each rectangle is its cell moved in by one pixel and made two smaller. In 3x2 the 800 pixels
    // split into columns of 266, 266 and 268, the last taking the remainder, which gives widths of
    // 264, 264 and 266. The left view gives its large cell 550 x 600 and stacks three of 250 x 200
    // beside it.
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
    // The rows run on one frame, so each also checks the change from the layout before it.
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
    // 1006 is one past the last display. It is refused in the same way, without any call to the
    // receiver.
    EXPECT_FALSE(frame->LoadRecording("a.rec", 1006, nullptr, nullptr, true));
    EXPECT_TRUE(engine.Calls().empty());
}

TEST_F(DisplayFrameTest, LoadingDisconnectsResetsAndQueuesTheRecording)
{
    PemoRcvTime begin = 132000000000000000LL;
    // A zero end stands for no end: the receiver's call shows "-" in its place and the player
    // keeps kNoEnd.
    PemoRcvTime zero = 0;
    ASSERT_TRUE(frame->LoadRecording("/r/a.rec", 1002, &begin, &zero, true));
    // The whole list is compared, so both the order and the absence of further calls are checked:
    // the old recording is disconnected before the new one is asked about, and the password is
    // settled before the load is queued.
    EXPECT_EQ(engine.Calls(), (Calls{"DisconnectDisplay 1002", "GetRecordingInfo /r/a.rec",
                                     "HasRecMaterialPassword /r/a.rec",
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
    // The clip is loaded without a range. The begin and end that were asked for belong to the
    // recording and are held back until the clip has finished.
    EXPECT_EQ(engine.CallsStartingWith("LoadRecording"), (Calls{"LoadRecording 1001 /share/intro.mkv - -"}));
    engine.ClearCalls();
    CPlayerWnd* player = frame->FindPlayer(1001);
    ASSERT_TRUE(player->IsPlayingIntro());

    struct SStep
    {
        const char* name;
        uint32_t state;
        const char* text;
        // Counts from the start of the steps, not per step, so the last row stays at 1 to show
        // that nothing more was loaded.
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
        // The switch happens in the window's event handling and not in the callback, so without
        // this the count would be read too early.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(engine.CallsStartingWith("LoadRecording").size(), step.loads);
    }
    // The recording that follows the clip gets the full range of the original request.
    EXPECT_EQ(engine.CallsStartingWith("LoadRecording"),
              (Calls{"LoadRecording 1001 /r/b.mkv 132000000000000000 132000000600000000"}));
    EXPECT_FALSE(player->IsPlayingIntro());
    // Every notification reached the main window as a status message.
    EXPECT_EQ(main.Take(WM_APP_PLAYBACK_STATUS).size(), 4u);
}

// Each row is a script of what the operator enters and how he answers the refusal message. In
// "wrong twice, then cancelled" there are three prompts and two refusals, nothing is queued and no
// password stays with the player.
TEST_F(DisplayFrameTest, ThePasswordIsAskedUntilTheReceiverTakesItOrTheOperatorGivesUp)
{
    static const std::string kCancel = "<cancel>";
    struct SRow
    {
        const char* name;
        std::vector<std::string> entered; // kCancel = cancel at the prompt
        std::vector<bool> retry;          // answers to the refusal message
        bool queued;
        std::string password;
    } rows[] = {
        {"right at once", {"pw"}, {}, true, "pw"},
        {"wrong, then right", {"x", "pw"}, {true}, true, "pw"},
        {"wrong twice, then cancelled", {"x", "y", kCancel}, {true, true}, false, ""},
        {"wrong, then the refusal cancelled", {"x"}, {false}, false, ""},
        {"cancelled at once", {kCancel}, {}, false, ""},
        // An empty entry is a password like any other, not a request to forget one.
        {"empty, then cancelled", {"", kCancel}, {true}, false, ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        engine.passwords["/r/p.rec"] = "pw";
        // Takes back what an earlier row unlocked; otherwise the file would already be open and
        // the next row would not be asked.
        engine.unlocked.clear();
        size_t prompt = 0, retry = 0;
        frame->SetPasswordPrompts(
            [&](const std::string& file, CSecret& password) {
                EXPECT_EQ(file, "/r/p.rec");
                // A prompt beyond the end of the script is answered as a cancel but still counted,
                // so asking too often fails the comparison with entered.size() instead of reading
                // past the vector.
                if (prompt >= row.entered.size() || row.entered[prompt] == kCancel)
                {
                    ++prompt;
                    return false;
                }
                password.Assign(row.entered[prompt++]);
                return true;
            },
            [&] { return retry < row.retry.size() ? static_cast<bool>(row.retry[retry++]) : false; });
        engine.ClearCalls();
        // The load answers true even when the operator gives up. Whether a recording was queued
        // shows only in the engine's calls.
        EXPECT_TRUE(frame->LoadRecording("/r/p.rec", 1003, nullptr, nullptr, true));
        EXPECT_EQ(engine.CallsStartingWith("LoadRecording").size(), row.queued ? 1u : 0u);
        EXPECT_EQ(frame->FindPlayer(1003)->Password().View(), row.password);
        // Together these two show that the script was used up exactly: no prompt and no retry
        // question was left out.
        EXPECT_EQ(prompt, row.entered.size());
        EXPECT_EQ(retry, row.retry.size());
    }
}

TEST_F(DisplayFrameTest, APasswordIsForgottenWithTheLastPlayerShowingTheFile)
{
    engine.passwords["/r/p.rec"] = "pw";
    frame->SetPasswordPrompts(
        [](const std::string&, CSecret& password) {
            password.Assign("pw");
            return true;
        },
        [] { return false; });
    ASSERT_TRUE(frame->LoadRecording("/r/p.rec", 1000, nullptr, nullptr, false));
    engine.ClearCalls();
    // The second display finds the password held: it asks whether one is,
    // never for its text, and fetches the text only for a reader of its own.
    ASSERT_TRUE(frame->LoadRecording("/r/p.rec", 1001, nullptr, nullptr, false));
    EXPECT_TRUE(engine.CallsStartingWith("GetRecMaterialPassword").empty());
    EXPECT_EQ(engine.CallsStartingWith("HasRecMaterialPassword"), (Calls{"HasRecMaterialPassword /r/p.rec"}));
    CPlayerWnd* second = frame->FindPlayer(1001);
    EXPECT_TRUE(second->HasPassword());
    // The player knows that a password is held but has no copy of its own; RecordingPassword still
    // delivers the text for it.
    EXPECT_TRUE(second->Password().Empty());
    EXPECT_EQ(frame->RecordingPassword(*second).View(), "pw");
    EXPECT_EQ(frame->RecordingPassword(*frame->FindPlayer(1000)).View(), "pw");
    engine.ClearCalls();
    // The second display still shows the file, so the receiver has to keep the password. It is
    // dropped with the next disconnection, the last one.
    frame->DisconnectPlayer(1000, true);
    EXPECT_TRUE(engine.CallsStartingWith("ForgetRecMaterialPassword").empty());
    frame->DisconnectPlayer(1001, true);
    EXPECT_EQ(engine.CallsStartingWith("ForgetRecMaterialPassword"), (Calls{"ForgetRecMaterialPassword /r/p.rec"}));
}

TEST_F(DisplayFrameTest, TheOverlayFieldListFollowsTheShowFlags)
{
    struct SRow
    {
        const char* name;
        OverlaySettings settings;
        std::string fields;
    };
    // The arguments follow the order of the fields in the text: name, date, time, user text, and
    // then whether they share a single line.
    auto make = [](uint8_t name, uint8_t date, uint8_t time, uint8_t user, uint8_t single) {
        OverlaySettings s;
        s.showSourceName = name;
        s.showDate = date;
        s.showTime = time;
        s.showUserText = user;
        s.singleLine = single;
        return s;
    };
    // On separate lines each field ends with a line break, except that a date followed by a time
    // is joined to it by a space. On a single line each field is followed by a space instead, the
    // last one included.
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
        // The format is sent before the text, and just these two calls are allowed for the one
        // display.
        EXPECT_EQ(engine.Calls(), (Calls{"SetOverlayFormat 1004", "SetOverlayText 1004 " + row.fields}));
    }
    engine.ClearCalls();
    // Display 0 addresses the six displays together, hence six texts from one call.
    frame->ApplyOverlaySettings(make(1, 0, 0, 0, 0), 0);
    EXPECT_EQ(engine.CallsStartingWith("SetOverlayText").size(), 6u);
}

TEST_F(DisplayFrameTest, KeepAspectRatioSetsAndClearsBitFourOnEveryDisplay)
{
    // Mixed start values show that just the bit of value 4 changes. Clearing turns 5 into 1, 7
    // into 3 and 4 into 0, and leaves 1, 0 and 2 alone.
    engine.optFlags = {{1000, 1}, {1001, 5}, {1002, 0}, {1003, 7}, {1004, 2}, {1005, 4}};
    frame->SetKeepAspectRatio(false);
    EXPECT_EQ(engine.optFlags, (std::map<int, uint32_t>{{1000, 1}, {1001, 1}, {1002, 0}, {1003, 3}, {1004, 2}, {1005, 0}}));
    frame->SetKeepAspectRatio(true);
    // Starts from the cleared values above, so 3 becomes 7 and 2 becomes 6; the lower two bits
    // come through both changes.
    EXPECT_EQ(engine.optFlags, (std::map<int, uint32_t>{{1000, 5}, {1001, 5}, {1002, 4}, {1003, 7}, {1004, 6}, {1005, 4}}));
}
} // namespace

namespace
{
// 100 ns since 1601 of a time in seconds since 1970.
PemoRcvTime Ft(uint32_t unixSeconds)
{
    // 11644473600 is the number of seconds from 1601 to 1970. The widening comes before the
    // addition because the sum does not fit 32 bits: Ft(1000000000) is 12644473600 x 10000000 =
    // 126444736000000000.
    return (static_cast<PemoRcvTime>(unixSeconds) + 11644473600LL) * 10000000LL;
}

// Adds a private runtime folder for the recording-set files and two loaded recordings whose times
// overlap: one covers 1000000000 to 1000000600, the other starts 100 seconds earlier and ends 300
// seconds earlier.
class SynchronousPlaybackTest : public DisplayFrameTest
{
protected:
    void SetUp() override
    {
        ::chmod(runtime.Path().c_str(), 0700);
        // An unset variable and an empty one are both kept as an empty text, and TearDown then
        // removes the variable.
        oldRuntime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        // Runs after the variable is set, so the frame and its players are created with the
        // temporary folder already in place.
        DisplayFrameTest::SetUp();
        engine.ranges["/r/a.rec"] = {Ft(1000000000), Ft(1000000600)};
        engine.ranges["/r/b.mkv"] = {Ft(999999900), Ft(1000000300)};
        ASSERT_TRUE(frame->LoadRecording("/r/a.rec", 1000, nullptr, nullptr, false));
        ASSERT_TRUE(frame->LoadRecording("/r/b.mkv", 1001, nullptr, nullptr, false));
        engine.ClearCalls();
    }
    void TearDown() override
    {
        // Destroys the frame while the variable still names the temporary folder, so the set files
        // are removed before the old value returns.
        DisplayFrameTest::TearDown();
        if (oldRuntime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    }
    // The row of a recording-set database as sqlite3 reads it.
    static std::string Row(const std::string& path)
    {
        // COUNT(*) reduces the table to one line, so its last number proves that there is exactly
        // one row. The number before it is 1 when the owner is NULL.
        return RunCommand("sqlite3 -separator ' ' '" + path +
                          "' 'SELECT FD_NAME,FD_CAMERA_ID,FD_V_MATERIAL_BEGIN,FD_V_MATERIAL_END,"
                          "FD_OWNER IS NULL,COUNT(*) FROM T_FILE_DATA;'");
    }

    TempDir runtime;
    std::string oldRuntime;
};

TEST_F(SynchronousPlaybackTest, JoiningReloadsEveryMemberOverTheCommonRange)
{
    QB_REQUIRE_TOOLS("sqlite3");
    // Alone in the group, the display gets a set that covers just its own recording.
    ASSERT_TRUE(frame->AddToSynchronousPlayback(1000));
    const std::string db1000 = frame->FindPlayer(1000)->RecordingSetPath();
    EXPECT_EQ(Row(db1000), "/r/a.rec 0 1000000000 1000000600 1 1\n");
    ASSERT_TRUE(frame->AddToSynchronousPlayback(1001));
    const std::string db1001 = frame->FindPlayer(1001)->RecordingSetPath();
    // Both hold the earliest begin and the latest end of the two.
    EXPECT_EQ(Row(db1000), "/r/a.rec 0 999999900 1000000600 1 1\n");
    EXPECT_EQ(Row(db1001), "/r/b.mkv 0 999999900 1000000600 1 1\n");
    // Nothing has played: the first set opens at its begin, and the second
    // join keeps the group where 1000 stands, inside the wider range.
    const std::string place = " at " + std::to_string(Ft(1000000000));
    // Three loads in all: one for the first join and two for the second, since widening the range
    // reloads the member that was already there.
    EXPECT_EQ(engine.CallsStartingWith("LoadRecordingSet"),
              (Calls{"LoadRecordingSet 1000 " + db1000 + " " + std::to_string(Ft(1000000000)) + " " +
                         std::to_string(Ft(1000000600)) + place,
                     "LoadRecordingSet 1000 " + db1000 + " " + std::to_string(Ft(999999900)) + " " +
                         std::to_string(Ft(1000000600)) + place,
                     "LoadRecordingSet 1001 " + db1001 + " " + std::to_string(Ft(999999900)) + " " +
                         std::to_string(Ft(1000000600)) + place}));
    PlaybackStatus status = frame->FindPlayer(1001)->GetPlaybackStatus();
    EXPECT_TRUE(status.inSyncPlayback);
    // The status counts in seconds since 1970, while the calls above use 100 ns units since 1601;
    // both describe the same range.
    EXPECT_EQ(status.setBegin, 999999900u);
    EXPECT_EQ(status.setEnd, 1000000600u);
    // One message for each of the three set loads, not one per display.
    EXPECT_EQ(main.Take(WM_APP_SYNC_MEMBER_ADDED).size(), 3u);

    // The files are the user's alone, in the runtime folder, under names
    // nobody can foresee; they go when the displays close.
    for (const std::string& db : {db1000, db1001})
    {
        SCOPED_TRACE(db);
        // rfind limited to position 0 finds the text only at the very beginning, so this checks
        // the prefix.
        EXPECT_EQ(db.rfind(runtime.Path() + "/recset", 0), 0u);
        struct stat st;
        ASSERT_EQ(::stat(db.c_str(), &st), 0);
        // The mask leaves the permission bits: read and write for the owner, nothing for group and
        // others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_NE(db1000, runtime.Path() + "/recset1");
    frame->DestroyPlayers();
    EXPECT_NE(::access(db1000.c_str(), F_OK), 0);
    EXPECT_NE(::access(db1001.c_str(), F_OK), 0);
}

TEST_F(SynchronousPlaybackTest, TheSetFilesAreWrittenByTheFileJobsAndTheMembersReloadedAfter)
{
    QB_REQUIRE_TOOLS("sqlite3");
    // The runner keeps the job: nothing is on disk and nothing reloads
    // until it has run on a thread of its own.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> jobs;
    // Keeps both halves of a job without running them: `work` writes the files and `done` takes
    // over the result in the window's thread.
    frame->SetFileJobRunner([&jobs](std::function<void()> work, std::function<void()> done)
                            { jobs.emplace_back(std::move(work), std::move(done)); });
    // True means here that the join was accepted and its job queued. The path, the load and the
    // disconnection checked below are still to come.
    ASSERT_TRUE(frame->AddToSynchronousPlayback(1000));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(frame->FindPlayer(1000)->RecordingSetPath().empty());
    EXPECT_TRUE(engine.CallsStartingWith("LoadRecordingSet").empty());
    EXPECT_TRUE(engine.CallsStartingWith("Disconnect").empty());
    // An empty listing, hidden names included, shows that even the creation of the file is left to
    // the job.
    EXPECT_EQ(RunCommand("ls -A '" + runtime.Path() + "'"), "");

    std::thread worker(jobs[0].first);
    // `done` may run only after `work` has ended, so the thread is joined first. The test's own
    // thread then plays the part of the window's.
    worker.join();
    jobs[0].second();
    const std::string db = frame->FindPlayer(1000)->RecordingSetPath();
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(Row(db), "/r/a.rec 0 1000000000 1000000600 1 1\n");
    EXPECT_EQ(engine.CallsStartingWith("LoadRecordingSet"),
              (Calls{"LoadRecordingSet 1000 " + db + " " + std::to_string(Ft(1000000000)) + " " +
                     std::to_string(Ft(1000000600)) + " at " + std::to_string(Ft(1000000000))}));

    // A join whose answer never comes (the window went) leaves no file.
    ASSERT_TRUE(frame->AddToSynchronousPlayback(1001));
    // The first job is still in the list, already used, so the new one is at index 1.
    ASSERT_EQ(jobs.size(), 2u);
    std::thread second(jobs[1].first);
    second.join();
    // The databases, without SQLite's journals beside them.
    const std::string list = "ls -A '" + runtime.Path() + "' | grep -v -- '-journal$'";
    // The work of the second join has run, so its database now lies beside the first one, although
    // no display has been told of it.
    EXPECT_EQ(RunCommand(list + " | wc -l"), "2\n");
    // Destroys the stored functions without calling the second `done`. The file that nobody took
    // over has to go with them.
    jobs.clear();
    // The listing holds bare names, so the folder and the slash after it are cut from the path.
    EXPECT_EQ(RunCommand(list), db.substr(runtime.Path().size() + 1) + "\n");
    // Uses the unfiltered listing, so a journal left behind by the second set would be found as
    // well.
    EXPECT_EQ(RunCommand("ls -A '" + runtime.Path() + "' | grep -c recset2"), "0\n");
}

// The recording alone opens at the place the display was at (never at its
// begin, then sought), when that lies inside it. With an intro clip the
// clip plays first, sought nowhere, and the recording that replaces it
// opens at the place.
TEST_F(SynchronousPlaybackTest, LeavingLoadsTheRecordingAloneAtItsPlaceOnlyInsideIt)
{
    // `at` tells whether the load carries a place. The test is strict at both ends: with a
    // recording from 1000000000 to 1000000600, the place 1000000100 is kept, while the begin and
    // the end themselves are not.
    struct SRow
    {
        const char* name;
        uint32_t current;
        bool at;
        const char* intro; // the intro clip, "" none
    } rows[] = {
        {"inside the recording", 1000000100, true, ""},
        {"at its begin", 1000000000, false, ""},
        {"at its end", 1000000600, false, ""},
        {"inside the recording, after the intro clip", 1000000100, true, "/share/intro.mkv"},
        {"at its begin, after the intro clip", 1000000000, false, "/share/intro.mkv"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Set for each row, also to the empty text, so that the clip of one row does not play in
        // the next. The player stays in use: at the end of a row it shows the recording alone
        // again and can join anew.
        frame->SetIntroVideo(row.intro);
        ASSERT_TRUE(frame->AddToSynchronousPlayback(1000));
        frame->FindPlayer(1000)->SetJoinTime(0); // the set is loaded (the main frame's part)
        ReceiverStatus s{};
        s.size = sizeof s;
        // The callback is called directly here, so the user pointer is the player itself.
        s.user = frame->FindPlayer(1000);
        s.current_ut = row.current;
        s.begin_ut = 1000000000;
        s.end_ut = 1000000600;
        s.state = PEMO_STATE_PLAYING;
        s.text = "/r/a.rec";
        CPlayerWnd::PlaybackNotifyCallback(1000, &s);
        // Forgets the loads of the join, so that the list below starts with what leaving the group
        // causes.
        engine.ClearCalls();
        ASSERT_TRUE(frame->RemoveFromSynchronousPlayback(1000));
        const std::string place = row.at ? " at " + std::to_string(Ft(row.current)) : std::string();
        // Directly loaded, the recording has neither begin nor end ("- -"). After a clip it comes
        // from the stored request, and the same missing end is logged as "end".
        Calls loads{"LoadRecording 1000 /r/a.rec - -" + place};
        if (*row.intro != '\0')
        {
            // The space at the end of the prefix keeps LoadRecordingSet calls out of the list.
            EXPECT_EQ(engine.CallsStartingWith("LoadRecording "),
                      (Calls{"LoadRecording 1000 " + std::string(row.intro) + " - -"}));
            EXPECT_TRUE(frame->FindPlayer(1000)->IsPlayingIntro());
            // The clip's end: the recording replaces it, with no range.
            Notify(1000, PEMO_STATE_STOPPED, row.intro);
            QCoreApplication::sendPostedEvents();
            // The calls were not cleared in between, so the clip's load comes first and the
            // recording's second.
            loads = {"LoadRecording 1000 " + std::string(row.intro) + " - -",
                     "LoadRecording 1000 /r/a.rec - end" + place};
        }
        EXPECT_EQ(engine.CallsStartingWith("LoadRecording "), loads);
        EXPECT_TRUE(engine.CallsStartingWith("SeekTime").empty());
        EXPECT_FALSE(frame->FindPlayer(1000)->IsInSyncPlayback());
        EXPECT_FALSE(frame->FindPlayer(1000)->IsPlayingIntro());
    }
}
} // namespace

namespace
{
TEST_F(DisplayFrameTest, TheWheelZoomsTheActivePlayerAboutThePointer)
{
    frame->SetLayout(LayoutQuad, 1001);
    frame->show();
    QCoreApplication::processEvents();
    CPlayerWnd* player = frame->FindPlayer(1001);
    QRect r = frame->PlayerRect(1001);
    // A point 100 pixels right of and 60 below the player's corner, which are the numbers used for
    // the offsets below.
    QPointF at(r.left() + 100, r.top() + 60); // frame coordinates
    // One notch multiplies or divides by 1.25, so two notches in give 1.5625 and one out 1.25.
    // Three more out would give 0.64, but the factor stops at 1. The half notch is not saved up:
    // the full notch after it still counts as one.
    struct SStep
    {
        const char* name;
        int delta; // wheel units, 120 a notch
        double zoom;
    } steps[] = {
        {"two notches in", 240, 1.5625},
        {"half a notch does nothing", 60, 1.5625},
        {"one notch out", -120, 1.25},
        {"three notches out end at one", -360, 1.0},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        QWheelEvent wheel(at, frame->mapToGlobal(at), QPoint(), QPoint(0, step.delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(frame.get(), &wheel);
        EXPECT_DOUBLE_EQ(player->GetZoom(), step.zoom);
        // The receiver got the view: the factor and the offsets that keep
        // the point under the pointer where it was.
        ASSERT_EQ(engine.lastZoom.count(1001), 1u);
        EXPECT_DOUBLE_EQ(engine.lastZoom[1001].zoom, step.zoom);
        // A picture point p appears at p x zoom + offset, so the offset is the point minus the
        // point times the zoom. At 1.5625 that is 100 - 156.25 = -56.25, cut to -56, and 60 -
        // 93.75 = -33.75, cut to -33; at 1.0 both are 0.
        EXPECT_EQ(engine.lastZoom[1001].ox, static_cast<int>(100 - step.zoom * 100));
        EXPECT_EQ(engine.lastZoom[1001].oy, static_cast<int>(60 - step.zoom * 60));
    }
    // A wheel over another display zooms nothing.
    QPointF elsewhere(frame->PlayerRect(1003).center());
    // Display 1003 is visible in the quad view but is not the active one.
    QWheelEvent wheel(elsewhere, frame->mapToGlobal(elsewhere), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(frame.get(), &wheel);
    EXPECT_EQ(frame->FindPlayer(1003)->GetZoom(), 1.0);
    // The active player stands at 1.0 after the last step, so a notch wrongly passed to it would
    // show as 1.25.
    EXPECT_EQ(player->GetZoom(), 1.0);
}
} // namespace

namespace
{
// A receiver whose disconnection of a display returns only once every
// display's disconnection has begun: the six are stopped together or not
// at all. A call on the window's own thread would be one at a time, and is
// noted instead of waited for.
class TogetherEngine : public FakeDisplayEngine
{
public:
    // The call is recorded by the base class first, so it is counted whichever way the wait below
    // goes.
    int DisconnectDisplayNow(int id) override
    {
        FakeDisplayEngine::DisconnectDisplayNow(id);
        std::unique_lock lock(m_lock);
        if (std::this_thread::get_id() == m_guiThread)
        {
            ++onGuiThread;
            return 0;
        }
        // Counts the calls that have begun and is not lowered again, so with six calls it ends at
        // six.
        ++m_inside;
        maxTogether = std::max(maxTogether, m_inside);
        m_changed.notify_all();
        // Waits without a time limit, so it comes back only when the six calls run at the same
        // time on threads of their own. `released` lets a later call through, when the count would
        // no longer equal six.
        m_changed.wait(lock, [this] { return m_inside == kDisplays || released; });
        released = true;
        m_changed.notify_all();
        return 0;
    }
    static constexpr int kDisplays = 6;
    int onGuiThread = 0;
    int maxTogether = 0;
    bool released = false;

private:
    // Taken when the engine is constructed, so the thread that creates it counts as the window's.
    // It must be the one that later calls DestroyPlayers.
    std::thread::id m_guiThread = std::this_thread::get_id();
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_inside = 0;
};

TEST(DisplayFrameShutdown, TheSixDisplaysAreStoppedTogether)
{
    TogetherEngine engine;
    EventRecorder main;
    auto frame = std::make_unique<CDisplayFrame>(&engine, &main);
    frame->resize(800, 600);
    frame->CreatePlayers();
    // Returning from here already proves that the six calls overlapped, unless they came on the
    // window's thread, which is counted separately.
    frame->DestroyPlayers();
    EXPECT_EQ(engine.onGuiThread, 0) << "a display was stopped on the window's thread, one after another";
    // The largest number of calls that had begun before any was let go on.
    EXPECT_EQ(engine.maxTogether, TogetherEngine::kDisplays);
    EXPECT_EQ(engine.CallsStartingWith("DisconnectDisplayNow").size(), 6u) << "once each";
    EXPECT_EQ(engine.CallsStartingWith("DelDisplay").size(), 6u);
}
} // namespace
