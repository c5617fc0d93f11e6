// A stand-in branding library for the tests, built in several variants:
// BRAND_VARIANT 1 supplies pictures and a name, 2 pictures and an empty
// name, 3 only the name entry point, 4 a malformed picture.
#include "app/BrandLib.h"

#include <cstdint>

namespace
{
constexpr int kWidth = 4;
constexpr int kHeight = 3;
uint32_t g_pixels[kWidth * kHeight] = {
    0xff102030, 0xff405060, 0x00000000, 0x80ff0000, //
    0xff00ff00, 0xff0000ff, 0xffffffff, 0xff000000, //
    0xff123456, 0xff654321, 0xffabcdef, 0xfffedcba,
};
QbBrandBitmap g_bitmap = {sizeof(QbBrandBitmap), kWidth, kHeight, kWidth * 4, g_pixels};
} // namespace

extern "C" {
#if BRAND_VARIANT != 3
__attribute__((visibility("default"))) const QbBrandBitmap* GetBrandGdiBitmap(const char* name)
{
    const char* wanted[] = {"BigInfoBitmap", "DVDMenuBitmap"};
    for (const char* w : wanted)
    {
        const char* a = name;
        const char* b = w;
        while (*a && *a == *b)
            ++a, ++b;
        if (*a == 0 && *b == 0)
        {
#if BRAND_VARIANT == 4
            g_bitmap.stride = 2;
#endif
            return &g_bitmap;
        }
    }
    return nullptr;
}
#endif

__attribute__((visibility("default"))) const char* GetBrandAppName()
{
#if BRAND_VARIANT == 2
    return "";
#else
    return "Acme Vision";
#endif
}
}
