// The synchronous group against three fake players: every member receives
// the same commands, in the order the members joined.
#include "playback/CSyncPlayMgr.h"

#include "base/LCTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
// Drives the group manager through two fakes and compares the commands it queues with the expected
// ones. FakePlayers supplies the status from which the manager works out a display's time, and
// FakeReceiver records what reaches each display and in which order. Joining a group itself queues
// a seek, so tests of later commands clear the recording first. The fixture gives each display a
// different time, which lets an expected seek show whose time was used.
struct Command
{
    std::string name;
    PemoRcvTime time = 0;
    int32_t speed = 0;
    bool operator==(const Command&) const = default;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Command.
// Failures then read like "SeekTime@time/speed" instead of raw bytes.
void PrintTo(const Command& c, std::ostream* os)
{
    *os << c.name << "@" << c.time << "/" << c.speed;
}

// The receiver's queue, handing each command to the fake player it names.
class FakeReceiver : public CSyncPlayMgr::ReceiverIfc
{
public:
    // Values a command does not carry are recorded as 0, so comparing whole commands works for
    // each kind.
    void Play(int32_t id, PemoRcvTime t) override { Add(id, {"Play", t, 0}); }
    void Stop(int32_t id, PemoRcvTime t) override { Add(id, {"Stop", t, 0}); }
    void SlowForward(int32_t id, PemoRcvTime t) override { Add(id, {"SlowForward", t, 0}); }
    void SeekTime(int32_t id, PemoRcvTime t) override { Add(id, {"SeekTime", t, 0}); }
    void JogMotion(int32_t id, PemoRcvTime t, int32_t speed) override { Add(id, {"JogMotion", t, speed}); }
    void NextFrame(int32_t id) override { Add(id, {"NextFrame", 0, 0}); }
    void PreviousFrame(int32_t id) override { Add(id, {"PreviousFrame", 0, 0}); }

    // Called after joining, so that the seeks from SetMember do not count as part of the command
    // under test.
    void Clear()
    {
        received.clear();
        order.clear();
    }

    // Reading with operator[] adds an empty list for a display that got nothing, so a test for
    // "received nothing" uses count() instead.
    std::map<int32_t, std::vector<Command>> received; // by display
    std::vector<int32_t> order;                       // displays, as served

private:
    // Records each command twice: by display, to compare contents, and in one common list, to
    // compare the order across displays.
    void Add(int32_t id, Command command)
    {
        received[id].push_back(std::move(command));
        order.push_back(id);
    }
};

class FakePlayers : public CSyncPlayMgr::PlayersIfc
{
public:
    // An id that was never set counts as a display without a player: the result is false and
    // `status` stays as it was.
    bool GetPlaybackStatus(int32_t id, PlaybackStatus& status) const override
    {
        const auto it = statuses.find(id);
        if (it == statuses.end())
            return false;
        status = it->second;
        return true;
    }

    // `current` in whole seconds, the picture `fraction` (100 ns) into it.
    void Set(int32_t id, uint32_t current, uint32_t begin, bool inSync, uint32_t setBegin, int64_t fraction = 0)
    {
        // Changes an existing entry in place, so a joinTime set by a test survives another call.
        PlaybackStatus& s = statuses[id];
        s.received.current_ut = current;
        // A current time of 0 means that no picture is shown, so the exact time is 0 as well and
        // the fraction is dropped. Otherwise 5000 with a fraction of 9600000 is 5000.96 seconds
        // after 1970.
        s.received.current_ft = current != 0 ? kFileTimeUnixEpoch + current * kFileTimePerSecond + fraction : 0;
        s.received.begin_ut = begin;
        s.inSyncPlayback = inSync;
        s.setBegin = setBegin;
    }

    std::map<int32_t, PlaybackStatus> statuses;
};

constexpr int64_t kWinter = 1237849190; // 2009-03-23 22:59:50 UTC

// Whole Unix seconds in the receiver's 100 ns units. Negative values are allowed and give times
// before 1970.
PemoRcvTime FileTime(int64_t unixSeconds)
{
    return kFileTimeUnixEpoch + unixSeconds * kFileTimePerSecond;
}

// The fraction of a second past each member's whole second: members are
// between two whole seconds, as pictures are.
constexpr int64_t kFraction = 2800000; // 0.28 s

// What a display receives when it joins the group at `unixSeconds` plus
// `fraction`.
std::vector<Command> SoughtTo(int64_t unixSeconds, int64_t fraction = kFraction)
{
    // Exactly one command, so comparing with this list also fails when a display is sought twice.
    return {Command{"SeekTime", FileTime(unixSeconds) + fraction, 0}};
}

class SyncGroup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each display stands at kWinter plus its own id. A seek to kWinter + 1002 can therefore
        // only come from display 1002.
        for (int32_t id : {1000, 1001, 1002, 1003})
            players.Set(id, static_cast<uint32_t>(kWinter + id), 0, true, 0, kFraction);
    }

    // Three members in the order 1001, 1003, 1002; 1000 is active but not
    // in the group.
    void JoinThree()
    {
        // The order differs from the numeric one on purpose of the check: a manager that sorted
        // its members by id would serve 1002 before 1003 and fail.
        manager.SetMember(1001, true);
        manager.SetMember(1003, true);
        manager.SetMember(1002, true);
        receiver.Clear();
    }

    FakeReceiver receiver;
    FakePlayers players;
    // Declared last, because it refers to the two fakes: they are constructed before it and
    // destroyed after it.
    CSyncPlayMgr manager{receiver, players};
};

struct CommandCase
{
    const char* name;
    // The flag is the synchronised argument. Each case names display 1000, which is active but
    // outside the group.
    std::function<void(CSyncPlayMgr&, bool)> give;
    Command synchronised;   // what each member receives
    Command unsynchronised; // what the given display alone receives
};

class SyncCommandTest : public SyncGroup, public ::testing::WithParamInterface<CommandCase>
{
};

// The common list checks the order and that each member is served once; the lists by display check
// the contents.
TEST_P(SyncCommandTest, EveryMemberReceivesTheSameCommandInJoinOrder)
{
    JoinThree();
    GetParam().give(manager, true);
    EXPECT_EQ(receiver.order, (std::vector<int32_t>{1001, 1003, 1002}));
    EXPECT_EQ(receiver.received.count(1000), 0u) << "the given display is not used";
    for (int32_t id : {1001, 1002, 1003})
        EXPECT_EQ(receiver.received[id], std::vector<Command>{GetParam().synchronised}) << id;
}

// The group still exists here, so this also shows that members receive nothing when the flag is
// off.
TEST_P(SyncCommandTest, WithoutTheFlagOnlyTheGivenDisplay)
{
    JoinThree();
    GetParam().give(manager, false);
    EXPECT_EQ(receiver.order, std::vector<int32_t>{1000});
    EXPECT_EQ(receiver.received[1000], std::vector<Command>{GetParam().unsynchronised});
}

// A whole second that differs from the members' own times, so a command carrying it cannot have
// taken its time from a member.
const int64_t kGiven = kWinter + 60;
// Stop passes its time on only when synchronised and sends 0 to a single display, while a seek
// converts its time in both cases. The value 4118119200 does not fit a signed 32-bit number, and
// -629902800 needs a signed one. The last argument builds the test names from the case names,
// which must therefore be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Commands, SyncCommandTest,
    // Play, slow and jog (pause included) never move a member: each goes on
    // from where it is.
    ::testing::Values(CommandCase{"Play",
                                  [](CSyncPlayMgr& m, bool s) { m.Play(1000, s); },
                                  {"Play", 0, 0},
                                  {"Play", 0, 0}},
                      CommandCase{"Stop",
                                  [](CSyncPlayMgr& m, bool s) { m.Stop(1000, s, kGiven); },
                                  {"Stop", FileTime(kGiven), 0},
                                  {"Stop", 0, 0}},
                      CommandCase{"SlowForward",
                                  [](CSyncPlayMgr& m, bool s) { m.SlowForward(1000, s); },
                                  {"SlowForward", 0, 0},
                                  {"SlowForward", 0, 0}},
                      CommandCase{"JogMotion",
                                  [](CSyncPlayMgr& m, bool s) { m.JogMotion(1000, s, -200); },
                                  {"JogMotion", 0, -200},
                                  {"JogMotion", 0, -200}},
                      CommandCase{"Pause",
                                  [](CSyncPlayMgr& m, bool s) { m.JogMotion(1000, s, 0); },
                                  {"JogMotion", 0, 0},
                                  {"JogMotion", 0, 0}},
                      CommandCase{"NextFrame",
                                  [](CSyncPlayMgr& m, bool s) { m.NextFrame(1000, s); },
                                  {"NextFrame", 0, 0},
                                  {"NextFrame", 0, 0}},
                      CommandCase{"PreviousFrame",
                                  [](CSyncPlayMgr& m, bool s) { m.PreviousFrame(1000, s); },
                                  {"PreviousFrame", 0, 0},
                                  {"PreviousFrame", 0, 0}},
                      // A seek converts its time either way.
                      CommandCase{"SeekTime",
                                  [](CSyncPlayMgr& m, bool s) { m.SeekTime(1000, s, kGiven); },
                                  {"SeekTime", FileTime(kGiven), 0},
                                  {"SeekTime", FileTime(kGiven), 0}},
                      // 0 seconds is 1970 in the receiver's time, not "from here".
                      CommandCase{"SeekToZeroSeconds",
                                  [](CSyncPlayMgr& m, bool s) { m.SeekTime(1000, s, 0); },
                                  {"SeekTime", kFileTimeUnixEpoch, 0},
                                  {"SeekTime", kFileTimeUnixEpoch, 0}},
                      CommandCase{"SeekBefore1970",
                                  [](CSyncPlayMgr& m, bool s) { m.SeekTime(1000, s, -629902800); },
                                  {"SeekTime", FileTime(-629902800), 0},
                                  {"SeekTime", FileTime(-629902800), 0}},
                      CommandCase{"StopAfter2038",
                                  [](CSyncPlayMgr& m, bool s) { m.Stop(1000, s, 4118119200); },
                                  {"Stop", FileTime(4118119200), 0},
                                  {"Stop", 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first member gives the group its time. Display 1002 joins alone and seeks to kWinter + 1002;
// 1001 joins next and gets that same time, not its own kWinter + 1001.
TEST_F(SyncGroup, JoiningDisplaySeeksToTheFirstMembersTime)
{
    manager.SetMember(1002, true);
    EXPECT_EQ(receiver.received[1002], SoughtTo(kWinter + 1002))
        << "alone, a display is sought to its own time";
    manager.SetMember(1001, true);
    EXPECT_EQ(receiver.received[1001], SoughtTo(kWinter + 1002));
    EXPECT_EQ(manager.Members(), (std::list<int32_t>{1002, 1001}));
}

// The order goes from 1001, 1003, 1002 to 1003, 1002, 1001. Display 1001 was first, yet it must
// not supply the time for its own return.
TEST_F(SyncGroup, SettingAMemberAgainMovesItToTheEnd)
{
    JoinThree();
    manager.SetMember(1001, true);
    EXPECT_EQ(manager.Members(), (std::list<int32_t>{1003, 1002, 1001}));
    EXPECT_EQ(receiver.received[1001], SoughtTo(kWinter + 1003))
        << "the group time comes from the next earliest member";
}

TEST_F(SyncGroup, LeavingTheGroup)
{
    JoinThree();
    manager.SetMember(1003, false);
    manager.RemoveMember(1001);
    // Removing a display that is not in the group has no effect and is no error.
    manager.RemoveMember(1005); // never a member
    EXPECT_EQ(manager.Members(), std::list<int32_t>{1002});
    EXPECT_TRUE(receiver.order.empty()) << "leaving queues nothing";
    // Shows that the two displays are gone from delivery too, not just from the list.
    manager.NextFrame(1000, true);
    EXPECT_EQ(receiver.order, std::vector<int32_t>{1002});
}

// A joinTime other than 0 marks a display that was already placed while loading. It becomes a
// member without a seek.
TEST_F(SyncGroup, ADisplayReloadedToJoinIsNotSoughtAgain)
{
    players.statuses[1002].joinTime = FileTime(kWinter + 7) + kFraction;
    manager.SetMember(1001, true);
    manager.SetMember(1002, true);
    EXPECT_EQ(receiver.received.count(1002), 0u) << "the display frame placed it behind its load";
    EXPECT_EQ(manager.Members(), (std::list<int32_t>{1001, 1002}));
    // Its place is its time until the set is loaded.
    manager.RemoveMember(1001);
    // Only 1002 is left, so its time counts for the group: the joinTime at kWinter + 7 takes
    // precedence over its current time at kWinter + 1002.
    manager.SetMember(1003, true);
    EXPECT_EQ(receiver.received[1003], SoughtTo(kWinter + 7));
}

struct MemberTimeCase
{
    const char* name;
    bool hasPlayer;
    uint32_t current, begin;
    bool inSync;
    uint32_t setBegin;
    int64_t expected; // seconds
    // In 100 ns units. It is added to the expected time as well, so a time cut to whole seconds
    // fails.
    int64_t fraction; // of the picture shown, past `current`
};

class MemberTimeTest : public ::testing::TestWithParam<MemberTimeCase>
{
};

// Checks the time twice: as GetMemberTime returns it, and as the seek that a first member receives
// when it joins.
TEST_P(MemberTimeTest, Time)
{
    const MemberTimeCase& c = GetParam();
    FakeReceiver receiver;
    FakePlayers players;
    // Without this call the id is unknown to the fake, which is the case of a display without a
    // player.
    if (c.hasPlayer)
        players.Set(1004, c.current, c.begin, c.inSync, c.setBegin, c.fraction);
    CSyncPlayMgr manager(receiver, players);
    const PemoRcvTime expected = c.hasPlayer ? FileTime(c.expected) + c.fraction : 0;
    EXPECT_EQ(manager.GetMemberTime(1004), expected);
    manager.SetMember(1004, true);
    // The seek is queued even when the time is 0, as it is without a player.
    EXPECT_EQ(receiver.received[1004], (std::vector<Command>{Command{"SeekTime", expected, 0}}));
}

// The current time wins when there is one. With none, a synchronised display uses the begin of the
// set (3000) and another one the begin of its own recording (4000). The fraction of 1 in the case
// after 2038 is the smallest step of the time, which a calculation in floating point would lose.
INSTANTIATE_TEST_SUITE_P(Statuses, MemberTimeTest,
                         ::testing::Values(MemberTimeCase{"CurrentTime", true, 5000, 4000, true, 3000, 5000, 0},
                                           // The picture's exact time, not its whole second.
                                           MemberTimeCase{"BetweenSeconds", true, 5000, 4000, true, 3000, 5000,
                                                          9600000},
                                           MemberTimeCase{"SetBeginInSync", true, 0, 4000, true, 3000, 3000, 0},
                                           MemberTimeCase{"BeginOutOfSync", true, 0, 4000, false, 3000, 4000, 0},
                                           MemberTimeCase{"After2038", true, 4118119200u, 0, true, 0,
                                                          4118119200, 1},
                                           MemberTimeCase{"NoPlayer", false, 0, 0, false, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
