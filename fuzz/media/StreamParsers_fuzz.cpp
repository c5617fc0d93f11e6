// Every elementary-stream parser over arbitrary bytes: none may read
// outside the buffer it is given.
#include "media/CTimeIncrementMPX.h"
#include "media/H264Header.h"
#include "media/JpegHeader.h"
#include "media/Mpeg12Header.h"
#include "media/Mpeg4Header.h"
#include "media/RecUserData.h"
#include "media/StartCodes.h"
#include "media/StreamFrame.h"
#include "media/TsHeader.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Runs one input through the start-code, MPEG, H.264, user-data, JPEG and transport-stream parsers
// in turn. Their results are mostly ignored, since a bad read shows up in the sanitizer. The
// length-prefix rewrite comes last, on a second copy, and is the one step whose outcome is
// checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A heap copy of exactly `size` bytes lets the sanitizer see overreads.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* d = copy.data();
    int a = 0, b = 0, c = 0;
    bool flag = false;
    FindStartCode(d, size);
    NextStartCodeOffset(d, size);
    const uint8_t* ud = nullptr;
    size_t n = 0;
    FindMpeg4UserData(d, size, &ud, &n);
    IsPlainPictureData(CodecMpeg2, d, size);
    IsPlainPictureData(CodecMpeg4, d, size);
    ParseMpeg12SequenceHeader(d, size, &a, &b, &c);
    ParseMpeg12PictureHeader(d, size, &a, &b);
    Mpeg4VolInfo vol;
    ParseMpeg4Vol(d, size, &vol);
    ParseMpeg4VopType(d, size, &a);
    Mpeg4VopInfo vop;
    // The third argument runs from 0 to 32: a first byte of 42 gives 9. Empty input has no d[0] to
    // read, so it passes 0.
    ParseMpeg4VopHeader(d, size, size ? d[0] % 33 : 0, &vop);
    ParseH264PictureSize(d, size, &a, &b, &flag);
    IsH264KeyFrame(d, size);
    RecUserDataHolder holder{0, CodecMpeg4};
    ReadRecUserDataValue(holder, d, size);
    holder.m_codecKind = CodecH264;
    ReadRecUserDataValue(holder, d, size);
    JpegHeaderInfo jpeg;
    ParseJpegHeader(d, size, &jpeg);
    TsPacketHeader ts;
    // The PES parser needs the payload offset, which is used only once the header is accepted.
    if (ParseTsHeader(d, size, &ts, &flag) == S_OK)
    {
        int offset = ts.m_payloadOffset;
        ParsePesStart(d, size, &offset, &a);
    }
    CTimeIncrementMPX rate(size ? d[0] * 100 : -1);
    // Byte pairs form big-endian stamps, 01 02 giving 258; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < size; i += 2)
        rate.AddTimeStamp((d[i] << 8) | d[i + 1]);
    // Only a picture in lengths is rewritten, and it comes out in start codes.
    std::vector<uint8_t> writable(copy);
    // Taken before the call below, which rewrites the buffer in place.
    const H264Framing framing = H264FramingOf(writable.data(), writable.size());
    LengthPrefixesToStartCodes(writable.data(), writable.size());
    if (framing == H264Framing::Lengths
            ? H264FramingOf(writable.data(), writable.size()) != H264Framing::StartCodes
            : writable != copy)
        std::abort();
    return 0;
}
