// A stand-in receiver library for the proxy's tests: a small module that
// exports the engine's entry points (all, or all but a few, by variant),
// records every call of the ones the commands use, answers with results the
// test sets and can hold a call until the test releases it. The test reaches
// its controls through dlsym on the same module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FakeRcvCall
{
    std::string name;          // entry point without "PemoRcv"
    std::vector<int64_t> ints; // the arguments as numbers; -1 for a null time pointer
    std::string text;          // a file name, path or text argument
};

// The controls, looked up by these names.
struct FakeRcvControls
{
    void (*reset)();                                      // forget calls, results and holds
    void (*setResult)(const char* name, int32_t result);  // the next calls of `name` answer `result`
    void (*copyCalls)(std::vector<FakeRcvCall>* out);     // every recorded call so far, in order
    void (*hold)(const char* name);                       // the next call of `name` waits for release
    void (*waitHeld)();                                   // waits until a held call is waiting
    void (*release)();                                    // lets the held call go on
    int (*liveReceivers)();                               // created and not yet deleted
    void (*emitLog)(uint32_t kind, uint32_t level, const char* tag, const char* text);
    void (*setAsync)(int on);      // the XAsync entry points answer with request ids (else 7)
    uint32_t (*lastRequest)();     // the last request id given

    std::vector<FakeRcvCall> calls() const
    {
        std::vector<FakeRcvCall> out;
        copyCalls(&out);
        return out;
    }
};

// Fills `controls` from the module `handle`; false when a name is missing.
bool LoadFakeRcvControls(void* handle, FakeRcvControls& controls);
