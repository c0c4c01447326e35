// Online image making end to end: whole burns of RTOS chips 13 and 14 on emulated NAND and SD devices,
// with the PC low-formatting each device through the remote medium adapter, the real image thread
// building the images in Image\ and every channel writing them into its own device; and LINUX online
// images made by channel 1 for every channel of the run.
//
// With HALVANE_IMAGE_OUT set (by image_tools_check.sh), what the burns leave goes there for tools that
// did not write it: the images of Image\, every device partition of the saved NAND chips as the
// independent FTL reader extracts it, and every partition of the saved SD cards as the card's partition
// table places it (read by an independent decoder); manifest.txt lists each with the tree it must hold
// and its label. sd_layout.txt lists the saved cards, whose MBR the script reads with sfdisk.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "burn_events.h"
#include "data_folder.h"
#include "download_lists.h"
#include "engine_fixture.h"
#include "ftl_image_reader.h"
#include "media_layout.h"
#include "image_threads.h"
#include "online_image.h"
#include "storage/mount/fs_mount.h"

namespace engine_test {
namespace {

using CodeList = std::vector<unsigned>;

constexpr uint32_t kFirstFsBlock = 16;
constexpr uint32_t kBayBVersion = 0x20120300;  // chip type 13
constexpr uint32_t kBayCVersion = 0x20120a00;  // chip type 14

std::wstring Wide(const char* s) {
    std::wstring w(size_t(MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), int(w.size()));
    w.resize(w.size() - 1);
    return w;
}

std::string Narrow(const std::wstring& w) {
    std::string s(size_t(WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), int(s.size()), nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

std::string MountedLetters() {
    std::string letters;
    T_DRIVER_REC rec{};
    for (bool more = FS_GetFirstDriver(&rec); more; more = FS_GetNextDriver(&rec)) letters += char('A' + rec.DriverID);
    return letters;
}

bool WriteWholeFile(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += 1u << 20) {
        const DWORD n = DWORD(std::min<size_t>(1u << 20, bytes.size() - at));
        DWORD written = 0;
        ok = WriteFile(file, bytes.data() + at, n, &written, nullptr) && written == n;
    }
    CloseHandle(file);
    return ok;
}

T_PARTION_INFO Partition(char letter, uint32_t megabytes, uint32_t fsType, uint8_t zoneType) {
    T_PARTION_INFO row{};
    row.Disk_Name = uint8_t(letter);
    row.Size = megabytes;
    row.FSType = fsType;
    row.ZoneType = zoneType;
    return row;
}

// The size a volume's boot sector gives it, FAT or exFAT (0 for no boot sector).
uint64_t VolumeBytes(const std::vector<uint8_t>& image) {
    if (image.size() < 512 || image[510] != 0x55 || image[511] != 0xAA) return 0;
    const auto u16 = [&](size_t at) { return uint32_t(image[at] | image[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (std::memcmp(image.data() + 3, "EXFAT   ", 8) == 0)
        return (uint64_t(u32(76)) << 32 | u32(72)) << image[108];  // VolumeLength, BytesPerSectorShift
    const uint32_t sectors = u16(19) != 0 ? u16(19) : u32(32);
    return uint64_t(sectors) * u16(11);
}

T_VOLUME_LABEL_ROW Label(char letter, const char* text) {
    T_VOLUME_LABEL_ROW row{};
    row.Disk_Name = letter;
    std::strncpy(row.volume_lable, text, 11);
    return row;
}

class OnlineImageBurn : public EngineBurn {
protected:
    void SetUp() override {
        EngineBurn::SetUp();
        InstallPcOnlineImages();
        if (const char* out = std::getenv("HALVANE_IMAGE_OUT")) toolsOut = Wide(out) + L"\\";
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        testName = Wide(name);
        // The image thread of the run, started once as the main window does on code 52; codes 53
        // and 54 end the images.
        window.onImageStart = [this](unsigned channel) {
            if (BurnRun().imageCreateState.load() != 0 || threadStarted) return;
            threadStarted = true;
            BurnRun().imageCreateState = 1;
            OnlineImageRequest request;
            request.channel = channel;
            request.jobs = BurnRun().RunImageJobs();
            HWND hwnd = window.hwnd();
            request.host.resetOnlineBytes = [this] { onlineBytes = 0; };
            request.host.addOnlineBytes = [this](uint64_t bytes) { onlineBytes += bytes; };
            request.host.post = [hwnd](unsigned ch, unsigned code) { PostBurnEvent(hwnd, ch, code); };
            const bool rtos = config.platformKind == PLATFORM_RTOS;
            if (!StartOnlineImageThread(std::move(request), rtos)) BurnRun().ImagesEnded(false);
        };
        window.onEvent = [](unsigned, unsigned code) {
            if (code == IMAGE_CREATE_SUCCESS) BurnRun().ImagesEnded(true);
            if (code == IMAGE_CREATE_FAIL) BurnRun().ImagesEnded(false);
        };
    }
    void TearDown() override {
        EXPECT_EQ(MountedLetters(), "") << "nothing stays mounted after a run";
        window.onImageStart = nullptr;
        window.onEvent = nullptr;
        BurnRun().capacityGo = true;
        EngineBurn::TearDown();
    }

    // RTOS, configured chip 5 (refined to 13 or 14 by the device), two partitions in one zone, a label
    // for C:, a folder for C: and a file for D:.
    void RtosJob(uint32_t medium) {
        wcscpy(config.platformName, L"RTOS");
        config.platformKind = PLATFORM_RTOS;
        config.chipType = XB_BAY;
        config.chipMode = medium;
        config.fsReserverBlock = 24;
        T_NAND_PHY_INFO row = NandRow();
        row.blk_num = row.group_blk_num = row.plane_blk_num = 1024;
        config.nandChips = {row};
        if (medium == MEDIUM_SD)
            config.partitions = {Partition('C', 16, 1, 0), Partition('D', 24, 2, 0)};
        else
            config.partitions = {Partition('C', 16, 1, 0), Partition('D', 40, 2, 1)};
        config.volumeLabels = {Label('C', "SYSTEM"), Label('D', "")};
        MakeTree();
        config.downloadToUdisk.clear();
        config.downloadToUdisk.push_back(UDisk(L"src\\app", L"C:\\app"));
        config.downloadToUdisk.push_back(UDisk(L"src\\data.bin", L"d:\\data.bin"));
        config.downloadToMtd.clear();
        AddBin(L"KERNEL", 30000, 1.0f, 0x30008000, 7);
    }

    void MakeTree() {
        CreateDirectoryW(Data(L"src\\app").c_str(), nullptr);
        CreateDirectoryW(Data(L"src\\app\\lib").c_str(), nullptr);
        WriteData(L"src\\app\\main.bin", Pattern(150000, 11));
        WriteData(L"src\\app\\lib\\a long library name.so", Pattern(4097, 12));
        WriteData(L"src\\data.bin", Pattern(70000, 13));
    }

    static T_DOWNLOAD_UDISK_ROW UDisk(const std::wstring& pc, const std::wstring& device) {
        T_DOWNLOAD_UDISK_ROW row{};
        wcsncpy(row.pc_path, pc.c_str(), 259);
        wcsncpy(row.udisk_path, device.c_str(), 259);
        return row;
    }

    emu::DeviceConfig Device13(uint32_t version = kBayBVersion, uint32_t blocks = 1024) {
        emu::DeviceConfig device = RtosDevice();
        device.registers = {{0x6228, 0x11}, {0x400000, version}};
        device.nand->blocks_per_plane = blocks;
        device.sd_sectors = 131072;
        device.first_fs_block = kFirstFsBlock;
        return device;
    }

    // Where the tools find this test's output (empty: none).
    std::wstring Out() {
        if (toolsOut.empty()) return {};
        const std::wstring folder = toolsOut + testName + L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        return folder;
    }
    void Record(const std::wstring& image, uint64_t bytes, const std::wstring& tree, const char* label) {
        if (toolsOut.empty()) return;
        FILE* manifest = _wfopen((toolsOut + L"manifest.txt").c_str(), L"ab");
        ASSERT_NE(manifest, nullptr);
        std::fprintf(manifest, "%ls\\%ls\t%llu\t%ls\t%s\n", testName.c_str(), image.c_str(), (unsigned long long)bytes,
                     tree.empty() ? L"-" : (testName + L"\\" + tree).c_str(), label);
        std::fclose(manifest);
    }
    // The expected trees of C: and D: for the tools.
    void SaveExpectedTrees() {
        const std::wstring out = Out();
        if (out.empty()) return;
        for (const wchar_t* folder : {L"expectC", L"expectC\\app", L"expectC\\app\\lib", L"expectD"})
            CreateDirectoryW((out + folder).c_str(), nullptr);
        WriteWholeFile(out + L"expectC\\app\\main.bin", ReadData(L"src\\app\\main.bin"));
        WriteWholeFile(out + L"expectC\\app\\lib\\a long library name.so", ReadData(L"src\\app\\lib\\a long library name.so"));
        WriteWholeFile(out + L"expectD\\data.bin", ReadData(L"src\\data.bin"));
    }
    // The images of Image\ for the tools.
    void RecordImages() {
        const std::wstring out = Out();
        if (out.empty()) return;
        const std::vector<ImageJob> jobs = BurnRun().RunImageJobs();
        for (size_t i = 0; i < config.partitions.size() && i < jobs.size(); ++i) {
            const wchar_t letter = wchar_t(config.partitions[i].Disk_Name);
            const std::wstring name = std::wstring(L"burn") + letter + L".img";
            ASSERT_TRUE(WriteWholeFile(out + name, ReadData(L"Image\\" + name)));
            Record(name, uint64_t(jobs[i].sectors) * jobs[i].sectorSize, letter == L'C' ? L"expectC" : L"expectD",
                   letter == L'C' ? "SYSTEM" : "-");
        }
    }

    // Saves the channel's NAND chip to a file, reads it back from there with the independent FTL reader
    // and hands each partition to the tools.
    void CheckSavedNand(unsigned ch) {
        const std::wstring folder = Data(L"saved" + std::to_wstring(ch));
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(Device(ch).SaveMedia(Narrow(folder)));
        const std::string image = Narrow(folder) + "\\nand.img";
        emu::NandGeometry g;
        ASSERT_TRUE(emu::NandMedium::ImageGeometry(image, &g));
        emu::NandMedium loaded(g);
        ASSERT_TRUE(loaded.Load(image));
        std::vector<ftl_reader::FtlMediumLayout> media;
        std::string error;
        ASSERT_TRUE(ftl_reader::ReadMountTable(loaded, kFirstFsBlock, &media, &error)) << error;
        ASSERT_EQ(media.size(), 1u);
        ASSERT_EQ(media[0].partitions.size(), 2u);
        ftl_reader::FtlImageReader reader(loaded);
        ASSERT_TRUE(reader.Open(media[0])) << reader.error();
        for (size_t i = 0; i < 2; ++i) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(reader.ReadPartition(media[0].partitions[i], &bytes));
            ASSERT_GE(bytes.size(), 512u);
            EXPECT_EQ(bytes[510], 0x55);  // a boot sector where the image's went
            EXPECT_EQ(bytes[511], 0xAA);
            const std::wstring out = Out();
            if (out.empty()) continue;
            const wchar_t letter = i == 0 ? L'C' : L'D';
            const std::wstring name = L"ch" + std::to_wstring(ch) + L"_nand_" + letter + L".img";
            ASSERT_TRUE(WriteWholeFile(out + name, bytes));
            Record(name, bytes.size(), i == 0 ? L"expectC" : L"expectD", i == 0 ? "SYSTEM" : "-");
        }
    }

    // Saves the channel's SD card to a file and reads it back from there: the table of sector 1 (by the
    // independent layout reader) places both partitions, the MBR holds the first. The tools get the card
    // (sfdisk shows the MBR's partition, which they check) and every partition the table places.
    void CheckSavedSd(unsigned ch) {
        const std::wstring folder = Data(L"saved" + std::to_wstring(ch));
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(Device(ch).SaveMedia(Narrow(folder)));
        const std::vector<uint8_t> card = ReadData(L"saved" + std::to_wstring(ch) + L"\\sd.img");
        ASSERT_GE(card.size(), 1024u);
        const layout::Table table = layout::ReadTable(card.data() + 512);
        ASSERT_TRUE(table.Magic);
        ASSERT_EQ(table.Zones.size(), 2u);
        const layout::MbrEntry mbr = layout::ReadMbrEntry(card.data(), 0);
        EXPECT_EQ(mbr.Lba, table.Zones[0].Start);
        EXPECT_EQ(mbr.Count, table.Zones[0].Count);
        const std::wstring out = Out();
        for (size_t i = 0; i < 2; ++i) {
            const layout::Zone& zone = table.Zones[i];
            const uint64_t begin = uint64_t(zone.Start) * 512, end = begin + uint64_t(zone.Count) * 512;
            ASSERT_LE(end, card.size());
            EXPECT_EQ(card[begin + 510], 0x55);
            EXPECT_EQ(card[begin + 511], 0xAA);
            if (out.empty()) continue;
            const wchar_t letter = i == 0 ? L'C' : L'D';
            const std::wstring name = L"ch" + std::to_wstring(ch) + L"_sd_" + letter + L".img";
            ASSERT_TRUE(WriteWholeFile(out + name, std::vector<uint8_t>(card.begin() + long(begin), card.begin() + long(end))));
            Record(name, end - begin, i == 0 ? L"expectC" : L"expectD", i == 0 ? "SYSTEM" : "-");
        }
        if (out.empty()) return;
        const std::wstring saved = L"ch" + std::to_wstring(ch) + L"_card.img";
        ASSERT_TRUE(WriteWholeFile(out + saved, card));
        FILE* cards = _wfopen((toolsOut + L"sd_layout.txt").c_str(), L"ab");
        ASSERT_NE(cards, nullptr);
        std::fprintf(cards, "%ls\\%ls\t%ls\\expectC\tSYSTEM\n", testName.c_str(), saved.c_str(), testName.c_str());
        std::fclose(cards);
    }

    std::wstring toolsOut, testName;
    bool threadStarted = false;
    uint64_t onlineBytes = 0;
};

// Two channels of equal NAND: the capacity barrier passes, the PC low-formats both devices, one image
// thread makes the images, both devices receive them, and nothing stays mounted.
TEST_F(OnlineImageBurn, RtosNandTwoChannelsForTheTools) {
    RtosJob(MEDIUM_NAND);
    const unsigned a = Plug(Device13(kBayBVersion), 1);
    const unsigned b = Plug(Device13(kBayCVersion), 2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    const auto results = Run(120000);
    ASSERT_EQ(results.at(a), 1) << ChannelLog(a);
    ASSERT_EQ(results.at(b), 1) << ChannelLog(b);
    EXPECT_EQ(BurnRun().workChipType[a], uint32_t(XB_BAY_B));
    EXPECT_EQ(BurnRun().workChipType[b], uint32_t(XB_BAYC));
    for (unsigned ch : {a, b}) {
        const CodeList codes = Codes(ch);
        for (unsigned code : {MEDIUM_CAPACITY_CHECK, GET_ALL_FREE_BLOCK, LOW_FORMAT_START, START_IMAGE_CREATE,
                              IMAGE_CREATE_RESET, BURN_COMPLETE})
            EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << "channel " << ch << " code " << code;
        const std::string log = ChannelLog(ch);
        EXPECT_NE(log.find("++low format start++"), std::string::npos);
        EXPECT_NE(log.find("format_count = 2, res_blocks = 24"), std::string::npos);
        EXPECT_TRUE(Device(ch).nand()->violations().empty());
    }
    // 512-byte sectors on 2048-byte pages: four sectors per page after the low format.
    for (const ImageJob& job : BurnRun().RunImageJobs()) {
        EXPECT_EQ(job.sectorSize, 512u);
        EXPECT_EQ(job.pageSize, 2048u);
    }
    // The online byte total: the two images made.
    EXPECT_EQ(onlineBytes, ReadData(L"Image\\burnC.img").size() + ReadData(L"Image\\burnD.img").size());
    // The progress display's image phase runs to its end on that total: what a channel transfers after
    // the boot group (producer, loader, bins) is the images (the loader's header page aside).
    const uint64_t producerAndBins = ReadData(L"Update_Files\\producer.bin").size() + ReadData(L"src\\KERNEL.bin").size();
    const uint64_t bootGroup = producerAndBins + ReadData(L"Update_Files\\BOOT.bin").size();
    for (unsigned ch : {a, b}) {
        const uint64_t imagePhase = window.LastProgress(ch) - bootGroup;
        EXPECT_GE(imagePhase, onlineBytes);
        EXPECT_LE(imagePhase - onlineBytes, 2048u);
        ByteTotals totals;
        totals.boot = bootGroup;
        totals.online = onlineBytes;
        ProgressInput input;
        input.platform = PLATFORM_RTOS;
        input.medium = MEDIUM_NAND;
        input.workChip = BurnRun().workChipType[ch];
        input.bytes = producerAndBins;  // where the images begin: the first phase's share is saved
        int base = 0;
        const int first = BurnProgressPercent(totals, input, &base);
        input.imageDownload = true;
        input.bytes = window.LastProgress(ch);
        EXPECT_EQ(BurnProgressPercent(totals, input, &base), std::min(100, first + 80));
    }
    SaveExpectedTrees();
    RecordImages();
    CheckSavedNand(a);
    CheckSavedNand(b);
}

// The same on SD cards: the PC low-formats each card through its remote SD medium.
TEST_F(OnlineImageBurn, RtosSdTwoChannelsForTheTools) {
    RtosJob(MEDIUM_SD);
    const unsigned a = Plug(Device13(), 1);
    const unsigned b = Plug(Device13(), 2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    const auto results = Run(120000);
    ASSERT_EQ(results.at(a), 1) << ChannelLog(a);
    ASSERT_EQ(results.at(b), 1) << ChannelLog(b);
    for (unsigned ch : {a, b}) {
        const CodeList codes = Codes(ch);
        EXPECT_NE(std::find(codes.begin(), codes.end(), unsigned(LOW_FORMAT_START)), codes.end());
        EXPECT_NE(ChannelLog(ch).find("++sd low format start++"), std::string::npos);
    }
    SaveExpectedTrees();
    RecordImages();
    CheckSavedSd(a);
    CheckSavedSd(b);
}

// With "online make image" set, channel 2 low-formats its device only once channel 1's images are made,
// and uses them: one image thread for the run.
TEST_F(OnlineImageBurn, OtherChannelsFormatAfterChannelOnesImages) {
    RtosJob(MEDIUM_NAND);
    config.onlineMakeImage = 1;
    const unsigned a = Plug(Device13(), 1);
    const unsigned b = Plug(Device13(), 2);
    ASSERT_EQ(a, 1u);
    const auto results = Run(120000);
    ASSERT_EQ(results.at(a), 1) << ChannelLog(a);
    ASSERT_EQ(results.at(b), 1) << ChannelLog(b);
    // The images are made when the image thread reports success (the window then sets the image event);
    // channel 1's own reset code may come later than channel 2's format.
    ASSERT_GE(window.IndexOf(a, IMAGE_CREATE_SUCCESS), 0);
    EXPECT_GT(window.IndexOf(b, LOW_FORMAT_START), window.IndexOf(a, IMAGE_CREATE_SUCCESS));
    EXPECT_EQ(config.onlineMakeImage, 0u);
}

// Devices of different capacities: both channels fail at the barrier with 121, and nothing is formatted.
TEST_F(OnlineImageBurn, UnequalCapacitiesFailBothChannels) {
    RtosJob(MEDIUM_NAND);
    const unsigned a = Plug(Device13(kBayBVersion, 1024), 1);
    const unsigned b = Plug(Device13(kBayBVersion, 512), 2);
    const auto results = Run(120000);
    for (unsigned ch : {a, b}) {
        EXPECT_EQ(results.at(ch), 0) << ChannelLog(ch);
        const CodeList codes = Codes(ch);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), unsigned(MEDIUM_CAPACITY_FAIL)) << "channel " << ch;
        EXPECT_EQ(std::find(codes.begin(), codes.end(), unsigned(LOW_FORMAT_START)), codes.end());
        EXPECT_NE(ChannelLog(ch).find("Burn_capacity_check_Wait nand fail!"), std::string::npos);
    }
}

// A channel that fails in the device-side preparation does not hold the other: before the capacity
// barrier it lets the other pass once every other running channel arrived (a barrier left waiting would
// fail it with 121); after it, the other goes on alone. Each succeeds.
TEST_F(OnlineImageBurn, OneChannelFailingInThePreparationDoesNotHoldTheOther) {
    const struct Case {
        const char* name;
        uint32_t medium;
        int command;  // of the second device, failing every time (-1: none)
        unsigned code;
        void (*second)(emu::DeviceConfig&) = nullptr;  // what else the second device is
    } cases[] = {
        {"medium record", MEDIUM_NAND, 0x6E, GET_MEDIUM_DATAINFO_FAIL},
        {"bad-block data", MEDIUM_NAND, 0x7E, GET_BAD_BLOCK_FAIL},
        {"free-block data", MEDIUM_NAND, 0x7F, GET_FREE_BLOCK_FAIL},
        {"every block erase of the low format", MEDIUM_NAND, 0x7B, LOW_FORMAT_FAIL},
        // The same capacity as the other card, in sectors no PC-side medium takes.
        {"SD sectors of 8 KB", MEDIUM_SD, -1, MALLOC_MEDIUM_FAIL,
         [](emu::DeviceConfig& device) {
             device.sd_sectors = 8192;
             device.sd_reported_sector_bytes = 8192;
         }},
    };
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.Clear();
        threadStarted = false;
        RtosJob(c.medium);
        emu::DeviceConfig second = Device13();
        if (c.second) c.second(second);
        // The hub's eight ports in turn; each case's devices are gone before the next come.
        const unsigned a = Plug(Device13(), port);
        const unsigned b = Plug(second, port + 1);
        port = (port + 1) % 8 + 1;
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        if (c.command >= 0) Device(b).AddFault({c.command, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, -1});
        const auto results = Run(120000);
        EXPECT_EQ(results.at(b), 0);
        EXPECT_EQ(Codes(b).back(), c.code) << ChannelLog(b);
        EXPECT_EQ(window.FailuresCounted(b), 1u);
        EXPECT_EQ(results.at(a), 1) << ChannelLog(a);
        EXPECT_EQ(MountedLetters(), "") << "the failed channel's volumes were released";
        Unplug(a);
        Unplug(b);
    }
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// LINUX online images on three channels: channel 1 asks its device for the drive list and has the real
// image thread make them; every device receives every image; files of imaged drives are not sent.
class LinuxOnlineImageBurn : public OnlineImageBurn {
protected:
    void LinuxJob() {
        config.onlineMakeImage = 1;
        // The device reports each drive's size in pages of its NAND (2048 bytes), the burn's sectors are
        // 512 bytes: four of them to a page.
        config.partitions = {Partition('C', 8, 1, 0), Partition('D', 4, 1, 0)};
        config.volumeLabels = {Label('C', "SYSTEM"), Label('D', "")};
        MakeTree();
        config.downloadToUdisk = {UDisk(L"src\\app", L"C:\\app"), UDisk(L"src\\data.bin", L"d:\\data.bin")};
        lists.udisk = config.downloadToUdisk;
        AddBin(L"KERNEL", 20000, 1.0f, 0x30008000, 17);
    }
};

TEST_F(LinuxOnlineImageBurn, ChannelOneMakesTheImagesForEveryChannelForTheTools) {
    LinuxJob();
    unsigned channels[3];
    for (int port = 1; port <= 3; ++port) channels[port - 1] = Plug(LinuxNandDevice(), port);
    ASSERT_EQ(channels[0], 1u);
    const auto results = Run(120000);
    for (unsigned ch : channels) ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
    EXPECT_EQ(config.onlineMakeImage, 0u);
    const std::vector<ImageJob> jobs = BurnRun().RunImageJobs();
    ASSERT_EQ(jobs.size(), 2u);
    for (unsigned ch : channels) {
        const emu::DeviceContent content = Device(ch).Content();
        for (const ImageJob& job : jobs) {
            const char letter = char(job.letter);
            ASSERT_EQ(content.images.count(letter), 1u) << "channel " << ch << " drive " << letter;
            EXPECT_EQ(content.images.at(letter).bytes, ReadData(std::wstring(L"Image\\burn") + wchar_t(letter) + L".img"));
        }
        // Each image's volume fills its drive: its boot sector counts as many bytes as the device's partition
        // of that letter holds.
        ASSERT_EQ(content.partitions.rows.size(), 2u);
        for (const emu::PartitionRow& row : content.partitions.rows) {
            ASSERT_EQ(content.images.count(row.letter), 1u) << "channel " << ch << " drive " << row.letter;
            EXPECT_EQ(VolumeBytes(content.images.at(row.letter).bytes), uint64_t(row.size_mb) << 20)
                << "channel " << ch << " drive " << row.letter;
        }
        // Every file went into an image: none is sent on its own.
        for (const auto& file : content.files) ADD_FAILURE() << "channel " << ch << " was sent " << file.first;
    }
    SaveExpectedTrees();
    const std::wstring out = Out();
    if (!out.empty()) {
        for (const ImageJob& job : jobs) {
            const std::wstring name = std::wstring(L"burn") + wchar_t(job.letter) + L".img";
            ASSERT_TRUE(WriteWholeFile(out + name, ReadData(L"Image\\" + name)));
            Record(name, uint64_t(job.sectors) * job.sectorSize, job.letter == 'C' ? L"expectC" : L"expectD",
                   job.letter == 'C' ? "SYSTEM" : "-");
        }
    }
}

// Channel 1 fails before it has the images made: the others stop waiting for them and end.
TEST_F(LinuxOnlineImageBurn, NobodyWaitsWhenChannelOneFails) {
    LinuxJob();
    unsigned channels[3];
    for (int port = 1; port <= 3; ++port) channels[port - 1] = Plug(LinuxNandDevice(), port);
    ASSERT_EQ(channels[0], 1u);
    Device(1).AddFault({0x27, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, -1});  // its drive list
    const auto results = Run(120000);
    ASSERT_EQ(results.size(), 3u) << "every channel ended";
    EXPECT_EQ(results.at(1), 0);
    EXPECT_EQ(Codes(1).back(), unsigned(IMAGE_CREATE_FAIL));
    EXPECT_FALSE(threadStarted);
}

}  // namespace
}  // namespace engine_test
