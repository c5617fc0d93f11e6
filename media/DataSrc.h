// Byte-source interface: a stream of bytes read front to back (the
// recording reader, AVI video streams and plain files implement it; the
// MPEG export reads through it). Used from one thread; the source owns
// what it reads from.
#pragma once

class DataSrc
{
public:
    // Copies up to `count` bytes into `destination`; returns the bytes
    // given, 0 at the end or on failure.
    virtual int Read(void* destination, int count) = 0;
    virtual ~DataSrc() = default;
};
