// Frame kind and picture type of one whole picture taken from a Matroska
// block: the one classification both Matroska readers use.
#pragma once

#include "media/MediaResult.h"
#include "media/StreamFrame.h"

// How an MPEG-4 block's frame kind is decided. The two readers keep apart
// here only: the recording reader's callers seek by the plane coding type
// and rely on every block having a plane start (the picture offset), while
// the loop reader's callers open a decoder on a key frame, which must carry
// the layer headers in front of its plane.
enum class EMpeg4KeyRule
{
    // Key when the first plane is an I plane; no plane start: E_FAIL.
    PlaneType,
    // Key when the block does not begin with a plane (or a group of planes):
    // it carries headers; the plane's offset is looked for only then.
    Headers,
};

// Sets the frame kind and picture type (MPEG-2: also the temporal
// reference; MPEG-4: the picture offset) from the frame's bytes and codec
// kind. 0; E_FAIL only under EMpeg4KeyRule::PlaneType for an MPEG-4 block
// without a plane start. Other codecs leave the frame as it is.
HRESULT ClassifyBlockPicture(StreamFrame& frame, EMpeg4KeyRule mpeg4Rule);
