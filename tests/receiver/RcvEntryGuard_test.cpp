// What the C entry points answer when something below them throws: never a
// value their callers read as a success.
#include "receiver/RcvEntryGuard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace
{
// One entry-point kind with the check its callers make on the answer; the guard's error answer has
// to fail that check. Zero, for instance, would do for a flag but not for a result.
struct Row
{
    const char* name;
    RcvAnswerKind kind;
    bool (*isSuccess)(int32_t answer);
};

const Row kRows[] = {
    {"result: 0 is success", RcvAnswerKind::Result, [](int32_t a) { return a == 0; }},
    {"GetOptFlags: 1 is success", RcvAnswerKind::Flag, [](int32_t a) { return a == 1; }},
    {"GetSnapshot: a byte count is success", RcvAnswerKind::Count, [](int32_t a) { return a >= 0; }},
    {"FindConnectedDisplay: a display id is success", RcvAnswerKind::DisplayId, [](int32_t a) { return a != 0; }},
};
} // namespace

TEST(RcvEntryGuard, AnExceptionIsNeverAnsweredAsASuccess)
{
    for (const Row& row : kRows)
    {
        SCOPED_TRACE(row.name);
        // The return type is spelled out because a body that only throws would be deduced as void.
        const int32_t badAlloc = RcvGuarded("Test", row.kind, []() -> int32_t { throw std::bad_alloc(); });
        EXPECT_FALSE(row.isSuccess(badAlloc)) << badAlloc;
        // An int is no std::exception, so this needs a catch-all handler.
        const int32_t other = RcvGuarded("Test", row.kind, []() -> int32_t { throw 42; });
        EXPECT_FALSE(row.isSuccess(other)) << other;
        EXPECT_EQ(RcvGuarded("Test", row.kind, [] { return 7; }), 7);
    }
}
