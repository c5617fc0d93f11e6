/* The entry points of the optional branding library "libbrandlib.so",
   which replaces the product's pictures and name. The program loads it
   from its own folder at start-up, copies what it returns and unloads it
   again, so everything the library returns needs to stay valid only until
   it is unloaded. Plain C: no C++ types or exceptions cross. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A picture: 32-bit pixels 0xAARRGGBB (not premultiplied) in native byte
   order, rows `stride` bytes apart, top row first. */
typedef struct QbBrandBitmap
{
    uint32_t size; /* sizeof(QbBrandBitmap) as the library was built */
    int32_t width;
    int32_t height;
    int32_t stride;
    const uint32_t* pixels;
} QbBrandBitmap;

/* "GetBrandGdiBitmap": the picture for a name ("BigInfoBitmap",
   "SmallInfoBitmap", "LogoBitmap", "DVDMenuBitmap"), or NULL to keep the
   program's own. */
typedef const QbBrandBitmap* (*QbGetBrandGdiBitmapFn)(const char* name);

/* "GetBrandAppName": the application name as UTF-8, or NULL or "" to keep
   the program's own. */
typedef const char* (*QbGetBrandAppNameFn)(void);

#ifdef __cplusplus
}
#endif
