// A temporary folder made for one test and removed with everything in it.
#pragma once

#include <string>

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command and returns its standard output; `status` gets the
// exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);
// True when the program is found on PATH.
bool HaveTool(const std::string& name);
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
