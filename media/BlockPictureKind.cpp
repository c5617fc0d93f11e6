// Frame kind and picture type of a picture taken from a Matroska block.
#include "media/BlockPictureKind.h"

#include "media/H264Header.h"
#include "media/Mpeg12Header.h"
#include "media/Mpeg4Header.h"
#include "media/StartCodes.h"

// Chooses by codec kind and writes its results into the frame, so m_codecKind, m_data and m_length
// must be set before the call.
HRESULT ClassifyBlockPicture(StreamFrame& frame, EMpeg4KeyRule mpeg4Rule)
{
    const uint8_t* data = frame.m_data;
    const uint32_t size = frame.m_length;
    switch (frame.m_codecKind)
    {
    case CodecMpeg2:
        frame.m_frameKind = IsPlainPictureData(CodecMpeg2, data, size) ? FrameOther : FrameKey;
        ParseMpeg12PictureHeader(data, size, &frame.m_pictureType, &frame.m_temporalReference);
        break;
    case CodecMpeg4:
        if (mpeg4Rule == EMpeg4KeyRule::PlaneType)
        {
            // Must come first: it sets m_pictureOffset, from which the plane type is parsed below.
            // On failure the frame kind and picture type are left as they were.
            if (frame.FindVopStart() != S_OK)
                return E_FAIL;
            int type = 0;
            ParseMpeg4VopType(data + frame.m_pictureOffset, size - frame.m_pictureOffset, &type);
            frame.m_pictureType = type;
            frame.m_frameKind = type == PictureI ? FrameKey : FrameOther;
        }
        else if (IsPlainPictureData(CodecMpeg4, data, size))
        {
            frame.m_frameKind = FrameOther;
            ParseMpeg4VopType(data, size, &frame.m_pictureType);
        }
        else
        {
            // The headers alone make it a key frame here. Without a plane start it stays one, and
            // the picture type keeps its earlier value.
            frame.m_frameKind = FrameKey;
            if (frame.FindVopStart() == S_OK)
                ParseMpeg4VopType(data + frame.m_pictureOffset, size - frame.m_pictureOffset,
                                  &frame.m_pictureType);
        }
        break;
    case CodecMjpeg:
        // Each JPEG picture decodes without reference to another.
        frame.m_pictureType = PictureI;
        frame.m_frameKind = FrameKey;
        break;
    case CodecH264:
        if (IsH264KeyFrame(data, size))
        {
            frame.m_frameKind = FrameKey;
            frame.m_pictureType = PictureI;
        }
        else
        {
            // Anything but a key frame is reported as P; B pictures are not told apart.
            frame.m_frameKind = FrameOther;
            frame.m_pictureType = PictureP;
        }
        break;
    default:
        break;
    }
    return S_OK;
}
