// Raw medium commands of the emulated producer (0x78-0x7F, 0x34-0x36) against the wire tables, on the
// NAND, SD and SPI NOR models behind them.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_test_host.h"

namespace {

using namespace emu;
using namespace emu_test;

// T_MEDIUM_RW_SECTOR_INFO, 52 bytes, by hand.
std::vector<uint8_t> Request(uint32_t chip, uint32_t units, uint32_t block, uint32_t page, uint32_t spare_length,
                             uint32_t page_count = 0, uint32_t layer = 0) {
    // The fields are little-endian words at fixed offsets. Bytes 36 to 51 stay zero.
    std::vector<uint8_t> r(52, 0);
    Put32(&r[0], chip);
    Put32(&r[4], units);
    Put32(&r[8], block);
    Put32(&r[12], page);
    Put32(&r[16], 0xDEADBEEF);  // host buffer addresses: ignored by the device
    Put32(&r[20], 0xFEEDF00D);
    Put32(&r[24], spare_length);
    Put32(&r[28], page_count);
    Put32(&r[32], layer);
    return r;
}

// A producer on the bulk link with the given NAND. The SD and SPI tests also start from it and add
// their own medium to the configuration.
DeviceConfig NandProducer(NandGeometry g) {
    DeviceConfig c;
    c.serial = "MEDIUM";
    c.presence = Presence::BulkProducer;
    c.usb_type = 3;
    c.stage = Stage::Producer;
    c.nand = g;
    return c;
}

// Two chips of 800 blocks with 8 pages of 2048 + 64 bytes. Commands name a chip and a block, while
// the NAND model counts through both chips: chip 1 block 5 is 800 + 5 = 805. g has to stay
// declared before d, since members are initialized in that order and d is built from g.
struct Fixture {
    NandGeometry g{2, 1, 800, 8, 2048, 64};
    EmulatedDevice d{NandProducer(g)};

    // A write takes three exchanges: the request followed by the spare bytes, then the data, then
    // a read of the result word. Each must succeed here, so a write that the device should refuse
    // has to be sent by hand. A word of another length is returned as 0xBAD, which no test
    // expects. Nonzero pages selects the multi-page form.
    uint32_t Write(uint32_t chip, uint32_t block, uint32_t page, const std::vector<uint8_t>& data,
                   const std::vector<uint8_t>& spare, uint32_t pages = 0) {
        std::vector<uint8_t> req = Request(chip, 1, block, page, uint32_t(spare.size()), pages, pages ? 1 : 0);
        req.insert(req.end(), spare.begin(), spare.end());
        EXPECT_TRUE(BulkCommand(d, 0x78, 0, uint32_t(data.size()), req).ok());
        EXPECT_TRUE(BulkCommand(d, 0x78, 1, 0, data).ok());
        BulkResult r = BulkCommand(d, 0x78, 2, 0, {}, 4);
        EXPECT_TRUE(r.ok());
        return r.data.size() == 4 ? Get32(r.data.data()) : 0xBAD;
    }
    // Data, spare, result word.
    std::vector<uint8_t> Read(uint32_t chip, uint32_t block, uint32_t page, uint32_t data_length, uint32_t spare,
                              uint32_t pages = 0) {
        // The answer is one block of bytes: the data, the spare, then the result word at offset
        // data_length + spare. For 2048 and 8 that is offset 2056.
        EXPECT_TRUE(BulkCommand(d, 0x79, 0, data_length, Request(chip, 1, block, page, spare, pages, pages ? 1 : 0)).ok());
        BulkResult r = BulkCommand(d, 0x79, 1, 0, {}, data_length + spare + 4);
        EXPECT_TRUE(r.ok());
        return r.data;
    }
    // Works on chip 0 only. The status of the second exchange is not checked, so callers judge the
    // erase by the words: 1 for done, 0 for a block that refused.
    std::vector<uint32_t> Erase(uint32_t block, uint32_t units, uint32_t count) {
        EXPECT_TRUE(BulkCommand(d, 0x7B, 0, 0, Request(0, units, block, 0, 0, 0, 1)).ok());
        BulkResult r = BulkCommand(d, 0x7B, 1, count, {}, 4 * count);
        std::vector<uint32_t> words;
        for (size_t i = 0; i + 4 <= r.data.size(); i += 4) words.push_back(Get32(&r.data[i]));
        return words;
    }
};

// The steps build on each other: block 805 is written and then read under faults, and the pages
// written to block 9 are the ones that the pair erase must clear. Each fault is limited to one
// use, so it affects only the call that follows it.
TEST(DeviceMedium, PageWriteReadAndEraseOnNand) {
    Fixture f;
    std::vector<uint8_t> data(2048), spare = {1, 2, 3, 4, 5, 6, 7, 8};
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
    EXPECT_EQ(f.Write(1, 5, 0, data, spare), 1u);  // chip 1, block 5: global block 805
    EXPECT_TRUE(f.d.nand()->is_page_programmed(805, 0));

    std::vector<uint8_t> back = f.Read(1, 5, 0, 2048, 8);
    ASSERT_EQ(back.size(), 2048u + 8 + 4);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_TRUE(std::equal(spare.begin(), spare.end(), back.begin() + 2048));
    EXPECT_EQ(Get32(&back[2056]), 1u);

    // A worn block still reads its data, with 0xFFFE; a read failure gives 0.
    f.d.nand()->AddFault({NandFaultKind::WornRead, 805, -1, 1});
    EXPECT_EQ(Get32(&f.Read(1, 5, 0, 2048, 8)[2056]), 0xFFFEu);
    // This fault names page 0 of block 805, while the worn read above gave -1 to match any page.
    f.d.nand()->AddFault({NandFaultKind::ReadFail, 805, 0, 1});
    EXPECT_EQ(Get32(&f.Read(1, 5, 0, 2048, 8)[2056]), 0u);
    f.d.nand()->AddFault({NandFaultKind::ProgramFail, 805, 1, 1});
    EXPECT_EQ(f.Write(1, 5, 1, data, spare), 0u);

    // Multi-page form: data of page count pages; the spare bytes are the pages' spares back to back.
    std::vector<uint8_t> two(4096, 0x42), spares = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(f.Write(0, 9, 2, two, spares, 2), 1u);
    std::vector<uint8_t> both = f.Read(0, 9, 2, 4096, 16, 2);
    EXPECT_TRUE(std::equal(two.begin(), two.end(), both.begin()));
    EXPECT_TRUE(std::equal(spares.begin(), spares.end(), both.begin() + 4096));
    // 16 spare bytes over two pages make 8 each: the last byte of page 2's spare is 8 and the
    // first of page 3's is 9. Raw pages hold the data first, so the spare starts at 2048.
    EXPECT_EQ(f.d.nand()->RawPage(9, 2)[2048 + 7], 8);
    EXPECT_EQ(f.d.nand()->RawPage(9, 3)[2048], 9);
    EXPECT_EQ(f.d.nand()->program_count(9), 2u);
    // Spare bytes that do not split evenly among the pages are refused.
    std::vector<uint8_t> uneven = Request(0, 1, 11, 0, 7, 2, 1);
    // Seven spare bytes cannot be shared by two pages. The request is still accepted; the refusal
    // comes with the data, as a zero success byte in the status, and nothing is programmed.
    uneven.insert(uneven.end(), 7, 0);
    ASSERT_TRUE(BulkCommand(f.d, 0x78, 0, 4096, uneven).ok());
    EXPECT_EQ(BulkCommand(f.d, 0x78, 1, 0, two).status[12], 0);
    EXPECT_FALSE(f.d.nand()->is_page_programmed(11, 0));

    // Pair erase: unit count 2 covers block and block + 1, one result word.
    ASSERT_TRUE(f.d.nand()->Program(10, 0, data.data(), nullptr, 0));
    // Block 10 was programmed just before so that its erasure can be seen. One result word stands
    // for both blocks.
    EXPECT_EQ(f.Erase(9, 2, 1), (std::vector<uint32_t>{1}));
    EXPECT_EQ(f.d.nand()->erase_count(9), 1u);
    EXPECT_EQ(f.d.nand()->erase_count(10), 1u);
    EXPECT_FALSE(f.d.nand()->is_page_programmed(10, 0));
    std::vector<uint8_t> erased = f.Read(0, 9, 2, 2048, 8);
    // Erased NAND reads 0xFF in data and spare alike, 2048 + 8 = 2056 bytes. The result word after
    // them is left out of the check.
    EXPECT_TRUE(std::all_of(erased.begin(), erased.begin() + 2056, [](uint8_t b) { return b == 0xFF; }));

    // A data length that is not the page size is refused.
    std::vector<uint8_t> req = Request(0, 1, 3, 0, 0);
    ASSERT_TRUE(BulkCommand(f.d, 0x78, 0, 100, req).ok());
    EXPECT_EQ(BulkCommand(f.d, 0x78, 1, 0, std::vector<uint8_t>(100, 0)).status[12], 0);
}

TEST(DeviceMedium, BadBlocksShowInTheMsbFirstBitmapAndTheQuestion) {
    Fixture f;
    // These numbers count through both chips, so blocks 0 and 9 are on chip 0. The third bad block
    // is marked over the bus, to show that factory marks and marks set by command end up in the
    // same map.
    f.d.nand()->SetFactoryBad(0);
    f.d.nand()->SetFactoryBad(9);
    ASSERT_TRUE(BulkCommand(f.d, 0x7C, 0, 0, Request(1, 0, 2, 0, 0)).ok());  // chip 1 block 2 = 802
    BulkResult marked = BulkCommand(f.d, 0x7C, 1, 0, {}, 4);
    ASSERT_TRUE(marked.ok());
    EXPECT_EQ(Get32(marked.data.data()), 1u);

    // One bit per block: 1600 blocks over both chips make 200 bytes. The first block of a byte is
    // its top bit, so block 9 is byte 1, 0x80 >> 1 = 0x40, and block 802 is byte 100, 0x80 >> 2 =
    // 0x20.
    BulkResult map = BulkCommand(f.d, 0x7E, 0, 0, {}, 1600 / 8);
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(map.data[0], 0x80);         // block 0
    EXPECT_EQ(map.data[1], 0x40);         // block 9
    EXPECT_EQ(map.data[802 / 8], 0x20);   // block 802: bit 7 - 2
    // Three nonzero bytes in all, so no other block is reported bad except where it would share
    // one of them, and those three are compared exactly.
    EXPECT_EQ(std::count_if(map.data.begin(), map.data.end(), [](uint8_t b) { return b != 0; }), 3);

    for (uint32_t block : {9u, 10u}) {
        ASSERT_TRUE(BulkCommand(f.d, 0x7D, 0, 0, Request(0, 0, block, 0, 0)).ok());
        BulkResult bad = BulkCommand(f.d, 0x7D, 1, 0, {}, 4);
        EXPECT_EQ(Get32(bad.data.data()), block == 9 ? 1u : 0u);
    }
    // A factory-bad block refuses to erase.
    EXPECT_EQ(f.Erase(9, 1, 1), (std::vector<uint32_t>{0}));
}

TEST(DeviceMedium, SpareBatchesArePaddedToTheirExactLength) {
    Fixture f;  // 1600 blocks
    // Every seventh block from 100 on gets a spare that carries its own number, the last being
    // 1598. The blocks between stay erased, so a record that slips by one block shows.
    for (uint32_t b = 100; b < 1600; b += 7) {
        uint8_t spare[8] = {uint8_t(b), uint8_t(b >> 8), 0xA5, 0, 0, 0, 0, 0};
        ASSERT_EQ(f.d.nand()->Program(b, 0, nullptr, spare, 8), 1u);
    }
    // The -1 keeps the fault active for any number of reads. Block 1599 was not written, so its
    // record is 0xFF and only its word, 0, tells that the read failed.
    f.d.nand()->AddFault({NandFaultKind::ReadFail, 1599, 0, -1});
    // Spare length 8: 682 entries a batch, each batch asks 682 * 12 = 8184 bytes; 1500 entries from
    // block 100 go as 682, 682 and 136.
    ASSERT_TRUE(BulkCommand(f.d, 0x7F, 0, 0, Request(0, 0, 100, 0, 8)).ok());
    // Runs on across the batches. The request names the start block once, and the device has to
    // continue by itself where the previous batch ended.
    uint32_t block = 100;
    for (uint32_t m : {682u, 682u, 136u}) {
        BulkResult r = BulkCommand(f.d, 0x7F, 1, m, {}, 8184);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.data.size(), 8184u);
        ASSERT_EQ(r.status.size(), 13u);
        for (uint32_t i = 0; i < m; ++i, ++block) {
            const uint8_t* rec = &r.data[i * 8];
            // All m spare records come first, then the m words. In the last batch m is 136, so the
            // words start at 136 * 8 = 1088 and end at 1632, leaving 6552 bytes of padding. A full
            // batch of 682 has none.
            uint32_t word = Get32(&r.data[m * 8 + i * 4]);
            bool written = (block - 100) % 7 == 0;
            EXPECT_EQ(rec[2], written ? 0xA5 : 0xFF) << block;
            if (written) {
                EXPECT_EQ(rec[0], uint8_t(block)) << block;
            }
            EXPECT_EQ(word, block == 1599 ? 0u : 1u) << block;
        }
        // After the m words the batch is padding.
        EXPECT_TRUE(std::all_of(r.data.begin() + m * 12, r.data.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(block, 1600u);
}

TEST(DeviceMedium, SpareAndFlagWordsOfOnePage) {
    Fixture f;
    uint8_t spare[16];
    for (int i = 0; i < 16; ++i) spare[i] = uint8_t(0x10 + i);
    ASSERT_EQ(f.d.nand()->Program(33, 4, nullptr, spare, 16), 1u);
    // The answer is the 16 spare bytes followed by one word, 1 for a good read. The page's data is
    // not transferred.
    ASSERT_TRUE(BulkCommand(f.d, 0x7A, 0, 0, Request(0, 0, 33, 4, 16)).ok());
    BulkResult r = BulkCommand(f.d, 0x7A, 1, 1, {}, 16 + 4);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(std::equal(spare, spare + 16, r.data.begin()));
    EXPECT_EQ(Get32(&r.data[16]), 1u);
}

TEST(DeviceMedium, SdSectorsThroughTheRawCommandsAndTheSectorRead) {
    DeviceConfig c = NandProducer(NandGeometry{});
    c.sd_sectors = 4096;
    EmulatedDevice d(c);
    // Mode 2 directs the raw commands at the SD card although the device also has a NAND; the SPI
    // NOR test uses mode 1. It must be set before the first 0x78.
    ASSERT_TRUE(BulkCommand(d, 0x03, 2, 0).ok());
    std::vector<uint8_t> data(3 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512 + 1);
    // For the SD card the page field is the first sector, 100, and the page count is the number of
    // sectors, 3. The block field stays 0 and the length is 3 * 512 bytes.
    ASSERT_TRUE(BulkCommand(d, 0x78, 0, uint32_t(data.size()), Request(0, 0, 0, 100, 0, 3)).ok());
    ASSERT_TRUE(BulkCommand(d, 0x78, 1, 0, data).ok());
    BulkResult done = BulkCommand(d, 0x78, 2, 0, {}, 4);
    EXPECT_EQ(Get32(done.data.data()), 3u);  // sectors done

    ASSERT_TRUE(BulkCommand(d, 0x34, 101, 2).ok());  // request, no data
    // The sector and the count were given in the exchange before, and this one only fetches the
    // data. Sectors 101 and 102 were filled with 2 and 3, hence the first and the last byte.
    BulkResult r = BulkCommand(d, 0x34, 0, 0, {}, 1024);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.data[0], 2);
    EXPECT_EQ(r.data[1023], 3);
    std::vector<uint8_t> image(4096 * 512);
    // Reads the card model directly, so the position is confirmed without relying on the device's
    // own read command.
    ASSERT_TRUE(d.sd()->Read(0, 4096, image.data()));
    EXPECT_EQ(image[100 * 512], 1);
}

TEST(DeviceMedium, SpiNorHoldsTheBootAndTheBinsAndReadsBackWhole) {
    DeviceConfig c = NandProducer(NandGeometry{});
    c.spi_nor = SpiNorConfig{1 << 20, 4096};
    EmulatedDevice d(c);
    ASSERT_TRUE(BulkCommand(d, 0x03, 1, 0).ok());  // SPI NOR
    std::vector<uint8_t> boot(5000, 0xB0), total(4);
    Put32(total.data(), 5000);
    // The boot's total length goes first, then its data, then an empty 0x0D. The bin below follows
    // the same pattern, with a 28-byte header in place of the length: the size at offset 0 and the
    // name at offset 8.
    ASSERT_TRUE(BulkCommand(d, 0x0C, 0, 0, total).ok());
    ASSERT_TRUE(BulkCommand(d, 0x0D, 0, 0, boot).ok());
    ASSERT_TRUE(BulkCommand(d, 0x0D, 0, 0).ok());
    std::vector<uint8_t> header(28, 0);
    Put32(&header[0], 100);
    std::memcpy(&header[8], "APP", 3);
    ASSERT_TRUE(BulkCommand(d, 0x10, 0, 0, header).ok());
    ASSERT_TRUE(BulkCommand(d, 0x11, 0, 0, std::vector<uint8_t>(100, 0xA1)).ok());
    ASSERT_TRUE(BulkCommand(d, 0x11, 0, 0).ok());

    std::vector<uint8_t> length(4);
    // 5000 boot bytes fill one 4096-byte erase unit and part of a second, so the bin starts at
    // 8192. Reading 8192 + 100 bytes covers everything; the gap from 5000 on reads 0xFF because it
    // was erased but not written.
    Put32(length.data(), 8192 + 100);
    ASSERT_TRUE(BulkCommand(d, 0x35, 0, 0, length).ok());
    BulkResult r = BulkCommand(d, 0x36, 0, 0, {}, 8192 + 100);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.data[0], 0xB0);
    EXPECT_EQ(r.data[4999], 0xB0);
    EXPECT_EQ(r.data[5000], 0xFF);
    EXPECT_EQ(r.data[8192], 0xA1);  // the bin at the next erase unit after the boot
}

// Each medium gets a little data at a place of its own, and a second device built from the same
// configuration loads the files. Sharing the configuration matters, since the images are read back
// into media of the same geometry.
TEST(DeviceMedium, EveryMediumSavesToAnImageFileAndLoadsBack) {
    DeviceConfig c = NandProducer(NandGeometry{1, 1, 16, 4, 2048, 64});
    c.spi_nand = NandGeometry{1, 1, 8, 4, 2048, 64};
    c.spi_nor = SpiNorConfig{64 * 1024, 4096};
    c.sd_sectors = 1 << 16;  // 32 MB, sparse on disk
    EmulatedDevice d(c);
    std::vector<uint8_t> page(2048, 0x5A), sector(512, 0xC3), spi(100, 0x11);
    // The page buffer also serves as the spare; only its first 8 bytes are used. RawPage includes
    // the spare, so the comparison after loading covers both.
    ASSERT_EQ(d.nand()->Program(3, 1, page.data(), page.data(), 8), 1u);
    ASSERT_EQ(d.spi_nand()->Program(5, 0, page.data(), nullptr, 0), 1u);
    ASSERT_TRUE(d.spi_nor()->Write(4096, spi.data(), spi.size()));
    // Sector 65535 is the last one of the card, so the image must reach its full size of 65536 *
    // 512 bytes even though nearly all of it was never written.
    ASSERT_TRUE(d.sd()->Write(65535, 1, sector.data()));

    std::filesystem::path dir = std::filesystem::temp_directory_path() / "emudev_media_test";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(d.SaveMedia(dir.string()));
    EXPECT_EQ(std::filesystem::file_size(dir / "sd.img"), 65536u * 512);
    EXPECT_EQ(std::filesystem::file_size(dir / "spinor.img"), 65536u);

    EmulatedDevice fresh(c);
    ASSERT_TRUE(fresh.LoadMedia(dir.string()));
    EXPECT_EQ(fresh.nand()->RawPage(3, 1), d.nand()->RawPage(3, 1));
    EXPECT_EQ(fresh.spi_nand()->RawPage(5, 0), d.spi_nand()->RawPage(5, 0));
    EXPECT_EQ(fresh.spi_nor()->bytes(), d.spi_nor()->bytes());
    std::vector<uint8_t> back(512);
    ASSERT_TRUE(fresh.sd()->Read(65535, 1, back.data()));
    EXPECT_EQ(back, sector);
    // With an error code remove_all reports a failure instead of throwing, so a folder that cannot
    // be removed does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
