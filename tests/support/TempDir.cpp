// Temporary folders and small helpers for tests.
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

// Gives each test a folder of its own, made unique by mkdtemp and deleted with its contents by the
// destructor, and adds helpers to run shell commands and to read and write whole files.
TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "qbtest-XXXXXX").string();
    // mkdtemp writes the unique name over the six X characters, so it needs a writable buffer.
    char* p = mkdtemp(tmpl.data());
    m_path = p ? p : "/tmp";
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string RunCommand(const std::string& command, int* status)
{
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f)
    {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int st = pclose(f);
    // A command ended by a signal has no exit status and reports -1, like a failed popen.
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool HaveTool(const std::string& name)
{
    int st = 0;
    RunCommand("command -v " + name + " >/dev/null 2>&1", &st);
    return st == 0;
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}
