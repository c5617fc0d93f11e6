// A logger for tests: keeps every finished line in memory and is installed
// as the application log by the test main, so code under test can log.
#pragma once

#include "base/CLCLogger.h"

#include <mutex>
#include <string>
#include <vector>

class CTestLogger : public CLCLogger
{
public:
    void Write(int kind, const std::string& line) override { Output(kind, line); }
    std::vector<std::string> Lines() const
    {
        std::scoped_lock lock(m_linesLock);
        return m_lines;
    }
    bool Contains(const std::string& text) const
    {
        std::scoped_lock lock(m_linesLock);
        for (const auto& l : m_lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    void Clear()
    {
        std::scoped_lock lock(m_linesLock);
        m_lines.clear();
    }

protected:
    void Output(int, const std::string& line) override
    {
        std::scoped_lock lock(m_linesLock);
        m_lines.push_back(line);
    }

private:
    mutable std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};

// The logger the test main installed.
CTestLogger& TestLog();
