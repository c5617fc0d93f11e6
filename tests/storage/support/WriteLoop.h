// An empty loop built by the fixture builder and started writable (or
// read-only) for the tests of the write path, cutting, tagging and the
// extraction scheduler, with a payload and a clock of sector times.
#pragma once

#include "storage/CMetaFileSystem2.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/storage/support/RunningLoop.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

// Bytes of the k-th written sector: every sector differs from the others.
inline std::vector<uint8_t> SectorPayload(uint32_t k, uint32_t sectorSize)
{
    std::vector<uint8_t> bytes(sectorSize);
    uint32_t x = 0x9E3779B9u ^ (k * 2654435761u);
    for (auto& b : bytes)
    {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

class WriteLoop
{
public:
    static constexpr uint64_t kTimeStep = 2000000; // 0.2 s between sectors

    // `adjust` changes the fixture description before the build; `fs` replaces the file
    // system object; with `start` clear the loop is only built.
    explicit WriteLoop(uint32_t sectors, bool writable = true, void (*adjust)(LoopFixtureSpec&) = nullptr,
                       SPtr<CMetaFileSystem2> fs = nullptr, bool start = true)
        : m_fs(fs ? fs : SPtr<CMetaFileSystem2>(new CMetaFileSystem2()))
    {
        m_spec.sectorCount = sectors;
        m_spec.sectorSize = 4096;
        m_spec.video = PatternPayload();
        if (adjust)
            adjust(m_spec);
        m_error = LoopFixture::Build(m_dir.Path(), m_spec);
        if (!m_error.empty() || !start)
            return;
        m_fs->SetWriteBufferMiB(0);
        m_fs->SetWorkerIntervalSeconds(3600);
        if (int r = StartLoop(*m_fs, m_dir.Path(), writable))
            m_error = "start failed: " + std::to_string(r);
    }
    ~WriteLoop() { m_fs->Stop(); }

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    CMetaFileSystem2& Fs() { return *m_fs; }
    const SPtr<CMetaFileSystem2>& FsPtr() const { return m_fs; }
    const std::string& Dir() const { return m_dir.Path(); }
    uint32_t SectorSize() const { return m_spec.sectorSize; }
    LoopFixtureSpec& Spec() { return m_spec; }
    // The time of the k-th sector the tests write.
    uint64_t TimeOf(uint32_t k) const { return kBase + static_cast<uint64_t>(k) * kTimeStep; }

    static constexpr uint64_t kBase = 132596000000000000ull; // 2021-03-12

private:
    TempDir m_dir;
    LoopFixtureSpec m_spec;
    SPtr<CMetaFileSystem2> m_fs;
    std::string m_error;
};
