// Raw medium access through the emulated libraries: pages with their spare bytes, flag reads, erase of
// single blocks and block pairs, bad-block marks and bitmap, and the spare data of many blocks in batches.
#include <cstring>

#include "readback_fixture.h"

namespace readback_test {
namespace {

using MediumAccess = ReadbackHost;

constexpr uint32_t kPage = 2048;  // the emulated NAND's page

// The batch test reads up to block 100 + 1500 - 1 = 1599, so the plane is given 2048 blocks. The
// base configuration must already contain a NAND, because `nand` is dereferenced without a check.
emu::DeviceConfig LargeNand() {
    emu::DeviceConfig config = ReadbackHost::NandDevice();
    config.nand->blocks_per_plane = 2048;
    return config;
}

// The ASSERT returns only from this helper; the calling lambda goes on after a failure, which is
// still recorded.
void NandMode(unsigned channel) { ASSERT_EQ(TV_SetMode(channel, T_MODE_CONTROL{0, 1}), 1u); }

// Writes one page with 8 spare bytes; the device's result word, or 0 when the export failed.
unsigned WritePage(unsigned channel, uint32_t block, uint32_t page, std::vector<uint8_t> data,
                   std::vector<uint8_t> spare) {
    // The buffers are taken by value because the request needs pointers to writable data; they
    // live until the export returns.
    T_MEDIUM_RW_SECTOR_INFO request = MediumRequest(block, page, data.data(), spare.data(), uint32_t(spare.size()));
    unsigned result = 0;
    // Two answers are folded into one: 1 needs both an export that succeeded and a device result
    // of 1. A 0 does not tell which of them failed.
    return TV_MediumWriteSector(channel, &request, kPage, &result) == 1 ? result : 0;
}

TEST_F(MediumAccess, PageWriteReadAndFlagRead) {
    Plug();
    const std::vector<uint8_t> data = Pattern(kPage, 1);
    const std::vector<uint8_t> spare = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned written = 0, read = 0, read_result = 0, flag = 0;
    std::vector<uint8_t> data_back(kPage), spare_back(8), flag_spare(8);
    // Filled with 7 so that the 1s expected below can only have been written by the flag read.
    unsigned words[2] = {7, 7};
    Burn(15, [&](unsigned ch) {
        NandMode(ch);
        written = WritePage(ch, 20, 3, data, spare);
        T_MEDIUM_RW_SECTOR_INFO request = MediumRequest(20, 3, data_back.data(), spare_back.data(), 8);
        read = TV_MediumReadSector(ch, &request, kPage, &read_result);
        // The request carries no buffers, since the flag read takes its spare buffer as a separate
        // argument.
        T_MEDIUM_RW_SECTOR_INFO flags = MediumRequest(20, 3, nullptr, nullptr, 8);
        flag = TV_MediumReadFlag(ch, flag_spare.data(), &flags, 8, words, 2);
    });
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(read_result, 1u);
    EXPECT_EQ(data_back, data);
    EXPECT_EQ(spare_back, spare);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(flag_spare, spare);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 1u);
    // What the device holds is what was written.
    std::vector<uint8_t> held(kPage), held_spare(8);
    // Reading the emulated NAND directly rules out a write and a read that are wrong in the same
    // way and cancel each other out.
    Device().nand()->Read(20, 3, held.data(), held_spare.data(), 8);
    EXPECT_EQ(held, data);
    EXPECT_EQ(held_spare, spare);
}

TEST_F(MediumAccess, AFailedDataPhaseSendsNoResultPhase) {
    Plug();
    unsigned result = 9;
    Burn(15, [&](unsigned ch) {
        NandMode(ch);
        emu::FaultRule data_phase{0x78};
        // The rule is narrowed to first parameter 1, the data phase, so phase 0 passes. The trace
        // must then end at phase 1.
        data_phase.p1 = 1;
        Device().AddFault(data_phase);
        result = WritePage(ch, 5, 0, Pattern(kPage), std::vector<uint8_t>(8, 0));
    });
    EXPECT_EQ(result, 0u);
    std::vector<uint32_t> phases;
    for (const emu::CommandTrace& t : Trace(0x78)) phases.push_back(t.p1);
    EXPECT_EQ(phases, (std::vector<uint32_t>{0, 1}));
}

// Four neighbouring blocks are written. The first call erases 30 alone, the second starts at 31
// and erases two, 31 and 32. Block 33 is the guard: it must keep its data, which shows that the
// pair erase does not run one block too far.
TEST_F(MediumAccess, EraseOfSingleBlocksAndOfBlockPairs) {
    Plug();
    unsigned single = 0, pair = 0;
    unsigned single_results[1] = {}, pair_results[1] = {};
    Burn(15, [&](unsigned ch) {
        NandMode(ch);
        for (uint32_t block : {30u, 31u, 32u, 33u}) ASSERT_EQ(WritePage(ch, block, 0, Pattern(kPage, block), {9, 9}), 1u);
        T_MEDIUM_RW_SECTOR_INFO one = MediumRequest(30, 0);
        single = TV_MediumEraseBlock(ch, &one, single_results, 1);
        T_MEDIUM_RW_SECTOR_INFO two = MediumRequest(31, 0);
        two.unit_count = 2;
        two.layer_form = 1;
        // One result word is passed for the pair, not one for each block.
        pair = TV_MediumEraseBlock(ch, &two, pair_results, 1);
    });
    EXPECT_EQ(single, 1u);
    EXPECT_EQ(single_results[0], 1u);
    EXPECT_EQ(pair, 1u);
    EXPECT_EQ(pair_results[0], 1u);
    const std::vector<uint8_t> erased(kPage, 0xFF);
    for (uint32_t block : {30u, 31u, 32u, 33u}) {
        std::vector<uint8_t> page(kPage);
        Device().nand()->Read(block, 0, page.data(), nullptr, 0);
        EXPECT_EQ(page == erased, block != 33) << "block " << block;
    }
}

TEST_F(MediumAccess, BadBlockMarksAndTheBitmap) {
    Plug();
    unsigned set = 0, bad = 9, good = 9, bitmap_ok = 0;
    unsigned set_answer = 0;
    // 32 bytes hold one bit for each of 256 blocks. The 0xEE filling makes a byte that the export
    // did not write differ from the expected map.
    std::vector<uint8_t> bitmap(256 / 8, 0xEE);
    Burn(15, [&](unsigned ch) {
        NandMode(ch);
        T_MEDIUM_RW_SECTOR_INFO seven = MediumRequest(7, 0), eight = MediumRequest(8, 0);
        set = TV_MediumSetBadBlock(ch, &seven, &set_answer);
        EXPECT_EQ(TV_MediumIsBadBlock(ch, &seven, &bad), 1u);
        EXPECT_EQ(TV_MediumIsBadBlock(ch, &eight, &good), 1u);
        bitmap_ok = TV_Medium_Get_BadBlockBuf(ch, bitmap.data(), uint32_t(bitmap.size()));
    });
    EXPECT_EQ(set, 1u);
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(bitmap_ok, 1u);
    std::vector<uint8_t> expected = Device().nand()->BadBlockBitmap();
    // Brings the device's own map to the caller's length, cutting it or padding it with zeros, so
    // the vectors can be compared whole.
    expected.resize(bitmap.size(), 0);
    EXPECT_EQ(bitmap, expected);
    // Without this check two empty maps would be equal and the test would pass although no mark
    // was ever set.
    EXPECT_NE(bitmap, std::vector<uint8_t>(bitmap.size(), 0)) << "block 7 is marked";
}

TEST_F(MediumAccess, SpareDataOfManyBlocksComesInBatchesAtTheirAbsoluteBlocks) {
    Plug(LargeNand());
    constexpr uint32_t kFirst = 100, kCount = 1500, kSpare = 8;
    // The blocks sit on the batch borders: the very first, the last of batch one (681), the first
    // of batch two (682) and the very last (1499).
    const uint32_t marked[] = {kFirst, kFirst + 681, kFirst + 682, kFirst + 1499};
    // Both buffers start at block 0, not at kFirst, because the export stores each entry at its
    // absolute block number.
    std::vector<uint8_t> spare((kFirst + kCount) * kSpare, 0xCC);
    std::vector<unsigned> words(kFirst + kCount, 0xCCCCCCCC);
    unsigned result = 0;
    std::vector<emu::CommandTrace> batches;
    Burn(15, [&](unsigned ch) {
        NandMode(ch);
        for (uint32_t block : marked) {
            std::vector<uint8_t> record(kSpare);
            // The record depends on the block number, so an entry stored one block off is noticed.
            for (uint32_t i = 0; i < kSpare; ++i) record[i] = uint8_t(block + i);
            ASSERT_EQ(WritePage(ch, block, 0, Pattern(kPage), record), 1u);
        }
        Device().ClearTrace();
        T_MEDIUM_RW_SECTOR_INFO request = MediumRequest(kFirst, 0, nullptr, nullptr, kSpare);
        result = TV_Medium_Read_FreeBlockBuf(ch, spare.data(), &request, kSpare, words.data(), kCount);
        batches = Trace(0x7F);
    });
    EXPECT_EQ(result, 1u);
    // One command announces the request and three fetch data. An entry is 8 spare bytes plus a
    // 4-byte word, so 8184 / 12 = 682 entries fit a batch, and 1500 = 682 + 682 + 136.
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[0].p1, 0u);
    EXPECT_EQ(batches[0].length, 52u);
    const uint32_t entries[] = {682, 682, 136};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(batches[k + 1].p1, 1u);
        EXPECT_EQ(batches[k + 1].p2, entries[k]);
        // The last batch transfers the full 8184 bytes too, although only 136 entries of it are
        // used.
        EXPECT_EQ(batches[k + 1].length, 8184u);
    }
    // Below the first block nothing was touched; from it on every entry is the block's page-0 spare.
    for (uint32_t i = 0; i < kFirst * kSpare; ++i) ASSERT_EQ(spare[i], 0xCC) << i;
    for (uint32_t block = 0; block < kFirst; ++block) ASSERT_EQ(words[block], 0xCCCCCCCCu);
    for (uint32_t block : marked) {
        for (uint32_t i = 0; i < kSpare; ++i) EXPECT_EQ(spare[block * kSpare + i], uint8_t(block + i)) << block;
    }
    for (uint32_t i = 0; i < kSpare; ++i) EXPECT_EQ(spare[(kFirst + 1) * kSpare + i], 0xFF);  // erased block
    for (uint32_t block = kFirst; block < kFirst + kCount; ++block) ASSERT_EQ(words[block], 1u) << block;
}

// With its 4-byte word an entry would take 8193 bytes, so not even one fits a batch. The call has
// to fail before any command is sent, instead of working with a batch of zero entries.
TEST_F(MediumAccess, SpareLengthThatLeavesNoEntryPerBatchIsRefused) {
    Plug();
    unsigned result = 9;
    std::vector<uint8_t> spare(8189);
    unsigned word = 0;
    Burn(15, [&](unsigned ch) {
        NandMode(ch);
        T_MEDIUM_RW_SECTOR_INFO request = MediumRequest(0, 0, nullptr, nullptr, 8189);
        result = TV_Medium_Read_FreeBlockBuf(ch, spare.data(), &request, 8189, &word, 1);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(Trace(0x7F).empty());
}

}  // namespace
}  // namespace readback_test
