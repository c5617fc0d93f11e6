// Recording chains in memory and in T_CHAIN.
#include "storage/CChainMgr2.h"

#include "db/CDBLocalLink.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// Checks chains on two levels: a CChain2 built sector by sector, and a CChainMgr2 that loads and
// changes the chains of a fixture database. LoadAll fills the manager through an open link, after
// which lock, block-end and owner queries are answered per sector. Sql reads the table from a
// separate sqlite3 process, so the row checks see what was really stored and not the manager's
// memory.
std::string Sql(const std::string& db, const std::string& query)
{
    return RunCommand("sqlite3 '" + db + "' \"" + query + "\"");
}
} // namespace

// A sector extends the open block when it follows the previous one directly; otherwise a new block
// starts. So 5, 6, 7, 10, 11 gives 5-7 and 10-11, and the step from 299 to 0 also splits.
TEST(CChain2, AppendBuildsBlocksThatNeverWrap)
{
    const struct
    {
        const char* name;
        std::vector<uint32_t> sectors;
        std::vector<CChain2::Block> blocks;
    } rows[] = {
        {"gap", {5, 6, 7, 10, 11}, {{5, 7}, {10, 11}}},
        {"wrap of the ring", {298, 299, 0, 1}, {{298, 299}, {0, 1}}},
        {"single", {4}, {{4, 4}}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        SPtr<CChain2> chain = new CChain2();
        for (uint32_t s : row.sectors)
            chain->Append(s);
        chain->CloseBlock();
        EXPECT_EQ(chain->GetBlocks(), row.blocks);
        EXPECT_EQ(chain->GetCount(), row.sectors.size());
        for (uint32_t i = 0; i < row.sectors.size(); ++i)
            EXPECT_EQ(chain->SectorAt(i), row.sectors[i]) << i;
        // An index past the end yields 0, which is also a valid sector number, so callers must
        // compare with GetCount first.
        EXPECT_EQ(chain->SectorAt(static_cast<uint32_t>(row.sectors.size())), 0u);
    }
}

TEST(CChainMgr2, LoadStoreTruncateAndLocks)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    const std::string db = dir.File("fsdata.sdb");
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(db, false, 3000, 2));
    CChainMgr2 chains;
    ASSERT_EQ(chains.LoadAll(&link), 0);
    EXPECT_EQ(chains.GetRecordingsWithChains(), (std::set<uint32_t>{0, 1, 2}));
    // Recording 1 is locked and crosses the end of the ring.
    SPtr<CChain2> chain;
    ASSERT_EQ(chains.LoadChain(1, chain), 0);
    // The two blocks hold 55 and 35 sectors, 90 in all.
    EXPECT_EQ(chain->GetBlocks(), (std::vector<CChain2::Block>{{245, 299}, {0, 34}}));
    EXPECT_TRUE(chains.IsSectorLocked(250));
    EXPECT_FALSE(chains.IsSectorLocked(190)) << "only the unlocked recording 0 holds it";
    EXPECT_TRUE(chains.IsBlockEnd(299));
    uint8_t locked = 0;
    std::string name;
    ASSERT_TRUE(chains.FindRecordingOfSector(45 + 2, locked, name));
    EXPECT_EQ(name, "Kamera vchod \xC5\xBE") << "names are UTF-8";
    EXPECT_FALSE(chains.FindRecordingOfSector(100, locked, name));
    EXPECT_EQ(chains.LoadChain(9, chain), kStorageFail);
    // A failed load must not leave the previously loaded chain in the caller's pointer.
    EXPECT_EQ(chain->GetCount(), 0u);

    // Store a new chain for recording 0: its old rows go, blocks are numbered in order.
    SPtr<CChain2> fresh = new CChain2();
    for (uint32_t s : {105u, 106u, 107u, 110u, 111u})
        fresh->Append(s);
    ASSERT_EQ(chains.StoreChain(0, fresh, 0), 0);
    EXPECT_EQ(Sql(db, "SELECT BLOCK_NO, FROM_SEC, TO_SEC FROM T_CHAIN WHERE REC_ID=0 ORDER BY BLOCK_NO;"),
              "0|105|107\n1|110|111\n");
    const struct
    {
        // This counts sectors, not blocks. Keeping 4 of 5 shortens the second block to 110-110;
        // keeping 3 ends on a block boundary, so the second row disappears.
        uint32_t keep;
        const char* rows;
    } cuts[] = {{4, "0|105|107\n1|110|110\n"}, {3, "0|105|107\n"}};
    for (const auto& cut : cuts)
    {
        SCOPED_TRACE(cut.keep);
        // The full chain is stored again because the previous cut shortened it.
        ASSERT_EQ(chains.StoreChain(0, fresh, 0), 0);
        ASSERT_EQ(chains.TruncateChain(0, cut.keep), 0);
        EXPECT_EQ(Sql(db, "SELECT BLOCK_NO, FROM_SEC, TO_SEC FROM T_CHAIN WHERE REC_ID=0 ORDER BY BLOCK_NO;"),
                  cut.rows);
    }
    // Locking travels with the stored blocks.
    ASSERT_EQ(chains.StoreChain(0, fresh, 1), 0);
    EXPECT_TRUE(chains.IsSectorLocked(106));
    ASSERT_EQ(chains.DeleteChain(0), 0);
    EXPECT_FALSE(chains.IsSectorLocked(106));
    // Sector 107 ended a stored block, so deleting the chain must also drop its block-end mark.
    EXPECT_FALSE(chains.IsBlockEnd(107));
    chains.Clear();
    EXPECT_FALSE(chains.IsLoaded());
}
