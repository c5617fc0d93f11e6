// Why a recording could not be loaded, in the program's words. Every path
// that loads a recording into a display (command line, file dialog, resource
// tree, loop browser, drop, synchronous playback) reports its failure through
// LoadFailureText, so the operator always learns which file failed and why.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

// What went wrong, as the operator is told.
enum class ELoadFailure
{
    NotFound,
    PermissionDenied,
    Folder,
    Empty,
    NotARecording,
    Damaged,
    PasswordRefused,
    Other, // the engine's own text of its result code
};

// Judges a failed load from the engine's result code (receiver/RcvResult.h
// numbers, 0 when the engine gave none) and an errno-like reason (ENOENT,
// EACCES, EISDIR, ENODATA for an empty file, EIO for a read error; 0 when
// unknown). The reason, when known, decides.
ELoadFailure ClassifyLoadFailure(int32_t result, int reason);

// The warning text naming `path` and the reason, translated (PlaybackText).
// GUI thread.
QString LoadFailureText(int32_t result, int reason, const std::string& path);
// The caption of that warning, translated.
QString LoadFailureCaption();

// What the file system says about `path` as a recording to open: ENOENT,
// EACCES, EISDIR, ENODATA (empty), or another errno; 0 for a non-empty
// regular file the user may read. A name inside a loop directory
// ("loop directory\name") is judged by its loop directory. Does I/O: never
// on the GUI thread.
int ProbeRecordingFile(const std::string& path);
