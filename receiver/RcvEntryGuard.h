// The barrier of the C entry points: nothing thrown below crosses into the
// program. What an entry point answers for an exception depends on how its
// callers read its answer, so that a failure is never read as a success.
#pragma once

#include "base/CLCLogger.h"
#include "receiver/RcvResult.h"

#include <cstdint>
#include <exception>

// How an entry point's answer is read.
enum class RcvAnswerKind
{
    Result,    // a RcvResult: 0 success
    Flag,      // 1 success, 0 failure (GetOptFlags)
    Count,     // a byte count, negative for a failure (GetSnapshot)
    DisplayId, // a display id, 0 for none (FindConnectedDisplay)
};

// The answer for an internal failure (an exception): never a success value
// of `kind`.
constexpr int32_t RcvFailureAnswer(RcvAnswerKind kind)
{
    switch (kind)
    {
    case RcvAnswerKind::Flag:
    case RcvAnswerKind::DisplayId:
        return 0;
    case RcvAnswerKind::Count:
        return -RcvFailed;
    case RcvAnswerKind::Result:
        break;
    }
    return RcvFailed;
}

// Runs `body`; anything it throws is logged under the entry point's `name`
// and answered with RcvFailureAnswer(kind).
template <class Body> int32_t RcvGuarded(const char* name, RcvAnswerKind kind, Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        AppLog().Log(LogLevel::Failure, "PemoRcv%s failed: %s", name, e.what());
    }
    catch (...)
    {
        AppLog().Log(LogLevel::Failure, "PemoRcv%s failed", name);
    }
    return RcvFailureAnswer(kind);
}
