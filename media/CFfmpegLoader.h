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
// run. libswresample (audio conversion) and libavfilter (filter graphs) are
// optional groups too, checked with IsResampleLoaded and IsFilterLoaded:
// their absence turns off only what needs them.
#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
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
    decltype(&::avcodec_align_dimensions2) avcodec_align_dimensions2 = nullptr;
    decltype(&::av_parser_init) av_parser_init = nullptr;
    decltype(&::av_parser_parse2) av_parser_parse2 = nullptr;
    decltype(&::av_parser_close) av_parser_close = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_new_packet) av_new_packet = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
    decltype(&::avcodec_parameters_alloc) avcodec_parameters_alloc = nullptr;
    decltype(&::avcodec_parameters_free) avcodec_parameters_free = nullptr;
    // Bitstream filters; null where the library has none (HasBitstreamFilters).
    decltype(&::avcodec_parameters_copy) avcodec_parameters_copy = nullptr;
    decltype(&::av_bsf_get_by_name) av_bsf_get_by_name = nullptr;
    decltype(&::av_bsf_alloc) av_bsf_alloc = nullptr;
    decltype(&::av_bsf_init) av_bsf_init = nullptr;
    decltype(&::av_bsf_send_packet) av_bsf_send_packet = nullptr;
    decltype(&::av_bsf_receive_packet) av_bsf_receive_packet = nullptr;
    decltype(&::av_bsf_flush) av_bsf_flush = nullptr;
    decltype(&::av_bsf_free) av_bsf_free = nullptr;
    bool HasBitstreamFilters() const
    {
        return avcodec_parameters_copy && av_bsf_get_by_name && av_bsf_alloc && av_bsf_init && av_bsf_send_packet &&
               av_bsf_receive_packet && av_bsf_flush && av_bsf_free;
    }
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
    decltype(&::av_image_fill_linesizes) av_image_fill_linesizes = nullptr;
    decltype(&::av_image_copy_to_buffer) av_image_copy_to_buffer = nullptr;
    decltype(&::av_frame_ref) av_frame_ref = nullptr;
    decltype(&::av_frame_unref) av_frame_unref = nullptr;
    decltype(&::av_frame_clone) av_frame_clone = nullptr;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer = nullptr;
    decltype(&::av_frame_make_writable) av_frame_make_writable = nullptr;
    decltype(&::av_dict_set) av_dict_set = nullptr;
    decltype(&::av_dict_free) av_dict_free = nullptr;
    decltype(&::av_pix_fmt_desc_get) av_pix_fmt_desc_get = nullptr;
    decltype(&::av_opt_set_bin) av_opt_set_bin = nullptr;
    decltype(&::av_buffer_pool_init) av_buffer_pool_init = nullptr;
    decltype(&::av_buffer_pool_init2) av_buffer_pool_init2 = nullptr;
    decltype(&::av_buffer_create) av_buffer_create = nullptr;
    decltype(&::av_buffer_pool_get) av_buffer_pool_get = nullptr;
    decltype(&::av_buffer_pool_uninit) av_buffer_pool_uninit = nullptr;
    // libswscale (or libavcodec when it carries them)
    decltype(&::sws_scale) sws_scale = nullptr;
    decltype(&::sws_freeContext) sws_freeContext = nullptr;
    decltype(&::sws_getContext) sws_getContext = nullptr;
    decltype(&::sws_getCachedContext) sws_getCachedContext = nullptr;
    decltype(&::sws_setColorspaceDetails) sws_setColorspaceDetails = nullptr;
    decltype(&::sws_getCoefficients) sws_getCoefficients = nullptr;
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
    decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
    decltype(&::av_find_best_stream) av_find_best_stream = nullptr;
    decltype(&::av_seek_frame) av_seek_frame = nullptr;
    // libavcodec: av_read_frame hands out references the reader drops
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
};

// Entry points for audio conversion; valid while IsResampleLoaded.
struct FfmpegResampleApi
{
    // libswresample
    decltype(&::swr_alloc_set_opts2) swr_alloc_set_opts2 = nullptr;
    decltype(&::swr_init) swr_init = nullptr;
    decltype(&::swr_convert) swr_convert = nullptr;
    decltype(&::swr_free) swr_free = nullptr;
    // libavutil
    decltype(&::av_channel_layout_default) av_channel_layout_default = nullptr;
    decltype(&::av_channel_layout_uninit) av_channel_layout_uninit = nullptr;
};

// Entry points for filter graphs; valid while IsFilterLoaded.
struct FfmpegFilterApi
{
    // libavfilter
    decltype(&::avfilter_graph_alloc) avfilter_graph_alloc = nullptr;
    decltype(&::avfilter_graph_create_filter) avfilter_graph_create_filter = nullptr;
    decltype(&::avfilter_graph_parse_ptr) avfilter_graph_parse_ptr = nullptr;
    decltype(&::avfilter_graph_config) avfilter_graph_config = nullptr;
    decltype(&::avfilter_graph_free) avfilter_graph_free = nullptr;
    decltype(&::avfilter_get_by_name) avfilter_get_by_name = nullptr;
    decltype(&::avfilter_inout_alloc) avfilter_inout_alloc = nullptr;
    decltype(&::avfilter_inout_free) avfilter_inout_free = nullptr;
    decltype(&::av_buffersrc_add_frame_flags) av_buffersrc_add_frame_flags = nullptr;
    decltype(&::av_buffersink_get_frame) av_buffersink_get_frame = nullptr;
};

class CFfmpegLoader
{
public:
    // The sonames of the FFmpeg the program was built against.
    static const char* DefaultCodecLibrary();
    static const char* DefaultUtilLibrary();
    static const char* DefaultScaleLibrary();
    static const char* DefaultFormatLibrary();
    static const char* DefaultResampleLibrary();
    static const char* DefaultFilterLibrary();

    // Every library by name or path; the defaults are the sonames above.
    struct Libraries
    {
        std::string m_codec = DefaultCodecLibrary();
        std::string m_util = DefaultUtilLibrary();
        std::string m_scale = DefaultScaleLibrary();
        std::string m_format = DefaultFormatLibrary();
        std::string m_resample = DefaultResampleLibrary();
        std::string m_filter = DefaultFilterLibrary();
    };

    CFfmpegLoader();
    // Libraries by name or path (for stand-ins).
    CFfmpegLoader(const std::string& codecLibrary, const std::string& utilLibrary,
                  const std::string& scaleLibrary);
    CFfmpegLoader(const std::string& codecLibrary, const std::string& utilLibrary,
                  const std::string& scaleLibrary, const std::string& formatLibrary);
    explicit CFfmpegLoader(const Libraries& libraries);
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

    // The optional groups, as the format group: true when IsLoaded and every
    // entry point of the group was bound; the first call on a loader whose
    // group failed logs, at level 5, what was missing.
    bool IsResampleLoaded() const;
    const FfmpegResampleApi& ResampleApi() const { return m_resampleApi; }
    const std::string& ResampleMissing() const { return m_resampleMissing; }
    bool IsFilterLoaded() const;
    const FfmpegFilterApi& FilterApi() const { return m_filterApi; }
    const std::string& FilterMissing() const { return m_filterMissing; }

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
    void LoadResample(const std::string& resampleLibrary);
    void LoadFilter(const std::string& filterLibrary);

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

    Library m_resample;
    bool m_resampleLoaded = false;
    FfmpegResampleApi m_resampleApi;
    std::string m_resampleMissing;
    mutable std::atomic<bool> m_resampleReported{false};

    Library m_filter;
    bool m_filterLoaded = false;
    FfmpegFilterApi m_filterApi;
    std::string m_filterMissing;
    mutable std::atomic<bool> m_filterReported{false};
};
