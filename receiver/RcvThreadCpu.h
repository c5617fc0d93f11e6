// The CPU time of the threads libavcodec starts for a decoder. They are
// found when the codec opens: the threads of the process that appeared
// during the open (codec opens are serialised) and carry the opening
// thread's name, which a new thread inherits. Linux only (/proc).
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

class CRcvCodecThreads
{
public:
    // Around the codec's open, on the opening thread.
    void BeforeOpen();
    void AfterOpen();
    // Their CPU microseconds so far; a thread that has ended counts what it
    // had when last asked. One thread at a time.
    int64_t CpuUs();
    size_t Count() const { return m_threads.size(); }

private:
    struct Thread
    {
        clockid_t m_clock;
        int64_t m_lastUs = 0;
    };
    std::vector<pid_t> m_before;
    std::vector<Thread> m_threads;
};
