// Paths of the stand-in branding libraries and a folder holding one of them
// under the name the program loads.
#pragma once

#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>

class CBrandFolder
{
public:
    // `library`: path of a stand-in build, or empty for a folder without one.
    explicit CBrandFolder(const std::string& library)
    {
        if (!library.empty())
            std::filesystem::copy_file(library, m_dir.File("libbrandlib.so"));
    }
    std::string Path() const { return m_dir.Path() + "/"; }

private:
    TempDir m_dir;
};
