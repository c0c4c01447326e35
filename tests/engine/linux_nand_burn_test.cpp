// LINUX NAND burns end to end: the posted events against the list the burn must post, the channel log,
// and what the emulated device holds afterwards compared with the sources.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boot_header_decoder.h"
#include "burn_events.h"
#include "engine_fixture.h"
#include "ram_reg_table.h"

namespace engine_test {
namespace {

using CodeList = std::vector<unsigned>;

// One LINUX NAND channel of chip type 11, from the start to the success.
const CodeList kLinuxNandFull = {
    BURN_START, BURN_START_SET_RAMPARAM, SET_CHANNELID, BURN_START_DOWNLOAD_PRODUCER, BURN_START_TEST,
    SET_MODE_START, GET_CHIP_ID_START, SET_NAND_PARA_START, SET_SEC_AREA_START, BURN_MAC_ADDR_COMPARE,
    SHOW_MAC_ADDR, BURN_SERIAL_ADDR_COMPARE, SHOW_SERIAL_ADDR, SET_RESV_AREA_START, DOWNLOAD_BIN_START,
    CREATE_PARTITION_START, BURN_START_FORMAT, DOWNLOAD_IMG_START, BURN_START_DOWNLOAD_FILE,
    DOWNLOAD_BOOT_START, WRITE_MAC_ADDR_PEX_START, WRITE_SERIAL_ADDR_PEX_START, CLOSE_START, BURN_COMPLETE,
};

std::vector<uint8_t> Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

std::vector<uint8_t> AddressRecord(const std::string& value) {
    std::vector<uint8_t> record(30, 0);
    record[0] = uint8_t(value.size());
    std::memcpy(record.data() + 4, value.data(), value.size());
    return record;
}

std::wstring Slot(const std::wstring& file, const wchar_t* name, unsigned slot, const wchar_t* part) {
    wchar_t key[64], value[64] = {};
    swprintf(key, 64, L"%ls_%u_%ls", name, slot, part);
    GetPrivateProfileStringW(L"config_addr", key, L"", value, 64, file.c_str());
    return value;
}

class LinuxNandBurn : public EngineBurn {
protected:
    void FullJob() {
        AddBin(L"KERNEL", 300 * 1024 + 17, 3.5f, 0x30008000, 11);
        AddBin(L"ROOT", 200 * 1024, 1.0001f, 0x30800000, 12);
        AddImage(L"data.img", L'D', 256 * 1024, 13);
        AddFile(L"a.txt", L"C:/a.txt", 1000, 14);
        AddFolder(L"docs", L"C:/docs");
        AddFile(L"u.txt", L"C:/docs/donn\u00e9es-\u4e2d.txt", 70000, 15);
        std::strcpy(config.volumeLabels[0].volume_lable, "SYSTEM");
        std::strcpy(config.volumeLabels[1].volume_lable, "DATA");
    }
};

TEST_F(LinuxNandBurn, OneChannelBurnsEverythingOntoTheDevice) {
    FullJob();
    emu::DeviceConfig device = LinuxNandDevice();
    device.progress[0x09] = {1, false};  // the partition job answers "busy" once before it finishes
    const unsigned ch = Plug(device);
    ASSERT_NE(ch, 0u);
    const auto results = Run();
    ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
    EXPECT_EQ(Codes(ch), kLinuxNandFull);
    EXPECT_EQ(window.FailuresCounted(ch), 0u);

    emu::EmulatedDevice& dev = Device(ch);
    // Boot ROM: the RAM table of chip 11 as register writes, the channel word and the command line.
    T_RAM_REG table[kRamRegSlots];
    const int count = LoadRamRegTable(config, XB_FIR, table);
    ASSERT_GT(count, 0);
    std::vector<std::pair<uint32_t, uint32_t>> expectedWrites, writes;
    for (int i = 0; i < count && table[i].addr != RAM_REG_END; ++i)
        if (table[i].addr != RAM_REG_WAIT && table[i].addr != RAM_REG_CHIP15_ONLY)
            expectedWrites.emplace_back(table[i].addr, table[i].value);
    expectedWrites.emplace_back(0x30100000, ch);  // the channel word
    for (const emu::RegisterWrite& w : dev.RegisterWrites()) writes.emplace_back(w.address, w.value);
    EXPECT_EQ(writes, expectedWrites);
    EXPECT_EQ(dev.ReadRam(0x30400100, 128), Bytes(config.cmdlineData, 128));

    // Producer settings.
    const emu::ProducerSettings settings = dev.Settings();
    EXPECT_EQ(settings.mode_word, 0x00010000u);  // NAND, burn
    EXPECT_EQ(settings.nand_param, Bytes(&config.nandChips[0], 32));
    EXPECT_EQ(settings.burned_param, Bytes(&config.burned, 24));
    const uint8_t chipSelect[3] = {config.chipSelectNumber, config.chipSelectNand2, config.chipSelectNand3};
    EXPECT_EQ(settings.chip_select, Bytes(chipSelect, 3));
    EXPECT_TRUE(settings.sec_area_set);
    EXPECT_TRUE(settings.closed);
    size_t polls = 0;
    for (const emu::CommandTrace& t : dev.Trace()) polls += t.code == 0x66;
    EXPECT_GE(polls, 2u) << "the busy partition job was polled until it finished";
    EXPECT_EQ(settings.resv_p1, config.fsNonfsReserveSize);

    const emu::DeviceContent content = dev.Content();
    // Bins: bytes and header fields; reserved sizes in KB.
    ASSERT_EQ(content.bin_order, (std::vector<std::string>{"KERNEL", "ROOT"}));
    const emu::StoredBin& kernel = content.bins.at("KERNEL");
    EXPECT_TRUE(kernel.complete);
    EXPECT_EQ(kernel.bytes, ReadData(L"src\\KERNEL.bin"));
    EXPECT_EQ(kernel.declared_size, 300u * 1024 + 17);
    EXPECT_EQ(kernel.link_address, 0x30008000u);
    EXPECT_EQ(kernel.compare, 1);
    EXPECT_EQ(kernel.reserved_size, 3584u);
    EXPECT_EQ(content.bins.at("ROOT").bytes, ReadData(L"src\\ROOT.bin"));
    EXPECT_EQ(content.bins.at("ROOT").reserved_size, 1025u);
    // Partitions and volumes.
    EXPECT_EQ(content.partitions.res_blocks, config.fsReserverBlock);
    ASSERT_EQ(content.partitions.rows.size(), config.partitions.size());
    for (size_t i = 0; i < config.partitions.size(); ++i) {
        const auto raw = content.partitions.rows[i].raw;
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), Bytes(&config.partitions[i], 24)) << "row " << i;
    }
    EXPECT_EQ(content.format_order, (std::vector<char>{'C', 'D', 'A', 'E', 'B'}));
    EXPECT_EQ(content.formats.at('C'), "SYSTEM");
    EXPECT_EQ(content.formats.at('D'), "DATA");
    EXPECT_EQ(content.formats.at('A'), "");
    // The image and the file tree (LINUX: device paths in UTF-8).
    ASSERT_EQ(content.images.count('D'), 1u);
    EXPECT_EQ(content.images.at('D').bytes, ReadData(L"src\\data.img"));
    EXPECT_EQ(content.files.at("C:/a.txt").bytes, ReadData(L"src\\a.txt"));
    EXPECT_TRUE(content.files.at("C:/docs").folder());
    const std::string utf8 = "C:/docs/donn\xc3\xa9" "es-\xe4\xb8\xad.txt";
    ASSERT_EQ(content.files.count(utf8), 1u);
    EXPECT_EQ(content.files.at(utf8).bytes, ReadData(L"src\\u.txt"));
    // The boot area: the chip-11 header page (the RAM table and the chip row), then the loader with the
    // row's first 32 bytes at its offset 100.
    std::vector<uint8_t> expected = ReadData(L"Update_Files\\BOOT.bin");
    std::copy_n(reinterpret_cast<const uint8_t*>(&config.nandChips[0]), 32, expected.begin() + 100);
    ASSERT_TRUE(content.boot.complete);
    ASSERT_EQ(content.boot.bytes.size(), 2048 + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), content.boot.bytes.begin() + 2048));
    const boot_decoder::MarkerHeader header = boot_decoder::ReadMarkerHeader(content.boot.bytes, 11, size_t(count));
    EXPECT_EQ(header.signature, "XEMBO");
    EXPECT_EQ(header.load, 0x30300000u);
    EXPECT_EQ(header.marker, "NAND");
    EXPECT_EQ(header.description, Bytes(&config.nandChips[0], 64));
    boot_decoder::Pairs pairs;
    for (int i = 0; i < count; ++i) pairs.emplace_back(table[i].addr, table[i].value);
    EXPECT_EQ(header.pairs, pairs);
    // The addresses: the first pool values, on the device and marked written in config_addr.txt.
    const auto records = dev.Records();
    EXPECT_EQ(records.at("MACADDR").bytes, AddressRecord("02:1B:2C:00:00:01"));
    EXPECT_EQ(records.at("SERADDR").bytes, AddressRecord("AABBCCXXDD000000"));
    EXPECT_EQ(Slot(Data(L"config_addr.txt"), L"mac_current_low", ch - 1, L"F"), L"Y");
    EXPECT_EQ(Slot(Data(L"config_addr.txt"), L"mac_current_low", ch - 1, L"A"), L"00:00:01");
    EXPECT_EQ(Slot(Data(L"config_addr.txt"), L"serial_current_low", ch - 1, L"F"), L"Y");

    // The channel log holds the procedure's lines and every step's lines.
    const std::string log = ChannelLog(ch);
    for (const char* line : {"Burn Information For Channel", "work number = 1", "++SetRamParam++",
                             "channel ID=0x30100000\\n", "++Start download producer++", "++Attach USB++",
                             "++test connetion++", "++set mode++", "++TV_GetFlashID++", "++set nand para++",
                             "++init security area++", "++set resv area++", "++download bin++",
                             "++create partition++", "++format++", "++download img++", "++download disk file++",
                             "++write config++", "++Burn success++"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // Progress reached the main window: at least the bins, files, image and boot that were sent.
    EXPECT_GE(window.LastProgress(ch), 300u * 1024 + 17 + 200 * 1024 + 256 * 1024 + 1000 + 70000);
    EXPECT_EQ(window.Calls("DisableControls"), 1);
    EXPECT_EQ(window.Calls("ResetBurnState"), 1);
    EXPECT_FALSE(BurnRun().burnRunning);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

class LinuxOnlineImages : public EngineBurn {};

TEST_F(LinuxOnlineImages, FirstChannelHasTheImagesMadeAndEveryChannelDownloadsThem) {
    // Channel 1 asks its device for the drive list, has the images made on the PC, and clears the
    // setting; channel 2 waits for those images and downloads them too. Files for imaged drives are
    // not downloaded one by one.
    config.onlineMakeImage = 1;
    AddBin(L"KERNEL", 20000, 1.0f, 0x30008000, 131);
    AddFile(L"a.txt", L"C:/a.txt", 1000, 132);
    int made = 0;
    window.onImageStart = [&](unsigned channel) {
        ++made;
        BurnRun().imageCreateState = 1;
        for (const ImageJob& job : BurnRun().RunImageJobs()) {
            const std::wstring name = std::wstring(L"Image\\burn") + wchar_t(job.letter) + L".img";
            WriteData(name, Pattern(4096 + job.letter, job.letter));
        }
        BurnRun().ImagesEnded(true);
    };
    const unsigned first = Plug(LinuxNandDevice(), 1);
    const unsigned second = Plug(LinuxNandDevice(), 2);
    ASSERT_EQ(first, 1u) << "the first port is the first channel's";
    ASSERT_NE(second, 0u);
    const auto results = Run();
    ASSERT_EQ(results.at(first), 1) << ChannelLog(first);
    ASSERT_EQ(results.at(second), 1) << ChannelLog(second);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(config.onlineMakeImage, 0u) << "made once, for the rest of the process";
    const std::vector<unsigned> codes = Codes(first);
    const auto image = std::find(codes.begin(), codes.end(), unsigned(START_IMAGE_CREATE));
    ASSERT_NE(image, codes.end());
    EXPECT_EQ(*(image + 1), unsigned(IMAGE_CREATE_RESET));
    const std::vector<ImageJob> jobs = BurnRun().RunImageJobs();
    ASSERT_EQ(jobs.size(), config.partitions.size());
    for (unsigned ch : {first, second}) {
        const emu::DeviceContent content = Device(ch).Content();
        for (const ImageJob& job : jobs) {
            const char letter = char(job.letter);
            ASSERT_EQ(content.images.count(letter), 1u) << "channel " << ch << " drive " << letter;
            EXPECT_EQ(content.images.at(letter).bytes, ReadData(std::wstring(L"Image\\burn") + wchar_t(letter) + L".img"));
            EXPECT_EQ(content.images.at(letter).compare, 1);
        }
        EXPECT_EQ(content.files.count("C:/a.txt"), 0u) << "channel " << ch << ": C: got its image";
    }
}

TEST_F(LinuxOnlineImages, ImagesOfAFailedMakingAreNeverDownloaded) {
    // The image thread fails: channel 1 fails without images. A later run without channel 1 finds the
    // files the failed making left in the data folder but takes none of them for made images.
    config.onlineMakeImage = 1;
    AddBin(L"KERNEL", 20000, 1.0f, 0x30008000, 141);
    AddFile(L"a.txt", L"C:/a.txt", 1000, 142);
    window.onImageStart = [&](unsigned) {
        BurnCoordinator& run = BurnRun();
        run.imageCreateState = 1;
        for (const ImageJob& job : run.RunImageJobs())  // what the thread wrote before it failed
            WriteData(std::wstring(L"Image\\burn") + wchar_t(job.letter) + L".img", Pattern(8192, job.letter));
        run.ImagesEnded(false);
    };
    const unsigned first = Plug(LinuxNandDevice(), 1);
    ASSERT_EQ(first, 1u);
    EXPECT_EQ(Run().at(first), 0) << ChannelLog(first);
    window.onImageStart = nullptr;
    const CodeList codes = Codes(first);
    EXPECT_EQ(codes.back(), unsigned(IMAGE_CREATE_FAIL));
    EXPECT_EQ(std::find(codes.begin(), codes.end(), unsigned(IMAGE_CREATE_RESET)), codes.end());
    EXPECT_TRUE(Device(first).Content().images.empty());
    EXPECT_EQ(config.onlineMakeImage, 1u) << "no images were made";

    Unplug(first);
    const unsigned later = Plug(LinuxNandDevice(), 3);
    ASSERT_NE(later, 0u);
    ASSERT_NE(later, 1u);
    EXPECT_EQ(Run().at(later), 1) << ChannelLog(later);
    EXPECT_TRUE(Device(later).Content().images.empty()) << "images of the failed making were downloaded";
    EXPECT_EQ(Device(later).Content().files.count("C:/a.txt"), 1u) << "its files go one by one";
}

TEST_F(LinuxNandBurn, SecondVariantOfChip11TakesTheNewLoaderAndTheRetryTable) {
    // Configured 11, registers say 16: the boot is "path nandboot new", after the read-retry path.
    WriteData(L"Nandboot_firl_new.bin", Pattern(30000, 141));
    WriteData(L"nandretry.bin", Pattern(200, 142));
    emu::DeviceConfig device = LinuxNandDevice();
    device.registers[0x8000000] = 0x20130100;
    const unsigned ch = Plug(device, 3);
    ASSERT_NE(ch, 0u);
    const auto results = Run();
    ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
    EXPECT_EQ(BurnRun().workChipType[ch], uint32_t(XB_FIR_B));
    const emu::DeviceContent content = Device(ch).Content();
    std::vector<uint8_t> expected = ReadData(L"Nandboot_firl_new.bin");
    std::copy_n(reinterpret_cast<const uint8_t*>(&config.nandChips[0]), 32, expected.begin() + 100);
    ASSERT_EQ(content.boot.bytes.size(), 2048 + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), content.boot.bytes.begin() + 2048));
    EXPECT_EQ(boot_decoder::ReadMarkerHeader(content.boot.bytes, 16, 0).signature, "SUPER");
}

}  // namespace
}  // namespace engine_test
