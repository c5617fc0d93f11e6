// Where the MPEG-4 stream parser hands each element it copies. Called on
// the export worker only; the bytes are valid during the call.
#pragma once

class AviStreamSink
{
public:
    virtual ~AviStreamSink() = default;
    // 0 when taken.
    virtual int Write(const void* data, int length) = 0;
};
