// RTOS burns (SD through the removable-disk transport with the high-speed switch, SPI NOR through
// burn_spiflash), LINUX SPI NOR with float partition sizes and its update run, SPI NAND, and the whole
// SPI flash read back into spiflash.bin.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boot_header_decoder.h"
#include "burn_events.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

using CodeList = std::vector<unsigned>;

// Takes a copy of `size` raw bytes, so that a packed table row can be compared with captured
// parameters in a single EXPECT_EQ. The object must hold at least `size` bytes.
std::vector<uint8_t> Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// Adds the job settings of the RTOS runs to the burn fixture, and two ways to question an emulated
// device's command log: all exchanges of a code, or the place of the first one.
class RtosSpiBurn : public EngineBurn {
protected:
    void Rtos(uint32_t chip, uint32_t medium) {
        wcscpy(config.platformName, L"RTOS");
        config.platformKind = PLATFORM_RTOS;
        config.chipType = chip;
        config.chipMode = medium;
        config.chipUsb2 = 1;
    }
    // Exchanges of one code, in order.
    static std::vector<emu::CommandTrace> Trace(emu::EmulatedDevice& device, int code) {
        std::vector<emu::CommandTrace> out;
        for (const emu::CommandTrace& t : device.Trace())
            if (t.code == code) out.push_back(t);
        return out;
    }
    // A code that never came gives the length of the trace, so it counts as later than every code
    // that did. The trace is fetched once, which keeps the index and the length of one list.
    static size_t FirstIndex(emu::EmulatedDevice& device, int code) {
        const auto trace = device.Trace();
        for (size_t i = 0; i < trace.size(); ++i)
            if (trace[i].code == code) return i;
        return trace.size();
    }
};

TEST_F(RtosSpiBurn, RtosSdGoesHighSpeedAndGetsTheSdBootHeader) {
    Rtos(XB_ELM, MEDIUM_SD);
    // The 2.9 shows how the size is cut: the fraction is dropped, so the reserve checked below is
    // 2 and not 3.
    AddBin(L"KERNEL", 100 * 1024, 2.9f, 0x08008000, 41);
    AddFile(L"a.txt", L"C:/a.txt", 3000, 42);
    AddFile(L"b.txt", L"C:/b\u00e9.txt", 100, 43);
    const unsigned ch = Plug(RtosDevice());
    // Zero means that the device got no channel. Stopping here keeps the lookup by channel below
    // from throwing and hiding that cause.
    ASSERT_NE(ch, 0u);
    const auto results = Run();
    ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
    // The whole list is compared, so an added, dropped or reordered event fails the test. A change
    // to the order of the burn's steps has to be carried over here.
    EXPECT_EQ(Codes(ch), (CodeList{BURN_START, BURN_START_DOWNLOAD_PRODUCER, BURN_START_INIT_USB, BURN_START_TEST,
                                   SET_MODE_START, BURN_MAC_ADDR_COMPARE, SHOW_MAC_ADDR, BURN_SERIAL_ADDR_COMPARE,
                                   SHOW_SERIAL_ADDR, SET_RESV_AREA_START, DOWNLOAD_BIN_START,
                                   CREATE_PARTITION_START, BURN_START_FORMAT, DOWNLOAD_IMG_START,
                                   BURN_START_DOWNLOAD_FILE, DOWNLOAD_BOOT_START, WRITE_MAC_ADDR_PEX_START,
                                   WRITE_SERIAL_ADDR_PEX_START, CLOSE_START, BURN_COMPLETE}));
    emu::EmulatedDevice& device = Device(ch);
    // The producer ran over the disk form; it announced the channel and went high speed on the bulk pipe.
    const std::vector<emu::CommandTrace> announce = Trace(device, 0x67);
    ASSERT_EQ(announce.size(), 1u);
    EXPECT_TRUE(announce[0].disk_form);
    EXPECT_EQ(announce[0].p1, ch);
    const std::vector<emu::CommandTrace> test = Trace(device, 0x02);
    ASSERT_EQ(test.size(), 1u);
    EXPECT_FALSE(test[0].disk_form);
    EXPECT_TRUE(Trace(device, 0x04).empty()) << "an SD card has no flash id";
    EXPECT_EQ(Trace(device, 0x21).size(), 1u) << "RTOS chip 12 resets its device at the end";
    EXPECT_TRUE(device.RegisterWrites().empty()) << "chip 12 sends no RAM table";

    const emu::DeviceContent content = device.Content();
    EXPECT_EQ(content.bins.at("KERNEL").bytes, ReadData(L"src\\KERNEL.bin"));
    EXPECT_EQ(content.bins.at("KERNEL").reserved_size, 2u) << "RTOS reserves whole MB";
    EXPECT_EQ(content.files.at("C:/a.txt").bytes, ReadData(L"src\\a.txt"));
    // The hex escape ends at the dot, so the key holds the single byte 0xE9, which is the accented
    // letter in code page 1252. The expectation depends on the ANSI code page of the machine.
    EXPECT_EQ(content.files.count("C:/b\xe9.txt"), 1u) << "RTOS device paths in the ANSI code page";
    // The SD boot header: 512 bytes ahead of the loader, its sector count and load address.
    const std::vector<uint8_t> loader = ReadData(L"Update_Files\\BOOT.bin");
    // Has to stop the test on a mismatch: the comparison after it reads loader.size() bytes from
    // offset 512 on and would run past the end of a shorter boot.
    ASSERT_EQ(content.boot.bytes.size(), 512 + loader.size());
    EXPECT_TRUE(std::equal(loader.begin(), loader.end(), content.boot.bytes.begin() + 512));
    const boot_decoder::SdHeader header = boot_decoder::ReadSdHeader(content.boot.bytes, 0);
    // Adding 511 rounds up to whole sectors, header included. A loader of 6000 bytes would give
    // (512 + 6000 + 511) / 512 = 13.
    EXPECT_EQ(header.sectors, (512 + loader.size() + 511) / 512);
    EXPECT_EQ(header.load, 0x08000000u);
}

TEST_F(RtosSpiBurn, RtosSpiNorBurnsThroughTheSpiFlowAndReadsTheWholeFlashBack) {
    Rtos(XB_BAY, MEDIUM_SPI_NOR);  // refined to 10 by its chip-id register
    // The 4u << 20 is 4194304 bytes, the same length the read-back file is checked against at the
    // end, so the two values change together.
    config.spiNorChips = {SpiNorRow(0xAB1740EF, 4u << 20)};  // another top byte: still the chip
    AddBin(L"BIOS", 70 * 1024, 0.0f, 0x10000, 51);
    AddBin(L"KERNEL", 90 * 1024, 1.0f, 0x30000, 52);
    // Clears every 'S' from the pattern, so that the tag planted next is the only "SPIP" in the
    // loader and the place of the chip row is certain.
    std::vector<uint8_t> loader = Pattern(6000, 53);
    for (uint8_t& b : loader)
        if (b == 'S') b = 0;
    // The tag fills bytes 520 to 523 without a closing zero. The row therefore starts at 524 and
    // its 60 bytes end just before 584, which are the offsets checked below.
    std::copy_n("SPIP", 4, loader.begin() + 520);
    WriteData(L"Update_Files\\BOOT.bin", loader);
    CreateDirectoryW(Data(L"out").c_str(), nullptr);
    const std::wstring out = Data(L"out");
    // Answers the folder question without a dialog, by filling the caller's buffer and returning
    // true. It has to be set before Run, and `out` is captured by reference, so it must outlive
    // every call of the chooser.
    BurnRun().SetFolderChooser([&](wchar_t* folder) {
        wcscpy(folder, out.c_str());
        return true;
    });
    // Asks for the read-back after the burn. This accounts for UPLOAD_SPIFLASH_START among the
    // events and for the second 0x22 exchange.
    BurnRun().spiUploadMode = true;
    const unsigned ch = Plug(RtosDevice());
    ASSERT_NE(ch, 0u);
    const auto results = Run();
    ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
    // The job asks for XB_BAY, but the refined type is kept per channel, so it is looked up there
    // and not in the config.
    EXPECT_EQ(BurnRun().workChipType[ch], uint32_t(XB_BAY_A));
    // Compared with the SD run there is no reserved area, partition, format or image step, and the
    // boot comes after the MAC and serial writes instead of before them.
    EXPECT_EQ(Codes(ch), (CodeList{BURN_START, BURN_START_DOWNLOAD_PRODUCER, BURN_START_INIT_USB, BURN_START_TEST,
                                   SET_MODE_START, GET_CHIP_ID_START, BURN_MAC_ADDR_COMPARE, SHOW_MAC_ADDR,
                                   BURN_SERIAL_ADDR_COMPARE, SHOW_SERIAL_ADDR, DOWNLOAD_BIN_START,
                                   WRITE_MAC_ADDR_PEX_START, WRITE_SERIAL_ADDR_PEX_START, DOWNLOAD_BOOT_START,
                                   UPLOAD_SPIFLASH_START, BURN_START_DOWNLOAD_FILE, BURN_COMPLETE}));
    EXPECT_FALSE(BurnRun().spiUploadMode) << "a successful channel ends the read-back mode";
    emu::EmulatedDevice& device = Device(ch);
    EXPECT_EQ(device.Settings().spi_param, Bytes(&config.spiNorChips[0], 60));
    // The reserved size only for the bin that has one; the address read before the bins.
    const auto reserve = Trace(device, 0x70);
    // BIOS was added with size 0.0 and KERNEL with 1.0, so a single exchange is due and it carries
    // 1.
    ASSERT_EQ(reserve.size(), 1u);
    EXPECT_EQ(reserve[0].p1, 1u);
    EXPECT_LT(FirstIndex(device, 0x6A), FirstIndex(device, 0x10));
    EXPECT_EQ(Trace(device, 0x22).size(), 2u) << "closed after the burn and after the read-back";
    const emu::DeviceContent content = device.Content();
    EXPECT_EQ(content.bin_order, (std::vector<std::string>{"BIOS", "KERNEL"}));
    EXPECT_EQ(content.bins.at("BIOS").bytes, ReadData(L"src\\BIOS.bin"));
    EXPECT_EQ(content.bins.at("KERNEL").bytes, ReadData(L"src\\KERNEL.bin"));
    // The boot: the loader with its chip-10 patch and the SPI chip row after its "SPIP".
    ASSERT_EQ(content.boot.bytes.size(), loader.size());
    EXPECT_EQ(boot_decoder::ReadSpiCodedPatch(content.boot.bytes).code, "QEV");
    EXPECT_EQ(boot_decoder::ReadSpiCodedPatch(content.boot.bytes).size40, loader.size());
    EXPECT_EQ(Bytes(content.boot.bytes.data() + 524, 60), Bytes(&config.spiNorChips[0], 60));
    // Only the tail is compared with the source: the bytes ahead of 584 include the patch and the
    // chip row, which the checks above cover.
    EXPECT_TRUE(std::equal(loader.begin() + 584, loader.end(), content.boot.bytes.begin() + 584));
    // The whole flash, read back, is what the emulated flash holds.
    const std::vector<uint8_t> flash = ReadData(L"out//UploadBin//spiflash.bin");
    ASSERT_EQ(flash.size(), 4u << 20);
    // Comparing with the flash itself, and not with the source files, also covers the bytes that
    // belong to no bin and no boot.
    EXPECT_TRUE(flash == device.spi_nor()->bytes());
}

TEST_F(RtosSpiBurn, LinuxSpiNorWithFloatPartitionsAndItsUpdateRun) {
    config.chipMode = MEDIUM_SPI_NOR;
    // The sizes are matched to the partitions by index, so both lists need the same length.
    config.partitionSizes.resize(config.partitions.size());
    // All five values are sums of powers of two and exact as floats, so the check below can
    // compare them without a tolerance.
    const float sizes[] = {0.5f, 0.25f, 1.0f, 0.75f, 0.125f};
    for (size_t i = 0; i < config.partitionSizes.size(); ++i) config.partitionSizes[i].Size = sizes[i % 5];
    AddBin(L"KERNEL", 50 * 1024, 0.5f, 0x30008000, 61);
    AddFile(L"a.txt", L"C:/a.txt", 2000, 62);
    WriteData(L"src\\rootfs.img", Pattern(64 * 1024, 63));
    T_DOWNLOAD_UDISK_ROW mtd = {};
    mtd.bCompare = 1;
    wcscpy(mtd.pc_path, L"src\\rootfs.img");
    // The letter alone names the target, and the image is found under the same 'D' in the device's
    // content below.
    mtd.udisk_path[0] = L'D';
    config.downloadToMtd = {mtd};
    config.downloadToNand.resize(1);  // the job has bins: the boot goes too

    for (uint32_t update : {0u, 1u}) {
        SCOPED_TRACE(update ? "update" : "burn");
        // Drops the events of the burn round. If the update got the same channel number, they
        // would otherwise satisfy its search for the boot event.
        window.Clear();
        config.chipUpdate = update;
        const unsigned ch = Plug(LinuxNandDevice(), int(1 + update));
        ASSERT_NE(ch, 0u);
        const auto results = Run();
        ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
        const emu::DeviceContent content = Device(ch).Content();
        EXPECT_EQ(content.bins.at("KERNEL").bytes, ReadData(L"src\\KERNEL.bin"));
        // On LINUX the size counts in KB, so 0.5 MB gives 512.
        EXPECT_EQ(content.bins.at("KERNEL").reserved_size, 512u);
        ASSERT_EQ(content.partitions.rows.size(), config.partitions.size());
        for (size_t i = 0; i < config.partitions.size(); ++i) {
            float size = 0;
            // The size is a float at byte 4 of the raw row. It is copied out because a byte buffer
            // need not be aligned for a float.
            std::memcpy(&size, content.partitions.rows[i].raw.data() + 4, 4);
            EXPECT_EQ(size, sizes[i % 5]) << "row " << i;
            EXPECT_EQ(content.partitions.rows[i].letter, char(config.partitions[i].Disk_Name));
        }
        EXPECT_EQ(content.images.at('D').bytes, ReadData(L"src\\rootfs.img"));
        EXPECT_EQ(content.files.at("C:/a.txt").bytes, ReadData(L"src\\a.txt"));
        EXPECT_EQ(content.boot.complete, update == 0) << "an update writes no boot";
        const CodeList codes = Codes(ch);
        // The boot step announces itself in both rounds, so this event does not prove that a boot
        // was written; the content check above does.
        EXPECT_NE(std::find(codes.begin(), codes.end(), unsigned(DOWNLOAD_BOOT_START)), codes.end());
        // The upper half holds 1 for a burn and 2 for an update, the lower half the medium:
        // 0x00010000 or 0x00020000, joined with MEDIUM_SPI_NOR.
        EXPECT_EQ(Device(ch).Settings().mode_word, (update ? 2u : 1u) << 16 | MEDIUM_SPI_NOR);
    }
}

TEST_F(RtosSpiBurn, SpiNandFindsItsRowInTheSpiNandTableAndGetsTheBareLoader) {
    config.chipMode = MEDIUM_SPI_NAND;
    T_NAND_PHY_INFO spiNand = NandRow();
    spiNand.data_len = 40000000;  // SPI NAND rows: the clock
    // The text is exactly 16 characters long, so no closing zero is copied and the rest of the
    // field stays as NandRow left it.
    std::memcpy(spiNand.des_str, "EMULATED SPINAND", 16);
    T_NAND_PHY_INFO decoy = NandRow();
    decoy.chip_id = 0x12345678;
    // The search has to pass the decoy's foreign id and stop at the second row. The third has the
    // same id as the second but not its clock and description, so the first match must win.
    config.spiNandChips = {decoy, spiNand, NandRow()};
    config.nandChips = {};  // the NAND table is not looked at
    AddBin(L"KERNEL", 30 * 1024, 1.0f, 0x30008000, 71);
    emu::DeviceConfig device = LinuxNandDevice();
    device.spi_nand = emu::NandGeometry{};
    const unsigned ch = Plug(device);
    ASSERT_NE(ch, 0u);
    const auto results = Run();
    ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
    EXPECT_EQ(Device(ch).Settings().nand_param, Bytes(&spiNand, 32));
    // Medium mode 3: no header page; the loader with the row's first 32 bytes at its offset 100.
    const emu::DeviceContent content = Device(ch).Content();
    std::vector<uint8_t> expected = ReadData(L"Update_Files\\BOOT.bin");
    // Builds the expected boot from the loader on disk, so that the full comparison also proves
    // that nothing outside these 32 bytes changed.
    std::copy_n(reinterpret_cast<const uint8_t*>(&spiNand), 32, expected.begin() + 100);
    EXPECT_EQ(content.boot.bytes, expected);
}

}  // namespace
}  // namespace engine_test
