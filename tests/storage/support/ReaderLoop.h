// A started fixture loop for the tests of the loop's readers: the standard
// fixture (three recordings, a gap, a ring that wraps) with bytes that
// differ from sector to sector, built into a temporary directory and
// started read-only or writable.
#pragma once

#include "storage/CMetaFileSystem2.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ReaderLoop
{
public:
    // Builds and starts the loop; Ok() tells whether it worked.
    // `adjust` changes the fixture description before the build, `damage` the built
    // directory before the start.
    explicit ReaderLoop(bool writable = false, void (*adjust)(LoopFixtureSpec&) = nullptr,
                        void (*damage)(const std::string& dir) = nullptr)
        : m_spec(LoopFixture::Standard())
    {
        m_spec.video.resize(8191);
        uint32_t x = 0x2545F491u;
        for (auto& b : m_spec.video)
        {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        if (adjust)
            adjust(m_spec);
        m_error = LoopFixture::Build(m_dir.Path(), m_spec);
        if (!m_error.empty())
            return;
        if (damage)
            damage(m_dir.Path());
        m_fs->SetLoopDirectory(m_dir.Path(), std::nullopt, writable);
        if (m_fs->SetLoopFile("loop.dat", false, 0, true, nullptr) != 0 || m_fs->CheckFileIntegrity(0) != 0)
            m_error = "cannot open the loop";
        else if (int r = m_fs->Start(false, 0, false, writable))
            m_error = "start failed: " + std::to_string(r);
        else
            LoadIndexes();
    }
    ~ReaderLoop() { m_fs->Stop(); }

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    CMetaFileSystem2& Fs() { return *m_fs; }
    LoopFixtureSpec& Spec() { return m_spec; }
    const std::string& Dir() const { return m_dir.Path(); }
    uint32_t SectorSize() const { return m_spec.sectorSize; }
    // The bytes the builder stored for recording r, sectors [from, from + count).
    std::vector<uint8_t> Payload(size_t r, uint32_t from, uint32_t count) const
    {
        const auto& p = m_spec.recordings[r].payload;
        return std::vector<uint8_t>(p.begin() + static_cast<ptrdiff_t>(from) * m_spec.sectorSize,
                                    p.begin() + static_cast<ptrdiff_t>(from + count) * m_spec.sectorSize);
    }
    // The bytes stored in a loop sector holding recorded data; empty for an
    // unused sector.
    std::vector<uint8_t> SectorBytes(uint32_t sector) const
    {
        for (size_t r = 0; r < m_spec.recordings.size(); ++r)
        {
            const FixtureRecording& rec = m_spec.recordings[r];
            const uint32_t index = (sector + m_spec.sectorCount - rec.firstSector) % m_spec.sectorCount;
            if (index < rec.sectorCount)
                return Payload(r, index, 1);
        }
        return {};
    }
    // The bytes of the used sectors from `first` up to `end` (excluded) of
    // the ring.
    std::vector<uint8_t> RingBytes(uint32_t first, uint32_t end) const
    {
        std::vector<uint8_t> all;
        for (uint32_t s = first; s != end; s = (s + 1) % m_spec.sectorCount)
        {
            const std::vector<uint8_t> bytes = SectorBytes(s);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }
    int64_t SectorTime(size_t r, uint32_t index) const
    {
        return m_spec.recordings[r].startTime + static_cast<int64_t>(index) * m_spec.timePerSector;
    }

private:
    // The break index and the fragment list, when the start left them to
    // their first user.
    void LoadIndexes()
    {
        bool noBreaks = false, noFragments = false;
        {
            std::scoped_lock lock(m_fs->BreakIndexLock());
            noBreaks = m_fs->GetBreakIndex().empty();
        }
        {
            std::scoped_lock lock(m_fs->DataSetLock());
            noFragments = m_fs->GetFragmentList().empty();
        }
        if (noBreaks && m_fs->LoadBreaks() != 0)
            m_error = "cannot load the breaks";
        if (noFragments && m_fs->BuildVideoFragments() != 0)
            m_error = "cannot build the fragments";
    }

    TempDir m_dir;
    LoopFixtureSpec m_spec;
    SPtr<CMetaFileSystem2> m_fs{new CMetaFileSystem2()};
    std::string m_error;
};

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
