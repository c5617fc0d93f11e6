// Picture databases in the engine: the recording reader's picture path
// (RGB pictures decoded by the recorders' client library) as a source of
// the frame-accurate decoder, which takes each picture as raw RGB24 video.
//
// Threads and ownership: as every RcvSourceIfc (one thread at a time once
// open); the source owns the reader.
#pragma once

#include "media/CSelvoRecFilter.h"
#include "receiver/RcvSourceIfc.h"

#include <memory>

struct AVCodecParameters;

class CRcvPictureDbSource : public RcvSourceIfc
{
public:
    // Takes a reader that has opened a picture database. RcvOk;
    // RcvUnsupported without FFmpeg or when the pictures' size is unknown.
    static int32_t Open(std::unique_ptr<CSelvoRecFilter> reader, std::unique_ptr<CRcvPictureDbSource>* out);
    ~CRcvPictureDbSource() override;

    // RcvSourceIfc
    Details GetDetails() override;
    int32_t SeekToTime(int64_t target, int64_t* found) override;
    int32_t ReadNextFrame(StreamFrame& frame) override;

private:
    CRcvPictureDbSource() = default;

    std::unique_ptr<CSelvoRecFilter> m_reader;
    AVCodecParameters* m_parameters = nullptr;
    int m_width = 0;
    int m_height = 0;
    // Pictures that failed in a row: a library that keeps failing ends
    // reading instead of passing over every picture.
    int m_failures = 0;
};
