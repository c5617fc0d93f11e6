// Recording chains: a recording inside a loop is an ordered list of blocks,
// each a run of consecutive loop sectors, kept in the catalogue's T_CHAIN.
// CChain2 is one chain in memory; CChainMgr2 loads, stores, deletes and
// shortens chains and indexes every stored block with its recording's lock.
//
// Threads: no lock of their own; callers hold the file system's lock.
#pragma once

#include "base/CLCReferenceCounter.h"
#include "base/SPtr.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CDBLocalLink;

class CChain2 : public CLCReferenceCounter
{
public:
    using Block = std::pair<uint32_t, uint32_t>; // first and last sector, both included

    // Adds one sector at the end; a sector that does not follow the last
    // one starts a new block (so a block never wraps the ring).
    void Append(uint32_t sector);
    // Moves the open block to the closed blocks.
    void CloseBlock();
    // The loop sector of chain index `index` over the closed blocks; 0 past
    // their end.
    uint32_t SectorAt(uint32_t index) const;
    // Appends a whole closed block and counts its sectors.
    void AddBlock(uint32_t first, uint32_t last);

    uint32_t GetCount() const { return m_count; }
    const std::vector<Block>& GetBlocks() const { return m_blocks; }
    bool HasOpenBlock() const { return m_hasOpenBlock; }

private:
    uint32_t m_count = 0;
    std::vector<Block> m_blocks;
    uint32_t m_openFirst = 0;
    uint32_t m_openLast = 0;
    bool m_hasOpenBlock = false;
};

class CChainMgr2
{
public:
    struct IndexEntry
    {
        uint32_t recordingId;
        uint32_t first;
        uint32_t last;
        uint8_t locked;
    };

    CChainMgr2() = default;
    virtual ~CChainMgr2() = default;

    // All results are 0 or E_FAIL.
    int LoadAll(CDBLocalLink* link);
    // Replaces `chain` with a new chain of the recording's blocks; E_FAIL
    // (with an empty chain) when the query fails or finds no block.
    int LoadChain(uint32_t recordingId, SPtr<CChain2>& chain);
    int DeleteChain(uint32_t recordingId);
    int StoreChain(uint32_t recordingId, const SPtr<CChain2>& chain, uint8_t locked);
    // Keeps the first `sectors` sectors of the recording's chain.
    int TruncateChain(uint32_t recordingId, uint32_t sectors);
    bool IsSectorLocked(uint32_t sector) const;
    bool IsBlockEnd(uint32_t sector) const;
    // The recording (UTF-8 name) and lock of a block covering the sector.
    bool FindRecordingOfSector(uint32_t sector, uint8_t& locked, std::string& name);
    void Clear();

    const std::set<uint32_t>& GetRecordingsWithChains() const { return m_recordings; }
    bool IsLoaded() const { return m_loaded != 0; }
    void SetLink(CDBLocalLink* link) { m_link = link; }

private:
    std::set<uint32_t> m_recordings;
    std::multiset<uint32_t> m_blockEnds;
    std::vector<IndexEntry> m_index;
    uint32_t m_loaded = 0;
    CDBLocalLink* m_link = nullptr; // the file system's catalogue link; not owned
};
