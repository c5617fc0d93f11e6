// The batches, the worker and the digest contexts of CParallelDigest.
#include "media/CParallelDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace
{
// Large enough that handing a batch over costs little beside hashing it;
// small enough to stay in the cache while both digests read it.
constexpr size_t kBatchBytes = 256 * 1024;
constexpr int kStopWaitMs = 10000;
constexpr int kIdlePollMs = 100;
constexpr unsigned int kMd5Bytes = 16;
constexpr unsigned int kSha1Bytes = 20;
static_assert(kMd5Bytes + kSha1Bytes == CParallelDigest::kDigestBytes);

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

bool StartContext(MdCtxPtr& ctx, const EVP_MD* md)
{
    if (!ctx)
        ctx.reset(EVP_MD_CTX_new());
    return ctx && md && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
}

// Finishes a copy of a running digest into `out`.
bool FinishCopy(EVP_MD_CTX* running, uint8_t* out, unsigned int expected)
{
    MdCtxPtr copy(EVP_MD_CTX_new());
    unsigned int n = 0;
    return copy && EVP_MD_CTX_copy_ex(copy.get(), running) == 1 && EVP_DigestFinal_ex(copy.get(), out, &n) == 1 &&
           n == expected;
}
} // namespace

// What the worker touches; it holds it by a shared pointer, so that a worker
// outliving a stop overrun never reads freed memory.
struct CParallelDigest::Shared
{
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock: the batch handed over (null when none), and the stop
    // request.
    const uint8_t* job = nullptr;
    size_t jobLength = 0;
    bool stop = false;
    // The worker's while a job is handed over, the owner's otherwise.
    MdCtxPtr md5;
    // The owner's only.
    MdCtxPtr sha1;
    // The worker hashes one while the owner fills the other.
    std::vector<uint8_t> batches[2];
};

CParallelDigest::CParallelDigest() : m_shared(std::make_shared<Shared>())
{
    for (auto& batch : m_shared->batches)
        batch.reserve(kBatchBytes);
    m_workerRunning =
        m_worker.Start([shared = m_shared] { return ThreadLoop(shared); }, "CParallelDigest::ThreadLoop") == 0;
}

CParallelDigest::~CParallelDigest()
{
    if (!m_workerRunning)
        return;
    {
        std::scoped_lock lock(m_shared->lock);
        m_shared->stop = true;
    }
    m_shared->changed.notify_all();
    m_worker.Stop("digest finished", kStopWaitMs);
}

int CParallelDigest::ThreadLoop(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->lock);
    for (;;)
    {
        shared->changed.wait_for(lock, std::chrono::milliseconds(kIdlePollMs),
                                 [&] { return shared->job || shared->stop; });
        if (shared->job)
        {
            const uint8_t* bytes = shared->job;
            const size_t length = shared->jobLength;
            lock.unlock();
            EVP_DigestUpdate(shared->md5.get(), bytes, length);
            lock.lock();
            shared->job = nullptr;
            shared->changed.notify_all();
        }
        if (shared->stop)
            return 0;
    }
}

void CParallelDigest::WaitIdle()
{
    std::unique_lock lock(m_shared->lock);
    while (m_shared->job)
        m_shared->changed.wait_for(lock, std::chrono::milliseconds(kIdlePollMs));
}

bool CParallelDigest::Restart()
{
    WaitIdle();
    m_shared->batches[0].clear();
    m_shared->batches[1].clear();
    m_fill = 0;
    m_usable = StartContext(m_shared->md5, EVP_md5()) && StartContext(m_shared->sha1, EVP_sha1());
    return m_usable;
}

void CParallelDigest::Submit()
{
    std::vector<uint8_t>& batch = m_shared->batches[m_fill];
    if (batch.empty())
        return;
    // The other batch is free again once the worker is idle.
    WaitIdle();
    if (m_workerRunning)
    {
        {
            std::scoped_lock lock(m_shared->lock);
            m_shared->job = batch.data();
            m_shared->jobLength = batch.size();
        }
        m_shared->changed.notify_all();
    }
    else
        EVP_DigestUpdate(m_shared->md5.get(), batch.data(), batch.size());
    EVP_DigestUpdate(m_shared->sha1.get(), batch.data(), batch.size());
    m_fill ^= 1;
    m_shared->batches[m_fill].clear();
}

void CParallelDigest::Update(const uint8_t* bytes, size_t length)
{
    if (!m_usable)
        return;
    while (length > 0)
    {
        std::vector<uint8_t>& batch = m_shared->batches[m_fill];
        const size_t take = std::min(length, kBatchBytes - batch.size());
        batch.insert(batch.end(), bytes, bytes + take);
        bytes += take;
        length -= take;
        if (batch.size() == kBatchBytes)
            Submit();
    }
}

bool CParallelDigest::Peek(uint8_t digest[kDigestBytes])
{
    if (!m_usable)
        return false;
    Submit();
    WaitIdle();
    return FinishCopy(m_shared->md5.get(), digest, kMd5Bytes) &&
           FinishCopy(m_shared->sha1.get(), digest + kMd5Bytes, kSha1Bytes);
}
