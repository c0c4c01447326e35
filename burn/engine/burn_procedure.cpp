// Burn_ChannelProc: the whole burn of one device on its channel's worker thread, in the order chosen by
// platform kind, working chip type, medium, burn mode and the run's modes. Every exit goes through
// ChannelBurn::End, which gives back the address values that never reached the device and frees what
// the channel holds.
#include <cstring>
#include <new>

#include "address_pools.h"
#include "burn_config.h"
#include "burn_steps.h"
#include "data_folder.h"
#include "dunvex.h"
#include "step_support.h"
#include "text_convert.h"

using namespace burn_step;

namespace {

// Runs the burn of one channel as a chain of stages, each returning 1 to go on, 0 for failure or
// kComplete to skip straight to Success. Burn_ChannelProc builds one object per burn, calls Run
// and passes its result to End. Start settles the mode and the working chip type, which decide the
// branches of the later stages; MediumStage then finds the flash geometry the image steps need.
// The address values stay in one member until End, so a later failure can still give them back.
class ChannelBurn {
public:
    explicit ChannelBurn(unsigned channel) : m_channel(channel), m_run(BurnRun()), m_window(m_run.MainWindow()) {}
    ChannelBurn(const ChannelBurn&) = delete;
    ChannelBurn& operator=(const ChannelBurn&) = delete;

    int Run();
    // The one way out: a failure gives back what never reached the device; both free the channel's
    // remote NAND buffers and close the log.
    void End(int result);

private:
    // The procedure's own failure: its line, its code when it has one, 0.
    template <typename... Args>
    int Failed(unsigned code, const char* line, Args... args) {
        // Code 0 is for steps that have posted their own failure code, so the main window does not
        // get a second one for the same failure; only the extra log line is added here.
        m_log.Print(CLogFile::kTime, line, args...);
        if (code != 0) Post(m_window, m_channel, code);
        return 0;
    }
    int Start();
    int BootRomStage();
    int ProducerStage();
    int MediumStage();
    int ContentStage();
    int PartitionsAndContent();
    int ReadBack();
    int Success();
    void FreeBlockBuffers();
    bool NeedsOnlineImages() const;

    const unsigned m_channel;
    BurnCoordinator& m_run;
    const HWND m_window;
    wchar_t m_logPath[CLogFile::kPathChars] = {};
    CLogFile m_log;
    T_MODE_CONTROL m_mode = {};
    T_NAND_PHY_INFO m_nand = {};
    unsigned m_chipCount = 0;
    // 512 and 1 stay in force for a medium that skips Burn_GetFlashIDAndSetNandParam, such as SD,
    // unless PrepareDevice changes them; the image steps then work with these values.
    unsigned m_sectorSize = 512;
    unsigned m_secPerPage = 1;
    ChannelAddrs m_addrs;
    OnlineMedium m_medium;
};

// Stage results beyond 1 (go on) and 0 (failed): the burn is complete, go to Success.
constexpr int kComplete = 2;

void ChannelBurn::FreeBlockBuffers() {
    if (OnlineImageService* online = m_run.OnlineImages()) online->FreeBlockBuf(m_channel);
}

// Reads m_mode and the working chip type, so its answer counts only after GetMediumAndBurnMode and
// Burn_GetRegValue have run. SD in burn mode 2 is left out because ContentStage then skips the
// partitions and images; NAND in burn mode 2 stays in because MediumStage still asks the service
// for the bad block buffer.
bool ChannelBurn::NeedsOnlineImages() const {
    if (!PcImages(m_channel)) return false;
    const unsigned medium = m_mode.eMedium;
    const bool nand = medium == MEDIUM_NAND || medium == MEDIUM_SPI_NAND;
    return nand || (medium == MEDIUM_SD && m_mode.burn_mode != 2);
}

int ChannelBurn::Start() {
    const CBurnConfig& config = g_burnConfig;
    m_run.EnterChannel(m_channel);
    SYSTEMTIME now;
    GetLocalTime(&now);
    CreateDirectoryW(DataPath(CDataFolder::kLogFolder).c_str(), nullptr);
    wchar_t name[64];
    swprintf(name, 64, L"%ls\\ch[%d]_log%02d_%02d_%02d.txt", CDataFolder::kLogFolder, int(m_channel), int(now.wYear),
             int(now.wMonth), int(now.wDay));
    text::CopyCut(m_logPath, CLogFile::kPathChars, DataPath(name));
    m_log.Open(m_logPath);
    m_log.Print(0, "=============Burn Information For Channel[%d]=============\n", int(m_channel));
    m_log.Print(0, "Print Time: %d-%d-%d %02d:%02d:%02d\n\n", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                now.wSecond);
    m_log.Print(0, "ss g_udisk_burnnum: %d\n", int(m_run.UdiskBurnnum()));

    if (config.chipUdiskUpdate != 0 && m_run.udiskBurnStarted.load()) {
        long before = 0, after = 0;
        m_run.RemovableDiskArrive(&before, &after);
        m_log.Print(0, "01 g_udisk_burnnum: %d, %d\n", int(before), int(uint32_t(GetTickCount64() / 1000)));
        m_log.Print(0, "02 g_udisk_burnnum: %d\n", int(after));
        m_log.Print(0, "03 g_udisk_burnnum: %d\n", int(m_run.UdiskBurnnum()));
        if (!m_run.RemovableDiskWait()) return Failed(BURN_GET_REGISTERS_FAIL, "Burn_Udisk_Wait_Massboot fail\n");
    }

    if (BurnMainWindow* window = m_run.Window()) window->SetChannelBusy(m_channel);
    const long running = m_run.ChannelRunning(m_channel);
    // The image state is the run's (reset when a run begins): a channel joining the run later must not
    // hide images that failed or make images being made look idle.
    m_run.channelRunning[m_channel] = 1;
    m_log.Print(0, "work number = %d\n", int(running));

    m_mode.eMedium = uint16_t(config.chipMode);
    // Later stages branch on m_mode, which this call fills in, while BootRomStage tests
    // config.chipMode itself for JTAG and debug.
    config.GetMediumAndBurnMode(&m_mode);
    m_log.Print(0, "burn_mode = %d, eMedium = %d\n", int(m_mode.burn_mode), int(m_mode.eMedium));

    // This step sets the working chip type. NeedsOnlineImages and the chip value passed to
    // TV_SetDunvexParam below depend on it, so neither may move ahead of this call.
    if (Burn_GetRegValue(m_channel, m_window, m_logPath) != 1)
        return Failed(BURN_GET_REGISTERS_FAIL, "Burn_GetRegValue fail\n");
    // The chips whose images are made on the PC need the PC-side storage machinery.
    if (NeedsOnlineImages() && m_run.OnlineImages() == nullptr)
        return Failed(GET_MEDIUM_DATAINFO_FAIL, "online image making is not available\r\n");

    Post(m_window, m_channel, BURN_START);
    T_DUNVEX_PARA para = {config.waitTime, config.platformKind, WorkChip(m_channel)};
    TV_SetDunvexParam(&para);
    return 1;
}

// Prepares clock and RAM before the producer is loaded at producerRunAddr. Three modes end the
// burn here with kComplete: the RAM test, JTAG before the producer is downloaded, and debug right
// after it; none of them reaches the medium.
int ChannelBurn::BootRomStage() {
    const CBurnConfig& config = g_burnConfig;
    if (Burn_DownloadChangClock(m_channel, m_window, m_logPath) != 1) return Failed(0, "Burn_DownloadChangClock fail\n");
    if (Burn_SetRamParam(m_channel, m_window, m_logPath) != 1) return Failed(0, "Burn_SetRamParam fail\n");
    if (IsLinux() && Download_Channel_Addranddata_ToRam(m_channel, m_window, m_logPath) != 1)
        return Failed(DOWNLOAD_CHANNELID_FAIL, "->Download_Channel_Addranddata_ToRam fail.\r\n");
    if (Burn_RTOSDownComInfo(m_channel, m_window, m_logPath) != 1) return Failed(0, "Burn_RTOSDownComInfo fail\n");

    std::wstring producer = DataPath(config.pathProducer);
    if (config.chipTestRam == 1) {
        Post(m_window, m_channel, BURN_START_DOWNLOAD_AND_TESTRAM);
        // ramSize is multiplied by 1048576 to give bytes: 64 becomes 67108864. The outcome of the
        // test decides the whole burn, since both branches return here.
        if (TV_Download_and_TestRam(m_channel, producer.data(), config.producerRunAddr, config.ramSize * 1048576u) == 1) {
            m_log.Print(CLogFile::kTime, "->test ram success\r\n");
            return kComplete;
        }
        return Failed(BURN_DOWNLOAD_AND_TESTRAM_FAIL, "download and test ram fail.\r\n");
    }
    Post(m_window, m_channel, BURN_START_DOWNLOAD_PRODUCER);
    if (config.chipMode == MEDIUM_JTAG) {
        m_log.Print(CLogFile::kTime, "->Mode is JTAG. Quit!\r\n");
        return kComplete;
    }
    m_log.Print(CLogFile::kTime, "++Start download producer++\r\n");
    m_log.Print(CLogFile::kTime, "producer path: %s, addr=%08x\n", text::WideToNarrow(config.pathProducer).c_str(),
                unsigned(config.producerRunAddr));
    if (TV_DownloadProducer(m_channel, producer.data(), config.producerRunAddr) != 1)
        return Failed(BURN_DOWNLOAD_PRODUCER_FAIL, "download producer fail.\r\n");
    if (config.chipMode == MEDIUM_DEBUG) {
        m_log.Print(CLogFile::kTime, "->Debug mode. Quit!\r\n");
        return kComplete;
    }
    return 1;
}

// Everything from here on talks to the producer, so the wait for its start comes first. The
// connection is tested after the USB switch so that the test covers the link the later commands
// use.
int ChannelBurn::ProducerStage() {
    if (Burn_WaitProducerInitFinish(m_channel, m_window, m_logPath) != 1)
        return Failed(0, "Burn_WaitProducerInitFinish fail.\r\n");
    if (Burn_SwitchUSB11To20(m_channel, m_window, m_logPath) != 1) return Failed(0, "Burn_SwitchUSB11To20 fail.\r\n");
    if (Burn_TestPCAndProducerConnectOK(m_channel, m_window, m_logPath) != 1)
        return Failed(0, "Burn_TestPCAndProducerConnectOK fail.\r\n");
    if (Burn_SetGPIO(m_channel, m_window, m_logPath) != 1) return Failed(0, "Burn_SetGPIO fail.\r\n");
    if (Burn_SetBurnPara(m_channel, m_window, m_logPath) != 1) return Failed(0, "Burn_SetBurnPara fail.\r\n");
    // The change to mode 4 must come before Burn_SetBurnMode, which takes m_mode by value;
    // burn_spiflash later gets the same changed mode.
    if (m_run.binUploadMode.load() && IsRtos() && WorkChip(m_channel) == XB_BAY_A && m_mode.eMedium == MEDIUM_SPI_NOR)
        m_mode.burn_mode = 4;
    if (Burn_SetBurnMode(m_channel, m_window, m_logPath, m_mode) != 1) return Failed(0, "Burn_SetBurnMode fail.\r\n");
    if (Burn_SetGPIOToNandChip(m_channel, m_window, m_logPath, m_mode) != 1)
        return Failed(0, "Burn_SetGPIOToNandChip fail.\r\n");
    return 1;
}

int ChannelBurn::ReadBack() {
    if (Burn_DebugMode(m_channel, m_window, m_logPath) == 1) return kComplete;
    return Failed(BIN_UPLOAD_FAIL, "Burn_DebugMode fail!\r\n");
}

// Splits by medium. SD needs no flash lookup and goes on at once, SPI NOR is handled by
// burn_spiflash and does not reach ContentStage, and other media have the chip identified first
// because the bad block buffer, page size and sector size depend on it.
int ChannelBurn::MediumStage() {
    const unsigned medium = m_mode.eMedium;
    if (medium == MEDIUM_SD) return m_run.binUploadMode.load() ? ReadBack() : 1;
    if (medium == MEDIUM_SPI_NOR) {
        // m_addrs goes in by reference, so what burn_spiflash records there is visible to End when
        // this burn fails.
        if (burn_spiflash(m_channel, m_window, m_mode, m_logPath, m_addrs) != 1) return Failed(0, "burn_spiflash fail.\r\n");
        return m_run.binUploadMode.load() ? ReadBack() : kComplete;
    }
    if (Burn_GetFlashIDAndSetNandParam(m_channel, m_window, m_logPath, m_mode, &m_nand, &m_chipCount, &m_sectorSize,
                                       &m_secPerPage) != 1)
        return Failed(0, "Burn_GetFlashIDAndSetNandParam fail.\r\n");
    // An erase run ends here with kComplete and writes no content. The erase command itself is
    // sent only for burn mode 1 on NAND or SPI NAND.
    if (m_run.eraseMode.load()) {
        if (m_mode.burn_mode == 1 && (medium == MEDIUM_NAND || medium == MEDIUM_SPI_NAND) &&
            Burn_SetEraseMode(m_channel, m_window, m_logPath, m_mode) != 1)
            return Failed(0, "Burn_SetEraseMode fail.\r\n");
        return kComplete;
    }
    Post(m_window, m_channel, SET_SEC_AREA_START);
    m_log.Print(CLogFile::kTime, "++init security area++\r\n");
    if (TV_InitSecArea(m_channel, 0) != 1) return Failed(SET_SEC_AREA_FAIL, "TV_InitSecArea fail!\r\n");
    if (m_run.binUploadMode.load()) return ReadBack();
    if (PcImages(m_channel)) {
        OnlineImageService* online = m_run.OnlineImages();
        if (online == nullptr || online->GetBadBlockBuf(m_channel, m_nand.blk_num, m_chipCount, m_mode) != 1)
            return Failed(GET_BAD_BLOCK_FAIL, "fNand_Get_BadBlockBuf fail!\r\n");
    }
    return 1;
}

// Two routes share the middle steps. With PC images the rows come straight from the configuration
// and the online service prepares the device; otherwise Burn_CreatePartion sends the partitions
// and fills the rows. The volumes come before image making, which reads the disk information, and
// images are made before they are downloaded.
int ChannelBurn::PartitionsAndContent() {
    const CBurnConfig& config = g_burnConfig;
    const bool pcImages = PcImages(m_channel);
    OnlineImageService* online = m_run.OnlineImages();
    std::vector<T_PARTION_INFO> rows;
    try {
        rows.reserve(config.partitions.size() + 1);
    } catch (const std::bad_alloc&) {
        return Failed(PARTTION_INFORMATION_IS_NULL, "partInfo null!\r\n");
    }
    const auto unmount = [&] {
        if (pcImages && online != nullptr) online->UnMount(m_channel, &m_medium);
    };
    if (pcImages) {
        rows = config.partitions;
        const unsigned medium = m_mode.eMedium;
        const bool prepared = medium == MEDIUM_SPI_NOR ||
                              (online != nullptr && online->PrepareDevice(m_channel, m_window, m_logPath, m_mode, m_nand,
                                                                          m_chipCount, &m_sectorSize, &m_secPerPage,
                                                                          &m_medium) == 1);
        if (!prepared) return 0;
    } else if (Burn_CreatePartion(m_channel, m_window, m_logPath, rows) != 1) {
        return Failed(0, "Burn_CreatePartion fail!\r\n");
    }
    if (Burn_CreateDiskVolume(m_channel, m_window, m_logPath, m_mode) != 1) {
        unmount();
        return Failed(0, "Burn_CreateDiskVolume fail!\r\n");
    }
    if (Burn_OnlineMakingImage(m_channel, m_window, m_logPath, m_secPerPage, m_sectorSize, &m_medium, m_mode) != 1) {
        unmount();
        return Failed(0, "Burn_OnlineMakingImage fail!\r\n");
    }
    if (Burn_DownloadImg(m_channel, m_window, m_logPath, m_mode, m_sectorSize, m_nand, rows) != 1) {
        unmount();
        return Failed(0, "Burn_DownloadImg fail!\r\n");
    }
    if (pcImages) {
        // The volume stays mounted until Burn_DownloadImg is done, because the PC route writes the
        // images into it. Separate files are downloaded only on the other route.
        unmount();
    } else if (Burn_DownloadFile(m_channel, m_window, m_logPath) != 1) {
        return Failed(0, "Burn_DownloadFile fail!\r\n");
    }
    return 1;
}

// The addresses are taken first and written near the end, after the boot, so a failure in between
// leaves values that End can give back. TV_Close follows the address write as the last command of
// this stage.
int ChannelBurn::ContentStage() {
    if (GetChannelAddrs(m_channel, m_window, m_logPath, m_addrs) != 1) return 0;
    if (Burn_SetResvAreaSize(m_channel, m_window, m_logPath) != 1) return Failed(0, "Burn_SetResvAreaSize fail!\r\n");
    if (Burn_DownloadBin(m_channel, m_window, m_logPath) != 1) return Failed(0, "Burn_DownloadBin fail!\r\n");
    // Burn mode 2 with PC images leaves partitions, volumes and images alone and renews just the
    // bins and the boot.
    if (!(m_mode.burn_mode == 2 && PcImages(m_channel)) && PartitionsAndContent() != 1) return 0;
    if (Burn_DownloadBoot(m_channel, m_window, m_logPath) != 1) return Failed(0, "Burn_DownloadBoot fail!\r\n");
    if (WriteChannelAddrs(m_channel, m_window, m_logPath, m_addrs) != 1) return 0;
    Post(m_window, m_channel, CLOSE_START);
    m_log.Print(CLogFile::kTime, "++write config++\r\n");
    if (TV_Close(m_channel) != 1) return Failed(CLOSE_FAIL, "TV_Close fail!\r\n");
    return 1;
}

int ChannelBurn::Success() {
    // Must be worked out before the two mode flags are cleared below. When both are set, bin
    // read-back wins.
    m_run.successReadBack[m_channel] = m_run.binUploadMode.load()   ? BurnCoordinator::kBinReadBack
                                       : m_run.spiUploadMode.load() ? BurnCoordinator::kSpiReadBack
                                                                    : BurnCoordinator::kNoReadBack;
    Post(m_window, m_channel, BURN_COMPLETE);
    m_run.ChannelSucceeded(m_channel);
    if (Burn_ReSetDev(m_channel, m_window, m_logPath) != 1) return Failed(CLOSE_FAIL, "Burn_ReSetDev fail!\r\n");
    m_run.imageDownload[m_channel] = 0;
    m_run.spiUploadMode = false;
    m_run.binUploadMode = false;
    m_log.Print(CLogFile::kTime, "++Burn success++\r\n");
    if (BurnMainWindow* window = m_run.Window()) window->ClearChannelBusy(m_channel);
    return 1;
}

int ChannelBurn::Run() {
    int stage = Start();
    if (stage == 1) stage = BootRomStage();
    if (stage == 1) stage = ProducerStage();
    if (stage == 1) stage = MediumStage();
    if (stage == 1) stage = ContentStage();
    if (stage == 0) return 0;
    return Success();
}

void ChannelBurn::End(int result) {
    // Which release call is made hangs on taken: before the get steps ran there are no values of
    // this burn to return, so both are passed as the device's own.
    if (result != 1) {
        // Values that are the device's own (read from it or written by this burn) stay with it.
        if (m_addrs.taken)
            ReleaseChannelAddrs(g_burnConfig, m_addrs.serialLow, m_addrs.macLow, m_channel, m_addrs.serialFromDevice,
                                m_addrs.macFromDevice);
        else
            ReleaseChannelAddrs(g_burnConfig, L"", L"", m_channel, 1, 1);
    }
    FreeBlockBuffers();
    if (result == 1)
        if (BurnMainWindow* window = m_run.Window()) window->RefreshTitle();
    m_log.Close();
}

}  // namespace

int Burn_ChannelProc(unsigned int channel) {
    // Channels count from 1 and index the run's per-channel arrays directly, so the range is
    // checked before ChannelBurn is built. End has to be called by hand, since ChannelBurn has no
    // destructor that would do it.
    if (channel < 1 || channel > kBurnChannels) return 0;
    ChannelBurn burn(channel);
    const int result = burn.Run();
    burn.End(result);
    return result;
}
