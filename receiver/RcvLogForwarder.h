// The engine's application log: the readers, the loop store and the engine
// log through AppLog(), and this logger hands every line to the program's log
// callback as kind 0, tag "LOG00<level>", text "RCV<receiver> ...". A line
// repeated within five seconds is folded into one count.
#pragma once

#include "base/CLCLogger.h"
#include "receiver/include/PemoReceiver.h"

#include <chrono>
#include <functional>
#include <string>

class CRcvLogForwarder : public CLCLogger
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `callback` may be null: lines are then dropped.
    CRcvLogForwarder(uint32_t receiverNumber, PemoLogCallback callback);
    // For tests: the time that decides what folds.
    void SetClock(Clock clock);

    void Write(int kind, const std::string& line) override;
    // No line reaches the callback once this returns (receiver deletion).
    void Silence();

protected:
    void Output(int kind, const std::string& line) override;
    // Called under m_lock; the callback runs under it, so that lines of
    // several threads reach the program in one order.
    void LogLine(int kind, int level, const char* tag, const char* message) override;

private:
    void Forward(int level, const std::string& text);
    void FlushRepeats();

    const uint32_t m_receiverNumber;
    const PemoLogCallback m_callback;
    Clock m_clock;                                    // guarded by m_lock
    std::string m_lastText;                           // guarded by m_lock
    int m_lastLevel = 0;                              // guarded by m_lock
    std::chrono::steady_clock::time_point m_lastTime; // guarded by m_lock: when m_lastText was forwarded
    uint32_t m_repeats = 0;                           // guarded by m_lock
    bool m_silenced = false;                          // guarded by m_lock
};
