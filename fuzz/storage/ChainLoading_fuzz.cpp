// Fuzzes the loading and use of recording chains: the input becomes rows of
// T_CHAIN (recording, block number, first and last sector) and T_FILES
// (recording, lock) in an in-memory catalogue; the chains are then loaded,
// walked, looked up by sector, shortened, stored again and deleted.
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "fuzz/FuzzSupport.h"
#include "storage/CChainMgr2.h"
#include "storage/CMetaFileSystem2.h"

#include <algorithm>
#include <cstring>

namespace
{
int32_t Signed32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<int32_t>(v);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallSilentLog();
    CMetaFileSystem2 maker;
    CDBLocalLink link;
    if (maker.OpenCatalogue(":memory:", link, true) != 0)
        return 0;
    // 11 bytes a row: a selector (T_FILES when bit 7 is set), the recording,
    // the block number and two signed 32-bit sectors.
    for (size_t at = 0; at + 11 <= size && at < 11 * 64; at += 11)
    {
        const uint8_t* p = data + at;
        const int recording = p[1] % 8;
        CDBRecord row(&link);
        if (p[0] & 0x80)
            row.Query("REPLACE INTO T_FILES (FILE_ID,FILE_NAME,FILE_LEN_SECT,LOCKED) VALUES(%d,'r%d',%d,%d);",
                      recording, recording, Signed32(p + 3), p[0] & 1);
        else
            row.Query("REPLACE INTO T_CHAIN VALUES(%d,%d,%d,%d);", recording, static_cast<int8_t>(p[2]),
                      Signed32(p + 3), Signed32(p + 7));
    }
    CChainMgr2 chains;
    chains.LoadAll(&link);
    std::vector<uint32_t> probes = {0, 1, 2, 100, 0xFFFFFFFFu};
    for (size_t at = 3; at + 4 <= size && probes.size() < 16; at += 11)
        probes.push_back(static_cast<uint32_t>(Signed32(data + at)));
    for (uint32_t sector : probes)
    {
        uint8_t locked = 0;
        std::string name;
        (void)chains.IsSectorLocked(sector);
        (void)chains.IsBlockEnd(sector);
        (void)chains.FindRecordingOfSector(sector, locked, name);
    }
    const std::set<uint32_t> recordings = chains.GetRecordingsWithChains();
    for (uint32_t id : recordings)
    {
        SPtr<CChain2> chain;
        if (chains.LoadChain(id, chain) != 0)
            continue;
        const uint32_t count = chain->GetCount();
        for (uint32_t i = 0; i < std::min<uint32_t>(count, 64); ++i)
            (void)chain->SectorAt(i);
        (void)chain->SectorAt(count);
        (void)chain->SectorAt(count - 1);
        chains.TruncateChain(id, count / 2);
        chains.StoreChain(id, chain, 0);
        if (id & 1)
            chains.DeleteChain(id);
    }
    chains.Clear();
    return 0;
}
