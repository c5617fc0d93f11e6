// Chains of loop sectors and their rows in T_CHAIN.
#include "storage/CChainMgr2.h"

#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "storage/StorageErrors.h"

#include <algorithm>

// Extends the open block while sectors follow on, otherwise closes it and opens a new one. Sectors
// 5, 6, 7, 20 leave (5,7) closed, (20,20) open and a count of 4. SectorAt() and GetBlocks() miss
// the open block until CloseBlock().
void CChain2::Append(uint32_t sector)
{
    if (m_hasOpenBlock)
    {
        if (sector == m_openLast + 1)
        {
            m_openLast = sector;
            ++m_count;
            return;
        }
        m_blocks.emplace_back(m_openFirst, m_openLast);
        ++m_count;
        m_openFirst = m_openLast = sector;
        return;
    }
    ++m_count;
    m_openFirst = m_openLast = sector;
    m_hasOpenBlock = true;
}

// Leaves m_count alone, because Append() has counted each sector already. A second call does
// nothing.
void CChain2::CloseBlock()
{
    if (!m_hasOpenBlock)
        return;
    m_blocks.emplace_back(m_openFirst, m_openLast);
    m_hasOpenBlock = false;
}

// Needs first <= last, since the count is unsigned arithmetic. Both ends belong to the block, so
// (10,19) adds 10.
void CChain2::AddBlock(uint32_t first, uint32_t last)
{
    m_blocks.emplace_back(first, last);
    m_count += last - first + 1;
}

uint32_t CChain2::SectorAt(uint32_t index) const
{
    for (const auto& [first, last] : m_blocks)
    {
        if (index <= last - first)
            return first + index;
        // Each block passed takes its length off the index. With blocks (10,12) and (20,21), index
        // 3 becomes 0 and gives sector 20.
        index -= last - first + 1;
    }
    return 0;
}

// Adds to what is there, so a reload needs Clear() first. The join leaves out chain rows that have
// no row in T_FILES, and supplies the lock for every block.
int CChainMgr2::LoadAll(CDBLocalLink* link)
{
    m_link = link;
    CDBRecord record(m_link);
    if (record.Query("SELECT REC_ID,FROM_SEC,TO_SEC,LOCKED FROM T_CHAIN,T_FILES WHERE REC_ID=FILE_ID;") !=
        kDBOk)
        return kStorageFail;
    for (; !record.IsEmpty(); record.Next())
    {
        const auto id = static_cast<uint32_t>(record.GetField("REC_ID").AsInt64());
        const auto from = static_cast<uint32_t>(record.GetField("FROM_SEC").AsInt64());
        const auto to = static_cast<uint32_t>(record.GetField("TO_SEC").AsInt64());
        const auto locked = static_cast<uint8_t>(record.GetField("LOCKED").AsInt() != 0);
        m_recordings.insert(id);
        m_blockEnds.insert(to);
        m_index.push_back({id, from, to, locked});
    }
    m_loaded = 1;
    return 0;
}

int CChainMgr2::LoadChain(uint32_t recordingId, SPtr<CChain2>& chain)
{
    chain = new CChain2();
    if (!m_link)
        return kStorageFail;
    CDBRecord record(m_link);
    // Block order is the order of the recording, not of the sector numbers, as a recording may go
    // on at a lower sector after the ring's end.
    if (record.Query("SELECT * FROM T_CHAIN WHERE REC_ID=%u ORDER BY BLOCK_NO;", recordingId) != kDBOk ||
        record.IsEmpty())
        return kStorageFail;
    for (; !record.IsEmpty(); record.Next())
        chain->AddBlock(static_cast<uint32_t>(record.GetField("FROM_SEC").AsInt64()),
                        static_cast<uint32_t>(record.GetField("TO_SEC").AsInt64()));
    return 0;
}

int CChainMgr2::DeleteChain(uint32_t recordingId)
{
    if (!m_link)
        return kStorageFail;
    {
        CDBRecord record(m_link);
        // The stored ends are read before the rows go, since they tell which entries of
        // m_blockEnds to drop.
        if (record.Query("SELECT * FROM T_CHAIN WHERE REC_ID=%u;", recordingId) != kDBOk)
            return kStorageFail;
        // One end per stored block: an end another recording's block shares stays.
        for (; !record.IsEmpty(); record.Next())
        {
            auto it = m_blockEnds.find(static_cast<uint32_t>(record.GetField("TO_SEC").AsInt64()));
            if (it != m_blockEnds.end())
                m_blockEnds.erase(it);
        }
    }
    CDBRecord remove(m_link);
    const bool ok = remove.Query("DELETE FROM T_CHAIN WHERE REC_ID=%u;", recordingId) == kDBOk;
    m_index.erase(std::remove_if(m_index.begin(), m_index.end(),
                                 [&](const IndexEntry& e) { return e.recordingId == recordingId; }),
                  m_index.end());
    return ok ? 0 : kStorageFail;
}

int CChainMgr2::StoreChain(uint32_t recordingId, const SPtr<CChain2>& chain, uint8_t locked)
{
    // GetBlocks() returns closed blocks only, so an open one would be lost without this. The old
    // rows then go first, and block numbers start again at 0.
    chain->CloseBlock();
    DeleteChain(recordingId);
    if (!m_link)
        return kStorageFail;
    uint32_t blockNo = 0;
    for (const auto& [first, last] : chain->GetBlocks())
    {
        m_blockEnds.insert(last);
        CDBRecord record(m_link);
        if (record.Query("INSERT INTO T_CHAIN (REC_ID,BLOCK_NO,FROM_SEC,TO_SEC) VALUES (%u,%u,%u,%u)",
                         recordingId, blockNo, first, last) != kDBOk)
            return kStorageFail;
        m_index.push_back({recordingId, first, last, locked});
        ++blockNo;
    }
    return 0;
}

int CChainMgr2::TruncateChain(uint32_t recordingId, uint32_t sectors)
{
    SPtr<CChain2> old;
    if (LoadChain(recordingId, old) != 0)
        return 0;
    CDBRecord record(m_link);
    // StoreChain() writes the lock into every index entry, so it is read anew here; a chain loaded
    // from T_CHAIN does not carry it.
    if (record.Query("SELECT LOCKED FROM T_FILES WHERE FILE_ID=%u;", recordingId) != kDBOk)
        return kStorageFail;
    const uint8_t locked = record.IsEmpty() ? 0 : static_cast<uint8_t>(record.GetField("LOCKED").AsInt() != 0);
    SPtr<CChain2> kept = new CChain2();
    uint32_t left = sectors;
    // Keeping 12 sectors of (10,19) and (30,39): the first block stays whole and leaves 2, the
    // second becomes (30,31) and leaves 0. With 0 sectors nothing is kept and the recording ends
    // up without rows.
    for (const auto& [first, last] : old->GetBlocks())
    {
        if (left == 0)
            break;
        const uint32_t length = last - first + 1;
        kept->AddBlock(first, length > left ? first + left - 1 : last);
        left = length > left ? 0 : left - length;
    }
    DeleteChain(recordingId);
    StoreChain(recordingId, kept, locked);
    return 0;
}

bool CChainMgr2::IsSectorLocked(uint32_t sector) const
{
    return std::any_of(m_index.begin(), m_index.end(),
                       [&](const IndexEntry& e) { return e.first <= sector && sector <= e.last && e.locked != 0; });
}

bool CChainMgr2::IsBlockEnd(uint32_t sector) const
{
    return m_blockEnds.count(sector) != 0;
}

// Asks the catalogue, as the index has no names. Takes the first row found; locked and name stay
// untouched on false.
bool CChainMgr2::FindRecordingOfSector(uint32_t sector, uint8_t& locked, std::string& name)
{
    if (!m_link)
        return false;
    CDBRecord record(m_link);
    if (record.Query(
            "SELECT FILE_NAME AS FN, LOCKED AS LK FROM T_FILES,T_CHAIN WHERE T_FILES.FILE_ID=T_CHAIN.REC_ID "
            "AND %u<=T_CHAIN.TO_SEC AND %u>=T_CHAIN.FROM_SEC;",
            sector, sector) != kDBOk ||
        record.IsEmpty())
        return false;
    // Names are stored as UTF-8, like every text of T_FILES.
    name = record.GetField("FN").AsString();
    locked = static_cast<uint8_t>(record.GetField("LK").AsInt());
    return true;
}

// Keeps m_link, so chains can still be loaded and stored afterwards.
void CChainMgr2::Clear()
{
    m_recordings.clear();
    m_blockEnds.clear();
    m_index.clear();
    m_loaded = 0;
}
