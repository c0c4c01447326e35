// Rules of the layer's caches and policies, checked on a zone's in-memory state: what the chain
// store keeps when it runs full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "nand_adapter.h"
#include "storage/ftl/nftl_zone.h"

using namespace ftltest;

namespace {

struct Rig {
    emu::NandMedium nand;
    NandAdapter adapter;
    T_MEDIUM* ftl = nullptr;
    explicit Rig(uint32_t blocks, uint16_t reserve = 16) : nand(Geometry(blocks, 64))
    {
        InitLibrary();
        AttachNand(&adapter, &nand);
        std::vector<uint16_t> r(8, reserve);
        ftl = Nand_CreateMedium(&adapter.Driver, 0, blocks, r.data());
        if (ftl != nullptr) ftl->SecBit = 11;
    }
    ~Rig()
    {
        if (ftl != nullptr) ftl->Destroy(ftl);
    }
    T_NFTL_ZONE* Zone() const { return ((T_NFTL_MEDIUM*)ftl->Priv)->Zones; }
};

// The heads of the chains in the store, oldest first.
std::vector<uint16_t> StoredHeads(const T_NFTL_ZONE* z)
{
    std::vector<uint16_t> heads;
    uint32_t start = 0;
    for (uint32_t c = 0; c < NFTL_CHAIN_STORE_BYTES; ++c) {
        const uint8_t len = z->ChainStore[NFTL_CHAIN_STORE_BYTES - 1 - c];
        if (len == 0xFF) break;
        heads.push_back(NftlLe16(z->ChainStore + 2 * start));
        start += len;
    }
    return heads;
}

TEST(FtlRules, ChainStoreKeepsAChainLoadedAgainWhenItRunsFull)
{
    Rig rig(256);
    ASSERT_NE(rig.ftl, nullptr);
    T_NFTL_ZONE* z = rig.Zone();
    std::memset(z->ChainStore, 0xFF, sizeof z->ChainStore);
    z->ChainLastPos = 0;
    z->ChainAfterPos = NFTL_NONE;
    // 127 one-block chains (5 bytes each) leave fewer than 8 free entries.
    for (uint16_t b = 100; b < 227; ++b) NandMtd_ChainLink(z, b, NFTL_LINK_NONE);
    ASSERT_EQ(StoredHeads(z).size(), 127u);
    ASSERT_EQ(StoredHeads(z).front(), 100);

    // Looking the oldest chain up again moves it to the end of the store ...
    NandMtd_LoadChain(z, 100);
    std::vector<uint16_t> heads = StoredHeads(z);
    ASSERT_EQ(heads.size(), 127u);
    EXPECT_EQ(heads.back(), 100);
    EXPECT_EQ(heads.front(), 101);
    // ... so that making room for a new chain drops another one.
    NandMtd_ChainLink(z, 227, NFTL_LINK_NONE);
    heads = StoredHeads(z);
    EXPECT_EQ(heads.back(), 227);
    EXPECT_NE(std::find(heads.begin(), heads.end(), 100), heads.end());
    EXPECT_EQ(std::find(heads.begin(), heads.end(), 101), heads.end());

    // A chain in the newer half, or any chain while the store has room, stays where it is.
    NandMtd_LoadChain(z, 200);
    EXPECT_EQ(StoredHeads(z), heads);
    NandMtd_DropChain(z, 227);
    NandMtd_DropChain(z, 100);
    NandMtd_DropChain(z, 199);
    heads = StoredHeads(z);
    NandMtd_LoadChain(z, heads.front());
    EXPECT_EQ(StoredHeads(z), heads);
}

}  // namespace

namespace {

TEST(FtlRules, VictimSearchWrapsOntoTheBlockHandledLast)
{
    Rig rig(256);
    ASSERT_NE(rig.ftl, nullptr);
    T_NFTL_ZONE* z = rig.Zone();
    std::vector<uint8_t> data(64 * 2048, 0x3C);
    // Logical block 3 full, then its page 0 again: a chain of two blocks.
    ASSERT_EQ(NandMtd_ZoneWrite(z, data.data(), 3 * 64, 64, true), 64u);
    ASSERT_EQ(NandMtd_ZoneWrite(z, data.data(), 3 * 64, 1, true), 1u);
    ASSERT_EQ(NandMtd_ChainLength(z, NandMtd_GetHead(z, 3)), 2);
    ASSERT_EQ(NandMtd_CollectionCount(z), 0u);
    // Nothing in the chain store to point at it; the search cursor stands past it and the
    // descriptor names it.
    std::memset(z->ChainStore, 0xFF, sizeof z->ChainStore);
    z->ChainLastPos = 0;
    z->ChainAfterPos = NFTL_NONE;
    z->Desc.Logical = 3;
    z->VictimCursor = 10;
    // The pass from the cursor to the end passes it over; the pass from 0 takes it.
    EXPECT_TRUE(NandMtd_CollectStep(z));
    EXPECT_NE(NandMtd_FindCollection(z, 3), nullptr);
    EXPECT_EQ(z->VictimCursor, 4);
}

}  // namespace
