// Opening a recording by name for the engine: the receiver's registry of
// open loops gives the file, the recording reader takes it when it knows
// its layout, and what the reader refuses is left to the engine's own
// sources. Runs on the caller's thread.
#pragma once

#include "base/CSimpleFile.h"
#include "media/CSelvoRecFilter.h"
#include "receiver/RcvSourceIfc.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CMFCRecordings;

struct RcvOpenedReader
{
    std::unique_ptr<CSelvoRecFilter> m_reader; // the reader took the file
    // The reader refused it (E_INVALIDARG): one of the engine's own sources
    // (the ".rec" cursor of H.264 and Motion JPEG, a JPEG still, libavformat)
    std::unique_ptr<RcvSourceIfc> m_source;
    std::string m_normalisedName; // realpath, or realpath(loop directory) + "\name"
};

// Opens `name` (a path, or "loop directory\recording") through `registry`,
// which must outlive the reader and the file. A loop recording's view
// covers [begin, end] in whole seconds (none: all of it); a disk file
// ignores the range, so callers apply the exact range themselves. An empty
// password sets none. `owner`, when given, is a counted reference to
// `registry` that the reader holds for its life. RcvOk with exactly one of m_reader and m_source;
// RcvUnsupported (a picture database without its client library);
// RcvUnknownRecording (missing or unreadable, a layout no source reads, or
// a "selvo://" recorder stream that cannot be connected or probed);
// RcvAccessDenied (no accepted password). A "selvo://" name is a
// recorder's live stream, which the reader connects to at once.
int32_t RcvOpenReader(CMFCRecordings& registry, const std::string& name, std::string_view password,
                      RcvOpenedReader* out, std::optional<int64_t> begin = std::nullopt,
                      std::optional<int64_t> end = std::nullopt,
                      std::shared_ptr<CMFCRecordings> owner = nullptr);

// The name two spellings of one recording share (passwords and the
// information cache are kept under it): the real path of a file, or the
// real path of a loop directory, a backslash and the recording's name. A
// name that does not resolve is kept as given.
std::string RcvNormaliseName(const std::string& name);
