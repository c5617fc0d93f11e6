// How the recording reader opens a recording by name when the name may lie
// inside a recorder's loop directory ("loop directory\name"). The loop
// store sits above media, so the contract is declared here and the program
// installs a factory at start-up; each reader makes its own opener (its own
// registry of open loops) from it and keeps it for its life.
#pragma once

#include "base/CSimpleFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Called on the reader's thread. The file returned is the caller's; it
// stays readable while the opener lives.
class RecordingOpenerIfc
{
public:
    virtual ~RecordingOpenerIfc() = default;
    // A file over the recording (times 100 ns since 1601; none: all of it),
    // or null when it cannot be opened.
    virtual std::unique_ptr<CSimpleFile> OpenRecordingFile(const std::string& path, std::optional<int64_t> start,
                                                           std::optional<int64_t> end) = 0;
};

using RecordingOpenerFactory = std::function<std::unique_ptr<RecordingOpenerIfc>()>;

// Installs (or, with an empty factory, removes) the process-wide factory.
// Readers made afterwards use it; without one they open plain files.
void SetRecordingOpenerFactory(RecordingOpenerFactory factory);
// A new opener from the installed factory, or null without one.
std::unique_ptr<RecordingOpenerIfc> MakeRecordingOpener();
