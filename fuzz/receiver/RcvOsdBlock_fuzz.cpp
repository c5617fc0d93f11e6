// Overlay text blocks in arbitrary compressed pictures: the first byte picks
// the codec (MPEG-1, MPEG-2, MPEG-4, H.264), the rest is the picture. A
// block found is parsed and its fields resolved into a text as a display
// does. Nothing may crash or read out of bounds.
#include "receiver/RcvOsd.h"

#include "media/StreamFrame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int32_t kCodecs[] = {CodecMpeg1, CodecMpeg2, CodecMpeg4, CodecH264};
    const int32_t codec = kCodecs[data[0] % 4];
    CRcvOsdTracker tracker("Camera");
    tracker.NotePicture(codec, data + 1, size - 1);
    OverlaySettings settings;
    settings.tag = 7;
    settings.xPos = settings.yPos = -1;
    const RcvResolvedOsd resolved = RcvResolveOsd(
        *tracker.FieldsFor(130000000000000000), settings,
        "#oflName\n#oflUser\n#oflPosition\n#oflPreset\n#oflRemoteDate #oflRemoteTime\n#oflUserText\n");
    return resolved.m_text.size() > (1u << 30) ? 1 : 0;
}
