// Binds libavcodec, libavutil and libswscale at run time (dlopen of the
// versioned sonames, dlsym of each entry point) into a table of function
// pointers, so the program runs, and says so, without them. Users call
// FFmpeg through the table and open codecs only through OpenCodec, which
// serialises avcodec_open2 across every loader of the process.
//
// The entry points are those of the send/receive API: avcodec_open2 in
// place of avcodec_open, avcodec_alloc_context3, av_frame_alloc,
// avcodec_send_packet/avcodec_receive_frame in place of the decode calls,
// avcodec_send_frame/avcodec_receive_packet in place of the encode calls,
// av_parser_parse2, avcodec_default_get_buffer2, av_image_get_buffer_size
// and av_image_fill_arrays in place of the AVPicture helpers. FFmpeg starts
// itself, so there is no init or register call.
//
// libavformat is bound the same way, as a group of its own that readers of
// AVI sources check with IsFormatLoaded: without it the codec users still
// run.
#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <memory>
#include <string>

// Entry points of the three libraries; valid while the loader is loaded.
struct FfmpegApi
{
    // libavcodec
    decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
    decltype(&::avcodec_find_encoder) avcodec_find_encoder = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_close) avcodec_close = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::avcodec_send_frame) avcodec_send_frame = nullptr;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet = nullptr;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers = nullptr;
    decltype(&::avcodec_default_get_buffer2) avcodec_default_get_buffer2 = nullptr;
    decltype(&::av_parser_init) av_parser_init = nullptr;
    decltype(&::av_parser_parse2) av_parser_parse2 = nullptr;
    decltype(&::av_parser_close) av_parser_close = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    // libavutil
    decltype(&::av_log_set_callback) av_log_set_callback = nullptr;
    decltype(&::av_log_get_level) av_log_get_level = nullptr;
    decltype(&::av_log_set_level) av_log_set_level = nullptr;
    decltype(&::av_malloc) av_malloc = nullptr;
    decltype(&::av_free) av_free = nullptr;
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_image_get_buffer_size) av_image_get_buffer_size = nullptr;
    decltype(&::av_image_fill_arrays) av_image_fill_arrays = nullptr;
    // libswscale (or libavcodec when it carries them)
    decltype(&::sws_scale) sws_scale = nullptr;
    decltype(&::sws_freeContext) sws_freeContext = nullptr;
    decltype(&::sws_getContext) sws_getContext = nullptr;
    decltype(&::sws_getCachedContext) sws_getCachedContext = nullptr;
};

// Entry points for reading containers; valid while IsFormatLoaded.
struct FfmpegFormatApi
{
    // libavformat
    decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
    decltype(&::av_find_input_format) av_find_input_format = nullptr;
    decltype(&::avformat_open_input) avformat_open_input = nullptr;
    decltype(&::avformat_close_input) avformat_close_input = nullptr;
    decltype(&::av_read_frame) av_read_frame = nullptr;
    // libavcodec: av_read_frame hands out references the reader drops
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
};

class CFfmpegLoader
{
public:
    // The sonames of the FFmpeg the program was built against.
    static const char* DefaultCodecLibrary();
    static const char* DefaultUtilLibrary();
    static const char* DefaultScaleLibrary();
    static const char* DefaultFormatLibrary();

    CFfmpegLoader();
    // Libraries by name or path (for stand-ins).
    CFfmpegLoader(const std::string& codecLibrary, const std::string& utilLibrary,
                  const std::string& scaleLibrary);
    CFfmpegLoader(const std::string& codecLibrary, const std::string& utilLibrary,
                  const std::string& scaleLibrary, const std::string& formatLibrary);
    ~CFfmpegLoader();
    CFfmpegLoader(const CFfmpegLoader&) = delete;
    CFfmpegLoader& operator=(const CFfmpegLoader&) = delete;

    // True when every entry point was bound. The first call on a loader
    // that failed logs, at level 5, what was missing.
    bool IsLoaded() const;
    const FfmpegApi& Api() const { return m_api; }
    // What was missing: a library or an entry point name; empty when loaded.
    const std::string& Missing() const { return m_missing; }

    // True when IsLoaded and every entry point of the format group was
    // bound. The first call on a loader whose format group failed logs, at
    // level 5, what was missing.
    bool IsFormatLoaded() const;
    const FfmpegFormatApi& FormatApi() const { return m_formatApi; }
    // What the format group missed; empty when it loaded.
    const std::string& FormatMissing() const { return m_formatMissing; }

    // avcodec_open2 under the process-wide codec lock; its result, or
    // AVERROR(ENOSYS) when not loaded.
    int OpenCodec(AVCodecContext* context, const AVCodec* codec, AVDictionary** options = nullptr) const;

private:
    struct LibraryCloser
    {
        void operator()(void* handle) const;
    };
    using Library = std::unique_ptr<void, LibraryCloser>;

    void Load(const std::string& codecLibrary, const std::string& utilLibrary,
              const std::string& scaleLibrary);
    void FreeLibraries();
    void LoadFormat(const std::string& formatLibrary);

    Library m_codec;
    Library m_util;
    Library m_scale;
    bool m_loaded = false;
    FfmpegApi m_api;
    std::string m_missing;
    mutable std::atomic<bool> m_reported{false};

    Library m_format;
    bool m_formatLoaded = false;
    FfmpegFormatApi m_formatApi;
    std::string m_formatMissing;
    mutable std::atomic<bool> m_formatReported{false};
};
