// The process's FFmpeg binding for the engine. Frames handed to sinks are
// released through it after their connection, their display and even the
// receiver are gone, so it is made once, on first use, and never destroyed.
#pragma once

#include "media/CFfmpegLoader.h"

// The loader every engine part calls FFmpeg through. Thread-safe.
const CFfmpegLoader& RcvLoader();

// Makes RcvLoader answer with `loader` (not owned; it must outlive every
// frame it allocates) until called again with null: tests run the engine
// over a loader of absent libraries. Call it only while no engine thread
// runs.
void RcvOverrideLoader(const CFfmpegLoader* loader);
