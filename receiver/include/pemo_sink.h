/* The frame sink: how the receiver library hands decoded pictures to the
 * program's display widget in place of drawing into a window. A display added
 * with PEMO_TARGET_SINK takes a PemoFrameSinkOps table; the library presents
 * reference-counted frames through it and the widget paints them.
 *
 * Threads: present, get_target, view_changed and clear come on the display's
 * presenter thread; detached on the thread that deletes the display or the
 * receiver, as the last call. No op may block on the GUI thread or call back
 * into the library to delete or disconnect.
 *
 * Ownership: a presented frame belongs to the sink until it calls its
 * release, exactly once, from any thread. A sink holds at most three frames:
 * the presenter waits while it holds more. Frames stay valid after the
 * display and the receiver are gone, and after the library is closed. */
#ifndef PEMO_SINK_H
#define PEMO_SINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        PEMO_TARGET_HEADLESS = 0,
        PEMO_TARGET_SINK = 2
    };

    enum
    {
        PEMO_PIX_I420 = 1,  /* planar 4:2:0 at the picture's native size */
        PEMO_PIX_RGB32 = 2, /* composed to the target size; 0xffRRGGBB words */
        PEMO_PIX_NATIVE = 4 /* the decoder's own planes (test sinks) */
    };

    enum
    {
        PEMO_FRAME_KEY = 1,
        PEMO_FRAME_BLANK = 2,
        PEMO_FRAME_STILL = 4,
        PEMO_FRAME_DISCONT = 8
    };

    typedef struct PemoRect
    {
        int32_t left, top, right, bottom;
    } PemoRect;

    /* On-screen text the widget draws over the picture; text null: none. */
    typedef struct PemoOsd
    {
        const char* text;
        int32_t font_face, font_size, x_permille, y_permille;
        uint32_t single_line;
    } PemoOsd;

    typedef struct PemoView
    {
        double zoom;
        int32_t off_x, off_y;
        uint32_t keep_aspect;
        int32_t sar_num, sar_den;
    } PemoView;

    typedef struct PemoFrame
    {
        uint32_t struct_size;
        int32_t display_id;
        uint32_t pixel_format; /* one PEMO_PIX_* */
        int32_t av_pix_fmt;    /* the planes' AVPixelFormat */
        int32_t width, height;
        uint32_t color_range, color_matrix;
        const uint8_t* planes[4];
        int32_t strides[4];
        int64_t time_ft;
        uint64_t sequence;
        uint32_t flags; /* PEMO_FRAME_* */
        PemoView view;
        PemoOsd osd;
        int (*ovl_cb)(void* dc, const PemoRect* pict, void* user);
        void* ovl_user;
        void (*release)(struct PemoFrame* self); /* exactly once, any thread */
        void* engine_private;
        /* Where the picture lies in the frame's pixels: for a composed frame
         * the visible part of the picture (letterbox, zoom and pan), else
         * the whole frame. Present when struct_size reaches past it. */
        PemoRect picture;
    } PemoFrame;

    typedef struct PemoTarget
    {
        int32_t width, height;
        double device_pixel_ratio;
    } PemoTarget;

    enum
    {
        PEMO_SINK_VERSION = 1
    };

    typedef struct PemoFrameSinkOps
    {
        uint32_t struct_size, version; /* at least the first version's size and 1 */
        uint32_t accepted_formats;     /* bit set of PEMO_PIX_* */
        void* user;
        void (*present)(void* user, PemoFrame* f);       /* required; ownership passes */
        void (*get_target)(void* user, PemoTarget* out); /* optional; lock-free */
        void (*view_changed)(void* user, const PemoView* view, const PemoOsd* osd); /* optional */
        void (*clear)(void* user);    /* required: the connection ended */
        void (*detached)(void* user); /* required: the last call */
    } PemoFrameSinkOps;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(PemoRect) == 16, "PemoRect layout");
static_assert(offsetof(PemoFrame, planes) == 32, "PemoFrame layout");
static_assert(offsetof(PemoFrame, strides) == 64, "PemoFrame layout");
static_assert(offsetof(PemoFrame, time_ft) == 80, "PemoFrame layout");
static_assert(offsetof(PemoFrame, flags) == 96, "PemoFrame layout");
static_assert(offsetof(PemoFrame, view) == 104, "PemoFrame layout");
static_assert(sizeof(PemoView) == 32, "PemoView layout");
static_assert(sizeof(PemoOsd) == 32, "PemoOsd layout");
static_assert(offsetof(PemoFrame, osd) == 136, "PemoFrame layout");
static_assert(offsetof(PemoFrame, ovl_cb) == 168, "PemoFrame layout");
static_assert(offsetof(PemoFrame, picture) == 200, "PemoFrame layout");
static_assert(sizeof(PemoFrame) == 216, "PemoFrame layout");
static_assert(offsetof(PemoFrameSinkOps, user) == 16, "PemoFrameSinkOps layout");
static_assert(sizeof(PemoFrameSinkOps) == 64, "PemoFrameSinkOps layout");
#endif

#endif
