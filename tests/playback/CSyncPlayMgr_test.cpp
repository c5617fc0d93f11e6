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
struct Command
{
    std::string name;
    PemoRcvTime time = 0;
    int32_t speed = 0;
    bool operator==(const Command&) const = default;
};

void PrintTo(const Command& c, std::ostream* os)
{
    *os << c.name << "@" << c.time << "/" << c.speed;
}

// The receiver's queue, handing each command to the fake player it names.
class FakeReceiver : public CSyncPlayMgr::ReceiverIfc
{
public:
    void Play(int32_t id, PemoRcvTime t) override { Add(id, {"Play", t, 0}); }
    void Stop(int32_t id, PemoRcvTime t) override { Add(id, {"Stop", t, 0}); }
    void SlowForward(int32_t id, PemoRcvTime t) override { Add(id, {"SlowForward", t, 0}); }
    void SeekTime(int32_t id, PemoRcvTime t) override { Add(id, {"SeekTime", t, 0}); }
    void JogMotion(int32_t id, PemoRcvTime t, int32_t speed) override { Add(id, {"JogMotion", t, speed}); }
    void NextFrame(int32_t id) override { Add(id, {"NextFrame", 0, 0}); }
    void PreviousFrame(int32_t id) override { Add(id, {"PreviousFrame", 0, 0}); }

    void Clear()
    {
        received.clear();
        order.clear();
    }

    std::map<int32_t, std::vector<Command>> received; // by display
    std::vector<int32_t> order;                       // displays, as served

private:
    void Add(int32_t id, Command command)
    {
        received[id].push_back(std::move(command));
        order.push_back(id);
    }
};

class FakePlayers : public CSyncPlayMgr::PlayersIfc
{
public:
    bool GetPlaybackStatus(int32_t id, PlaybackStatus& status) const override
    {
        const auto it = statuses.find(id);
        if (it == statuses.end())
            return false;
        status = it->second;
        return true;
    }

    void Set(int32_t id, uint32_t current, uint32_t begin, bool inSync, uint32_t setBegin)
    {
        PlaybackStatus& s = statuses[id];
        s.received.current_ut = current;
        s.received.begin_ut = begin;
        s.inSyncPlayback = inSync;
        s.setBegin = setBegin;
    }

    std::map<int32_t, PlaybackStatus> statuses;
};

constexpr int64_t kWinter = 1237849190; // 2009-03-23 22:59:50 UTC

PemoRcvTime FileTime(int64_t unixSeconds)
{
    return kFileTimeUnixEpoch + unixSeconds * kFileTimePerSecond;
}

// What a display receives when it joins the group at `unixSeconds`.
std::vector<Command> SoughtTo(int64_t unixSeconds)
{
    return {Command{"SeekTime", FileTime(unixSeconds), 0}};
}

class SyncGroup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int32_t id : {1000, 1001, 1002, 1003})
            players.Set(id, static_cast<uint32_t>(kWinter + id), 0, true, 0);
    }

    // Three members in the order 1001, 1003, 1002; 1000 is active but not
    // in the group.
    void JoinThree()
    {
        manager.SetMember(1001, true);
        manager.SetMember(1003, true);
        manager.SetMember(1002, true);
        receiver.Clear();
    }

    FakeReceiver receiver;
    FakePlayers players;
    CSyncPlayMgr manager{receiver, players};
};

struct CommandCase
{
    const char* name;
    std::function<void(CSyncPlayMgr&, bool)> give;
    Command synchronised;   // what each member receives
    Command unsynchronised; // what the given display alone receives
};

class SyncCommandTest : public SyncGroup, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(SyncCommandTest, EveryMemberReceivesTheSameCommandInJoinOrder)
{
    JoinThree();
    GetParam().give(manager, true);
    EXPECT_EQ(receiver.order, (std::vector<int32_t>{1001, 1003, 1002}));
    EXPECT_EQ(receiver.received.count(1000), 0u) << "the given display is not used";
    for (int32_t id : {1001, 1002, 1003})
        EXPECT_EQ(receiver.received[id], std::vector<Command>{GetParam().synchronised}) << id;
}

TEST_P(SyncCommandTest, WithoutTheFlagOnlyTheGivenDisplay)
{
    JoinThree();
    GetParam().give(manager, false);
    EXPECT_EQ(receiver.order, std::vector<int32_t>{1000});
    EXPECT_EQ(receiver.received[1000], std::vector<Command>{GetParam().unsynchronised});
}

const int64_t kGiven = kWinter + 60;
INSTANTIATE_TEST_SUITE_P(
    Commands, SyncCommandTest,
    ::testing::Values(CommandCase{"Play",
                                  [](CSyncPlayMgr& m, bool s) { m.Play(1000, s, kGiven); },
                                  {"Play", FileTime(kGiven), 0},
                                  {"Play", 0, 0}},
                      CommandCase{"Stop",
                                  [](CSyncPlayMgr& m, bool s) { m.Stop(1000, s, kGiven); },
                                  {"Stop", FileTime(kGiven), 0},
                                  {"Stop", 0, 0}},
                      CommandCase{"SlowForward",
                                  [](CSyncPlayMgr& m, bool s) { m.SlowForward(1000, s, kGiven); },
                                  {"SlowForward", FileTime(kGiven), 0},
                                  {"SlowForward", 0, 0}},
                      CommandCase{"JogMotion",
                                  [](CSyncPlayMgr& m, bool s) { m.JogMotion(1000, s, kGiven, -200); },
                                  {"JogMotion", FileTime(kGiven), -200},
                                  {"JogMotion", 0, -200}},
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
                      CommandCase{"PlayBefore1970",
                                  [](CSyncPlayMgr& m, bool s) { m.Play(1000, s, -629902800); },
                                  {"Play", FileTime(-629902800), 0},
                                  {"Play", 0, 0}},
                      CommandCase{"PlayAfter2038",
                                  [](CSyncPlayMgr& m, bool s) { m.Play(1000, s, 4118119200); },
                                  {"Play", FileTime(4118119200), 0},
                                  {"Play", 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncGroup, JoiningDisplaySeeksToTheFirstMembersTime)
{
    manager.SetMember(1002, true);
    EXPECT_EQ(receiver.received[1002], SoughtTo(kWinter + 1002))
        << "alone, a display is sought to its own time";
    manager.SetMember(1001, true);
    EXPECT_EQ(receiver.received[1001], SoughtTo(kWinter + 1002));
    EXPECT_EQ(manager.Members(), (std::list<int32_t>{1002, 1001}));
}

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
    manager.RemoveMember(1005); // never a member
    EXPECT_EQ(manager.Members(), std::list<int32_t>{1002});
    EXPECT_TRUE(receiver.order.empty()) << "leaving queues nothing";
    manager.NextFrame(1000, true);
    EXPECT_EQ(receiver.order, std::vector<int32_t>{1002});
}

struct MemberTimeCase
{
    const char* name;
    bool hasPlayer;
    uint32_t current, begin;
    bool inSync;
    uint32_t setBegin;
    int64_t expected;
};

class MemberTimeTest : public ::testing::TestWithParam<MemberTimeCase>
{
};

TEST_P(MemberTimeTest, Time)
{
    const MemberTimeCase& c = GetParam();
    FakeReceiver receiver;
    FakePlayers players;
    if (c.hasPlayer)
        players.Set(1004, c.current, c.begin, c.inSync, c.setBegin);
    CSyncPlayMgr manager(receiver, players);
    EXPECT_EQ(manager.GetMemberTime(1004), c.expected);
    manager.SetMember(1004, true);
    EXPECT_EQ(receiver.received[1004], SoughtTo(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Statuses, MemberTimeTest,
                         ::testing::Values(MemberTimeCase{"CurrentTime", true, 5000, 4000, true, 3000, 5000},
                                           MemberTimeCase{"SetBeginInSync", true, 0, 4000, true, 3000, 3000},
                                           MemberTimeCase{"BeginOutOfSync", true, 0, 4000, false, 3000, 4000},
                                           MemberTimeCase{"After2038", true, 4118119200u, 0, true, 0,
                                                          4118119200},
                                           MemberTimeCase{"NoPlayer", false, 0, 0, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
