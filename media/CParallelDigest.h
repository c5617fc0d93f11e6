// MD5 and SHA-1 of the same bytes at once, the signed recordings' digest
// pair: MD5, the slower of the two, runs on a worker and SHA-1 on the
// caller's thread, batch by batch, so that checking a file costs about
// what MD5 alone costs: the caller's reading, walking and SHA-1 together
// take less time than MD5 of the same bytes.
#pragma once

#include "base/CLCThread.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CParallelDigest
{
public:
    static constexpr size_t kDigestBytes = 36; // MD5 (16) then SHA-1 (20)

    CParallelDigest();
    // Stops the worker, waiting for the batch it is hashing.
    ~CParallelDigest();
    CParallelDigest(const CParallelDigest&) = delete;
    CParallelDigest& operator=(const CParallelDigest&) = delete;

    // Starts both digests anew; false when OpenSSL offers no MD5 or SHA-1.
    bool Restart();
    // Adds bytes to both digests. Called on one thread only.
    void Update(const uint8_t* bytes, size_t length);
    // The digests of every byte so far, MD5 then SHA-1; both go on
    // unchanged. False when they cannot be computed.
    bool Peek(uint8_t digest[kDigestBytes]);

private:
    struct Shared;

    // The worker's body; it holds the shared state itself.
    static int ThreadLoop(std::shared_ptr<Shared> shared);
    // Hands the batch being filled to the worker and hashes it with SHA-1.
    void Submit();
    // Waits until the worker has hashed what it was given.
    void WaitIdle();

    std::shared_ptr<Shared> m_shared; // also held by the running worker
    CLCThread m_worker;
    bool m_workerRunning = false;
    bool m_usable = false;
    int m_fill = 0; // the batch being filled
};
