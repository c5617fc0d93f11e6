// Outside programs the tests compare against (ffprobe, sqlite3, openssl,
// ...) and what a test does when one is missing. On a developer's machine
// the test is skipped. Under CI (the environment variable CI set, as CI
// services and .ci/run do) every oracle is installed, so a missing one
// fails the test: a skip there would pass unseen.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

// True when CI is set to anything but "", "0" or "false".
bool RunningInCI();

// The tools of the list not found on PATH, separated by spaces; "" when
// every one is there.
std::string MissingTools(std::initializer_list<const char*> tools);

// For an optional check inside a test: true when the tool is on PATH.
// When it is not, the caller leaves the check out; under CI the current
// test also fails.
bool HaveOracle(const char* tool);

// Ends the current test unless every named tool is on PATH: skipped, or
// failed under CI. Use it in a test body, SetUp or a void helper they call
// (it returns from that function).
#define QB_REQUIRE_TOOLS(...) QB_REQUIRE_OR_END_(MissingTools({__VA_ARGS__}), "not installed: ")

// The same for what the environment must offer besides tools (a network
// namespace, a socket kind, a fixture the tools build); `what` names it.
#define QB_REQUIRE(condition, what)                                                                          \
    QB_REQUIRE_OR_END_((condition) ? std::string() : std::string(what), "missing: ")

#define QB_REQUIRE_OR_END_(missing, prefix)                                                                  \
    do                                                                                                       \
    {                                                                                                        \
        const std::string qbMissing_ = (missing);                                                            \
        if (!qbMissing_.empty())                                                                             \
        {                                                                                                    \
            if (RunningInCI())                                                                               \
                FAIL() << prefix << qbMissing_ << " (required under CI)";                                    \
            else                                                                                             \
                GTEST_SKIP() << prefix << qbMissing_;                                                        \
        }                                                                                                    \
    } while (false)
