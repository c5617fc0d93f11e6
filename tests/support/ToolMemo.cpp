// Answers of outside tools kept between test processes.
#include "tests/support/ToolMemo.h"

#include "base/CLCMD5.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Programs outside the test suite (benchmarks making their fixtures) keep
// no memo unless QB_TOOL_MEMO_DIR names one.
#ifndef QB_TOOL_MEMO_DIR_DEFAULT
#define QB_TOOL_MEMO_DIR_DEFAULT ""
#endif

namespace
{
// Inputs larger than this run the tool again rather than being hashed.
constexpr std::uintmax_t kMaxInputBytes = 32u << 20;

std::string MemoDir()
{
    const char* dir = std::getenv("QB_TOOL_MEMO_DIR");
    // Only an unset variable falls back to the default; one set to nothing is returned as it is.
    if (dir != nullptr)
        return dir;
    return QB_TOOL_MEMO_DIR_DEFAULT;
}

// The first file named `tool` on PATH with its size and modification time;
// empty when there is none.
std::string ToolStamp(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
    {
        // An empty PATH entry stands for the current folder, as in the shell.
        const std::string file = (folder.empty() ? std::string(".") : folder) + "/" + tool;
        struct stat st
        {
        };
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return file + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec);
    }
    return {};
}
} // namespace

std::string ToolMemoKey(const std::string& tool, const std::string& command, const std::vector<std::string>& inputs)
{
    if (MemoDir().empty())
        return {};
    const std::string stamp = ToolStamp(tool);
    if (stamp.empty())
        return {};
    CLCMD5 md5;
    auto field = [&md5](const std::string& text)
    {
        // The length prefix keeps field borders in the hash: "ab" and "c" go in as 2:ab1:c, "a"
        // and "bc" as 1:a2:bc.
        const std::string size = std::to_string(text.size()) + ":";
        md5.Update(size.data(), size.size());
        md5.Update(text.data(), text.size());
    };
    field(stamp);
    field(command);
    for (const std::string& input : inputs)
    {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(input, ec);
        if (ec || size > kMaxInputBytes)
            return {};
        std::ifstream in(input, std::ios::binary);
        std::string bytes(static_cast<size_t>(size), '\0');
        // The file must still have the size measured above: a shorter one fails the read, a longer
        // one has a byte left for peek. Either way there is no key. An empty file passes and is
        // hashed as a field of length zero.
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.peek() != EOF)
            return {};
        field(bytes);
    }
    return md5.FinalHex();
}

bool ToolMemoGet(const std::string& key, std::string* bytes)
{
    // On a miss `bytes` is left untouched. A kept answer of no bytes is a hit.
    if (key.empty())
        return false;
    std::ifstream in(MemoDir() + "/" + key, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return false;
    *bytes = text.str();
    return true;
}

void ToolMemoPut(const std::string& key, const std::string& bytes)
{
    if (key.empty())
        return;
    const std::string dir = MemoDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The file written aside sits in the same folder because rename replaces atomically only
    // within one file system. mkstemp gives each writer its own name, so two processes keeping the
    // same key do not mix their bytes.
    std::string aside = dir + "/" + key + ".XXXXXX";
    const int fd = mkstemp(aside.data());
    if (fd < 0)
        return;
    bool ok = true;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    for (size_t done = 0; ok && done < bytes.size();)
    {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    // close comes first in the expression so that the descriptor is released even after a failed
    // write; an error it reports also discards the answer.
    ok = close(fd) == 0 && ok;
    if (!ok || std::rename(aside.c_str(), (dir + "/" + key).c_str()) != 0)
        std::filesystem::remove(aside, ec);
}
