// Helpers of the settings database tests: a notifier that records what the
// user would be shown, and the sqlite3 tool as the outside reader.
#pragma once

#include "app/CShellNotifier.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>

class CRecordingNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + "|" + text);
    }
    std::vector<std::string> messages;
};

// Output of the sqlite3 tool for one SQL text on a file, lines joined by '\n'.
inline std::string Sqlite(const std::string& file, const std::string& sql)
{
    int status = -1;
    std::string out = RunCommand("sqlite3 '" + file + "' \"" + sql + "\" 2>&1", &status);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}
