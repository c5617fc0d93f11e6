/*
 * Looks through the units of one compressed picture for proof that it can be skipped. The entry
 * point picks a scanner by codec, and each scanner hands the shared walker a callback that sets
 * two flags: a picture unit was seen, and one that others may refer to was seen. The first such
 * reference settles the answer and ends the walk.
 */
#include "receiver/RcvPictureKind.h"

#include "media/StartCodes.h"

namespace
{
// Calls `unit(payload, bytes)` for each start code 00 00 01 with what
// follows it up to the next one; stops when `unit` returns false.
template <class Unit> void ForEachStartCode(const uint8_t* data, size_t size, Unit&& unit)
{
    size_t at = FindStartCode(data, size);
    while (at != kNoStartCode)
    {
        const size_t payload = at + 3;
        const size_t next = FindStartCode(data, size, payload);
        // The last unit runs to the end of the data. The extra zero of a 00 00 00 01 start code
        // counts to the unit before it.
        const size_t end = next == kNoStartCode ? size : next;
        if (!unit(data + payload, end - payload))
            return;
        at = next;
    }
}

bool H264NonReference(const uint8_t* data, size_t size)
{
    bool slice = false;
    bool reference = false;
    ForEachStartCode(data, size,
                     [&](const uint8_t* unit, size_t bytes)
                     {
                         if (bytes == 0)
                             return true;
                         const int type = unit[0] & 0x1F;
                         // Coded slices and slice data partitions.
                         if (type >= 1 && type <= 5)
                         {
                             slice = true;
                             // Header 0x41 is type 1 with reference bits set; 0x01 is type 1
                             // without. Type 5, an IDR slice, counts as a reference whatever its
                             // bits say.
                             if ((unit[0] & 0x60) != 0 || type == 5)
                                 reference = true;
                         }
                         return !reference;
                     });
    // Data holding only parameter sets has no slice and so gives false.
    return slice && !reference;
}

bool Mpeg4NonReference(const uint8_t* data, size_t size)
{
    bool vop = false;
    bool reference = false;
    ForEachStartCode(data, size,
                     [&](const uint8_t* unit, size_t bytes)
                     {
                         // With 0x90 after the 0xB6, the top two bits give 2, a B-VOP; 0x50 gives
                         // 1.
                         if (bytes == 0 || unit[0] != 0xB6)
                             return true;
                         // vop_coding_type: 0 I, 1 P, 2 B, 3 S; an empty
                         // VOP header is no proof.
                         if (bytes < 2 || (unit[1] >> 6) != 2)
                             reference = true;
                         // With several VOPs in the data, a single one that is not B decides for
                         // all.
                         vop = true;
                         return !reference;
                     });
    return vop && !reference;
}

bool Mpeg12NonReference(const uint8_t* data, size_t size)
{
    bool picture = false;
    bool reference = false;
    ForEachStartCode(data, size,
                     [&](const uint8_t* unit, size_t bytes)
                     {
                         // A third byte of 0x18 gives type 3; 0x10 gives 2, a reference.
                         if (bytes == 0 || unit[0] != 0x00)
                             return true;
                         // temporal_reference (10 bits), then
                         // picture_coding_type (3 bits): 3 is B.
                         if (bytes < 3 || ((unit[2] >> 3) & 7) != 3)
                             reference = true;
                         picture = true;
                         return !reference;
                     });
    return picture && !reference;
}
} // namespace

bool RcvIsNonReferencePicture(RcvPictureCodec codec, const uint8_t* data, size_t size)
{
    if (data == nullptr)
        return false;
    switch (codec)
    {
    case RcvPictureCodec::H264:
        return H264NonReference(data, size);
    case RcvPictureCodec::Mpeg4:
        return Mpeg4NonReference(data, size);
    case RcvPictureCodec::Mpeg12:
        return Mpeg12NonReference(data, size);
    case RcvPictureCodec::Other:
        break;
    }
    // Also reached by a value outside the enum.
    return false;
}
