// The remote medium adapter over a device that records every request: what goes on the wire, when
// the page-0 spare cache answers instead of the device and when it must not, bad blocks per chip,
// channels kept apart, the geometry checks, the SD medium, and the flash translation layer and the
// mount library working through the adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_device.h"
#include "mount_fixture.h"

namespace {

using namespace remotetest;

constexpr T_MODE_CONTROL kNandMode{0, 1};

emu::NandGeometry Chips(uint32_t chips, uint32_t blocksPerChip = 256)
{
    emu::NandGeometry g;
    g.chips = chips;
    g.blocks_per_plane = blocksPerChip;
    return g;
}

std::vector<uint8_t> Bytes(uint32_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = (uint8_t)(seed + i * 13);
    return v;
}

class RemoteNandTest : public ::testing::Test {
protected:
    // Binds a driver record for the channel's device, as the burn does with the device's record.
    T_NANDFLASH Bind(uint32_t channel, const emu::NandGeometry& g = emu::NandGeometry{})
    {
        device.Nand(channel, g);
        T_NANDFLASH_WIRE wire = WireOf(g);
        T_NANDFLASH nand{};
        EXPECT_TRUE(RemoteNand_FromWire(reinterpret_cast<const uint8_t*>(&wire), sizeof wire, &nand));
        EXPECT_TRUE(fNand_Set_Callback(channel, &nand));
        return nand;
    }
    // Page 0 of a block written straight into the device's array with these spare bytes.
    void Put(uint32_t channel, uint32_t block, const std::vector<uint8_t>& spare)
    {
        emu::NandMedium& nand = device.Nand(channel);
        ASSERT_EQ(nand.Program(block, 0, Bytes(nand.geometry().page_size, 1).data(), spare.data(), spare.size()), 1u);
    }
    // A page-0 spare read of 8 bytes; `asked` tells whether it reached the device.
    std::vector<uint8_t> Flag(T_NANDFLASH& nand, uint32_t block, bool* asked, uint32_t chip = 0)
    {
        const size_t before = device.Count(Op::ReadFlag);
        std::vector<uint8_t> spare(8);
        nand.LayerReadFlag(&nand, chip, block, 0, spare.data(), 8);
        *asked = device.Count(Op::ReadFlag) != before;
        return spare;
    }

    BurnState burn;
    FakeDevice device;
};

TEST_F(RemoteNandTest, BatchedSpareReadFillsTheCacheAndAnswersPageZero)
{
    T_NANDFLASH nand = Bind(1);
    const std::vector<uint8_t> s1 = {1, 2, 3, 4, 5, 6, 7, 8};
    Put(1, 20, s1);
    Put(1, 10, s1);
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 16), 1u);
    ASSERT_EQ(device.Count(Op::ReadFreeBlockBuf), 1u);
    const Call& batch = device.Calls.back();
    EXPECT_EQ(batch.Request.chip, 0u);
    EXPECT_EQ(batch.Request.block, 16u);
    EXPECT_EQ(batch.Request.page, 0u);
    EXPECT_EQ(batch.Request.spare_length, 8u);
    EXPECT_EQ(batch.Length, 240u);

    bool asked = true;
    EXPECT_EQ(Flag(nand, 20, &asked), s1);
    EXPECT_FALSE(asked);
    EXPECT_EQ(Flag(nand, 21, &asked), std::vector<uint8_t>(8, 0xFF));   // erased, known from the batch
    EXPECT_FALSE(asked);
    // Below the first file-system block nothing is cached.
    EXPECT_EQ(Flag(nand, 10, &asked), s1);
    EXPECT_TRUE(asked);

    // Length 16, or another page: always the device.
    std::vector<uint8_t> spare(16);
    const size_t before = device.Count(Op::ReadFlag);
    EXPECT_EQ(nand.LayerReadFlag(&nand, 0, 20, 0, spare.data(), 16), 1u);
    EXPECT_EQ(nand.LayerReadFlag(&nand, 0, 20, 1, spare.data(), 8), 1u);
    ASSERT_EQ(device.Count(Op::ReadFlag), before + 2);
    EXPECT_EQ(device.Calls[device.Calls.size() - 2].Request.spare_length, 16u);
    EXPECT_EQ(device.Calls.back().Request.page, 1u);
}

TEST_F(RemoteNandTest, EraseAndWriteKeepTheCacheTrue)
{
    T_NANDFLASH nand = Bind(1);
    Put(1, 20, {9, 9, 9, 9, 9, 9, 9, 9});
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 0), 1u);

    bool asked = true;
    ASSERT_EQ(nand.LayerEraseBlocks(&nand, 0, 1, 20), 1u);
    EXPECT_EQ(Flag(nand, 20, &asked), std::vector<uint8_t>(8, 0xFF));
    EXPECT_FALSE(asked);
    EXPECT_EQ(device.Calls.back().Kind, Op::EraseBlock);

    // A pair erase covers the block and the next.
    Put(1, 30, {3, 3, 3, 3, 3, 3, 3, 3});
    Put(1, 31, {3, 3, 3, 3, 3, 3, 3, 3});
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 0), 1u);
    ASSERT_EQ(nand.LayerEraseBlocks(&nand, 0, 2, 30), 1u);
    EXPECT_EQ(device.Calls.back().Request.unit_count, 2u);
    EXPECT_EQ(device.Calls.back().Request.layer_form, 1u);
    EXPECT_TRUE(device.Nand(1).RawPage(31, 0) == std::vector<uint8_t>(2048 + 64, 0xFF));
    EXPECT_EQ(Flag(nand, 31, &asked), std::vector<uint8_t>(8, 0xFF));
    EXPECT_FALSE(asked);

    // A page-0 write that succeeded is what the cache answers afterwards.
    const std::vector<uint8_t> s2 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    ASSERT_EQ(nand.LayerWritePages(&nand, 0, 1, 20, 0, Bytes(2048, 5).data(), s2.data(), 8, 1), 1u);
    EXPECT_EQ(Flag(nand, 20, &asked), s2);
    EXPECT_FALSE(asked);
}

// Every answer that does not say "good" leaves the block's entry empty, so the next page-0 spare read
// goes to the device and gets what the device holds.
TEST_F(RemoteNandTest, AnswersThatAreNotGoodClearTheEntry)
{
    struct Case {
        const char* Name;
        Script Answer;
        bool StaysCached;
        uint32_t (*Act)(T_NANDFLASH& nand);
    };
    static const std::vector<uint8_t> kOld = {1, 1, 1, 1, 1, 1, 1, 1};
    const Case cases[] = {
        {"page-0 write, transport failed", {Op::WriteSector, 0, 0}, false,
         [](T_NANDFLASH& n) { return n.LayerWritePages(&n, 0, 1, 20, 0, Bytes(2048, 2).data(), Bytes(8, 2).data(), 8, 1); }},
        {"page-0 write, device failed", {Op::WriteSector, 1, 0}, false,
         [](T_NANDFLASH& n) { return n.WritePage(&n, 0, 20, 0, Bytes(2048, 2).data(), Bytes(8, 2).data(), 8); }},
        {"erase, device failed", {Op::EraseBlock, 1, 0}, false,
         [](T_NANDFLASH& n) { return n.LayerEraseBlocks(&n, 0, 1, 20); }},
        {"erase, transport failed", {Op::EraseBlock, 0, 1}, false,
         [](T_NANDFLASH& n) { return n.EraseBlock(&n, 0, 20); }},
        {"page-0 read, transport ok, result word 0", {Op::ReadSector, 1, 0}, false,
         [](T_NANDFLASH& n) {
             std::vector<uint8_t> d(2048), s(8);
             return n.LayerReadPages(&n, 0, 1, 20, 0, d.data(), s.data(), 8, 1);
         }},
        {"page-0 read, worn but good", {Op::ReadSector, 1, 0xFFFE}, true,
         [](T_NANDFLASH& n) {
             std::vector<uint8_t> d(2048), s(8);
             return n.ReadPage(&n, 0, 20, 0, d.data(), s.data(), 8);
         }},
        {"page-1 write failed: not about page 0", {Op::WriteSector, 1, 0}, true,
         [](T_NANDFLASH& n) { return n.WritePage(&n, 0, 20, 1, Bytes(2048, 2).data(), Bytes(8, 2).data(), 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        device.Nands.clear();
        T_NANDFLASH nand = Bind(1);
        Put(1, 20, kOld);
        ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 0), 1u);
        device.Scripts.push_back(c.Answer);
        const uint32_t result = c.Act(nand);
        EXPECT_EQ(result, c.Answer.Exported ? c.Answer.Word : 0u);
        bool asked = false;
        const std::vector<uint8_t> seen = Flag(nand, 20, &asked);
        EXPECT_EQ(asked, !c.StaysCached);
        // Worn reads answered from the script hold the scripted bytes, not the device's; all
        // others show what the device holds.
        if (!c.StaysCached) {
            EXPECT_EQ(seen, kOld);
        }
    }
}

TEST_F(RemoteNandTest, AFlagReadWithResultZeroCachesNothing)
{
    T_NANDFLASH nand = Bind(1);
    Put(1, 40, {4, 4, 4, 4, 4, 4, 4, 4});
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 100), 1u);   // block 40: not cached
    device.Scripts.push_back({Op::ReadFlag, 1, 0});
    bool asked = false;
    std::vector<uint8_t> spare(8);
    EXPECT_EQ(nand.ReadFlag(&nand, 0, 40, 0, spare.data(), 8), 0u);
    EXPECT_EQ(Flag(nand, 40, &asked), (std::vector<uint8_t>{4, 4, 4, 4, 4, 4, 4, 4}));
    EXPECT_TRUE(asked);
    EXPECT_FALSE(Flag(nand, 40, &asked).empty());
    EXPECT_FALSE(asked);   // the good answer is cached

    // A batch whose word for a block is 0 leaves that block uncached.
    device.Nand(1).AddFault(emu::NandFault{emu::NandFaultKind::SpareReadFail, 60});
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 0), 1u);
    device.Nand(1).ClearFaults();
    Flag(nand, 60, &asked);
    EXPECT_TRUE(asked);
    Flag(nand, 61, &asked);
    EXPECT_FALSE(asked);
}

TEST_F(RemoteNandTest, TwoChipsAnswerPerChip)
{
    const emu::NandGeometry g = Chips(2, 128);
    T_NANDFLASH nand = Bind(1, g);
    emu::NandMedium& array = device.Nand(1);
    array.SetFactoryBad(128 + 3);   // chip 1, block 3
    array.SetFactoryBad(5);         // chip 0, block 5
    ASSERT_EQ(fNand_Get_BadBlockBuf(1, 128, 2, kNandMode), 1u);
    EXPECT_EQ(device.Calls.back().Length, 32u);   // 256 blocks
    EXPECT_EQ(nand.IsBadBlock(&nand, 1, 3), 1u);
    EXPECT_EQ(nand.IsBadBlock(&nand, 0, 3), 0u);
    EXPECT_EQ(nand.IsBadBlock(&nand, 0, 5), 1u);
    EXPECT_EQ(nand.LayerIsBadBlock(&nand, 1, 5), 0u);
    // Blocks the bitmap does not cover are not known good.
    EXPECT_EQ(nand.IsBadBlock(&nand, 2, 0), 1u);
    EXPECT_EQ(nand.IsBadBlock(&nand, 0, 128), 1u);

    // Marking goes to the device with its chip and sets that chip's bit only.
    ASSERT_EQ(nand.LayerSetBadBlock(&nand, 1, 9), 1u);
    EXPECT_EQ(device.Calls.back().Request.chip, 1u);
    EXPECT_EQ(device.Calls.back().Request.block, 9u);
    EXPECT_TRUE(array.IsBad(128 + 9));
    EXPECT_EQ(nand.IsBadBlock(&nand, 1, 9), 1u);
    EXPECT_EQ(nand.IsBadBlock(&nand, 0, 9), 0u);

    // The spare cache is indexed by global block too.
    const std::vector<uint8_t> s = {7, 6, 5, 4, 3, 2, 1, 0};
    Put(1, 128 + 40, s);
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 128, 2, 0), 1u);
    bool asked = true;
    EXPECT_EQ(Flag(nand, 40, &asked, 1), s);
    EXPECT_FALSE(asked);
    EXPECT_EQ(Flag(nand, 40, &asked, 0), std::vector<uint8_t>(8, 0xFF));
    EXPECT_FALSE(asked);
    // A mark changes page 0's spare bytes on the device: the entry goes.
    EXPECT_EQ(nand.SetBadBlock(&nand, 1, 40), 1u);
    Flag(nand, 40, &asked, 1);
    EXPECT_TRUE(asked);
}

TEST_F(RemoteNandTest, NoBitmapUnlessTheChannelMakesImagesOnThePc)
{
    struct Case {
        const char* Name;
        uint32_t Platform, ChipType;
        T_MODE_CONTROL Mode;
    };
    const Case cases[] = {
        {"LINUX", 1, 14, kNandMode},
        {"chip type 10", 2, 10, kNandMode},
        {"SD card", 2, 13, T_MODE_CONTROL{2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A bitmap left from an earlier burn of the channel.
        burn.Platform = 2;
        burn.ChipType = 14;
        T_NANDFLASH nand = Bind(1);
        device.Nand(1).SetFactoryBad(7);
        ASSERT_EQ(fNand_Get_BadBlockBuf(1, 256, 1, kNandMode), 1u);
        ASSERT_EQ(nand.IsBadBlock(&nand, 0, 7), 1u);
        burn.Platform = c.Platform;
        burn.ChipType = c.ChipType;
        device.Calls.clear();
        EXPECT_EQ(fNand_Get_BadBlockBuf(1, 256, 1, c.Mode), 1u);
        EXPECT_TRUE(device.Calls.empty());
        EXPECT_EQ(nand.IsBadBlock(&nand, 0, 7), 0u);
    }
    // SPI NAND on RTOS with chip type 13 has one.
    burn.Platform = 2;
    burn.ChipType = 13;
    T_NANDFLASH nand = Bind(1);
    EXPECT_EQ(fNand_Get_BadBlockBuf(1, 256, 1, T_MODE_CONTROL{5, 1}), 1u);
    EXPECT_EQ(nand.IsBadBlock(&nand, 0, 7), 1u);
}

TEST_F(RemoteNandTest, EveryChannelKeepsItsOwnState)
{
    T_NANDFLASH one = Bind(1);
    T_NANDFLASH eight = Bind(8);
    EXPECT_EQ(eight.Channel, 8u);
    Put(1, 20, {1, 1, 1, 1, 1, 1, 1, 1});
    Put(8, 20, {8, 8, 8, 8, 8, 8, 8, 8});
    device.Nand(8).SetFactoryBad(33);
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 0), 1u);
    ASSERT_EQ(fNand_Get_FreeBlockBuf(8, 0, 256, 1, 0), 1u);
    ASSERT_EQ(fNand_Get_BadBlockBuf(8, 256, 1, kNandMode), 1u);
    EXPECT_EQ(device.Calls.back().Channel, 8u);

    bool asked = true;
    EXPECT_EQ(Flag(eight, 20, &asked), std::vector<uint8_t>(8, 8));
    EXPECT_FALSE(asked);
    EXPECT_EQ(Flag(one, 20, &asked), std::vector<uint8_t>(8, 1));
    EXPECT_FALSE(asked);
    EXPECT_EQ(eight.IsBadBlock(&eight, 0, 33), 1u);
    EXPECT_EQ(one.IsBadBlock(&one, 0, 33), 0u);

    fNand_Free_BlockBuf(1);
    Flag(one, 20, &asked);
    EXPECT_TRUE(asked);
    Flag(eight, 20, &asked);
    EXPECT_FALSE(asked);
    EXPECT_EQ(eight.IsBadBlock(&eight, 0, 33), 1u);

    // Channels outside 1..8 have no state.
    T_NANDFLASH other = one;
    EXPECT_FALSE(fNand_Set_Callback(0, &other));
    EXPECT_FALSE(fNand_Set_Callback(9, &other));
    EXPECT_EQ(fNand_Get_FreeBlockBuf(9, 0, 256, 1, 0), 0u);
}

TEST_F(RemoteNandTest, LayerFormCarriesEveryPagesSpare)
{
    T_NANDFLASH nand = Bind(1);
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 0), 1u);
    const std::vector<uint8_t> data = Bytes(4 * 2048, 3);
    const std::vector<uint8_t> spares = Bytes(4 * 8, 100);
    ASSERT_EQ(nand.LayerWritePages(&nand, 0, 1, 50, 0, data.data(), spares.data(), 8, 4), 1u);
    const Call& w = device.Calls.back();
    EXPECT_EQ(w.Request.page_count, 4u);
    EXPECT_EQ(w.Request.spare_length, 32u);
    EXPECT_EQ(w.Request.layer_form, 1u);
    EXPECT_EQ(w.Request.unit_count, 1u);
    EXPECT_EQ(w.Length, 4u * 2048);
    for (uint32_t p = 0; p < 4; ++p) {
        std::vector<uint8_t> spare(8);
        device.Nand(1).Read(50, p, nullptr, spare.data(), 8);
        EXPECT_EQ(spare, std::vector<uint8_t>(spares.begin() + 8 * p, spares.begin() + 8 * p + 8)) << p;
    }
    std::vector<uint8_t> back(4 * 2048), spareBack(32);
    ASSERT_EQ(nand.LayerReadPages(&nand, 0, 1, 50, 0, back.data(), spareBack.data(), 8, 4), 1u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(spareBack, spares);
    bool asked = true;
    EXPECT_EQ(Flag(nand, 50, &asked), std::vector<uint8_t>(spares.begin(), spares.begin() + 8));
    EXPECT_FALSE(asked);
}

TEST_F(RemoteNandTest, DeviceGeometryAndCountsAreChecked)
{
    struct Case {
        const char* Name;
        void (*Change)(T_NANDFLASH_WIRE&);
        bool Accepted;
    };
    const Case cases[] = {
        {"as the device reports it", [](T_NANDFLASH_WIRE&) {}, true},
        {"SecPerPage 4", [](T_NANDFLASH_WIRE& w) { w.SecPerPage = 4; }, false},
        {"1024-byte pages", [](T_NANDFLASH_WIRE& w) { w.BytePerSec = 1024; }, false},
        {"3072-byte pages", [](T_NANDFLASH_WIRE& w) { w.BytePerSec = 3072; }, false},
        {"no pages per block", [](T_NANDFLASH_WIRE& w) { w.PagePerBlock = 0; }, false},
        {"512 pages per block", [](T_NANDFLASH_WIRE& w) { w.PagePerBlock = 512; }, false},
        {"no blocks", [](T_NANDFLASH_WIRE& w) { w.BlockPerPlane = 0; }, false},
        {"planes not whole chips", [](T_NANDFLASH_WIRE& w) { w.PlanePerChip = 2; w.PlaneCnt = 3; }, false},
        {"blocks overflowing 32 bits",
         [](T_NANDFLASH_WIRE& w) { w.BlockPerPlane = 0x10000; w.PlaneCnt = 0x10000; w.PlanePerChip = 1; }, false},
        {"more blocks than any chip set", [](T_NANDFLASH_WIRE& w) { w.BlockPerPlane = 1u << 23; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        T_NANDFLASH_WIRE wire = WireOf(emu::NandGeometry{});
        c.Change(wire);
        T_NANDFLASH nand{};
        EXPECT_EQ(RemoteNand_FromWire(reinterpret_cast<const uint8_t*>(&wire), sizeof wire, &nand), c.Accepted);
        nand.SecPerPage = wire.SecPerPage;
        nand.BytePerSec = wire.BytePerSec;
        nand.PagePerBlock = wire.PagePerBlock;
        nand.BlockPerPlane = wire.BlockPerPlane;
        nand.PlanePerChip = wire.PlanePerChip;
        nand.PlaneCnt = wire.PlaneCnt;
        EXPECT_EQ(fNand_Set_Callback(1, &nand), c.Accepted);
        EXPECT_EQ(nand.LayerReadPages != nullptr, c.Accepted);
    }
    T_NANDFLASH nand{};
    uint8_t shortRecord[8] = {};
    EXPECT_FALSE(RemoteNand_FromWire(shortRecord, sizeof shortRecord, &nand));

    // Counts from the burn: refused before anything is allocated or sent.
    device.Calls.clear();
    EXPECT_EQ(fNand_Get_FreeBlockBuf(1, 0, 0x10000, 0x10000, 0), 0u);
    EXPECT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 257), 0u);
    EXPECT_EQ(fNand_Get_BadBlockBuf(1, 0x10000, 0x10000, kNandMode), 0u);
    EXPECT_EQ(fNand_Get_BadBlockBuf(1, 0, 1, kNandMode), 0u);
    EXPECT_TRUE(device.Calls.empty());
}

TEST_F(RemoteNandTest, AskingAgainReplacesAndAFailedAskLeavesNothing)
{
    T_NANDFLASH nand = Bind(1);
    Put(1, 20, std::vector<uint8_t>(8, 1));
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 0), 1u);
    ASSERT_EQ(fNand_Get_BadBlockBuf(1, 256, 1, kNandMode), 1u);
    // The device changed behind the cache (another burn step): asking again sees it.
    ASSERT_EQ(device.Nand(1).Erase(20), 1u);
    device.Nand(1).SetFactoryBad(21);
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 0), 1u);
    ASSERT_EQ(fNand_Get_BadBlockBuf(1, 256, 1, kNandMode), 1u);
    bool asked = true;
    EXPECT_EQ(Flag(nand, 20, &asked), std::vector<uint8_t>(8, 0xFF));
    EXPECT_FALSE(asked);
    EXPECT_EQ(nand.IsBadBlock(&nand, 0, 21), 1u);

    // A failed batch or bitmap read leaves no cache and no bitmap.
    device.Scripts.push_back({Op::ReadFreeBlockBuf, 0, 0});
    device.Scripts.push_back({Op::GetBadBlockBuf, 0, 0});
    EXPECT_EQ(fNand_Get_FreeBlockBuf(1, 0, 256, 1, 0), 0u);
    EXPECT_EQ(fNand_Get_BadBlockBuf(1, 256, 1, kNandMode), 0u);
    Flag(nand, 20, &asked);
    EXPECT_TRUE(asked);
    EXPECT_EQ(nand.IsBadBlock(&nand, 0, 21), 0u);
}

TEST(RemoteSd, MediumMovesSectorsThroughTheChannel)
{
    FakeDevice device;
    emu::SdMedium& card = device.Sd(3, 4096);
    T_MEDIUM* m = Burn_Malloc_Medium(3, 512, 4096, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Kind, MEDIUM_KIND_MEMDEV);
    EXPECT_EQ(m->SecBit, 9);
    EXPECT_EQ(m->SecPerPageBit, 0);
    EXPECT_EQ(m->PageBit, 9);
    EXPECT_EQ(m->Capacity, 4096u);
    EXPECT_EQ(m->Destroy, nullptr);
    EXPECT_EQ(m->Release, nullptr);
    EXPECT_EQ(RemoteSd_Channel(m), 3u);

    const std::vector<uint8_t> data = Bytes(3 * 512, 9);
    ASSERT_EQ(m->Write(m, data.data(), 100, 3), 3u);
    const Call& w = device.Calls.back();
    EXPECT_EQ(w.Channel, 3u);
    EXPECT_EQ(w.Request.page, 100u);
    EXPECT_EQ(w.Request.page_count, 3u);
    EXPECT_EQ(w.Request.layer_form, 0u);
    EXPECT_EQ(w.Length, 1536u);
    std::vector<uint8_t> held(1536);
    ASSERT_TRUE(card.Read(100, 3, held.data()));
    EXPECT_EQ(held, data);
    std::vector<uint8_t> back(1536);
    EXPECT_EQ(m->Read(m, back.data(), 100, 3), 3u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(m->Flush(m), 1u);

    // The device's word is the result; a failed export gives 0.
    device.Scripts.push_back({Op::ReadSector, 1, 2});
    EXPECT_EQ(m->Read(m, back.data(), 100, 3), 2u);
    device.Scripts.push_back({Op::WriteSector, 0, 3});
    EXPECT_EQ(m->Write(m, data.data(), 100, 3), 0u);
    Burn_Free_Medium(m);
    Burn_Free_Medium(nullptr);

    struct Case {
        uint32_t Channel, Bytes, Sectors, PerPage;
    };
    const Case refused[] = {{0, 512, 10, 1}, {9, 512, 10, 1}, {1, 1000, 10, 1}, {1, 256, 10, 1},
                            {1, 8192, 10, 1}, {1, 512, 0, 1}, {1, 512, 10, 3}};
    for (const Case& c : refused) EXPECT_EQ(Burn_Malloc_Medium(c.Channel, c.Bytes, c.Sectors, c.PerPage), nullptr);
    T_MEDIUM* paged = Burn_Malloc_Medium(1, 2048, 10, 4);
    ASSERT_NE(paged, nullptr);
    EXPECT_EQ(paged->SecBit, 11);
    EXPECT_EQ(paged->PageBit, 13);
    Burn_Free_Medium(paged);
}

// The mount library and the flash translation layer on a chip reached only through the adapter.
class RemoteMountTest : public MountTest {
protected:
    BurnState burn;
    FakeDevice device;
};

TEST_F(RemoteMountTest, LowFormatAndRemountThroughTheAdapter)
{
    const emu::NandGeometry g = Chips(1, 512);
    device.Nand(1, g);
    T_NANDFLASH_WIRE wire = WireOf(g);
    T_NANDFLASH nand{};
    ASSERT_TRUE(RemoteNand_FromWire(reinterpret_cast<const uint8_t*>(&wire), sizeof wire, &nand));
    ASSERT_TRUE(fNand_Set_Callback(1, &nand));
    emu::NandMedium& array = device.Nand(1);
    array.SetFactoryBad(16);
    array.AddFault(emu::NandFault{emu::NandFaultKind::EraseFail, 17});
    array.SetFactoryBad(200);
    ASSERT_EQ(fNand_Get_BadBlockBuf(1, 512, 1, kNandMode), 1u);
    ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 512, 1, 16), 1u);

    T_LOWFORMAT_ROW rows[] = {Row('C', 8, 1), Row('D', 4)};
    rows[1].ZoneType = 1;
    rows[0].flags = 1;
    T_LOWFORMAT_MEDIUM medium{};
    medium.Type = 0;
    medium.Nand = &nand;
    ASSERT_EQ(FS_LowFormat(rows, 2, 24, 16, &medium), 1u);
    EXPECT_TRUE(array.IsBad(17));
    EXPECT_EQ(nand.IsBadBlock(&nand, 0, 17), 1u);   // the bitmap follows the mark
    const DriverID first = medium.Type;
    ASSERT_EQ(medium.Count, 2u);

    std::vector<uint8_t> data = Bytes(512 * 200, 77);
    T_DRIVER_REC rec{};
    ASSERT_TRUE(FS_GetDriver(&rec, (DriverID)(first + 1)));
    ASSERT_EQ(rec.medium->Write(rec.medium, data.data(), 333, 200), 200u);
    ASSERT_EQ(Burn_UnMount_Medium(1, first, nullptr), 1u);
    EXPECT_TRUE(MountedIds().empty());

    // Remount in the same burn (the cache kept through every write and erase), then with a cache
    // read afresh from the device: the table and the data are found both times.
    for (int fresh = 0; fresh < 2; ++fresh) {
        SCOPED_TRACE(fresh ? "fresh cache" : "cache of the burn");
        if (fresh) {
            ASSERT_EQ(fNand_Get_FreeBlockBuf(1, 0, 512, 1, 16), 1u);
        }
        const size_t before = device.Calls.size();
        uint32_t count = 0;
        const DriverID again = FS_MountNandFlash(&nand, 16, nullptr, &count);
        ASSERT_NE(again, DRIVER_ID_NONE);
        ASSERT_EQ(count, 2u);
        // Every page-0 spare the start-up asked for came from the cache.
        for (size_t i = before; i < device.Calls.size(); ++i) {
            const Call& c = device.Calls[i];
            EXPECT_FALSE(c.Kind == Op::ReadFlag && c.Request.page == 0) << "block " << c.Request.block;
        }
        ASSERT_TRUE(FS_GetDriver(&rec, (DriverID)(again + 1)));
        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(rec.medium->Read(rec.medium, back.data(), 333, 200), 200u);
        EXPECT_EQ(back, data);
        ASSERT_TRUE(FS_UnMountnNandflash(again));
    }
    EXPECT_TRUE(array.violations().empty());

    // Channels that make no images on the PC unmount nothing.
    uint32_t count = 0;
    const DriverID again = FS_MountNandFlash(&nand, 16, nullptr, &count);
    burn.Platform = 1;
    EXPECT_EQ(Burn_UnMount_Medium(1, again, nullptr), 0u);
    EXPECT_FALSE(MountedIds().empty());
    EXPECT_TRUE(FS_UnMountnNandflash(again));
}

TEST_F(RemoteMountTest, SdUnmountFreesTheMediumOnlyWhenItUnmountedSomething)
{
    // SD mode: an unmount that finds nothing (0) leaves the medium to the caller, who frees it; one
    // that unmounts the card's device (1) frees it.
    burn.Mode = 2;
    device.Sd(1, 8192);
    T_MEDIUM* sd = Burn_Malloc_Medium(1, 512, 8192, 1);
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(Burn_UnMount_Medium(1, 5, sd), 0u);   // nothing mounted on DriverID 5
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(sd->Read(sd, sector.data(), 0, 1), 1u);
    EXPECT_EQ(RemoteSd_Channel(sd), 1u);

    T_LOWFORMAT_ROW row = Row('C', 2, 1);
    T_LOWFORMAT_MEDIUM medium{};
    medium.Type = 1;
    medium.Medium = sd;
    ASSERT_EQ(FS_LowFormat(&row, 1, 24, 0, &medium), 1u);
    const DriverID first = medium.Type;
    EXPECT_EQ(Burn_UnMount_Medium(1, (DriverID)(first + 1), sd), 0u);   // not the card's DriverID
    EXPECT_EQ(sd->Read(sd, sector.data(), 1, 1), 1u);
    EXPECT_EQ(Burn_UnMount_Medium(1, first, sd), 1u);
    EXPECT_TRUE(MountedIds().empty());
}

}  // namespace
