// The decoded pictures' memory of one decoder. libavcodec's own buffers
// are allocated and zeroed one by one as its pool grows, and go back to the
// system with the decoder: a display that loads again, or holds pictures
// for its presenter, touches fresh memory page by page, which costs far
// more than decoding into it on a virtual machine. This pool hands out one
// buffer per picture (all planes, laid out as libavcodec lays them out),
// carved from large mappings asked to be backed by huge pages, and keeps
// the mappings of decoders that ended for the next one (up to a limit for
// the process).
//
// A buffer goes back to the pool only when the last reference to its frame
// is dropped, so pictures held by a presenter or kept for stepping back
// stay as decoded while decoding goes on.
//
// Threads: GetBuffer may run on libavcodec's threads; everything is
// guarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct FfmpegApi;

class CRcvFramePool
{
public:
    explicit CRcvFramePool(const FfmpegApi& api);
    ~CRcvFramePool();
    CRcvFramePool(const CRcvFramePool&) = delete;
    CRcvFramePool& operator=(const CRcvFramePool&) = delete;

    // Makes the pool the context's source of picture buffers; before the
    // codec opens. The pool must outlive the context.
    void Attach(AVCodecContext* context);

    // Buffers handed out so far and buffers the pool made (the rest were
    // reused), for tests.
    int64_t BuffersHanded() const;
    int64_t BuffersMade() const;

    // Bytes of mappings kept by the process for decoders to come.
    static int64_t CachedBytes();

private:
    struct Slab;
    struct Layout
    {
        int m_format = -1;
        int m_width = 0;
        int m_height = 0;
        int m_linesize[4] = {};
        size_t m_offset[4] = {};
        size_t m_bytes = 0; // the whole buffer, a multiple of the page size
    };

    static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    int Fill(AVCodecContext* context, AVFrame* frame);
    bool LayOut(AVCodecContext* context, const AVFrame* frame, Layout* layout) const;
    void ResetLocked();
    static AVBufferRef* Allocate(void* opaque, size_t size);
    static void Release(void* opaque, uint8_t* data);

    const FfmpegApi& m_api;
    mutable std::mutex m_lock;
    Layout m_layout;                  // guarded by m_lock
    AVBufferPool* m_pool = nullptr;   // guarded by m_lock
    std::shared_ptr<Slab> m_carving;  // guarded by m_lock: the mapping buffers are cut from
    size_t m_nextPiece = 0;           // guarded by m_lock
    int64_t m_handed = 0;             // guarded by m_lock
    int64_t m_made = 0;               // guarded by m_lock
};
