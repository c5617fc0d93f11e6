/* The receiver library's C interface (interface version 70): the entry
 * points the program binds by name, the records they exchange and the
 * callbacks they take. Every entry point is thread-safe; calls for one display
 * are serialised inside the library. Results are the receiver's result codes
 * (0 success); see each entry point. Records with pointers have their 64-bit
 * layouts pinned below: callers zero, copy and compare sizeof, never a fixed
 * byte count. */
#ifndef PEMO_RECEIVER_H
#define PEMO_RECEIVER_H

#include "receiver/include/pemo_sink.h"

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C"
{
#endif

#define PEMO_RCV_INTERFACE_VERSION 70
#define PEMO_RCV_IDENTIFYING_MESSAGE 0xC0DE
#define PEMO_RCV_MOTION_TAG 0x50544D44u
#define PEMO_RCV_MAX_DISPLAYS 16

    typedef uintptr_t PemoRcvHandle; /* never 0 for a receiver */
    typedef int64_t PemoRcvTime;     /* 100 ns since 1601 UTC */

    struct OverlaySettings; /* media/OverlaySettings.h: 36 bytes, read as they lie */

    /* Playback states (status word 6). */
    enum
    {
        PEMO_STATE_STOPPED = 1,
        PEMO_STATE_PAUSED = 2,
        PEMO_STATE_PLAYING = 3,
        PEMO_STATE_SLOW_FORWARD = 4
    };

    /* Status event flags (status word 7). */
    enum
    {
        PEMO_STATUS_END = 1,
        PEMO_STATUS_BEGIN = 2,
        PEMO_STATUS_GAP = 4,
        PEMO_STATUS_DECODE_ERRORS = 8,
        PEMO_STATUS_SEEKING = 16
    };

    /* Option flags (GetOptFlags, SetOptFlags). */
    enum
    {
        PEMO_OPT_KEY_FRAMES_ONLY = 1,
        PEMO_OPT_LOWEST_LATENCY = 2,
        PEMO_OPT_KEEP_ASPECT = 4
    };

    /* Motion modes of ImageMotion. */
    enum
    {
        PEMO_MOTION_STOP = 1,
        PEMO_MOTION_PAUSE = 2,
        PEMO_MOTION_PLAY = 3,
        PEMO_MOTION_SLOW_FORWARD = 4,
        PEMO_MOTION_JOG_FORWARD = 5,
        PEMO_MOTION_JOG_BACKWARD = 7
    };

    /* Step directions of ImageFrame: the next picture, the previous one;
       any other value (-1 among them) is refused with 11, "Incorrect
       parameter". */
    enum
    {
        PEMO_STEP_PREVIOUS = 0,
        PEMO_STEP_NEXT = 1
    };

    typedef struct ReceiverCreateRecord
    {
        uint32_t words[2]; /* {0, 1} */
    } ReceiverCreateRecord;

    typedef struct ReceiverRecordingInfo
    {
        int64_t begin;
        int64_t end;
        uint32_t codec_kind;
        uint32_t compression;
        uint32_t format_code; /* which exports the recording allows */
        uint32_t width;
        uint32_t height;
        uint32_t frame_period_ms;
        uint32_t flags; /* 1 protected, 2 password known, 4 audio, 8 password in trailer hash, 16 signed */
        const char* info_text;
        uint32_t camera_id;
        uint32_t group_length;
        uint32_t bit_rate;
        uint32_t file_kind;
        uint32_t record_size; /* sizeof(ReceiverRecordingInfo) */
    } ReceiverRecordingInfo;

    typedef struct ReceiverStatus
    {
        uint32_t size;
        int32_t display_id;
        void* user;
        uint32_t current_ut; /* seconds since 1970 */
        uint32_t begin_ut;
        uint32_t end_ut;
        uint32_t state;       /* PEMO_STATE_* */
        uint32_t event_flags; /* PEMO_STATUS_* */
        int32_t speed;        /* signed percent */
        uint32_t late_drops;
        const char* text; /* the recording shown; valid during the call only */
        int64_t current_ft;
    } ReceiverStatus;

    typedef struct MotionFrameRecord
    {
        const uint8_t* data;
        uint32_t size; /* bytes readable at data */
        uint32_t width;
        uint32_t height;
        uint32_t format; /* 5: 8-bit luma, top-down */
        void* user;
        uint32_t line_width;
        int32_t display_id;
        int64_t time_ft;
        uint32_t sequence;
        uint32_t key_flag;
        uint32_t reserved[2];
    } MotionFrameRecord;

    typedef struct RecordingSetDescriptor
    {
        uint32_t kind; /* 0 */
        const char* path;
        uint32_t zero[3];
        int64_t begin;
        int64_t end;
    } RecordingSetDescriptor;

    typedef struct VideoProcessingOptions
    {
        uint32_t enabled;
        uint32_t mode;
        uint32_t image_samples;
        uint32_t brightness_gain;
        uint32_t noise_reduction;
        const char* dewarp_text;
    } VideoProcessingOptions;

    typedef int (*PemoPassPhraseCallback)(char* buf, int size, int rwflag, void* user);

    typedef struct FragmentJob
    {
        const char16_t* input_name;
        const char16_t* input_password;
        const char16_t* output_name;
        const char16_t* output_password;
        int64_t start;
        int64_t end;
        const char* certificate_pem;
        uint32_t certificate_length; /* 0: NUL-terminated */
        const char* key_pem;
        uint32_t key_length; /* 0: NUL-terminated */
        uint32_t reserved;
        PemoPassPhraseCallback pass_phrase_cb;
        void* pass_phrase_user;
    } FragmentJob;

    /* Counters of one display (PemoRcvXGetCounters). */
    typedef struct PemoCounters
    {
        uint32_t struct_size;
        uint32_t reserved;
        uint64_t decoded;
        uint64_t presented;
        uint64_t late_dropped;
        uint64_t speed_skipped;
        uint64_t sink_waits;
        int64_t last_seek_us;
        int64_t first_picture_us;
        /* CPU of the display's decode thread and of the threads libavcodec
           runs for its decoder (pictures above D1 decode on two) */
        int64_t decode_thread_cpu_us;
        int64_t presenter_thread_cpu_us;
    } PemoCounters;

    /* Asynchronous requests (PemoRcvXAsync*, and PemoRcvAsyncLoadRecording
       and PemoRcvAsyncDisconnectDisplay, which give no request id). Each runs as a job on the display's own
       job thread ("pemo-job-<id>"), never on the caller's: the call checks
       its arguments, queues the job and returns at once, giving the
       request's id (never 0, unique within the process) through `request`
       when that is not null. The job's outcome comes back later through the
       display's playback-notify callback (PemoRcvSetPlaybackNotify) as a
       PemoAsyncAnswer in place of a ReceiverStatus: the callback tells the
       two apart by the first word, `size`, which is sizeof(PemoAsyncAnswer)
       for an answer and sizeof(ReceiverStatus) for a status record.

       One job runs at a time per display, and a later request on the same
       display supersedes an earlier one: a job not yet started is answered
       PEMO_ASYNC_CANCELLED at once (in order, on the job thread); one that
       runs finishes what it cannot interrupt (an open) and is then answered
       PEMO_ASYNC_CANCELLED without touching the display. PemoRcvLoadRecording,
       PemoRcvLoadRecordingSet and PemoRcvDisconnectDisplay supersede them
       the same way. PemoRcvDelDisplay and PemoRcvDeleteReceiver cancel them
       and do not wait for an open under way: the job holds its own
       references to what it reads and its result is dropped; no answer
       follows the return of those calls, nor of SetPlaybackNotify(NULL).
       Answers of displays without a notify callback are dropped. */
    enum
    {
        PEMO_ASYNC_LOAD = 1,       /* PemoRcvXAsyncLoadRecording */
        PEMO_ASYNC_LOAD_SET = 2,   /* PemoRcvXAsyncLoadRecordingSet */
        PEMO_ASYNC_INFO = 3,       /* PemoRcvXAsyncRecordingInfo: `info` holds the record */
        PEMO_ASYNC_PASSWORD = 4,   /* PemoRcvXAsyncTestPassword */
        PEMO_ASYNC_DISCONNECT = 5  /* PemoRcvXAsyncDisconnectDisplay */
    };
    /* The result of a superseded or cancelled request: "Transaction was
       canceled". */
#define PEMO_ASYNC_CANCELLED 5

    typedef struct PemoAsyncAnswer
    {
        uint32_t size;      /* sizeof(PemoAsyncAnswer) */
        int32_t display_id;
        void* user;         /* as given to PemoRcvSetPlaybackNotify */
        uint32_t kind;      /* PEMO_ASYNC_* */
        uint32_t request;   /* the id the request gave */
        int32_t result;     /* what the synchronous call would answer, or PEMO_ASYNC_CANCELLED */
        uint32_t reserved;
        const char* file;   /* the recording named by the request; valid during the call only */
        ReceiverRecordingInfo info; /* PEMO_ASYNC_INFO with result 0; its text lives as GetRecordingInfo's */
    } PemoAsyncAnswer;

    typedef void (*PemoLogCallback)(uint32_t kind, uint32_t level, const char* tag, const char* text);
    typedef int (*PemoNotifyCallback)(uint32_t display_id, const ReceiverStatus* status);
    typedef int (*PemoMotionCallback)(uint32_t tag, uint32_t size, const MotionFrameRecord* record);
    typedef int (*PemoOverlayCallback)(void* dc, const PemoRect* pict, void* user);
    typedef uint8_t (*PemoAudioCallback)(int32_t display_id, int32_t type, const void* data, int32_t length);
    typedef int (*PemoProgressCallback)(void* ctx, uint64_t start, uint64_t end, uint64_t current);

#define PEMO_RCV_API __attribute__((visibility("default")))

    /* The entry points the program binds, in its slot order. */
    PEMO_RCV_API int32_t PemoRcvGetVersion(void);
    PEMO_RCV_API int32_t PemoRcvSetGlobalKey(const uint8_t* key32);
    PEMO_RCV_API PemoRcvHandle PemoRcvCreateReceiver(const uint32_t* record, uint32_t version,
                                                     PemoLogCallback log_cb);
    PEMO_RCV_API int32_t PemoRcvDeleteReceiver(PemoRcvHandle h);
    PEMO_RCV_API int32_t PemoRcvConnectDisplay(PemoRcvHandle h, int32_t id, const void* descriptor,
                                               uint32_t flags);
    PEMO_RCV_API int32_t PemoRcvDisconnectDisplay(PemoRcvHandle h, int32_t id);
    PEMO_RCV_API int32_t PemoRcvGetStatus(PemoRcvHandle h, int32_t id, ReceiverStatus* status);
    PEMO_RCV_API int32_t PemoRcvSetOverlayText(PemoRcvHandle h, int32_t id, uint32_t reserved,
                                               const char* list, uint32_t length);
    PEMO_RCV_API int32_t PemoRcvAddDisplay(PemoRcvHandle h, int32_t id, const void* target);
    PEMO_RCV_API int32_t PemoRcvDelDisplay(PemoRcvHandle h, int32_t id);
    PEMO_RCV_API int32_t PemoRcvRegisterFeedback(PemoRcvHandle h, int32_t id, const void* target);
    PEMO_RCV_API int32_t PemoRcvRegisterFeedbackEx(PemoRcvHandle h, int32_t id, const uint32_t* messages);
    PEMO_RCV_API int32_t PemoRcvUnregisterFeedback(PemoRcvHandle h, int32_t id, const void* target);
    PEMO_RCV_API int32_t PemoRcvUnregisterFeedbackEx(PemoRcvHandle h, int32_t id, const uint32_t* messages);
    PEMO_RCV_API int32_t PemoRcvGetCurrentXMLPort(PemoRcvHandle h);
    PEMO_RCV_API int32_t PemoRcvSetCLIPort(PemoRcvHandle h, uint32_t port);
    PEMO_RCV_API int32_t PemoRcvPrepareConnect(PemoRcvHandle h, int32_t id, const void* descriptor);
    PEMO_RCV_API int32_t PemoRcvFinalizeConnect(PemoRcvHandle h, int32_t id, const void* descriptor,
                                                uint32_t flags);
    PEMO_RCV_API int32_t PemoRcvSetXMLPort(PemoRcvHandle h, uint32_t port);
    PEMO_RCV_API int32_t PemoRcvGetOptFlags(PemoRcvHandle h, int32_t id, uint32_t* flags, uint32_t* mask);
    PEMO_RCV_API int32_t PemoRcvSetOptFlags(PemoRcvHandle h, int32_t id, uint32_t flags);
    PEMO_RCV_API int32_t PemoRcvGetSnapshot(PemoRcvHandle h, int32_t id, int32_t size, void* buffer,
                                            int32_t format);
    PEMO_RCV_API int32_t PemoRcvSetPostProcessFunc(PemoRcvHandle h, int32_t id, PemoMotionCallback cb,
                                                   void* user);
    PEMO_RCV_API int32_t PemoRcvSetOvlDrawCallback(PemoRcvHandle h, int32_t id, PemoOverlayCallback cb,
                                                   void* user);
    PEMO_RCV_API int32_t PemoRcvFindConnectedDisplay(PemoRcvHandle h, const char* file);
    PEMO_RCV_API int32_t PemoRcvQueryIOInterface(PemoRcvHandle h, int32_t id, void** out);
    PEMO_RCV_API int32_t PemoRcvDisplayIO(PemoRcvHandle h, int32_t id, uint32_t code, void* data,
                                          uint32_t size);
    PEMO_RCV_API int32_t PemoRcvSetZoom(PemoRcvHandle h, int32_t id, double zoom, int32_t off_x,
                                        int32_t off_y);
    PEMO_RCV_API int32_t PemoRcvExtractFile(PemoRcvHandle h, const char* input, const char* output,
                                            PemoRcvTime start, PemoRcvTime end, const char* password,
                                            void* progress, void* ctx);
    PEMO_RCV_API int32_t PemoRcvSetRecMaterialPassword(PemoRcvHandle h, const char* file,
                                                       const char* password);
    PEMO_RCV_API int32_t PemoRcvGetRecMaterialPassword(PemoRcvHandle h, const char* file, char* buffer,
                                                       uint32_t size);
    // Whether a password is held for the file, without giving it: 0 when
    // one is, 20 when none is, 11 for a bad handle or no file.
    PEMO_RCV_API int32_t PemoRcvHasRecMaterialPassword(PemoRcvHandle h, const char* file);
    PEMO_RCV_API int32_t PemoRcvGetRecordingInfo(PemoRcvHandle h, const char* file,
                                                 ReceiverRecordingInfo* info, const PemoRcvTime* begin,
                                                 const PemoRcvTime* end, uint32_t flags);
    PEMO_RCV_API int32_t PemoRcvSetAudioSink(PemoRcvHandle h, PemoAudioCallback sink);
    PEMO_RCV_API int32_t PemoRcvGetAudioSink(PemoRcvHandle h, void** sink);
    PEMO_RCV_API int32_t PemoRcvSetAudioStreamId(PemoRcvHandle h, int32_t id, int32_t stream);
    PEMO_RCV_API int32_t PemoRcvLoadRecordingSet(PemoRcvHandle h, int32_t id, uint32_t reserved,
                                                 const RecordingSetDescriptor* set);
    PEMO_RCV_API int32_t PemoRcvLoadRecording(PemoRcvHandle h, int32_t id, const char* file,
                                              const PemoRcvTime* begin, const PemoRcvTime* end);
    PEMO_RCV_API int32_t PemoRcvImageAbsolute(PemoRcvHandle h, int32_t id, PemoRcvTime t);
    PEMO_RCV_API int32_t PemoRcvImageMotion(PemoRcvHandle h, int32_t id, int32_t mode, PemoRcvTime t);
    PEMO_RCV_API int32_t PemoRcvJogMotion(PemoRcvHandle h, int32_t id, int32_t speed, PemoRcvTime t);
    /* direction: PEMO_STEP_NEXT (1) or PEMO_STEP_PREVIOUS (0); else 11. */
    PEMO_RCV_API int32_t PemoRcvImageFrame(PemoRcvHandle h, int32_t id, int32_t direction);
    PEMO_RCV_API int32_t PemoRcvSetPlaybackNotify(PemoRcvHandle h, int32_t id, PemoNotifyCallback cb,
                                                  void* user);
    PEMO_RCV_API int32_t PemoRcvSetUnicastData(PemoRcvHandle h, int32_t id, const void* data, uint32_t size);
    PEMO_RCV_API int32_t PemoRcvEnableMcastSourceFilter(uint32_t enable);
    PEMO_RCV_API int32_t PemoRcvSetOverlayFormat(PemoRcvHandle h, int32_t id, uint32_t reserved,
                                                 const struct OverlaySettings* settings);
    /* 0 to 8 as the export dialog knows them; 9 written, but the source has
       no seal or signature to check; 10 refused, the source does not match
       its integrity seal; 100 + stage refused, the source's signature chain
       fails at that stage of the Matroska verifier. */
    PEMO_RCV_API int32_t PemoRcvExtractFileEx(PemoRcvHandle h, const FragmentJob* job,
                                              PemoProgressCallback progress, void* ctx);
    PEMO_RCV_API int32_t PemoRcvSetVideoProcessingOptions(PemoRcvHandle h, int32_t id,
                                                          const VideoProcessingOptions* options);
    PEMO_RCV_API int32_t PemoRcvSetDisplayConfig(PemoRcvHandle h, int32_t id, const void* config);
    PEMO_RCV_API int32_t PemoRcvSetOverlayPictogram(PemoRcvHandle h, int32_t id, uint32_t pictogram,
                                                    const void* data);
    PEMO_RCV_API int32_t PemoRcvSetOverlayBitmap(PemoRcvHandle h, int32_t id, const void* bitmap, int32_t x,
                                                 int32_t y);
    PEMO_RCV_API int32_t PemoRcvSetSourcePublic(PemoRcvHandle h, int32_t id, uint32_t on);
    PEMO_RCV_API int32_t PemoRcvAsyncConnectDisplay(PemoRcvHandle h, int32_t id, const void* descriptor,
                                                    uint32_t flags);
    PEMO_RCV_API int32_t PemoRcvAsyncDisconnectDisplay(PemoRcvHandle h, int32_t id);
    PEMO_RCV_API int32_t PemoRcvAsyncAddDisplay(PemoRcvHandle h, int32_t id, const void* target);
    PEMO_RCV_API int32_t PemoRcvAsyncDelDisplay(PemoRcvHandle h, int32_t id);
    PEMO_RCV_API int32_t PemoRcvAsyncLoadRecording(PemoRcvHandle h, int32_t id, const char* file,
                                                   const PemoRcvTime* begin, const PemoRcvTime* end);
    PEMO_RCV_API int32_t PemoRcvAsyncImageMotion(PemoRcvHandle h, int32_t id, int32_t mode, PemoRcvTime t);
    PEMO_RCV_API int32_t PemoRcvAsyncSetOverlayText(PemoRcvHandle h, int32_t id, uint32_t reserved,
                                                    const char* list, uint32_t length);
    PEMO_RCV_API int32_t PemoRcvAsyncSetOverlayFormat(PemoRcvHandle h, int32_t id, uint32_t reserved,
                                                      const struct OverlaySettings* settings);
    PEMO_RCV_API int32_t PemoRcvAsyncGetOptFlags(PemoRcvHandle h, int32_t id, uint32_t* flags,
                                                 uint32_t* mask);
    PEMO_RCV_API int32_t PemoRcvAsyncSetOptFlags(PemoRcvHandle h, int32_t id, uint32_t flags);
    PEMO_RCV_API int32_t PemoRcvSetDisplayResolution(PemoRcvHandle h, int32_t id, uint32_t resolution);
    PEMO_RCV_API int32_t PemoRcvLogDiagnostics(PemoRcvHandle h, int32_t id, uint32_t level);
    PEMO_RCV_API int32_t PemoRcvSetImagePresenter(PemoRcvHandle h, int32_t id, const void* presenter);
    PEMO_RCV_API int32_t PemoRcvAddDisplayEx(PemoRcvHandle h, int32_t id, const void* target, uint32_t kind);
    PEMO_RCV_API int32_t PemoRcvSetDisplayPosition(PemoRcvHandle h, int32_t id, const void* position);
    PEMO_RCV_API int32_t PemoRcvGetIdentifyingMessage(void);
    PEMO_RCV_API int32_t PemoRcvSetVideoSyncDataCallback(PemoRcvHandle h, int32_t id, void* cb, void* user);
    PEMO_RCV_API int32_t PemoRcvSetActiveControlMode(PemoRcvHandle h, uint32_t mode);

    /* Extensions the program's wrapper does not bind. */
    PEMO_RCV_API int32_t PemoRcvXSetAudioFormat(PemoRcvHandle h, int32_t rate_hz);
    /* The picture-database client library the engine's readers load, by
       absolute path (never found by a search path), for every receiver of
       the process; "" goes back to the library beside the program. 11 for
       a null or relative path. */
    PEMO_RCV_API int32_t PemoRcvXSetPictureDbLibrary(const char* path);
    PEMO_RCV_API int32_t PemoRcvXGetCounters(PemoRcvHandle h, int32_t id, PemoCounters* counters);
    /* Asynchronous loading, information and password test (see
       PemoAsyncAnswer): RcvOk (0) when queued, else what the synchronous
       call answers for its arguments (2 unknown display, 11 a bad argument,
       8 from the display's own callbacks or while it closes). */
    PEMO_RCV_API int32_t PemoRcvXAsyncLoadRecording(PemoRcvHandle h, int32_t id, const char* file,
                                                    const PemoRcvTime* begin, const PemoRcvTime* end,
                                                    uint32_t* request);
    /* As PemoRcvXAsyncLoadRecording, but the recording opens on the picture
       at `first` (clamped into it; 0: its begin) and plays on from there at
       100 %: no picture before it is shown and no record names another
       time, as a load followed by a seek would. */
    PEMO_RCV_API int32_t PemoRcvXAsyncLoadRecordingAt(PemoRcvHandle h, int32_t id, const char* file,
                                                      const PemoRcvTime* begin, const PemoRcvTime* end,
                                                      PemoRcvTime first, uint32_t* request);
    PEMO_RCV_API int32_t PemoRcvXAsyncDisconnectDisplay(PemoRcvHandle h, int32_t id, uint32_t* request);
    PEMO_RCV_API int32_t PemoRcvXAsyncLoadRecordingSet(PemoRcvHandle h, int32_t id,
                                                       const RecordingSetDescriptor* set, uint32_t* request);
    /* As PemoRcvXAsyncLoadRecordingSet, but the set opens on the picture at
       `first` (clamped into the set; 0: its begin) and plays on from there
       at 100 %: no picture before it is shown and no record names another
       time, as a load followed by a seek would. */
    PEMO_RCV_API int32_t PemoRcvXAsyncLoadRecordingSetAt(PemoRcvHandle h, int32_t id,
                                                         const RecordingSetDescriptor* set, PemoRcvTime first,
                                                         uint32_t* request);
    PEMO_RCV_API int32_t PemoRcvXAsyncRecordingInfo(PemoRcvHandle h, int32_t id, const char* file,
                                                    const PemoRcvTime* begin, const PemoRcvTime* end,
                                                    uint32_t* request);
    /* Tests `password` on `file` and keeps it when it opens the recording
       (as PemoRcvSetRecMaterialPassword); the engine wipes its copy. */
    PEMO_RCV_API int32_t PemoRcvXAsyncTestPassword(PemoRcvHandle h, int32_t id, const char* file,
                                                   const char* password, uint32_t* request);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(void*) == 8, "the records below are laid out for LP64");
static_assert(offsetof(ReceiverRecordingInfo, format_code) == 24, "ReceiverRecordingInfo layout");
static_assert(offsetof(ReceiverRecordingInfo, flags) == 40, "ReceiverRecordingInfo layout");
static_assert(offsetof(ReceiverRecordingInfo, info_text) == 48, "ReceiverRecordingInfo layout");
static_assert(offsetof(ReceiverRecordingInfo, camera_id) == 56, "ReceiverRecordingInfo layout");
static_assert(offsetof(ReceiverRecordingInfo, group_length) == 60, "ReceiverRecordingInfo layout");
static_assert(offsetof(ReceiverRecordingInfo, bit_rate) == 64, "ReceiverRecordingInfo layout");
static_assert(offsetof(ReceiverRecordingInfo, file_kind) == 68, "ReceiverRecordingInfo layout");
static_assert(offsetof(ReceiverRecordingInfo, record_size) == 72, "ReceiverRecordingInfo layout");
static_assert(sizeof(ReceiverRecordingInfo) == 80, "ReceiverRecordingInfo layout");

static_assert(offsetof(ReceiverStatus, display_id) == 4, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, user) == 8, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, current_ut) == 16, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, begin_ut) == 20, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, end_ut) == 24, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, state) == 28, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, event_flags) == 32, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, speed) == 36, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, late_drops) == 40, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, text) == 48, "ReceiverStatus layout");
static_assert(offsetof(ReceiverStatus, current_ft) == 56, "ReceiverStatus layout");
static_assert(sizeof(ReceiverStatus) == 64, "ReceiverStatus layout");
static_assert(sizeof(PemoAsyncAnswer) == 120 && sizeof(PemoAsyncAnswer) != sizeof(ReceiverStatus),
              "PemoAsyncAnswer layout");

static_assert(offsetof(MotionFrameRecord, size) == 8, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, width) == 12, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, height) == 16, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, format) == 20, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, user) == 24, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, line_width) == 32, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, display_id) == 36, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, time_ft) == 40, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, sequence) == 48, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, key_flag) == 52, "MotionFrameRecord layout");
static_assert(offsetof(MotionFrameRecord, reserved) == 56, "MotionFrameRecord layout");
static_assert(sizeof(MotionFrameRecord) == 64, "MotionFrameRecord layout");

static_assert(offsetof(RecordingSetDescriptor, path) == 8, "RecordingSetDescriptor layout");
static_assert(offsetof(RecordingSetDescriptor, zero) == 16, "RecordingSetDescriptor layout");
static_assert(offsetof(RecordingSetDescriptor, begin) == 32, "RecordingSetDescriptor layout");
static_assert(offsetof(RecordingSetDescriptor, end) == 40, "RecordingSetDescriptor layout");
static_assert(sizeof(RecordingSetDescriptor) == 48, "RecordingSetDescriptor layout");

static_assert(offsetof(VideoProcessingOptions, noise_reduction) == 16, "VideoProcessingOptions layout");
static_assert(offsetof(VideoProcessingOptions, dewarp_text) == 24, "VideoProcessingOptions layout");
static_assert(sizeof(VideoProcessingOptions) == 32, "VideoProcessingOptions layout");

static_assert(offsetof(FragmentJob, output_password) == 24, "FragmentJob layout");
static_assert(offsetof(FragmentJob, start) == 32, "FragmentJob layout");
static_assert(offsetof(FragmentJob, end) == 40, "FragmentJob layout");
static_assert(offsetof(FragmentJob, certificate_pem) == 48, "FragmentJob layout");
static_assert(offsetof(FragmentJob, certificate_length) == 56, "FragmentJob layout");
static_assert(offsetof(FragmentJob, key_pem) == 64, "FragmentJob layout");
static_assert(offsetof(FragmentJob, key_length) == 72, "FragmentJob layout");
static_assert(offsetof(FragmentJob, reserved) == 76, "FragmentJob layout");
static_assert(offsetof(FragmentJob, pass_phrase_cb) == 80, "FragmentJob layout");
static_assert(offsetof(FragmentJob, pass_phrase_user) == 88, "FragmentJob layout");
static_assert(sizeof(FragmentJob) == 96, "FragmentJob layout");
#endif

#endif
