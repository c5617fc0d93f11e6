// Named extended parameters of a telemetry object, for settings that no
// generic camera operation covers. The default, ITelemetryExtParams<void>,
// has none; a protocol with parameters derives its own specialisation from
// it and overrides the four operations.
//
// Failures are thrown as CamApiResult values to the caller of these
// operations (the camera-control front), which catches them.
#pragma once

#include <cstdint>

enum CamApiResult : int32_t
{
    CamApiFailed = 0,
};

// Kinds of a parameter value.
enum EExtParamKind : int32_t
{
    ExtParamNone = 0,
    ExtParamBoolean = 1,
    ExtParamEnumerator = 4,
    ExtParamTrigger = 6,
};

// One value exchanged by the get and set operations.
struct S_EXT_PARAM_VALUE
{
    int32_t kind = ExtParamNone;
    const char* name = nullptr;
    bool boolean = false;             // kind 1
    const char* enumerator = nullptr; // kind 4
};

// One parameter description.
struct S_EXT_PARAM_INFO
{
    const char* name = nullptr;
    const char* caption = nullptr;
    uint32_t flags = 0;
    int32_t kind = ExtParamNone;
    const char* const* values = nullptr; // enumerators: the value texts
    int32_t valueCount = 0;
};

// One category of parameters.
struct S_EXT_PARAM_CATEGORY
{
    const char* id = nullptr;
    const char* displayName = nullptr;
    const char* description = nullptr;
};

template <class Owner> class ITelemetryExtParams;

template <> class ITelemetryExtParams<void>
{
public:
    virtual ~ITelemetryExtParams() = default;

    // Answer 1; the default stores 0 into both outputs.
    virtual int ListParameters(int32_t* count, const S_EXT_PARAM_INFO** table)
    {
        if (!count || !table)
            throw CamApiFailed;
        *count = 0;
        *table = nullptr;
        return 1;
    }
    // Answer 1 for a count of 0; the default has no parameter to get.
    virtual int GetValues(uint32_t /*deviceAddress*/, int32_t count, S_EXT_PARAM_VALUE* /*items*/)
    {
        if (count != 0)
            throw CamApiFailed;
        return 1;
    }
    virtual int SetValues(uint32_t /*deviceAddress*/, int32_t count, const S_EXT_PARAM_VALUE* /*items*/)
    {
        if (count != 0)
            throw CamApiFailed;
        return 1;
    }
    virtual int ListCategories(int32_t* count, const S_EXT_PARAM_CATEGORY** list)
    {
        if (!count || !list)
            throw CamApiFailed;
        *count = 0;
        *list = nullptr;
        return 1;
    }
};
