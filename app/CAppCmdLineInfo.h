// The command line of the player: every argument that is not a switch names
// a recording to open at start-up, kept in order. Qt has taken its own
// switches out of the arguments before they get here. Telling a switch from
// a file asks the file system: the main window parses on its file worker.
#pragma once

#include <string>
#include <vector>

class CAppCmdLineInfo
{
public:
    // Adds `param` to the recordings unless it is a switch; a relative name
    // is taken from the working directory the program started in.
    void ParseParam(const std::string& param);
    // Parses every argument in order.
    void Parse(const std::vector<std::string>& args);

    // A switch begins with "-", or with "/" when it names nothing on disk
    // and holds no further "/" (an absolute path is a recording).
    static bool IsSwitch(const std::string& param);

    const std::vector<std::string>& Recordings() const { return m_recordings; }
    int Count() const { return static_cast<int>(m_recordings.size()); }
    void Clear() { m_recordings.clear(); }

private:
    std::vector<std::string> m_recordings;
};

// `path` against the working directory when it is relative; without looking
// at the file ("loop directory\name" included). Unchanged when it is absolute
// or the working directory is gone.
std::string AbsoluteRecordingPath(const std::string& path);
