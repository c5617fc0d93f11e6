// The report schedule of an RTCP connection, driven by a clock of the
// test's own: each 'R' is a received datagram, each 'T' a one-second wait
// that ran out (the clock then moves on by a second). The answer is one
// letter per event: 'P' process, '.' wait, 'E' end.
#include "media/CRtcpSchedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Stands in for the stream checks the schedule asks about, with scripted answers and a count of
// how often it asked.
class CScriptedHealth : public CRtcpSchedule::HealthIfc
{
public:
    bool CheckRtpSeq() override
    {
        ++watchdogLooks;
        return Next(watchdog, true);
    }
    bool CheckParams(bool* healthy, bool* changed) override
    {
        // False says there is no checker. The two outputs are then left alone and the look is not
        // counted.
        if (!hasChecker)
            return false;
        ++checkerLooks;
        *healthy = checkerHealthy;
        *changed = checkerChanged;
        return true;
    }
    // Takes answers off the front: a script of false, true gives these two in turn and then
    // otherwise on every later call.
    static bool Next(std::vector<bool>& script, bool otherwise)
    {
        if (script.empty())
            return otherwise;
        bool v = script.front();
        script.erase(script.begin());
        return v;
    }

    std::vector<bool> watchdog; // answers in turn, then healthy
    bool hasChecker = false;
    bool checkerHealthy = false;
    bool checkerChanged = false;
    int watchdogLooks = 0;
    int checkerLooks = 0;
};

struct ScheduleCase
{
    const char* name;
    std::string events;
    std::vector<bool> watchdog;
    bool hasChecker;
    bool checkerHealthy;
    bool checkerChanged;
    std::string actions;
    // Fixes how often the watchdog is asked. In the stalled cases it stays at 1, so it is not
    // asked again until a checker reports the stream healthy.
    int watchdogLooks;
};

// An idle stream gets a report on the sixth second and every sixth after it, while after a
// received datagram the next comes on the eleventh. A watchdog answering false stops these
// periodic reports, but received datagrams are still processed. Changed parameters end the
// schedule at the sixth second.
const ScheduleCase kCases[] = {
    {"IdleStreamEverySixthSecond", "TTTTTTTTTTTT", {}, false, false, false, ".....P.....P", 4},
    {"AfterAReceiveElevenSeconds", "RTTTTTTTTTTT", {}, false, false, false, "P..........P", 3},
    {"ReceiveRestartsTheWait", "TTTTRTTTTTTTTTTT", {}, false, false, false, "....P..........P", 5},
    {"StalledStreamGetsNoPeriodicReports",
     "TTTTTTTTTTTTTTT",
     {false},
     false,
     false,
     false,
     "...............",
     1},
    {"StalledStreamStillProcessesReceived",
     "TTTRTTTTTTTTTTTTR",
     {false},
     false,
     false,
     false,
     "...P............P",
     1},
    {"CheckerBringsTheStreamBack", "TTTTTTTTTTT", {false, true}, true, true, false, "..........P", 2},
    {"CheckerKeepsItStalled", "TTTTTTTTTTTT", {false}, true, false, false, "............", 1},
    {"ChangedParametersEnd", "TTTTTT", {false}, true, false, true, ".....E", 1},
};

class RtcpSchedule : public ::testing::TestWithParam<ScheduleCase>
{
};
} // namespace

TEST_P(RtcpSchedule, FollowsTheClock)
{
    const ScheduleCase& c = GetParam();
    CScriptedHealth health;
    health.watchdog = c.watchdog;
    health.hasChecker = c.hasChecker;
    health.checkerHealthy = c.checkerHealthy;
    health.checkerChanged = c.checkerChanged;
    // In milliseconds. The start is arbitrary, as the expected actions depend only on the time
    // passed since.
    int64_t now = 1000000;
    CRtcpSchedule schedule(now);
    std::string actions;
    for (char e : c.events)
    {
        CRtcpSchedule::Action a;
        if (e == 'R')
            a = schedule.OnReceive();
        else
        {
            // The clock moves before the call, since the second has already run out by then. A
            // receive takes no time and passes none.
            now += 1000;
            a = schedule.OnIdleSecond(now, health);
        }
        actions += a == CRtcpSchedule::Process ? 'P' : a == CRtcpSchedule::End ? 'E' : '.';
        // Nothing may be asked after an end, so actions can be shorter than events.
        if (a == CRtcpSchedule::End)
            break;
    }
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(health.watchdogLooks, c.watchdogLooks);
}

INSTANTIATE_TEST_SUITE_P(Table, RtcpSchedule, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScheduleCase>& i)
                         { return std::string(i.param.name); });
