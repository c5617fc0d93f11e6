// The C interface of the recorders' picture-database client library
// (interface version 7), as the recording reader calls it. The library is
// the recorder line's own; the reader relies only on what each call's
// comment says. Results that say "true" are non-zero; an `error`
// out-parameter that is non-zero means failure whatever the result.
#pragma once

#include <cstdint>

extern "C"
{
    typedef void* KDHandle;

    // The library's time value, opaque to the reader.
    struct KDTimeValue
    {
        uint8_t bytes[32];
    };

    // A calendar time as the library gives it (the layout of a SYSTEMTIME).
    struct KDSystemTime
    {
        uint16_t year;
        uint16_t month;
        uint16_t dayOfWeek;
        uint16_t day;
        uint16_t hour;
        uint16_t minute;
        uint16_t second;
        uint16_t milliseconds;
    };

    // What the decompressor reports of a picture; the rest is the library's.
    struct KDImageInfo
    {
        int32_t width;
        int32_t height;
        int32_t imageSize;
        int32_t reserved[13];
    };

    typedef int32_t (*KDGetInterfaceVersionFn)(void);
    typedef void (*KDDCIInitFn)(void);
    typedef void (*KDDCIDoneFn)(void);
    // 0 on success.
    typedef int32_t (*KDDBConnectFileFn)(KDHandle* database, const char* fileName);
    typedef void (*KDDBDisconnectFn)(KDHandle database);
    // 0 on success.
    typedef int32_t (*KDDSCreateDataSetFn)(KDHandle* dataSet, KDHandle database, int32_t kind);
    typedef void (*KDDSHandleFn)(KDHandle dataSet);
    typedef int32_t (*KDDSQueryFn)(KDHandle dataSet, int32_t* error, const char* sql);
    typedef int32_t (*KDDSIsEmptyFn)(KDHandle dataSet);
    // True when a row was reached; false without error at either end.
    typedef int32_t (*KDDSFetchFn)(KDHandle dataSet, int32_t* error);
    typedef int32_t (*KDDSSetStepWidthFn)(KDHandle dataSet, int32_t rows, int32_t* error);
    typedef int32_t (*KDDSGetTimeFn)(KDHandle dataSet, const char* column, KDTimeValue* value, int32_t* error);
    typedef int32_t (*KDDSGetI32Fn)(KDHandle dataSet, const char* column, int32_t* value, int32_t* error);
    // The data stays the library's.
    typedef int32_t (*KDDSGetBlobFn)(KDHandle dataSet, const char* column, const uint8_t** data, int32_t* size,
                                     int32_t* error);
    // The text is allocated by the library and freed by the caller with free().
    typedef int32_t (*KDDSGetStrFn)(KDHandle dataSet, const char* column, char** text, int32_t* length,
                                    int32_t* error);
    typedef void (*KDDBTimeAsSysTimeFn)(const KDTimeValue* value, KDSystemTime* time);
    // 0 decoded into `rgb`; 3 not decoded; the information holds width and
    // height also when `rgb` is null.
    typedef int32_t (*KDDCIDecompressImageFn)(const uint8_t* data, int32_t size, uint8_t* rgb, int32_t rgbSize,
                                              int32_t algorithm, int32_t topField, KDImageInfo* info);
}
