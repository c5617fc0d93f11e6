// A locked byte ring that cuts MPEG-1/2 and MPEG-4 elementary streams into
// pictures and hands out MPEG transport-stream packets. One thread may
// append while another extracts; the MPEG-1/2 scan state that lets a
// partly buffered picture be resumed belongs to the ring's one consumer.
#pragma once

#include "base/CLCBuffers.h"
#include "media/StreamFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CMpgCircularBuffer : public CLCThreadSafeCircularBuffer
{
public:
    CMpgCircularBuffer(int initialSize, int growthStep, int maxSize);

    // Reading, taking a byte and resetting drop a scan in progress.
    int GetByte(uint8_t* out) override;
    int Read(void* destination, int count) override;
    void Reset() override;

    // The block inserted as user data into pictures (behind 00 00 01 B2).
    void SetUserData(const void* bytes, size_t count);

    // Cuts the next complete picture into the frame (data, length, frame
    // kind, picture type, picture offset, layer offset). Codec kinds 1 and 2
    // use the MPEG-1/2 rules, 4 the MPEG-4 rules, others give E_NOTIMPL.
    // S_OK a picture was delivered; E_FAIL no complete picture is buffered
    // yet; E_OUTOFMEMORY the picture does not fit the frame's capacity
    // (grow the frame and ask again). Nothing is consumed on failure.
    // `endOfData` says no more bytes will be appended: a picture that has
    // begun (its picture header is buffered) then ends at the last buffered
    // byte that is not zero fill instead of waiting for the next start
    // code, and the fill is consumed with it.
    HRESULT GetFrame(StreamFrame& frame, bool insertUserData, int codecKind, bool keepUserData,
                     bool endOfData = false);
    // Whether the bytes come in records whose last one is zero-filled
    // behind the last whole picture: at the end of data, a picture with no
    // fill behind it was then cut by the end of the records and is no
    // picture (E_FAIL). Off: it ends at the last byte.
    void SetFillEndsTheRecords(bool on) { m_fillEndsTheRecords = on; }

    // One 188-byte packet into `destination`, resynchronising on three sync
    // bytes 188 bytes apart when the ring does not start with one. S_OK, or
    // E_FAIL when no whole packet is buffered.
    HRESULT ReadTsPacket(uint8_t* destination, bool* adaptationField);

    // Width, height and frame period (ms) of the last MPEG-1/2 sequence
    // header; true when width and height are both above 0.
    bool GetSequenceInfo(int* width, int* height, int* framePeriodMs) const;

private:
    class View;
    bool m_fillEndsTheRecords = false;
    struct Mpeg12Scan
    {
        int64_t m_offset = -1; // ring offset scanned up to; -1 no scan
        size_t m_start = 0;    // first start code of the picture
        bool m_key = false;    // began with a sequence header
        bool m_pictureSeen = false;
        int m_pictureType = 0;
        size_t m_pictureAt = 0; // ring offset of the key frame's picture header
        size_t m_insertAt = 0;  // ring offset the user data goes in front of
        bool m_inserted = false;
    };

    HRESULT GetMpeg12Frame(StreamFrame& frame, bool insertUserData, bool endOfData);
    HRESULT GetMpeg4Frame(StreamFrame& frame, bool insertUserData, bool keepUserData, bool endOfData);
    void ConsumeLocked(size_t count);
    // Drops leading bytes that cannot begin a start code when the ring holds
    // none at all, so a stream of garbage cannot fill the ring for good.
    void DropGarbageLocked();
    void UpdateSequenceInfo(const View& view, size_t at);

    std::vector<uint8_t> m_userData; // guarded by the ring lock
    Mpeg12Scan m_scan;               // guarded by the ring lock
    int m_width = 0;                 // guarded by the ring lock
    int m_height = 0;                // guarded by the ring lock
    int m_framePeriodMs = 0;         // guarded by the ring lock
};
