// The partial file of an output written in one go (an export): a name no
// one can foresee, made and opened exclusively by mkstemp in the output's
// folder (so the rename stays on one file system), with the permissions a
// new file would get; synced and renamed onto the output when complete,
// removed otherwise. The output itself is never touched before the rename.
#pragma once

#include <string>

class CTemporaryOutput
{
public:
    explicit CTemporaryOutput(const std::string& output);
    ~CTemporaryOutput();
    CTemporaryOutput(const CTemporaryOutput&) = delete;
    CTemporaryOutput& operator=(const CTemporaryOutput&) = delete;

    // Empty when the partial file could not be made.
    const std::string& Path() const { return m_path; }
    // Syncs the written file and renames it to the output.
    bool Commit();
    // Whether the output may be written: it does not exist, or it is a
    // regular file the process may write and that is not read-only (no
    // write permission at all), which stays as it is.
    static bool MayReplace(const std::string& output);

private:
    std::string m_output;
    std::string m_path;
    bool m_done = false;
};
