// What the fuzz targets share: a silent application log, a private scratch
// folder made once per run (and removed when the run ends normally), and
// the input written there as a named file.
#pragma once

#include "base/CLCLogger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <unistd.h>

class CSilentLogger : public CLCLogger
{
public:
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string&) override {}
};

// The code under test logs; the run keeps its lines to itself.
inline void InstallSilentLog()
{
    static const bool installed = [] {
        SetAppLog(SPtr<CLCLogger>(new CSilentLogger()));
        return true;
    }();
    (void)installed;
}

// The run's scratch folder (no trailing slash), made once with mkdtemp, so
// no other user can place or replace a file the target opens.
inline const std::string& ScratchFolder()
{
    // Never destroyed: the removal at exit still needs the name.
    static const std::string& folder = *[] {
        const char* tmp = std::getenv("TMPDIR");
        auto* made = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/qb_fuzz_XXXXXX");
        if (!mkdtemp(made->data()))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchFolder(), ec);
        });
        return made;
    }();
    return folder;
}

// The path of `name` in the scratch folder.
inline std::string ScratchPath(const std::string& name)
{
    return ScratchFolder() + "/" + name;
}

// Writes the bytes as `name` in the scratch folder: its path, or an empty
// string when the file cannot be written.
inline std::string WriteInput(const std::string& name, const void* data, size_t size)
{
    const std::string path = ScratchPath(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return {};
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        return {};
    return path;
}

// Removes files of the scratch folder an input may have left behind.
inline void RemoveScratch(std::initializer_list<std::string> names)
{
    std::error_code ec;
    for (const std::string& name : names)
        std::filesystem::remove(ScratchPath(name), ec);
}
