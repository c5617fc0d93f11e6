// A stand-in for the receiver's command queue under the synchronous-playback
// manager: each command becomes one line ("Play 1000 0", "JogMotion 1000 0
// 200"), times as 100-ns counts since 1601.
#pragma once

#include "playback/CSyncPlayMgr.h"

#include <string>
#include <utility>
#include <vector>

// The receiver's command queue as lines: "Play 1000 0".
class FakeTransport : public CSyncPlayMgr::ReceiverIfc
{
public:
    std::vector<std::string> calls;
    void Play(int32_t id, PemoRcvTime t) override { Add("Play", id, t); }
    void Stop(int32_t id, PemoRcvTime t) override { Add("Stop", id, t); }
    void SlowForward(int32_t id, PemoRcvTime t) override { Add("SlowForward", id, t); }
    void SeekTime(int32_t id, PemoRcvTime t) override { Add("SeekTime", id, t); }
    void JogMotion(int32_t id, PemoRcvTime t, int32_t speed) override
    {
        calls.push_back("JogMotion " + std::to_string(id) + " " + std::to_string(t) + " " + std::to_string(speed));
    }
    void NextFrame(int32_t id) override { calls.push_back("NextFrame " + std::to_string(id)); }
    void PreviousFrame(int32_t id) override { calls.push_back("PreviousFrame " + std::to_string(id)); }
    std::vector<std::string> Take() { return std::exchange(calls, {}); }

private:
    void Add(const char* name, int32_t id, PemoRcvTime t)
    {
        calls.push_back(std::string(name) + " " + std::to_string(id) + " " + std::to_string(t));
    }
};
