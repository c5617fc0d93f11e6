// What the presenter hands a frame sink for one picture: the decoder's planes
// when the sink takes them, else pixels converted for it.
#pragma once

#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvDisplaySettings.h"
#include "receiver/RcvSinkFrame.h"
#include "receiver/include/pemo_sink.h"

// Fills format, size, planes and view of `frame` for `picture`; `target` null
// when the sink does not say its size.
void RcvFillSinkFrame(RcvSinkFrame* frame, const RcvPicturePtr& picture,
                      const RcvDecoderIfc::StreamDetails& details, uint32_t acceptedFormats,
                      const PemoTarget* target, const RcvDisplaySettings& settings);
