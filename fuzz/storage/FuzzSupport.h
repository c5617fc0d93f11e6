// Shared pieces of the storage fuzz targets: a silent application log and
// a scratch folder that holds the input as a named control file.
#pragma once

#include "base/CLCLogger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

class CSilentLogger : public CLCLogger
{
public:
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string&) override {}
};

inline void InstallSilentLog()
{
    static bool installed = false;
    if (!installed)
    {
        SetAppLog(SPtr<CLCLogger>(new CSilentLogger()));
        installed = true;
    }
}

// The process's scratch folder, made once.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/qb_fuzz_storage_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// Writes the input as `name` in the scratch folder; returns its path.
inline std::string WriteInput(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = ScratchFolder() + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}
