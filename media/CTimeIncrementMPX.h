// Derives a constant frame rate from the time increments of MPEG-4 planes:
// collects increment differences until at most two distinct ones add up to
// one second, or averages them after six restarts.
#pragma once

#include <cstdint>
#include <vector>

class CTimeIncrementMPX
{
public:
    // resolution -1: the stream gives none and every time stamp is ignored.
    explicit CTimeIncrementMPX(int resolution);

    void AddTimeStamp(int increment);

    bool IsDone() const { return m_done; }
    int GetFramesPerSecond() const { return m_framesPerSecond; }
    int GetFixedIncrement() const { return m_fixedIncrement; }
    int GetResolution() const { return m_resolutionToUse; }

private:
    void AddDifference(int64_t difference);

    int m_resolution;
    int m_lastIncrement = -1;
    std::vector<int64_t> m_differences;
    std::vector<int64_t> m_distinct; // at most three distinct differences
    int64_t m_sum = 0;               // of m_differences
    int m_restarts = 0;
    bool m_done = false;
    int m_framesPerSecond = 0;
    int m_fixedIncrement = 0;
    int m_resolutionToUse = 0;
};
