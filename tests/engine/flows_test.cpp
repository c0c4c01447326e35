// The procedure's other roads: the chip-type refinement, the early exits (RAM test, JTAG, debug, erase
// runs), the bin read-back, the address pools across failures, and device faults.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "burn_events.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

using CodeList = std::vector<unsigned>;

class Flows : public EngineBurn {
protected:
    void Rtos(uint32_t chip, uint32_t medium) {
        wcscpy(config.platformName, L"RTOS");
        config.platformKind = PLATFORM_RTOS;
        config.chipType = chip;
        config.chipMode = medium;
    }
    static size_t Count(emu::EmulatedDevice& device, int code) {
        size_t n = 0;
        for (const emu::CommandTrace& t : device.Trace()) n += t.code == code;
        return n;
    }
    std::string Mac(unsigned ch) {
        const auto records = Device(ch).Records();
        auto found = records.find("MACADDR");
        if (found == records.end()) return {};
        return std::string(found->second.bytes.begin() + 4, found->second.bytes.begin() + 21);
    }
    std::wstring MacSlot(unsigned ch, const wchar_t* part) {
        wchar_t key[64], value[64] = {};
        swprintf(key, 64, L"mac_current_low_%u_%ls", ch - 1, part);
        GetPrivateProfileStringW(L"config_addr", key, L"", value, 64, Data(L"config_addr.txt").c_str());
        return value;
    }
};

TEST_F(Flows, ChipTypeRefinementFromTheChipRegisters) {
    struct Case {
        const char* name;
        uint32_t configured;
        uint32_t chipId, bayVersion, firVersion;
        bool readFails;
        uint32_t working;  // CHIP_TYPE_UNKNOWN: the burn fails with `failure`
        CodeList failure;
    } cases[] = {
        {"AQEV", XB_BAY, 0x56455141, 0, 0, false, XB_BAY_A, {}},
        {"2012.03", XB_BAY, 0x11, 0x20120300, 0, false, XB_BAY_B, {}},
        {"2012.0a", XB_BAY, 0x11, 0x20120a00, 0, false, XB_BAYC, {}},
        {"other", XB_BAY, 0x11, 0x20110000, 0, false, XB_BAY, {}},
        {"second variant", XB_FIR, 0, 0, 0x20130100, false, XB_FIR_B, {}},
        {"first variant", XB_FIR_B, 0, 0, 0x20120000, false, XB_FIR, {}},
        // Chip type 5's step reports its failed read itself, then the procedure does.
        {"register read fails, chip 5", XB_BAY, 0, 0, 0, true, CHIP_TYPE_UNKNOWN,
         {BURN_GET_REGISTERS_FAIL, BURN_GET_REGISTERS_FAIL}},
        {"register read fails, chip 11", XB_FIR, 0, 0, 0, true, CHIP_TYPE_UNKNOWN, {BURN_GET_REGISTERS_FAIL}},
        {"unknown chip name", CHIP_TYPE_UNKNOWN, 0x56455141, 0, 0, false, CHIP_TYPE_UNKNOWN, {BURN_GET_REGISTERS_FAIL}},
    };
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.Clear();
        Rtos(c.configured, MEDIUM_JTAG);  // the burn ends right after the producer's start code
        emu::DeviceConfig device = RtosDevice();
        device.registers = {{0x6228, c.chipId}, {0x400000, c.bayVersion}, {0x8000000, c.firVersion}};
        const unsigned ch = Plug(device, port);
        port = port % 8 + 1;  // each case's device is gone before the next case
        ASSERT_NE(ch, 0u);
        if (c.readFails) Device(ch).AddFault({0x2A, -1, emu::FaultPhase::Any, emu::FaultKind::Stall, 0, -1});
        const auto results = Run();
        if (c.working == CHIP_TYPE_UNKNOWN) {
            EXPECT_EQ(results.at(ch), 0);
            EXPECT_EQ(Codes(ch), c.failure);
            EXPECT_EQ(window.FailuresCounted(ch), 1u);
            if (!c.readFails) {
                EXPECT_TRUE(Device(ch).Trace().empty()) << "refused before any device command";
            }
        } else {
            EXPECT_EQ(results.at(ch), 1) << ChannelLog(ch);
            EXPECT_EQ(BurnRun().workChipType[ch], c.working);
            EXPECT_EQ(Codes(ch).back(), unsigned(BURN_COMPLETE));
            EXPECT_EQ(config.chipType, c.configured) << "the configured type stays";
        }
        Unplug(ch);
    }
}

// Chip type 15 has no built-in RAM list for SDRAM and no RAM file is there: the RAM step fails with 8
// and nothing is written into the device's registers.
TEST_F(Flows, NoRamListFailsTheRamStep) {
    config.chipType = XB_ASH;
    config.ramType = 1;
    const unsigned ch = Plug(LinuxNandDevice());
    ASSERT_NE(ch, 0u);
    const auto results = Run();
    EXPECT_EQ(results.at(ch), 0);
    EXPECT_EQ(Codes(ch), (CodeList{BURN_START, BURN_START_SET_RAMPARAM, BURN_SET_RAMPARAM_FAIL}));
    EXPECT_EQ(Count(Device(ch), 0x23), 0u);
    const std::string log = ChannelLog(ch);
    EXPECT_NE(log.find("ram_count = 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("->SetRamParam fail.\r\n"), std::string::npos) << log;
}

TEST_F(Flows, EarlyExits) {
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t testRam;
        bool ramFault;
        int result;
        CodeList codes;
        uint32_t runs;  // programs run on the device
    } cases[] = {
        {"RAM test", MEDIUM_NAND, 1, false, 1,
         {BURN_START, BURN_START_SET_RAMPARAM, SET_CHANNELID, BURN_START_DOWNLOAD_AND_TESTRAM, BURN_COMPLETE}, 0},
        {"RAM fault", MEDIUM_NAND, 1, true, 0,
         {BURN_START, BURN_START_SET_RAMPARAM, SET_CHANNELID, BURN_START_DOWNLOAD_AND_TESTRAM,
          BURN_DOWNLOAD_AND_TESTRAM_FAIL}, 0},
        {"JTAG", MEDIUM_JTAG, 0, false, 1,
         {BURN_START, BURN_START_SET_RAMPARAM, SET_CHANNELID, BURN_START_DOWNLOAD_PRODUCER, BURN_COMPLETE}, 0},
        {"debug", MEDIUM_DEBUG, 0, false, 1,
         {BURN_START, BURN_START_SET_RAMPARAM, SET_CHANNELID, BURN_START_DOWNLOAD_PRODUCER, BURN_COMPLETE}, 1},
    };
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.Clear();
        config.chipMode = c.mode;
        config.chipTestRam = c.testRam;
        config.ramSize = 1;
        const unsigned ch = Plug(LinuxNandDevice(), port++);
        ASSERT_NE(ch, 0u);
        if (c.ramFault) Device(ch).AddFault({0x65, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 3, 1});
        const auto results = Run();
        EXPECT_EQ(results.at(ch), c.result) << ChannelLog(ch);
        EXPECT_EQ(Codes(ch), c.codes);
        EXPECT_EQ(Device(ch).run_count(), c.runs);
        EXPECT_TRUE(Device(ch).Content().bins.empty());
        EXPECT_EQ(Mac(ch), "") << "nothing is burned";
        Unplug(ch);
    }
}

TEST_F(Flows, EraseRunsOnlyEraseInBurnModeAndStopAfterTheFlashIdInUpdateMode) {
    AddBin(L"KERNEL", 10000, 1.0f, 0x30008000, 81);
    int port = 1;
    for (uint32_t update : {0u, 1u}) {
        SCOPED_TRACE(update ? "update" : "burn");
        window.Clear();
        config.chipUpdate = update;
        BurnRun().eraseMode = true;
        const unsigned ch = Plug(LinuxNandDevice(), port++);
        ASSERT_NE(ch, 0u);
        const auto results = Run();
        ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
        const CodeList codes = Codes(ch);
        ASSERT_GE(codes.size(), 3u);
        const CodeList tail(codes.end() - (update ? 3 : 4), codes.end());
        const CodeList expected = update ? CodeList{GET_CHIP_ID_START, SET_NAND_PARA_START, BURN_COMPLETE}
                                         : CodeList{GET_CHIP_ID_START, SET_NAND_PARA_START, SET_ERASEMODE_START,
                                                    BURN_COMPLETE};
        EXPECT_EQ(tail, expected);
        const emu::ProducerSettings settings = Device(ch).Settings();
        EXPECT_EQ(settings.erase_mode_set, update == 0);
        if (update == 0) {
            EXPECT_EQ(settings.erase_mode, 1u);
        }
        EXPECT_FALSE(settings.sec_area_set);
        EXPECT_TRUE(Device(ch).Content().bins.empty());
        EXPECT_FALSE(BurnRun().eraseMode) << "the end of the run ends the low-format run";
        EXPECT_FALSE(BurnRun().spiUploadMode) << "the last failing channel ends the read-back mode";
        Unplug(ch);
    }
}

TEST_F(Flows, AChannelWhoseWorkerEntersLateStillErasesInItsRun) {
    // One start action for two RTOS chip-12 NAND devices of a low-format run; the second channel's
    // worker enters only after the first channel succeeded. The run and its erase mode last until the
    // second channel ends, and the first channel's device reset waits for that end.
    Rtos(XB_ELM, MEDIUM_NAND);
    AddBin(L"KERNEL", 10000, 1.0f, 0x30008000, 91);
    BurnRun().eraseMode = true;
    const unsigned a = Plug(RtosDevice(), 1);
    const unsigned b = Plug(RtosDevice(), 2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    std::atomic<bool> firstSucceeded{false};
    window.onEvent = [&](unsigned ch, unsigned code) {
        if (ch == a && code == BURN_COMPLETE) firstSucceeded = true;
    };
    beforeBurn = [&](unsigned ch) {
        if (ch != b) return;
        const DWORD start = GetTickCount();
        while (!firstSucceeded && GetTickCount() - start < 20000) Sleep(5);
        Sleep(200);  // the first channel is through its success
    };
    const auto results = Run();
    window.onEvent = nullptr;
    beforeBurn = nullptr;
    ASSERT_TRUE(firstSucceeded);
    for (unsigned ch : {a, b}) {
        EXPECT_EQ(results.at(ch), 1) << ChannelLog(ch);
        EXPECT_TRUE(Device(ch).Settings().erase_mode_set) << "channel " << ch << " was not erased";
        EXPECT_TRUE(Device(ch).Content().bins.empty()) << "channel " << ch;
        EXPECT_EQ(Count(Device(ch), 0x21), 1u) << "channel " << ch << " was not reset";
    }
    EXPECT_EQ(window.Calls("ResetBurnState"), 1);
    EXPECT_FALSE(BurnRun().eraseMode) << "the end of the run ends the low-format run";
    EXPECT_FALSE(BurnRun().burnRunning);
}

TEST_F(Flows, AChannelStartingWhileTheImagesFailLeavesTheFailureStanding) {
    // Channel 1 has the images made ("online make image") and waits for them; the image thread fails.
    // The second channel of the same start action enters between the failure being noted and the
    // waiting channel reading it (the window's handling of code 54 is cut in two around it, as a
    // worker thread may interleave with it): the waiting channel still fails and the other burns.
    Rtos(XB_ELM, MEDIUM_NAND);
    config.onlineMakeImage = 1;
    AddFile(L"a.txt", L"C:/a.txt", 1000, 151);
    const unsigned first = Plug(RtosDevice(), 1);
    const unsigned second = Plug(RtosDevice(), 2);
    ASSERT_EQ(first, 1u);
    ASSERT_NE(second, 0u);
    std::atomic<bool> failureNoted{false};
    beforeBurn = [&](unsigned ch) {
        if (ch != second) return;
        const DWORD start = GetTickCount();
        while (!failureNoted && GetTickCount() - start < 20000) Sleep(5);
    };
    window.onImageStart = [&](unsigned) {
        BurnCoordinator& run = BurnRun();
        run.imageCreateState = 1;
        run.imageCreateState = 3;  // the thread failed
        failureNoted = true;
        window.Pump([&] { return !Codes(second).empty(); }, 20000);  // the second channel's burn began
        SetEvent(run.hImageEvent());
    };
    const auto results = Run();
    window.onImageStart = nullptr;
    beforeBurn = nullptr;
    ASSERT_TRUE(failureNoted);
    EXPECT_EQ(results.at(first), 0) << ChannelLog(first);
    const CodeList codes = Codes(first);
    EXPECT_EQ(codes.back(), unsigned(IMAGE_CREATE_FAIL));
    EXPECT_EQ(std::find(codes.begin(), codes.end(), unsigned(IMAGE_CREATE_RESET)), codes.end());
    EXPECT_EQ(config.onlineMakeImage, 1u) << "no images were made";
    EXPECT_EQ(results.at(second), 1) << ChannelLog(second);
    EXPECT_EQ(window.FailuresCounted(first), 1u);
}

TEST_F(Flows, BinReadBackAfterABurn) {
    struct Case {
        const char* name;
        bool rtos;
        uint32_t chip, medium;
        bool cancel;
    } cases[] = {
        {"NAND", false, XB_FIR, MEDIUM_NAND, false},
        {"SD", true, XB_ELM, MEDIUM_SD, false},
        {"SPI NOR", true, XB_BAY, MEDIUM_SPI_NOR, false},
        {"NAND, chooser cancelled", false, XB_FIR, MEDIUM_NAND, true},
        {"SD, chooser cancelled", true, XB_ELM, MEDIUM_SD, true},
        {"SPI NOR, chooser cancelled", true, XB_BAY, MEDIUM_SPI_NOR, true},
    };
    int port = 1;
    unsigned previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case's device came back after its read-back: out with it, or this run starts it too.
        if (previous != 0) Unplug(previous);
        window.Clear();
        DefaultJob();
        AddBin(L"BIOS", 20000, 0.0f, 0x10000, 91);
        AddBin(L"KERNEL", 70000, 1.0f, 0x30000, 92);
        AddBin(L"ROOT", 65536, 1.0f, 0x90000, 93);
        if (c.rtos) Rtos(c.chip, c.medium);
        else config.chipMode = c.medium;
        emu::DeviceConfig device = c.rtos ? RtosDevice() : LinuxNandDevice();
        device.after_eject = {true, emu::Presence::Disk, 2, emu::Stage::BootRom, 200};
        device.after_reset = {true, emu::Presence::Disk, 2, emu::Stage::BootRom, 200};
        const unsigned ch = Plug(device, port++);
        ASSERT_NE(ch, 0u);
        previous = ch;
        ASSERT_EQ(Run().at(ch), 1) << ChannelLog(ch);
        ASSERT_TRUE(AwaitReturn(ch));

        // The read-back run.
        window.Clear();
        const std::wstring out = Data(L"out" + std::to_wstring(port));
        CreateDirectoryW(out.c_str(), nullptr);
        BurnRun().SetFolderChooser([&](wchar_t* folder) {
            if (c.cancel) return false;
            wcscpy(folder, out.c_str());
            return true;
        });
        BurnRun().binUploadMode = true;
        const auto results = Run();
        const CodeList codes = Codes(ch);
        ASSERT_FALSE(codes.empty());
        if (c.cancel) {
            EXPECT_EQ(results.at(ch), 0);
            EXPECT_EQ(codes.back(), unsigned(BIN_UPLOAD_FAIL));
            EXPECT_FALSE(BurnRun().binUploadMode) << "the last failing channel ends the mode";
            continue;
        }
        ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
        EXPECT_EQ(CodeList(codes.end() - 2, codes.end()), (CodeList{BURN_START_DOWNLOAD_FILE, BURN_COMPLETE}));
        EXPECT_EQ(std::count(codes.begin(), codes.end(), unsigned(WRITE_MAC_ADDR_PEX_START)), 0) << "nothing written";
        for (const wchar_t* name : {L"BIOS", L"KERNEL", L"ROOT"})
            EXPECT_EQ(ReadData(L"out" + std::to_wstring(port) + L"//UploadBin//" + name + L".bin"),
                      ReadData(std::wstring(L"src\\") + name + L".bin"))
                << "bin " << std::string(name, name + wcslen(name));
        EXPECT_EQ(ReadData(L"out" + std::to_wstring(port) + L"//UploadBin//BOOT.bin"), Device(ch).Content().boot.bytes);
        EXPECT_FALSE(BurnRun().binUploadMode);
    }
}

TEST_F(Flows, PoolValueGoesBackOnlyWhenItNeverReachedTheDevice) {
    AddBin(L"KERNEL", 10000, 1.0f, 0x30008000, 101);
    // A failure before the write: the value goes back and the next burn of the channel gets it.
    unsigned ch = Plug(LinuxNandDevice(), 1);
    ASSERT_NE(ch, 0u);
    Device(ch).AddFault({0x10, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1});
    EXPECT_EQ(Run().at(ch), 0);
    EXPECT_EQ(Codes(ch).back(), unsigned(DOWNLOAD_BIN_FAIL));
    EXPECT_EQ(Mac(ch), "");
    EXPECT_EQ(MacSlot(ch, L"F"), L"N");
    EXPECT_EQ(MacSlot(ch, L"A"), L"00:00:01");
    Unplug(ch);

    window.Clear();
    ch = Plug(LinuxNandDevice(), 1);
    Device(ch).AddFault({0x22, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1});
    EXPECT_EQ(Run().at(ch), 0);
    EXPECT_EQ(Codes(ch).back(), unsigned(CLOSE_FAIL));
    EXPECT_EQ(Mac(ch), "02:1B:2C:00:00:01") << "the given-back value is used again";
    EXPECT_EQ(MacSlot(ch, L"F"), L"Y");
    Unplug(ch);

    // A failure after the write: that value stays the device's; the next burn gets a new one.
    window.Clear();
    ch = Plug(LinuxNandDevice(), 1);
    EXPECT_EQ(Run().at(ch), 1) << ChannelLog(ch);
    EXPECT_EQ(Mac(ch), "02:1B:2C:00:00:02");
}

TEST_F(Flows, DeviceFaults) {
    struct Case {
        const char* name;
        bool rtos;
        emu::FaultRule fault;
        bool noComeback;  // the device leaves at the producer start or the switch and never returns
        CodeList tail;
        const wchar_t* macSlot;  // config_addr.txt flag of the channel's MAC afterwards
        std::function<void()> job = {};  // what the case adds to the job
    } cases[] = {
        {"producer never comes back", false, {}, true, {BURN_START_DOWNLOAD_PRODUCER, BURN_DOWNLOAD_PRODUCER_USB_FAIL}, L""},
        {"high speed never comes back", true, {}, true, {BURN_START_INIT_USB, BURN_INIT_USB_FAIL}, L""},
        {"pulled out during a bin", false, {0x11, -1, emu::FaultPhase::Any, emu::FaultKind::Unplug, 1, 1}, false,
         {DOWNLOAD_BIN_START, DOWNLOAD_BIN_FAIL}, L"N"},
        {"close fails", false, {0x22, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1}, false,
         {CLOSE_START, CLOSE_FAIL}, L"Y"},
        {"partition job fails", false, {}, false, {CREATE_PARTITION_START, CREATE_PARTITION_FAIL}, L"N"},
        {"channel number not written into RAM", false, {0x23, 0x30100000, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1},
         false, {SET_CHANNELID, BURN_SET_REGISTERS_FAIL, DOWNLOAD_CHANNELID_FAIL}, L""},
        {"com mode not written into RAM", true, {0x25, 0x30700000, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1},
         false, {BURN_SET_REGISTERS_FAIL, DOWNLOAD_COMADDR_FAIL}, L"", [&] { Rtos(XB_FIR, MEDIUM_JTAG); }},
        {"clock-change program not downloaded", false,
         {0x25, 0x48000000, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1}, false,
         {BURN_START_DOWNLOAD_CHANGE_CLK, BURN_DOWNLOAD_CHANGE_CLK_FAIL}, L"",
         [&] {
             config.chipType = XB_YEW;
             WriteData(L"CHANG_CLK.bin", Pattern(8192, 113));
         }},
        {"GPIO not set", false, {0x20, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1}, false,
         {BASEBAND_GPIO_SETTING, BASEBAND_GPIO_SETTING_FAIL}, L"", [&] { config.chipSelectGpio = 1; }},
        {"erase mode not set", false, {0x6F, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1}, false,
         {SET_ERASEMODE_START, SET_ERASEMODE_FAIL}, L"", [&] { BurnRun().eraseMode = true; }},
        {"image not written", false, {0x15, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1}, false,
         {DOWNLOAD_IMG_START, DOWNLOAD_IMG_FAIL}, L"N", [&] { AddImage(L"data.img", L'D', 100000, 112); }},
        {"whole SPI flash not read back", true, {0x36, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1}, false,
         {BURN_START_DOWNLOAD_FILE, BURN_DOWNLOAD_FILE_FAIL, SPIFLASH_UPLAOD_FAIL}, L"Y",
         [&] {
             Rtos(XB_BAY, MEDIUM_SPI_NOR);  // refined to 10 by its chip-id register
             config.spiNorChips = {SpiNorRow(0xAB1740EF, 4u << 20)};
             CreateDirectoryW(Data(L"spi").c_str(), nullptr);
             BurnRun().SetFolderChooser([this](wchar_t* folder) {
                 wcscpy(folder, Data(L"spi").c_str());
                 return true;
             });
             BurnRun().spiUploadMode = true;
         }},
    };
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.Clear();
        DefaultJob();
        config.waitTime = 1;
        AddBin(L"KERNEL", 200000, 1.0f, 0x30008000, 111);
        if (c.rtos) Rtos(XB_ELM, MEDIUM_SD);
        if (c.job) c.job();
        emu::DeviceConfig device = c.rtos ? RtosDevice() : LinuxNandDevice();
        if (c.noComeback) device.after_run.comes_back = device.after_high_speed.comes_back = false;
        if (c.tail.back() == CREATE_PARTITION_FAIL) device.progress[0x09] = {0, true};
        // The hub's eight ports in turn; each case's device is gone before the next comes.
        const unsigned ch = Plug(device, port);
        port = port % 8 + 1;
        ASSERT_NE(ch, 0u);
        if (c.fault.code != emu::kFaultCodeAny) Device(ch).AddFault(c.fault);
        const auto results = Run();
        EXPECT_EQ(results.at(ch), 0);
        const CodeList codes = Codes(ch);
        ASSERT_GE(codes.size(), c.tail.size());
        EXPECT_EQ(CodeList(codes.end() - c.tail.size(), codes.end()), c.tail);
        EXPECT_EQ(window.FailuresCounted(ch), 1u);
        EXPECT_EQ(MacSlot(ch, L"F"), c.macSlot) << "given back only before it reached the device";
        EXPECT_EQ(BurnRun().RunningChannels(), 0);
        EXPECT_FALSE(BurnRun().burnRunning);
        EXPECT_FALSE(BurnRun().eraseMode) << "the end of the run ends the low-format run";
        EXPECT_FALSE(BurnRun().spiUploadMode) << "the last failing channel ends the read-back mode";
        Unplug(ch);
    }
}

TEST_F(Flows, SucceededChannelResetsItsDeviceWhenTheOtherFails) {
    // Two RTOS chip-12 channels: the first succeeds and waits for the run to end before it resets its
    // device; the other then fails. The failure ends the run, so the first resets at once.
    Rtos(XB_ELM, MEDIUM_SD);
    AddFile(L"a.txt", L"C:/a.txt", 1000, 121);
    const unsigned a = Plug(RtosDevice(), 1);
    // The second device takes 1.5 s longer to come back at high speed, and its close fails: it fails
    // well after the first succeeded.
    emu::DeviceConfig slow = RtosDevice();
    slow.after_high_speed.delay_ms = 150000;  // at the world's 1 % time scale
    const unsigned b = Plug(slow, 2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    Device(b).AddFault({0x22, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1});
    const auto results = Run();
    EXPECT_EQ(results.at(a), 1) << ChannelLog(a);
    EXPECT_EQ(results.at(b), 0);
    const CodeList codesA = Codes(a);
    EXPECT_EQ(codesA.back(), unsigned(BURN_COMPLETE));
    EXPECT_EQ(std::count(codesA.begin(), codesA.end(), unsigned(BURN_GET_REGISTERS_FAIL)), 0);
    EXPECT_EQ(Codes(b).back(), unsigned(CLOSE_FAIL));
    ASSERT_LT(window.IndexOf(a, BURN_COMPLETE), window.IndexOf(b, CLOSE_FAIL)) << "the first had to wait";
    EXPECT_EQ(Count(Device(a), 0x21), 1u) << "the first device was reset";
    EXPECT_EQ(window.FailuresCounted(a), 0u);
    EXPECT_EQ(window.FailuresCounted(b), 1u);
    EXPECT_EQ(window.Calls("ResetBurnState"), 1);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

TEST_F(Flows, ComModeFromTheChipIniFile) {
    // RTOS with chip 11: the bin list's entry "CHIP" names the INI file whose uart_ID is the com mode;
    // 0 and 1 go into device RAM, anything else fails before any write.
    struct Case {
        const char* ini;
        const wchar_t* deviceName;
        unsigned result;
        uint32_t word;  // at 0x30700000
    } cases[] = {
        {"[chip]\r\nuart_ID=1\r\n", L"CHIP", 1, 1},
        {"[chip]\r\nuart_ID=0\r\n", L"CHIP", 1, 0},
        {"[chip]\r\nuart_ID=2\r\n", L"CHIP", 0, 0},
        {"[chip]\r\nuart_ID=1\r\n", L"CHIPSET", 1, 0},  // only the entry named exactly so counts
    };
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        window.Clear();
        DefaultJob();
        Rtos(XB_FIR, MEDIUM_JTAG);
        const std::string ini = c.ini;
        WriteData(L"src\\chip.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
        T_DOWNLOAD_NAND_ROW row = {};
        wcscpy(row.pc_path, L"src\\chip.ini");
        wcscpy(row.file_name, c.deviceName);
        lists.nand.push_back(row);
        const unsigned ch = Plug(RtosDevice(), port++);
        ASSERT_NE(ch, 0u);
        const auto results = Run();
        EXPECT_EQ(results.at(ch), int(c.result)) << ChannelLog(ch);
        if (c.result == 0) {
            EXPECT_EQ(Codes(ch).back(), unsigned(SET_COMMODE_FAIL));
            EXPECT_TRUE(Device(ch).ReadRam(0x30700000, 4) == std::vector<uint8_t>(4, 0));
            EXPECT_EQ(Count(Device(ch), 0x24), 0u) << "nothing written into RAM";
        } else {
            EXPECT_EQ(Device(ch).Word(0x30700000), c.word);
            EXPECT_EQ(config.comMode, c.word);
        }
        Unplug(ch);
    }
}

TEST_F(Flows, ChipsWithImagesMadeOnThePcAreRefusedWhileThatIsNotAvailable) {
    // Configured 5, registers say 13: a NAND burn would need online image making on the PC.
    Rtos(XB_BAY, MEDIUM_NAND);
    AddBin(L"KERNEL", 10000, 1.0f, 0x30008000, 151);
    emu::DeviceConfig device = RtosDevice();
    device.registers = {{0x6228, 0x11}, {0x400000, 0x20120300}};
    const unsigned ch = Plug(device, 1);
    ASSERT_NE(ch, 0u);
    const auto results = Run();
    EXPECT_EQ(results.at(ch), 0);
    EXPECT_EQ(BurnRun().workChipType[ch], uint32_t(XB_BAY_B));
    EXPECT_EQ(Codes(ch), (CodeList{GET_MEDIUM_DATAINFO_FAIL}));
    for (const emu::CommandTrace& t : Device(ch).Trace())
        EXPECT_EQ(t.code, 0x2A) << "only the chip registers were read";
    EXPECT_EQ(Mac(ch), "");
}

}  // namespace
}  // namespace engine_test
