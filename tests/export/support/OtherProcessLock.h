// Another process that holds a lock file through flock(1) until Release:
// the device lock as a second program instance holds it.
#pragma once

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Another process that holds the lock file through flock(1) until Release.
class OtherProcessLock
{
public:
    explicit OtherProcessLock(const std::string& file)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = "echo held; cat >/dev/null";
        const char* argv[] = {"flock", "-n", file.c_str(), "sh", "-c", script.c_str(), nullptr};
        const int rc = ::posix_spawnp(&m_pid, "flock", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        if (rc != 0)
        {
            m_pid = -1;
            ::close(out[0]);
            return;
        }
        // The child writes "held" once it holds the lock; the read waits for it.
        char text[8] = {};
        m_holding = ::read(out[0], text, 5) == 5 && std::string(text, 4) == "held";
        ::close(out[0]);
    }
    ~OtherProcessLock() { Release(); }
    bool Holding() const { return m_holding; }
    void Release()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        m_stdin = -1;
        if (m_pid > 0)
        {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        m_holding = false;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    bool m_holding = false;
};
