/* The entry points of the video-server device library "liborvane2klib.so"
 * as the analog-output export calls them. The library is the device
 * maker's: its records (status, playback configuration, OSD bitmap) are
 * byte blocks whose inner layout is the library's, except for the few
 * fields the export sets or reads, named below. Every entry point answers
 * an int, 0 for success. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* (out value, out value, out channel count) */
typedef int (*ORV_InitialiseFn)(int* first, int* second, int* channelCount);
typedef int (*ORV_UninitialiseFn)(void);
/* (channel, status record of 64 bytes, second record of 64 bytes) */
typedef int (*ORV_GetStatusFn)(int channel, void* status, void* second);
/* ORV_ResetPlayback, ORV_InitPlayback, ORV_StartPlayback, ORV_StopPlayback */
typedef int (*ORV_ChannelFn)(int channel);
/* (channel, second record, configuration record) */
typedef int (*ORV_SetPlaybackConfigFn)(int channel, void* second, void* config);
/* (channel, configuration record, reserved: null) */
typedef int (*ORV_GetPlaybackConfigFn)(int channel, void* config, void* reserved);
/* (channel, OSD bitmap record or null, record size, 0, 0) */
typedef int (*ORV_SetPlaybackOSDFn)(int channel, const void* record, int size, int reserved1, int reserved2);
/* (channel, frame bytes, frame length, out frame counter, 0, 0, 0) */
typedef int (*ORV_PutPlaybackVideoFrameFn)(int channel, const void* frame, int length, int* counter, int reserved1,
                                           int reserved2, int reserved3);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
/* Sizes and fields of the records the export fills or reads. */
constexpr size_t kOrvaneStatusBytes = 64;
constexpr size_t kOrvaneConfigBytes = 60;
/* The status record's count of the frames the device has taken (32-bit,
 * native order). */
constexpr size_t kOrvaneStatusFrameCounterOffset = 0;
/* Playback configuration: the 32-bit stream type at this byte offset. */
constexpr size_t kOrvaneConfigStreamType = 36;
/* Device stream types. */
constexpr int kOrvaneStreamMpeg2 = 0;
constexpr int kOrvaneStreamMpeg4 = 1;
#endif
