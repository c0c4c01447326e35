// The device preparation steps: everything a burn does before the medium is written, and the device
// reset at its end.
#include <cstring>
#include <cwchar>

#include "burn_config.h"
#include "burn_steps.h"
#include "data_folder.h"
#include "dunvex.h"
#include "ram_reg_table.h"
#include "text_convert.h"
#include "step_support.h"

using namespace burn_step;

namespace {

// Device address at which Burn_DownloadChangClock places CHANG_CLK.bin.
constexpr uint32_t kClockChangeAddress = 0x48000000;
constexpr uint32_t kChipIdRegister = 0x6228;          // chip type 5
constexpr uint32_t kBayVersionRegister = 0x400000;    // chip type 5
constexpr uint32_t kFirVersionRegister = 0x8000000;   // chip types 11 and 16
constexpr uint32_t kChipIdBayA = 0x56455141;          // "AQEV" little-endian
constexpr uint32_t kVersionBayB = 0x20120300;
constexpr uint32_t kVersionBayC = 0x20120a00;
constexpr uint32_t kVersionFirB = 0x20130100;
constexpr uint32_t kComModeAddress = 0x30700000;
// Fixed size of the command line block: this many bytes are read from the configuration and sent,
// whatever the length of the text.
constexpr uint32_t kCmdlineBytes = 128;

// Holds for the configured type as well as the detected one, since Burn_GetRegValue may turn
// either member into the other.
bool FirFamily(uint32_t chip) { return chip == XB_FIR || chip == XB_FIR_B; }

}  // namespace

namespace burn_step {

// Gives the type stored by Burn_GetRegValue, so the steps that branch on it depend on that step
// having run for the channel. A channel outside 1..kBurnChannels gives CHIP_TYPE_UNKNOWN instead
// of an access outside the array.
uint32_t WorkChip(unsigned channel) {
    return channel >= 1 && channel <= kBurnChannels ? BurnRun().workChipType[channel].load() : CHIP_TYPE_UNKNOWN;
}
bool IsLinux() { return g_burnConfig.platformKind == PLATFORM_LINUX; }
bool IsRtos() { return g_burnConfig.platformKind == PLATFORM_RTOS; }
// Burn_GetFlashIDAndSetNandParam uses this to choose 512-byte sectors for the channel's images.
bool PcImages(unsigned channel) {
    const uint32_t chip = WorkChip(channel);
    return IsRtos() && (chip == XB_BAY_B || chip == XB_BAYC);
}
std::wstring DataPath(const wchar_t* name) { return CDataFolder::ResolveDataPath(name); }

}  // namespace burn_step

// Finds the working chip type, which can be narrower than the configured one, and stores it for
// WorkChip. Only XB_BAY and the two FIR types read registers; other known types are taken as
// configured. The store comes last, so a failed read leaves the channel's former value in place.
int Burn_GetRegValue(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    BurnCoordinator& run = BurnRun();
    const uint32_t configured = g_burnConfig.chipType;
    // Checked first, so an unknown type never reaches the device or workChipType. This return
    // writes to the log but posts no code of its own.
    if (configured >= kChipTypeCount) {
        StepLog log(logPath);
        log("->chip type %u unknown\r\n", unsigned(configured));
        return 0;
    }
    uint32_t working = configured;
    uint32_t value = 0;
    if (configured == XB_BAY) {
        // This chip's step reports its failed read itself; the procedure then adds its own report.
        const auto readFailed = [&] {
            Post(mainWindow, channel, BURN_GET_REGISTERS_FAIL);
            return 0;
        };
        if (TV_GetRegValue(channel, kChipIdRegister, &value) != 1) return readFailed();
        // The id register alone settles XB_BAY_A. On any other value the version register is read
        // into the same variable: 0x20120300 gives XB_BAY_B, 0x20120a00 gives XB_BAYC, and
        // anything else leaves XB_BAY.
        if (value == kChipIdBayA) {
            working = XB_BAY_A;
        } else {
            if (TV_GetRegValue(channel, kBayVersionRegister, &value) != 1) return readFailed();
            if (value == kVersionBayB) working = XB_BAY_B;
            else if (value == kVersionBayC) working = XB_BAYC;
        }
    } else if (FirFamily(configured)) {
        if (TV_GetRegValue(channel, kFirVersionRegister, &value) != 1) return 0;
        // The register decides between the two types whichever was configured: a chip set up as
        // XB_FIR_B that does not read 0x20130100 works as XB_FIR.
        working = value == kVersionFirB ? XB_FIR_B : XB_FIR;
    }
    run.workChipType[channel] = working;
    return 1;
}

// Only XB_YEW loads the clock program. Other chips just enter the producer barrier and return 1
// whatever its outcome, so this step cannot fail for them.
int Burn_DownloadChangClock(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    BurnCoordinator& run = BurnRun();
    if (WorkChip(channel) != XB_YEW) {
        run.ProducerBarrier(1, false, nullptr, nullptr);
        return 1;
    }
    StepLog log(logPath);
    log("SUPPORT_LINUX\r\n");
    if (g_burnConfig.chipUdiskUpdate != 0) {
        log("Is Udiskburn!\r\n");
        log("++USB Attach++\r\n");
    } else {
        log("Not Udiskburn!\n");
        Post(mainWindow, channel, BURN_START_DOWNLOAD_CHANGE_CLK);
        log("++Begin donwload change_clk++\r\n");
        // A named, non-const string, because data() must give a writable buffer that lasts through
        // the call.
        std::wstring path = DataPath(L"CHANG_CLK.bin");
        if (TV_DownloadProducer(channel, path.data(), kClockChangeAddress) != 1)
            return Fail(log, mainWindow, channel, BURN_DOWNLOAD_CHANGE_CLK_FAIL, "->donwload change_clk fail!\r\n");
    }
    // A channel counts as arrived only after its own download has succeeded; a failed one has
    // already returned. The U-disk case skips the download but still arrives and waits here.
    log("Work Thread num = %d\n", int(run.ProducerArrive()));
    log("...waiting...\r\n");
    long ticks = 0;
    const bool passed = run.ProducerWait(1, &ticks);
    log("counter:%d\n", int(ticks));
    if (!passed) return Fail(log, mainWindow, channel, BURN_DOWNLOAD_CHANGE_CLK_TIMEOUT_FAIL, "time out!\r\n");
    // The settling time is spent only after the wait has passed, before the caller can talk to the
    // device again.
    Sleep(run.Timings().clockSettleMs);
    return 1;
}

int Burn_SetRamParam(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    const uint32_t chip = WorkChip(channel);
    // These types return before the start message is posted, so the window sees no RAM step for
    // them.
    if (chip == XB_BAY || chip == XB_BAY_A || chip == XB_ELM || chip == XB_BAY_B || chip == XB_BAYC) return 1;
    Post(mainWindow, channel, BURN_START_SET_RAMPARAM);
    StepLog log(logPath);
    log("++SetRamParam++\r\n");
    T_RAM_REG table[kRamRegSlots] = {};
    std::wstring refused;
    // Fills at most the table's own slots and returns how many are in use. A non-empty `refused`
    // names a file that was rejected; it is only logged, and the step goes on with the entries in
    // `table`.
    const int count = LoadRamRegTable(g_burnConfig, chip, table, &refused);
    if (!refused.empty())
        log("%s is damaged and was not read: the built-in RAM list is used\r\n", text::WideToNarrow(refused).c_str());
    log("ram_count = %d\n", count);
    for (int i = 0; i < count; ++i)
        log("ram[%02d]: addr=%08x, value=%08x\n", i, unsigned(table[i].addr), unsigned(table[i].value));
    // The count is tested first, so an empty or failed table is never sent and a negative count is
    // never cast to a large unsigned one.
    if (count <= 0 || TV_SetRamParam(channel, table, unsigned(count)) != 1)
        return Fail(log, mainWindow, channel, BURN_SET_RAMPARAM_FAIL, "->SetRamParam fail.\r\n");
    return 1;
}

// Sends the channel's id to a chip-specific address, then the configured command line if that is
// enabled. A chip type without an address pair fails before anything is sent.
int Download_Channel_Addranddata_ToRam(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    Post(mainWindow, channel, SET_CHANNELID);
    StepLog log(logPath);
    const uint32_t chip = WorkChip(channel);
    uint32_t idAddress = 0, cmdAddress = 0;
    const char *idLine = nullptr, *cmdLine = nullptr;
    if (chip == XB_YEW) {
        idAddress = 0x80100000, cmdAddress = 0x81a00100;
        idLine = "channel ID=0x80100000\n", cmdLine = "cmddata =0x81a00100\n";
    } else if (FirFamily(chip)) {
        idAddress = 0x30100000, cmdAddress = 0x30400100;
        idLine = "channel ID=0x30100000\\n", cmdLine = "cmddata =0x30400100\\n";
    } else if (chip == XB_ASH) {
        idAddress = 0x80100000, cmdAddress = 0x80100100;
        idLine = "channel ID=0x80100000\\n", cmdLine = "cmddata =0x80100100\\n";
    } else {
        return Fail(log, mainWindow, channel, CHANNELID_FAIL, "->chip_type  error.\r\n");
    }
    log("%s", idLine);
    // Null data and length 0 mean that no payload is passed: the call is given just the channel
    // number and the address.
    if (TV_DownloadDataToRam(channel, idAddress, nullptr, 0) != 1)
        return Fail(log, mainWindow, channel, BURN_SET_REGISTERS_FAIL, "->Download_Channel_Addranddata_ToRam fail.\r\n");
    if (g_burnConfig.cmdlineSupport == 0) return 1;
    log("data{%s}\n", g_burnConfig.cmdlineData);
    log("%s", cmdLine);
    unsigned char data[kCmdlineBytes] = {};
    // Copies the full block without looking for a terminator, so cmdlineData must hold at least
    // kCmdlineBytes bytes.
    std::memcpy(data, g_burnConfig.cmdlineData, kCmdlineBytes);
    if (TV_DownloadDataToRam(channel, cmdAddress, data, kCmdlineBytes) != 1)
        return Fail(log, mainWindow, channel, BURN_SET_REGISTERS_FAIL, "->Download_Channel_Addranddata_ToRam fail.\r\n");
    return 1;
}

// Looks up the uart_ID value in the ini file named by the CHIP row. The result is 0 when there is
// no such row, no resolved path, no such key or no number in it, and the caller cannot tell these
// from a configured 0.
uint32_t GetChipUartId(const std::vector<T_DOWNLOAD_NAND_ROW>& bins) {
    const T_DOWNLOAD_NAND_ROW* chipRow = nullptr;
    for (const T_DOWNLOAD_NAND_ROW& row : bins) {
        wchar_t name[260];
        // Copied to a local buffer whose last element is then set to 0, so a name that fills the
        // whole field still ends inside the buffer.
        std::memcpy(name, row.file_name, sizeof name);
        name[259] = 0;
        wchar_t upper[260] = {};
        CBurnConfig::ToUpper(name, upper);
        // There is no break, so the last matching row wins if several are named CHIP in any mix of
        // case.
        if (std::wcscmp(upper, L"CHIP") == 0) chipRow = &row;
    }
    if (chipRow == nullptr) return 0;
    wchar_t pcPath[260];
    std::memcpy(pcPath, chipRow->pc_path, sizeof pcPath);
    pcPath[259] = 0;
    const std::wstring ini = DataPath(pcPath);
    if (ini.empty()) return 0;
    wchar_t value[21] = {};
    // The size includes the terminator, so at most 20 characters are taken. "0" is the default for
    // a missing file, section or key.
    GetPrivateProfileStringW(L"chip", L"uart_ID", L"0", value, 21, ini.c_str());
    // Text that does not start with a number converts to 0, while "-1" becomes 0xFFFFFFFF, which
    // Burn_RTOSDownComInfo refuses.
    return uint32_t(_wtoi(value));
}

int Download_comAddr_ToRam(unsigned channel, HWND mainWindow, const wchar_t* logPath, uint32_t comMode) {
    // Puts the low byte first whatever the host's byte order: mode 1 goes out as 01 00 00 00.
    unsigned char word[4] = {uint8_t(comMode), uint8_t(comMode >> 8), uint8_t(comMode >> 16), uint8_t(comMode >> 24)};
    if (TV_DownloadDataToRam(channel, kComModeAddress, word, sizeof word) == 1) return 1;
    StepLog log(logPath);
    return Fail(log, mainWindow, channel, BURN_SET_REGISTERS_FAIL, "->TV_DownloadDataToRam fail.\r\n");
}

// Applies to the FIR chips on RTOS only; elsewhere it succeeds without touching comMode. The mode
// is read, checked and then written to the device's RAM.
int Burn_RTOSDownComInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    if (!IsRtos() || !FirFamily(WorkChip(channel))) return 1;
    const uint32_t comMode = GetChipUartId(BurnRun().Lists().nand);
    {
        // Scoped so that this log has ended before Download_comAddr_ToRam may open its own on the
        // same path.
        StepLog log(logPath);
        log("++read com mode++\r\n");
        g_burnConfig.comMode = comMode;
        if (comMode != 0 && comMode != 1) return Fail(log, mainWindow, channel, SET_COMMODE_FAIL, "->com mode %u\r\n", unsigned(comMode));
    }
    if (Download_comAddr_ToRam(channel, mainWindow, logPath, comMode) != 1) {
        StepLog log(logPath);
        // Second report of the same failure: Download_comAddr_ToRam has already reported
        // BURN_SET_REGISTERS_FAIL.
        return Fail(log, mainWindow, channel, DOWNLOAD_COMADDR_FAIL, "->Download_comAddr_ToRam fail.\r\n");
    }
    return 1;
}

// On Linux the channel's own USB attach must come first, and only then does it join the barrier
// with the others. Other platforms skip both and just wait out the settling time.
int Burn_WaitProducerInitFinish(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    BurnCoordinator& run = BurnRun();
    if (IsLinux()) {
        StepLog log(logPath);
        log("++Attach USB++\r\n");
        if (TV_WaitUSBAttach(channel) != 1)
            return Fail(log, mainWindow, channel, BURN_DOWNLOAD_PRODUCER_USB_FAIL, "->Attach USB fail.\r\n");
        if (!run.ProducerBarrier(2, true, nullptr, nullptr))
            return Fail(log, mainWindow, channel, BURN_DOWNLOAD_PRODUCER_TIMEOUT_FAIL, "time out.\r\n");
    }
    Sleep(run.Timings().producerSettleMs);
    return 1;
}

int Burn_SwitchUSB11To20(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    if (!IsRtos() || BurnRun().eraseMode.load()) return 1;
    const uint32_t chip = WorkChip(channel);
    const bool pllChips = chip == XB_BAY_B || chip == XB_BAYC || chip == XB_FIR_B;
    // Each group of chips obeys one setting and ignores the other. An XB_BAY_B with chipUsb2 = 1
    // and chipPllFrepChange = 0 is not switched, while an XB_FIR with the same settings is.
    const bool rule = (g_burnConfig.chipUsb2 != 0 && !pllChips) || (g_burnConfig.chipPllFrepChange != 0 && pllChips);
    if (!rule) return 1;
    Post(mainWindow, channel, BURN_START_INIT_USB);
    StepLog log(logPath);
    log("++Switch USB to high speed, bUsb2: %d, g_bEraseMode: %d++\r\n", int(g_burnConfig.chipUsb2),
        int(BurnRun().eraseMode.load()));
    if (TV_SwitchUSBHighSpeedAsyn(channel) != 1)
        return Fail(log, mainWindow, channel, BURN_INIT_USB_FAIL, "->Switch USB to high speed fail.\r\n");
    return 1;
}

int Burn_TestPCAndProducerConnectOK(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    Post(mainWindow, channel, BURN_START_TEST);
    StepLog log(logPath);
    log("++test connetion++\r\n");
    if (TV_TestConnection(channel) != 1) return Fail(log, mainWindow, channel, BURN_TEST_FAIL, "->connetion fail!\r\n");
    return 1;
}

int Burn_SetGPIO(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    if (g_burnConfig.chipSelectGpio == 0) return 1;
    Post(mainWindow, channel, BASEBAND_GPIO_SETTING);
    StepLog log(logPath);
    // Zeroed first, so every field apart from the pin number goes out as 0.
    T_GPIO_PARAM gpio = {};
    gpio.num = g_burnConfig.chipGpioPin;
    log("GpioParam.num = %d\n", int(gpio.num));
    log("++SetGPIO++\r\n");
    if (TV_SetGPIO(channel, &gpio) != 1) return Fail(log, mainWindow, channel, BASEBAND_GPIO_SETTING_FAIL, "->setGPIO fail!\r\n");
    return 1;
}

int Burn_SetBurnPara(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    if (!IsLinux()) return 1;
    StepLog log(logPath);
    log("++Set Burned Param++\r\n");
    log("mode: %d\n", int(g_burnConfig.burned.burned_mode));
    // The call gets a pointer to a local copy, so the configuration shared by the channels cannot
    // be changed through it.
    T_BURNED_PARAM param = g_burnConfig.burned;
    if (TV_SetBurnedParam(channel, &param) != 1)
        return Fail(log, mainWindow, channel, SET_PARAM_TO_PRODUCER_FAIL, "->Set Burned Param fail\r\n");
    return 1;
}

int Burn_SetBurnMode(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode) {
    Post(mainWindow, channel, SET_MODE_START);
    StepLog log(logPath);
    log("++set mode++\r\n");
    log("burn_mode = %d, eMedium = %d\n", int(mode.burn_mode), int(mode.eMedium));
    if (TV_SetMode(channel, mode) != 1) return Fail(log, mainWindow, channel, SET_MODE_FAIL, "->set mode fail!\r\n");
    return 1;
}

int Burn_SetGPIOToNandChip(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode) {
    if (!IsLinux() || (mode.eMedium != MEDIUM_NAND && mode.eMedium != MEDIUM_SPI_NAND)) return 1;
    StepLog log(logPath);
    // Filled by position, so the values must stay in the order count, ce2, ce3 of
    // T_CHIP_SELECT_DATA.
    T_CHIP_SELECT_DATA select = {g_burnConfig.chipSelectNumber, g_burnConfig.chipSelectNand2, g_burnConfig.chipSelectNand3};
    log("nandflash chip num=%d, ce2:%d, ce3=%d\n", int(select.chip_count), int(select.ce2_gpio), int(select.ce3_gpio));
    // A failure here is only posted; no failure text goes to the log.
    if (TV_SetNandGpioCe(channel, &select) != 1) {
        Post(mainWindow, channel, SET_NAND_GPIOCE_FAIL);
        return 0;
    }
    return 1;
}

// Identifies the flash chip, finds its row in the configured table and sends that row to the
// device. It also sets the sector size and sectors per page that the online images use. For media
// other than NAND and SPI NAND it returns 1 and leaves the outs as the caller set them.
int Burn_GetFlashIDAndSetNandParam(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode,
                                   T_NAND_PHY_INFO* row, unsigned* chipCount, unsigned* sectorSize,
                                   unsigned* secPerPage) {
    if (mode.eMedium != MEDIUM_NAND && mode.eMedium != MEDIUM_SPI_NAND) return 1;
    const CBurnConfig& config = g_burnConfig;
    Post(mainWindow, channel, GET_CHIP_ID_START);
    StepLog log(logPath);
    log("++TV_GetFlashID++\r\n");
    unsigned int id = 0, count = 0;
    if (TV_GetFlashID(channel, config.chipSelectNand2, config.chipSelectNand3, &id, &count) != 1)
        return Fail(log, mainWindow, channel, GET_CHIP_ID_FAIL, "->GetFlashID fail!\r\n");
    log("FlashID = 0x%x, chip count = %d\n", id, int(count));
    *chipCount = count;

    const bool spiNand = mode.eMedium == MEDIUM_SPI_NAND;
    const std::vector<T_NAND_PHY_INFO>& table = spiNand ? config.spiNandChips : config.nandChips;
    const T_NAND_PHY_INFO* found = nullptr;
    bool highRead = false;
    unsigned int high = 0;
    // Table order matters, because the first acceptable row ends the search. A row without the
    // flag matches on chip_id alone, so it hides any later row with the same id.
    for (const T_NAND_PHY_INFO& candidate : table) {
        if (candidate.chip_id != id) continue;
        // Flagged NAND rows share a chip_id and are told apart by the high id, held in the low 16
        // bits of cmd_len. If two such rows hold 0x0044 and 0x0064 and the device answers 0x0064,
        // the first is passed over and the second taken, with a single device read thanks to
        // highRead.
        if (!spiNand && (candidate.flag & 0x2000000u) != 0) {
            if (!highRead) {
                if (TV_GetFlash_HighID(channel, config.chipSelectNand2, config.chipSelectNand3, &high) != 1)
                    return Fail(log, mainWindow, channel, GET_HIGHID, "->TV_GetFlash_HighID fail!\r\n");
                highRead = true;
            }
            if ((high & 0xFFFFu) != (candidate.cmd_len & 0xFFFFu)) continue;
        }
        found = &candidate;
        break;
    }
    if (found != nullptr) {
        *row = *found;
        if (IsRtos()) {
            // Tested before PcImages, so channel 1 gets page-sized sectors when it makes the
            // images, even on chips that otherwise use 512. An 8192-byte page is capped to 4096
            // and gives 2 sectors a page; a 2048-byte page under the PcImages rule gives 2048 /
            // 512 = 4.
            if (channel == 1 && config.onlineMakeImage != 0) {
                const unsigned page = found->page_size;
                *sectorSize = page > 4096 ? 4096 : page;
            } else if (PcImages(channel)) {
                *sectorSize = 512;
            }
        }
        // The device gives its drives' sizes in pages, on every platform: the sectors of a page turn them
        // into the online images' sector counts.
        if (*sectorSize != 0 && found->page_size / *sectorSize != 0) *secPerPage = found->page_size / *sectorSize;
    }
    // Posted even when no row was found, so an unknown chip shows up as a failure of this step.
    // The values logged below are then the ones the caller had in `row`.
    Post(mainWindow, channel, SET_NAND_PARA_START);
    log("++set nand para++\r\n");
    log("page_size = %d, spare size = %d, data_len = 0x%x, cmd_len = %d\n", int(row->page_size), int(row->spare_size),
        unsigned(row->data_len), int(row->cmd_len));
    // The test for a missing row comes first, so the caller's unmatched values are never sent to
    // the device.
    if (found == nullptr || TV_SetNandParam(channel, row) != 1)
        return Fail(log, mainWindow, channel, SET_NAND_PARA_FAIL, "->set nand para fail\r\n");
    return 1;
}

// The erase mode sent is the constant 1; `mode` serves only the log line.
int Burn_SetEraseMode(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode) {
    Post(mainWindow, channel, SET_ERASEMODE_START);
    StepLog log(logPath);
    log("++set erase nand++\r\n");
    log("erase_mode = %d, eMedium = %d\n", 1, int(mode.eMedium));
    if (TV_SetEraseMode(channel, 1) != 1)
        return Fail(log, mainWindow, channel, SET_ERASEMODE_FAIL, "->set erase nand mode fail!\r\n");
    return 1;
}

// Resets the device at the end of a burn, on RTOS and for the same five chip types that
// Burn_SetRamParam leaves out. Others return 1 with no reset and no wait.
int Burn_ReSetDev(unsigned channel, HWND mainWindow, const wchar_t* logPath) {
    const uint32_t chip = WorkChip(channel);
    if (!IsRtos() || !(chip == XB_BAY || chip == XB_BAY_A || chip == XB_ELM || chip == XB_BAY_B || chip == XB_BAYC))
        return 1;
    // The reset waits until the run's channels are done. If that wait fails, no reset is sent to
    // this channel.
    if (!BurnRun().WaitAllDone()) {
        StepLog log(logPath);
        return Fail(log, mainWindow, channel, BURN_GET_REGISTERS_FAIL, "->wait for the other channels: time out\r\n");
    }
    // The result of the reset is not looked at, so the step succeeds once the wait has passed.
    TV_ResetDevice(channel);
    return 1;
}
