// Run-time binding of FFmpeg.
#include "media/CFfmpegLoader.h"

#include "base/CLCLogger.h"

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>

// Constructors funnel into one that runs Load for the codec, util and scaling libraries, then
// LoadFormat, LoadResample and LoadFilter. Those three return at once unless Load succeeded, since
// two of them borrow functions from libraries Load opened. A gap in Load releases everything,
// while a gap in a later group clears that group alone. The name of the first gap is kept, and the
// Is...Loaded queries put it in the log when they are asked, not during loading. OpenCodec takes a
// lock shared by all loaders.
#define QB_STR2(x) #x
// Two macros are needed because # does not expand its argument. The outer one expands the version
// macro first, so a major version of 60 gives "60"; a single step would give the text
// LIBAVCODEC_VERSION_MAJOR.
#define QB_STR(x) QB_STR2(x)

namespace
{
// avcodec_open2 is not safe to run in parallel.
std::mutex g_codecOpenLock;

// FFmpeg's messages are formatted and dropped: the program's log stays free
// of the library's chatter.
void FfmpegLogSink(void*, int, const char* format, va_list args)
{
    char line[1024];
    // The size limit cuts long messages at 1023 characters plus the terminator.
    std::vsnprintf(line, sizeof line, format, args);
}

// Writes the slot on failure too, so a missing function leaves null and not an older pointer. A
// null library is answered without dlsym, because glibc takes a null handle as RTLD_DEFAULT and
// would search the symbols already loaded in the process.
template <typename T> bool Bind(void* library, const char* name, T& slot)
{
    slot = library ? reinterpret_cast<T>(dlsym(library, name)) : nullptr;
    return slot != nullptr;
}

// An optional group of FFmpeg: its library opened, then every function bound
// by `bindAll`. A gap leaves the group unloaded, with `missing` naming the
// library or the first function that was absent.
template <typename Handle, typename Api, typename BindAll>
bool LoadOptionalGroup(const std::string& library, Handle& handle, Api& api, std::string& missing, BindAll bindAll)
{
    // RTLD_NOW resolves the library's own symbols here, so an unmet dependency fails the open and
    // not a later call. RTLD_LOCAL keeps its symbols out of the lookup of other libraries.
    handle.reset(dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle)
    {
        missing = library;
        return false;
    }
    const char* gap = nullptr;
    // Keeps the first gap only; the later binds still run but do not change the name reported.
    auto need = [&gap](bool bound, const char* name)
    {
        if (!bound && !gap)
            gap = name;
    };
    // The callback gets the raw handle and picks the library for each function itself, so a group
    // can also draw on the codec or util library.
    bindAll(handle.get(), need);
    if (gap)
    {
        missing = gap;
        // A group is bound whole or not at all. If swr_init is absent, the already bound
        // swr_alloc_set_opts2 is nulled again, before its library is released.
        api = Api();
        handle.reset();
        return false;
    }
    return true;
}
} // namespace

// The tables take their function types from the headers, so the soname must carry the same major
// version as those headers. Adjacent literals join at compile time, and the pointer returned stays
// valid for the life of the program.
const char* CFfmpegLoader::DefaultCodecLibrary()
{
    return "libavcodec.so." QB_STR(LIBAVCODEC_VERSION_MAJOR);
}

const char* CFfmpegLoader::DefaultUtilLibrary()
{
    return "libavutil.so." QB_STR(LIBAVUTIL_VERSION_MAJOR);
}

const char* CFfmpegLoader::DefaultScaleLibrary()
{
    return "libswscale.so." QB_STR(LIBSWSCALE_VERSION_MAJOR);
}

const char* CFfmpegLoader::DefaultFormatLibrary()
{
    return "libavformat.so." QB_STR(LIBAVFORMAT_VERSION_MAJOR);
}

const char* CFfmpegLoader::DefaultResampleLibrary()
{
    return "libswresample.so." QB_STR(LIBSWRESAMPLE_VERSION_MAJOR);
}

const char* CFfmpegLoader::DefaultFilterLibrary()
{
    return "libavfilter.so." QB_STR(LIBAVFILTER_VERSION_MAJOR);
}

// Gives back the dlopen reference; the code stays mapped because of RTLD_NODELETE.
void CFfmpegLoader::LibraryCloser::operator()(void* handle) const
{
    if (handle)
        dlclose(handle);
}

CFfmpegLoader::CFfmpegLoader()
    : CFfmpegLoader(DefaultCodecLibrary(), DefaultUtilLibrary(), DefaultScaleLibrary())
{
}

// The three libraries not named here keep the default member initialisers of Libraries, so the
// format, resample and filter groups are still tried under their usual sonames.
CFfmpegLoader::CFfmpegLoader(const std::string& codecLibrary, const std::string& utilLibrary,
                             const std::string& scaleLibrary)
    : CFfmpegLoader(Libraries{codecLibrary, utilLibrary, scaleLibrary})
{
}

CFfmpegLoader::CFfmpegLoader(const std::string& codecLibrary, const std::string& utilLibrary,
                             const std::string& scaleLibrary, const std::string& formatLibrary)
    : CFfmpegLoader(Libraries{codecLibrary, utilLibrary, scaleLibrary, formatLibrary})
{
}

// Load must come first: the group loaders test m_loaded and use the handles it opened.
CFfmpegLoader::CFfmpegLoader(const Libraries& libraries)
{
    Load(libraries.m_codec, libraries.m_util, libraries.m_scale);
    LoadFormat(libraries.m_format);
    LoadResample(libraries.m_resample);
    LoadFilter(libraries.m_filter);
}

CFfmpegLoader::~CFfmpegLoader()
{
    FreeLibraries();
}

// Goes from the dependent libraries back to the codec library, and in each group clears the flag
// and table before the handle, so no table points into a released library. The missing names are
// left alone, since Load sets m_missing just before calling this.
void CFfmpegLoader::FreeLibraries()
{
    m_filterLoaded = false;
    m_filterApi = FfmpegFilterApi();
    m_filter.reset();
    m_resampleLoaded = false;
    m_resampleApi = FfmpegResampleApi();
    m_resample.reset();
    m_formatLoaded = false;
    m_formatApi = FfmpegFormatApi();
    m_format.reset();
    m_api = FfmpegApi();
    m_scale.reset();
    m_util.reset();
    m_codec.reset();
}

void CFfmpegLoader::Load(const std::string& codecLibrary, const std::string& utilLibrary,
                         const std::string& scaleLibrary)
{
    m_loaded = false;
    // FFmpeg keeps process-wide state (codec tables, the log callback) that
    // must outlive a loader, so the libraries stay mapped after dlclose.
    const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    m_codec.reset(dlopen(codecLibrary.c_str(), flags));
    m_util.reset(dlopen(utilLibrary.c_str(), flags));
    m_scale.reset(dlopen(scaleLibrary.c_str(), flags));
    // A scaling library that did not open is no failure yet, because the codec library may carry
    // its functions. When both required libraries are absent, the codec library is the one named.
    if (!m_codec || !m_util)
    {
        m_missing = !m_codec ? codecLibrary : utilLibrary;
        FreeLibraries();
        return;
    }

    FfmpegApi& a = m_api;
    void* c = m_codec.get();
    void* u = m_util.get();
    const char* missing = nullptr;
    auto need = [&missing](bool bound, const char* name)
    {
        if (!bound && !missing)
            missing = name;
    };
// One name serves as both the symbol looked up and the table field, so a field must be spelled
// exactly like its FFmpeg function.
#define QB_BIND(lib, name) need(Bind(lib, #name, a.name), #name)
    QB_BIND(c, avcodec_find_decoder);
    QB_BIND(c, avcodec_find_encoder);
    QB_BIND(c, avcodec_alloc_context3);
    QB_BIND(c, avcodec_free_context);
    QB_BIND(c, avcodec_open2);
    QB_BIND(c, avcodec_close);
    QB_BIND(c, avcodec_send_packet);
    QB_BIND(c, avcodec_receive_frame);
    QB_BIND(c, avcodec_send_frame);
    QB_BIND(c, avcodec_receive_packet);
    QB_BIND(c, avcodec_flush_buffers);
    QB_BIND(c, avcodec_default_get_buffer2);
    QB_BIND(c, avcodec_align_dimensions2);
    QB_BIND(c, av_parser_init);
    QB_BIND(c, av_parser_parse2);
    QB_BIND(c, av_parser_close);
    QB_BIND(c, av_packet_alloc);
    QB_BIND(c, av_packet_free);
    QB_BIND(c, av_new_packet);
    QB_BIND(c, av_packet_unref);
    QB_BIND(c, avcodec_parameters_to_context);
    QB_BIND(c, avcodec_parameters_alloc);
    QB_BIND(c, avcodec_parameters_free);
    // Optional: a library without bitstream filters still decodes.
    Bind(c, "avcodec_parameters_copy", a.avcodec_parameters_copy);
    Bind(c, "av_bsf_get_by_name", a.av_bsf_get_by_name);
    Bind(c, "av_bsf_alloc", a.av_bsf_alloc);
    Bind(c, "av_bsf_init", a.av_bsf_init);
    Bind(c, "av_bsf_send_packet", a.av_bsf_send_packet);
    Bind(c, "av_bsf_receive_packet", a.av_bsf_receive_packet);
    Bind(c, "av_bsf_flush", a.av_bsf_flush);
    Bind(c, "av_bsf_free", a.av_bsf_free);
    QB_BIND(u, av_log_set_callback);
    QB_BIND(u, av_log_get_level);
    QB_BIND(u, av_log_set_level);
    QB_BIND(u, av_malloc);
    QB_BIND(u, av_free);
    QB_BIND(u, av_frame_alloc);
    QB_BIND(u, av_frame_free);
    QB_BIND(u, av_image_get_buffer_size);
    QB_BIND(u, av_image_fill_arrays);
    QB_BIND(u, av_image_fill_linesizes);
    QB_BIND(u, av_image_copy_to_buffer);
    QB_BIND(u, av_frame_ref);
    QB_BIND(u, av_frame_unref);
    QB_BIND(u, av_frame_clone);
    QB_BIND(u, av_frame_get_buffer);
    QB_BIND(u, av_frame_make_writable);
    QB_BIND(u, av_dict_set);
    QB_BIND(u, av_dict_free);
    QB_BIND(u, av_pix_fmt_desc_get);
    QB_BIND(u, av_opt_set_bin);
    QB_BIND(u, av_buffer_pool_init);
    QB_BIND(u, av_buffer_pool_init2);
    QB_BIND(u, av_buffer_create);
    QB_BIND(u, av_buffer_pool_get);
    QB_BIND(u, av_buffer_pool_uninit);
    // The scaling functions come from the library that has sws_scale: the
    // scaling library, else the codec library.
    void* s = m_scale.get();
    // sws_scale is the probe that picks one library for the whole set, so a scaling context is not
    // created by one library and used by another. If neither has it, the name reported is
    // sws_scale, not the scaling library.
    if (!Bind(s, "sws_scale", a.sws_scale))
        s = c;
    QB_BIND(s, sws_scale);
    QB_BIND(s, sws_freeContext);
    QB_BIND(s, sws_getContext);
    QB_BIND(s, sws_getCachedContext);
    QB_BIND(s, sws_setColorspaceDetails);
    QB_BIND(s, sws_getCoefficients);
#undef QB_BIND
    if (missing)
    {
        m_missing = missing;
        FreeLibraries();
        return;
    }
    // The callback is process-wide, so it is installed only once the whole table is bound. A
    // further loader sets the same function again.
    a.av_log_set_callback(FfmpegLogSink);
    m_loaded = true;
}

// When Load failed this returns with m_formatMissing still empty; the reason is then found in
// Missing().
void CFfmpegLoader::LoadFormat(const std::string& formatLibrary)
{
    m_formatLoaded = false;
    if (!m_loaded)
        return; // IsLoaded names what the codec libraries missed
    FfmpegFormatApi& a = m_formatApi;
    void* c = m_codec.get();
    m_formatLoaded = LoadOptionalGroup(formatLibrary, m_format, a, m_formatMissing, [&](void* f, auto& need) {
#define QB_BIND(lib, name) need(Bind(lib, #name, a.name), #name)
        QB_BIND(f, avformat_alloc_context);
        QB_BIND(f, av_find_input_format);
        QB_BIND(f, avformat_open_input);
        QB_BIND(f, avformat_close_input);
        QB_BIND(f, av_read_frame);
        QB_BIND(f, avformat_find_stream_info);
        QB_BIND(f, av_find_best_stream);
        QB_BIND(f, av_seek_frame);
        // Comes from the codec library, which m_codec already holds open.
        QB_BIND(c, av_packet_unref);
#undef QB_BIND
    });
}

// The channel layout functions are bound from libavutil, opened by Load. If one of them is absent
// the resample group is off as a whole, even with its own library complete.
void CFfmpegLoader::LoadResample(const std::string& resampleLibrary)
{
    m_resampleLoaded = false;
    if (!m_loaded)
        return;
    FfmpegResampleApi& a = m_resampleApi;
    void* u = m_util.get();
    m_resampleLoaded = LoadOptionalGroup(resampleLibrary, m_resample, a, m_resampleMissing, [&](void* r, auto& need) {
#define QB_BIND(lib, name) need(Bind(lib, #name, a.name), #name)
        QB_BIND(r, swr_alloc_set_opts2);
        QB_BIND(r, swr_init);
        QB_BIND(r, swr_convert);
        QB_BIND(r, swr_free);
        QB_BIND(u, av_channel_layout_default);
        QB_BIND(u, av_channel_layout_uninit);
#undef QB_BIND
    });
}

// Takes all its functions from the filter library itself, the buffer source and sink included.
void CFfmpegLoader::LoadFilter(const std::string& filterLibrary)
{
    m_filterLoaded = false;
    if (!m_loaded)
        return;
    FfmpegFilterApi& a = m_filterApi;
    m_filterLoaded = LoadOptionalGroup(filterLibrary, m_filter, a, m_filterMissing, [&](void* f, auto& need) {
#define QB_BIND(lib, name) need(Bind(lib, #name, a.name), #name)
        QB_BIND(f, avfilter_graph_alloc);
        QB_BIND(f, avfilter_graph_create_filter);
        QB_BIND(f, avfilter_graph_parse_ptr);
        QB_BIND(f, avfilter_graph_config);
        QB_BIND(f, avfilter_graph_free);
        QB_BIND(f, avfilter_get_by_name);
        QB_BIND(f, avfilter_inout_alloc);
        QB_BIND(f, avfilter_inout_free);
        QB_BIND(f, av_buffersrc_add_frame_flags);
        QB_BIND(f, av_buffersink_get_frame);
#undef QB_BIND
    });
}

// Asks IsLoaded first, so a failure of the codec libraries is reported under its own name and does
// not use up this group's report.
bool CFfmpegLoader::IsResampleLoaded() const
{
    if (!IsLoaded())
        return false;
    // exchange returns the old value, so among several threads only the first to get here can log.
    if (!m_resampleLoaded && !m_resampleReported.exchange(true) && HasAppLog())
        AppLog().Log(LogLevel::Critical, "Failed to load SWResample library (%s missing)!",
                     m_resampleMissing.c_str());
    return m_resampleLoaded;
}

// Has its own reported flag, so a message about another group does not silence this one.
bool CFfmpegLoader::IsFilterLoaded() const
{
    if (!IsLoaded())
        return false;
    if (!m_filterLoaded && !m_filterReported.exchange(true) && HasAppLog())
        AppLog().Log(LogLevel::Critical, "Failed to load AVFilter library (%s missing)!",
                     m_filterMissing.c_str());
    return m_filterLoaded;
}

bool CFfmpegLoader::IsFormatLoaded() const
{
    if (!IsLoaded())
        return false;
    if (!m_formatLoaded && !m_formatReported.exchange(true) && HasAppLog())
        AppLog().Log(LogLevel::Critical, "Failed to load AVFormat library (%s missing)!",
                     m_formatMissing.c_str());
    return m_formatLoaded;
}

// The flag is a mutable atomic because this const query may run on several threads; m_missing is
// written only during construction.
bool CFfmpegLoader::IsLoaded() const
{
    if (!m_loaded && !m_reported.exchange(true) && HasAppLog())
        AppLog().Log(LogLevel::Critical, "Failed to load AVCodec libraries (%s missing)!", m_missing.c_str());
    return m_loaded;
}

int CFfmpegLoader::OpenCodec(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) const
{
    // Checked before the lock, as the table entry is null when loading failed. The code returned
    // is negative, like the errors of avcodec_open2, so callers need one test only.
    if (!IsLoaded())
        return AVERROR(ENOSYS);
    std::scoped_lock lock(g_codecOpenLock);
    return m_api.avcodec_open2(context, codec, options);
}
