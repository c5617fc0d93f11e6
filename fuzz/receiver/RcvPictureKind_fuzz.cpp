// Compressed pictures of any bytes for each codec the engine tells
// reference pictures of: the scan reads only inside the picture, and a
// picture it calls one nothing refers to has a slice or picture header.
#include "receiver/RcvPictureKind.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const RcvPictureCodec codecs[] = {RcvPictureCodec::Other, RcvPictureCodec::H264, RcvPictureCodec::Mpeg4,
                                      RcvPictureCodec::Mpeg12};
    const RcvPictureCodec codec = codecs[data[0] % 4];
    // A copy of exactly the picture's size, so reading past it is caught.
    std::vector<uint8_t> picture(data + 1, data + size);
    const bool nonReference = RcvIsNonReferencePicture(codec, picture.data(), picture.size());
    if (nonReference && (codec == RcvPictureCodec::Other || picture.size() < 4))
        std::abort();
    return 0;
}
