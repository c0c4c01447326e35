/*
 * Turns burn event messages into row texts, colours, counters and steps of the update flow.
 * OnBurnStatus looks the code up in kBurnEvents, and the entry's action picks a plain status line,
 * the common failure path or a handler of its own. The handlers paint through Rows(), report ends
 * to the coordinator m_run, change the shared m_state and reach the window through m_host. A ready
 * event may start the burn, at once or through a repost of itself; success and failure both finish
 * by showing the button bar with a new text.
 */
#include "event_display.h"

#include <cstring>

#include "burn_events.h"
#include "lang_ids.h"

namespace {

using A = BurnEventAction;

// Every code with a handling of its own or a text; any code missing here is ignored.
constexpr BurnEventEntry kBurnEvents[] = {
    {MESSAGE_SET_STANDBY, "IDS_BURN_READY", IDS_BURN_READY, A::Special, false},
    {BURN_START, "IDS_BURN_START", IDS_BURN_START, A::Status, true},
    {MESSAGE_RESET_STANDBY, "MESSAGE_RESET_STANDBY", 0, A::Special, false},
    {BURN_START_SET_REGISTERS, "IDS_BURN_START_SET_REGISTERS", IDS_BURN_START_SET_REGISTERS, A::Status, true},
    {SET_CHANNELID, "IDS_SET_CHANNELID", IDS_SET_CHANNELID, A::Status, true},
    {CHANNELID_FAIL, "IDS_CHANNELID_FAIL", IDS_CHANNELID_FAIL, A::Failure, false},
    {BURN_START_SET_RAMPARAM, "IDS_BURN_START_SET_RAMPARAM", IDS_BURN_START_SET_RAMPARAM, A::Status, true},
    {BURN_SET_RAMPARAM_FAIL, "IDS_BURN_SET_RAMPARAM_FAIL", IDS_BURN_SET_RAMPARAM_FAIL, A::Failure, false},
    {BURN_SET_REGISTERS_FAIL, "IDS_BURN_SET_REGISTERS_FAIL", IDS_BURN_SET_REGISTERS_FAIL, A::Failure, false},
    {BURN_GET_REGISTERS_FAIL, "IDS_BURN_GET_REGISTERS_FAIL", IDS_BURN_GET_REGISTERS_FAIL, A::Failure, false},
    {DOWNLOAD_CHANNELID_FAIL, "IDS_DOWNLOAD_CHANNELID_FAIL", IDS_DOWNLOAD_CHANNELID_FAIL, A::Failure, false},
    {SET_COMMODE_FAIL, "IDS_SET_COMMODE_FAIL", IDS_SET_COMMODE_FAIL, A::Failure, false},
    {DOWNLOAD_COMADDR_FAIL, "IDS_DOWNLOAD_COMADDR_FAIL", IDS_DOWNLOAD_COMADDR_FAIL, A::Failure, false},
    {BURN_SET_REGISTERS_SUCCESS, "IDS_BURN_SET_REGISTERS_SUCCESS", IDS_BURN_SET_REGISTERS_SUCCESS, A::Status, false},
    {BURN_START_INIT_USB, "IDS_BURN_START_INIT_USB", IDS_BURN_START_INIT_USB, A::Status, false},
    {BURN_INIT_USB_FAIL, "IDS_BURN_INIT_USB_FAIL", IDS_BURN_INIT_USB_FAIL, A::Failure, false},
    {BURN_START_TEST, "IDS_BURN_START_TEST", IDS_BURN_START_TEST, A::Status, false},
    {BURN_TEST_FAIL, "IDS_BURN_TEST_FAIL", IDS_BURN_TEST_FAIL, A::Failure, false},
    {BURN_START_ERASE, "IDS_BURN_START_ERASE", IDS_BURN_START_ERASE, A::Status, false},
    {BURN_ERASE_FAIL, "IDS_BURN_ERASE_FAIL", IDS_BURN_ERASE_FAIL, A::Failure, false},
    {BURN_START_FORMAT, "IDS_BURN_START_FORMAT", IDS_BURN_START_FORMAT, A::Status, false},
    {BURN_FORMAT_FAIL, "IDS_BURN_FORMAT_FAIL", IDS_BURN_FORMAT_FAIL, A::Failure, false},
    {BURN_START_DOWNLOAD_FILE, "IDS_BURN_START_DOWNLOAD_FILE", IDS_BURN_START_DOWNLOAD_FILE, A::Status, false},
    {BURN_DOWNLOAD_FILE_FAIL, "IDS_BURN_DOWNLOAD_FILE_FAIL", IDS_BURN_DOWNLOAD_FILE_FAIL, A::Failure, false},
    {BURN_COMPLETE, "IDS_BURN_COMPLETE", IDS_BURN_COMPLETE, A::Special, false},
    {GET_CHIP_ID_START, nullptr, 83, A::Special, false},
    {GET_CHIP_ID_FAIL, nullptr, 84, A::Special, false},
    {SET_CHIP_PARAM_START, nullptr, 85, A::Special, false},
    {SET_CHIP_PARAM_FAIL, nullptr, 86, A::Special, false},
    {START_IMAGE_CREATE, "IDS_START_IMAGE_CREATE", IDS_START_IMAGE_CREATE, A::Special, false},
    {IMAGE_CREATE_SUCCESS, "IDS_IMAGE_CREATE_SUCCESS", IDS_IMAGE_CREATE_SUCCESS, A::Special, false},
    {IMAGE_CREATE_FAIL, "IDS_IMAGE_CREATE_FAIL", IDS_IMAGE_CREATE_FAIL, A::Special, false},
    {IMAGE_CREATE_RESET, "IDS_IMAGE_CREATE_RESET", IDS_IMAGE_CREATE_RESET, A::Special, false},
    {BASEBAND_GPIO_SETTING, "IDS_BASEBAND_GPIO_SETTING", IDS_BASEBAND_GPIO_SETTING, A::Status, false},
    {BASEBAND_GPIO_SETTING_FAIL, "IDS_BASEBAND_GPIO_SETTING_FAIL", IDS_BASEBAND_GPIO_SETTING_FAIL, A::Failure, false},
    {SET_PARAM_TO_PRODUCER_FAIL, "IDS_SET_PARAM_TO_PRODUCER_FAIL", IDS_SET_PARAM_TO_PRODUCER_FAIL, A::Failure, false},
    {BURN_START_DOWNLOAD_PRODUCER, "IDS_BURN_START_DOWNLOAD_PRODUCER", IDS_BURN_START_DOWNLOAD_PRODUCER, A::Status, false},
    {BURN_DOWNLOAD_PRODUCER_FAIL, "IDS_BURN_DOWNLOAD_PRODUCER_FAIL", IDS_BURN_DOWNLOAD_PRODUCER_FAIL, A::Failure, false},
    {BURN_START_DOWNLOAD_AND_TESTRAM, "IDS_BURN_START_DOWNLOAD_AND_TESTRAM", IDS_BURN_START_DOWNLOAD_AND_TESTRAM, A::Status, false},
    {BURN_DOWNLOAD_AND_TESTRAM_FAIL, "IDS_BURN_DOWNLOAD_AND_TESTRAM_FAIL", IDS_BURN_DOWNLOAD_AND_TESTRAM_FAIL, A::Failure, false},
    {BURN_DOWNLOAD_PRODUCER_USB_FAIL, "IDS_BURN_DOWNLOAD_PRODUCER_USB_FAIL", IDS_BURN_DOWNLOAD_PRODUCER_USB_FAIL, A::Failure, false},
    {BURN_DOWNLOAD_PRODUCER_TIMEOUT_FAIL, "IDS_BURN_DOWNLOAD_PRODUCER_TIMEOUT_FAIL", IDS_BURN_DOWNLOAD_PRODUCER_TIMEOUT_FAIL, A::Failure, false},
    {BURN_DOWNLOAD_PRODUCER_SUCESS, "IDS_BURN_DOWNLOAD_PRODUCER_SUCESS", IDS_BURN_DOWNLOAD_PRODUCER_SUCESS, A::Status, false},
    {DOWNLOAD_BIN_START, "IDS_DOWNLOAD_BIN_START", IDS_DOWNLOAD_BIN_START, A::Status, false},
    {DOWNLOAD_BIN_FAIL, "IDS_DOWNLOAD_BIN_FAIL", IDS_DOWNLOAD_BIN_FAIL, A::Failure, false},
    {DOWNLOAD_IMG_START, "IDS_DOWNLOAD_IMG_START", IDS_DOWNLOAD_IMG_START, A::Status, false},
    {DOWNLOAD_IMG_FAIL, "IDS_DOWNLOAD_IMG_FAIL", IDS_DOWNLOAD_IMG_FAIL, A::Failure, false},
    {DOWNLOAD_BOOT_START, "IDS_DOWNLOAD_BOOT_START", IDS_DOWNLOAD_BOOT_START, A::Status, false},
    {DOWNLOAD_BOOT_FAIL, "IDS_DOWNLOAD_BOOT_FAIL", IDS_DOWNLOAD_BOOT_FAIL, A::Failure, false},
    {PARTTION_INFORMATION_IS_NULL, "IDS_PARTTION_INFORMATION_IS_NULL", IDS_PARTTION_INFORMATION_IS_NULL, A::Failure, false},
    {GET_MEDIUM_DATAINFO_FAIL, "IDS_GET_MEDIUM_DATAINFO_FAIL", IDS_GET_MEDIUM_DATAINFO_FAIL, A::Failure, false},
    {GET_FREE_BLOCK_FAIL, "IDS_GET_FREE_BLOCK_FAIL", IDS_GET_FREE_BLOCK_FAIL, A::Failure, false},
    {LOW_FORMAT_START, "IDS_LOW_FORMAT_START", IDS_LOW_FORMAT_START, A::Status, false},
    {LOW_FORMAT_FAIL, "IDS_LOW_FORMAT_FAIL", IDS_LOW_FORMAT_FAIL, A::Failure, false},
    {MALLOC_MEDIUM_FAIL, "IDS_MALLOC_MEDIUM_FAIL", IDS_MALLOC_MEDIUM_FAIL, A::Failure, false},
    {WRITE_MAC_ADDR_PEX_START, "IDS_WRITE_MAC_ADDR_PEX_START", IDS_WRITE_MAC_ADDR_PEX_START, A::Status, false},
    {WRITE_MAC_ADDR_PEX_FAIL, "IDS_WRITE_MAC_ADDR_PEX_FAIL", IDS_WRITE_MAC_ADDR_PEX_FAIL, A::Failure, false},
    {WRITE_SERIAL_ADDR_PEX_START, "IDS_WRITE_SERIAL_ADDR_PEX_START", IDS_WRITE_SERIAL_ADDR_PEX_START, A::Status, false},
    {WRITE_SERIAL_ADDR_PEX_FAIL, "IDS_WRITE_SERIAL_ADDR_PEX_FAIL", IDS_WRITE_SERIAL_ADDR_PEX_FAIL, A::Failure, false},
    {SET_MODE_START, "IDS_SET_MODE_START", IDS_SET_MODE_START, A::Status, false},
    {SET_MODE_FAIL, "IDS_SET_MODE_FAIL", IDS_SET_MODE_FAIL, A::Failure, false},
    {SET_ERASEMODE_START, "IDS_SET_ERASEMODE_START", IDS_SET_ERASEMODE_START, A::Status, false},
    {SET_ERASEMODE_FAIL, "IDS_SET_ERASEMODE_FAIL", IDS_SET_ERASEMODE_FAIL, A::Failure, false},
    {SET_NAND_GPIOCE_FAIL, "IDS_SET_NAND_GPIOCE_FAIL", IDS_SET_NAND_GPIOCE_FAIL, A::Failure, false},
    {SET_NAND_PARA_START, "IDS_SET_NAND_PARA_START", IDS_SET_NAND_PARA_START, A::Status, false},
    {SET_NAND_PARA_FAIL, "IDS_SET_NAND_PARA_FAIL", IDS_SET_NAND_PARA_FAIL, A::Failure, false},
    {SET_SEC_AREA_START, "IDS_SET_SEC_AREA_START", IDS_SET_SEC_AREA_START, A::Status, false},
    {SET_SEC_AREA_FAIL, "IDS_SET_SEC_AREA_FAIL", IDS_SET_SEC_AREA_FAIL, A::Failure, false},
    {BIN_UPLOAD_FAIL, "IDS_BIN_UPLOAD_FAIL", IDS_BIN_UPLOAD_FAIL, A::Failure, false},
    {GET_BAD_BLOCK_FAIL, "IDS_GET_BAD_BLOCK_FAIL", IDS_GET_BAD_BLOCK_FAIL, A::Failure, false},
    {BURN_MAC_ADDR_READ, "IDS_BURN_MAC_ADDR_READ", IDS_BURN_MAC_ADDR_READ, A::Status, false},
    {BURN_MAC_ADDR_READ_ERROR, "IDS_BURN_MAC_ADDR_READ_ERROR", IDS_BURN_MAC_ADDR_READ_ERROR, A::Failure, false},
    {BURN_SERIAL_ADDR_READ, "IDS_BURN_SERIAL_ADDR_READ", IDS_BURN_SERIAL_ADDR_READ, A::Status, false},
    {BURN_SERIAL_ADDR_READ_ERROR, "IDS_BURN_SERIAL_ADDR_READ_ERROR", IDS_BURN_SERIAL_ADDR_READ_ERROR, A::Failure, false},
    {BURN_MAC_ADDR_COMPARE, "IDS_BURN_MAC_ADDR_COMPARE", IDS_BURN_MAC_ADDR_COMPARE, A::Status, false},
    {BURN_MAC_ADDR_FAIL, "IDS_BURN_MAC_ADDR_FAIL", IDS_BURN_MAC_ADDR_FAIL, A::Failure, false},
    {SHOW_MAC_ADDR, nullptr, 0, A::Special, false},
    {BURN_SERIAL_ADDR_COMPARE, "IDS_BURN_SERIAL_ADDR_COMPARE", IDS_BURN_SERIAL_ADDR_COMPARE, A::Status, false},
    {BURN_SERIAL_ADDR_FAIL, "IDS_BURN_SERIAL_ADDR_FAIL", IDS_BURN_SERIAL_ADDR_FAIL, A::Failure, false},
    {SHOW_SERIAL_ADDR, nullptr, 0, A::Special, false},
    {SET_RESV_AREA_START, "IDS_SET_RESV_AREA_START", IDS_SET_RESV_AREA_START, A::Status, false},
    {SET_RESV_AREA_FAIL, "IDS_SET_RESV_AREA_FAIL", IDS_SET_RESV_AREA_FAIL, A::Failure, false},
    {CREATE_PARTITION_START, "IDS_CREATE_PARTITION_START", IDS_CREATE_PARTITION_START, A::Status, false},
    {CREATE_PARTITION_FAIL, "IDS_CREATE_PARTITION_FAIL", IDS_CREATE_PARTITION_FAIL, A::Failure, false},
    {BURN_START_DOWNLOAD_CHANGE_CLK, "IDS_BURN_START_DOWNLOAD_CHANGE_CLK", IDS_BURN_START_DOWNLOAD_CHANGE_CLK, A::Status, true},
    {BURN_DOWNLOAD_CHANGE_CLK_FAIL, "IDS_BURN_DOWNLOAD_CHANGE_CLK_FAIL", IDS_BURN_DOWNLOAD_CHANGE_CLK_FAIL, A::Failure, false},
    {BURN_DOWNLOAD_CHANGE_CLK_TIMEOUT_FAIL, "IDS_BURN_DOWNLOAD_CHANGE_CLK_TIMEOUT_FAIL", IDS_BURN_DOWNLOAD_CHANGE_CLK_TIMEOUT_FAIL, A::Failure, false},
    {BURN_DOWNLOAD_CHANGE_CLK_USB_FAIL, "IDS_BURN_DOWNLOAD_CHANGE_CLK_USB_FAIL", IDS_BURN_DOWNLOAD_CHANGE_CLK_USB_FAIL, A::Failure, false},
    {CLOSE_START, "IDS_CLOSE_START", IDS_CLOSE_START, A::Status, false},
    {CLOSE_FAIL, "IDS_CLOSE_FAIL", IDS_CLOSE_FAIL, A::Failure, false},
    {UDISK_SWITCH, nullptr, 0, A::Special, false},
    {GET_HIGHID, "IDS_GET_HIGHID", IDS_GET_HIGHID, A::Failure, false},
    {GET_ALL_FREE_BLOCK, "IDS_GET_ALL_FREE_BLOCK", IDS_GET_ALL_FREE_BLOCK, A::Status, false},
    {MEDIUM_CAPACITY_FAIL, "IDS_MEDIUM_CAPACITY_FAIL", IDS_MEDIUM_CAPACITY_FAIL, A::Failure, false},
    {MEDIUM_CAPACITY_CHECK, "IDS_MEDIUM_CAPACITY_CHECK", IDS_MEDIUM_CAPACITY_CHECK, A::Status, false},
    {SPIFLASH_UPLAOD_FAIL, "IDS_SPIFLASH_UPLAOD_FAIL", IDS_SPIFLASH_UPLAOD_FAIL, A::Failure, false},
    {UPLOAD_SPIFLASH_START, "IDS_UPLOAD_SPIFLASH_START", IDS_UPLOAD_SPIFLASH_START, A::Status, false},
};

// The texts of codes 43, 44, 46 and 47 (in that order) by medium.
constexpr int kChipTextsSpiNor[4] = {87, 88, 89, 90};
// The order must match kChipTextsSpiNor, because OnChipEvent uses one index for both arrays.
constexpr int kChipTextsOther[4] = {83, 84, 85, 86};

constexpr int kUpdateTextDeviceGone = 0;
// This and the numbers below go to GetUpdateText; the ids in the event table go to GetString.
constexpr int kUpdateTextSuccess = 4;
constexpr int kUpdateTextExit = 5;
constexpr int kUpdateTextFailure = 6;
constexpr int kUpdateTextRetry = 7;

constexpr size_t kAddressChars = 30;  // each part of a shown MAC or serial

// A fixed-size text field up to its terminator, at most `limit` characters.
CString FieldText(const wchar_t* field, size_t limit) {
    // Stops at `limit`, so a field that is filled to the end needs no terminator. The limit must
    // not be larger than the array behind `field`.
    size_t n = 0;
    while (n < limit && field[n] != 0) ++n;
    return CString(std::wstring(field, n));
}

}  // namespace

BurnEventEntry FindBurnEvent(unsigned code) {
    // The first match wins, so a second entry with the same code would never be reached.
    for (const BurnEventEntry& entry : kBurnEvents)
        if (entry.code == code) return entry;
    // An unknown code has no text and no log name; OnBurnStatus leaves both alone for Ignored.
    return {code, nullptr, 0, BurnEventAction::Ignored, false};
}

CBurnEventDisplay::CBurnEventDisplay(BurnEventHost& host, MainWindowState& state, BurnCoordinator& run,
                                     CBurnConfig& config, const CLang& lang, CLogFile& log)
    : m_host(host), m_state(state), m_run(run), m_config(config), m_lang(lang), m_log(log) {}

LRESULT CBurnEventDisplay::OnBurnStatus(WPARAM wParam, LPARAM lParam) {
    const unsigned code = unsigned(lParam);
    // For channel events wParam is the row plus 101, and a channel is its row plus one: 103 means
    // row 2, channel 3.
    const int row = int(wParam) - 101;
    m_log.Print(0, "wp: %d lp: %d\n", int(wParam), int(lParam));
    const BurnEventEntry entry = FindBurnEvent(code);
    // Status and Failure entries need a text id and a log name in the table, as both are used here
    // directly. The entries with a null name are all Special, and their handlers do not use it.
    switch (entry.action) {
    case BurnEventAction::Ignored:
        break;
    case BurnEventAction::Status:
        // SET_CHANNELID turns the row blue on the Linux platform only; the other blue codes do so
        // on each platform. A status without the flag leaves the colour as it was.
        if (entry.blue && (code != SET_CHANNELID || m_config.platformKind == PLATFORM_LINUX))
            if (ChannelRows* rows = Rows()) rows->SetStateColour(row, kWorkingBlue);
        ShowStatus(row, entry.textId, entry.logName);
        break;
    case BurnEventAction::Failure: {
        const CString text = m_lang.GetString(entry.textId);
        // Logged here because OnBurnFail only shows the text; the name in the log tells which
        // failure it was.
        LogTextLine(text, entry.logName);
        OnBurnFail(row, text);
        break;
    }
    case BurnEventAction::Special:
        switch (code) {
        case MESSAGE_SET_STANDBY:
            OnReady(wParam, row);
            break;
        case MESSAGE_RESET_STANDBY:
            OnDeviceGone();
            break;
        case BURN_COMPLETE:
            OnSucceeded(row);
            break;
        case GET_CHIP_ID_START:
        case GET_CHIP_ID_FAIL:
        case SET_CHIP_PARAM_START:
        case SET_CHIP_PARAM_FAIL:
            OnChipEvent(code, row);
            break;
        case START_IMAGE_CREATE:
            OnImageStart(row);
            break;
        case IMAGE_CREATE_SUCCESS:
            ShowStatus(row, entry.textId, entry.logName);
            // The counterpart of ImagesEnded(false) in OnImagesFailed: one of the two has to reach
            // the coordinator for the image step to end.
            m_run.ImagesEnded(true);
            break;
        case IMAGE_CREATE_FAIL:
            OnImagesFailed(row);
            break;
        case IMAGE_CREATE_RESET:
            ShowStatus(row, entry.textId, entry.logName);
            m_host.UncheckOnlineImage();
            break;
        case SHOW_MAC_ADDR:
            ShowMacText(row);
            break;
        case SHOW_SERIAL_ADDR:
            ShowSerialText(row);
            break;
        case UDISK_SWITCH:
            // wParam is a character here, not a row plus 101. For the character 69 the row above
            // works out as -32, which this case does not use.
            m_host.SwitchUDisk(char(wParam));
            break;
        default:
            break;
        }
        break;
    }
    return 0;
}

void CBurnEventDisplay::OnReady(WPARAM wParam, int row) {
    // Ready events count only in S0 and S2. In S1, or after an end in S4 or S5, they change
    // nothing, so a finished row keeps its result on screen.
    if (m_state.updateState != 0 && m_state.updateState != 2) return;
    if (m_state.pendingStart) {
        // The repost of a ready event in S2: the burn starts at least a second after the ready display.
        m_host.Pause(1000);
        // Cleared before the start, so that a later ready event is shown as a new device instead
        // of starting again.
        m_state.pendingStart = false;
        m_host.StartAction();
        return;
    }
    ShowStatus(row, IDS_BURN_READY, "IDS_BURN_READY");
    // Rows() can give null, so each use is checked; the log and the state changes go on without a
    // list.
    if (ChannelRows* rows = Rows()) {
        rows->SetStateColour(row, kReadyYellow);
        // What an earlier burn left in the row is wiped: progress, bar colour, time, serial and
        // MAC.
        rows->SetProgress(row, 0);
        rows->SetBarColour(row, kWorkingBlue);
        rows->SetElapsedTime(row, 0);
        rows->SetSerialText(row, L"");
        rows->SetMacText(row, L"");
    }
    if (m_host.AutoBurnChecked()) {
        // An automatic start needs at least one attached channel; without one the row just stays
        // shown as ready.
        if (!AnyChannelAttached()) return;
        if (m_state.updateState == 0) {
            // From S0 the flow only moves on to S1; no burn is started here, and further ready
            // events are then ignored by the test at the top.
            EnterState(1);
        } else {
            // In S2 the start takes two passes. This one shows the row, sets the flag and posts
            // the event again; the next one finds the flag, pauses a second and calls StartAction.
            // The flag must be set before the repost, or the second pass would only show the row
            // and post once more.
            m_state.pendingStart = true;
            m_host.RepostBurnEvent(wParam, MESSAGE_SET_STANDBY);
            m_log.Print(0, "PostMessage2 MESSAGE_SET_STANDBY\n");
        }
        return;
    }
    // Read once, so the log line and the test below see the same value even if another thread
    // changes it.
    const bool udiskBurn = m_run.udiskBurnPending.load();
    m_log.Print(0, "m_budisk_burn:%d\n", udiskBurn ? 1 : 0);
    if (m_config.chipUdiskUpdate == 1 && udiskBurn) {
        // A removable-disk burn: the switched devices have come back.
        m_log.Print(0, "OnTbtnStart \n");
        // Set before StartAction so that it already holds while the start runs.
        m_state.suppressUDiskFallback = true;
        m_host.StartAction();
    }
}

void CBurnEventDisplay::OnDeviceGone() {
    // Only S1 falls back to S0. In any other state the event is just logged, and no row or counter
    // changes.
    if (m_state.updateState == 1) EnterState(0);
    m_log.Print(0, "D: | MESSAGE_RESET_STANDBY\r\n");
}

void CBurnEventDisplay::OnSucceeded(int row) {
    const unsigned channel = unsigned(row + 1);
    ChannelRows* rows = Rows();
    if (rows) rows->SetStateColour(row, kSuccessGreen);
    // The array is indexed by channel, not row. A row of -2 wraps to channel 4294967295, fails the
    // test and counts as no read-back.
    const uint8_t readBack = channel <= kBurnChannels ? m_run.successReadBack[channel].load() : 0;
    // The mode of the whole run or the channel's own mark is enough to call it an upload, and a
    // bin upload is looked for before an SPI one. Only the text differs: an upload counts as a
    // pass like a burn.
    if (m_run.binUploadMode.load() || readBack == BurnCoordinator::kBinReadBack)
        ShowStatus(row, IDS_BIN_UPLOAD_COMPLETE, "IDS_BIN_UPLOAD_COMPLETE");
    else if (m_run.spiUploadMode.load() || readBack == BurnCoordinator::kSpiReadBack)
        ShowStatus(row, IDS_SPIFLASH_UPLOAD_COMPLETE, "IDS_SPIFLASH_UPLOAD_COMPLETE");
    else
        ShowStatus(row, IDS_BURN_COMPLETE, "IDS_BURN_COMPLETE");
    if (rows) {
        rows->SetBarColour(row, kSuccessGreen);
        rows->SetProgress(row, 100);
    }
    m_log.Print(0, "!!sucesss\n");
    // Kept from going below zero, as the failure path lowers the same count.
    if (m_state.currentLinks > 0) --m_state.currentLinks;
    // Frees the channel for AnyChannelAttached, so a finished device no longer counts towards an
    // automatic start.
    if (channel >= 1 && channel <= kBurnChannels) m_state.channelAttached[channel] = 0;
    ++m_state.passCount;
    m_host.UpdateCounters();

    m_host.SetMessageLine(m_lang.GetUpdateText(kUpdateTextSuccess));
    // Entered at each success, without waiting for the other channels, so the latest end decides
    // what is shown: a failure after this one moves the flow to S5.
    EnterState(4);
    m_host.SetUpdateButtonText(m_lang.GetUpdateText(kUpdateTextExit));
    m_host.ShowButtonBar(true);
}

void CBurnEventDisplay::OnChipEvent(unsigned code, int row) {
    T_MODE_CONTROL mode = {};
    // The medium is seeded from chipMode and read again after the call, which gets the structure
    // by pointer and can change it.
    mode.eMedium = uint16_t(m_config.chipMode);
    m_config.GetMediumAndBurnMode(&mode);
    const int* texts = mode.eMedium == MEDIUM_SPI_NOR ? kChipTextsSpiNor : kChipTextsOther;
    // OnBurnStatus sends just these four codes here, so the last arm stands for
    // SET_CHIP_PARAM_FAIL. GET_CHIP_ID_FAIL gives index 1: text 88 for SPI NOR and 84 for other
    // media. The text ids in the event table are not used for these codes.
    const int index = code == GET_CHIP_ID_START ? 0 : code == GET_CHIP_ID_FAIL ? 1 : code == SET_CHIP_PARAM_START ? 2 : 3;
    const CString text = m_lang.GetString(texts[index]);
    // The two start codes only change the row's text; the two failures take the common failure
    // path with its counters and S5.
    if (code == GET_CHIP_ID_START || code == SET_CHIP_PARAM_START) {
        if (ChannelRows* rows = Rows()) rows->SetStatusText(row, text);
    } else {
        OnBurnFail(row, text);
    }
}

void CBurnEventDisplay::OnImageStart(int row) {
    ShowStatus(row, IDS_START_IMAGE_CREATE, "IDS_START_IMAGE_CREATE");
    // One thread makes the images for the whole run. The first channel to ask starts it; those
    // that ask later get the status text and return here.
    if (m_run.imageCreateState.load() != 0 || m_imageThreadStarted.load()) return;
    // Both marks are set before the thread is started, so it finds the state already at 1 and a
    // further start event is turned away.
    m_run.imageCreateState = 1;
    m_imageThreadStarted = true;
    const unsigned channel = unsigned(row + 1);
    // A channel out of range gives chip 0, which makes the RTOS test below false.
    const uint32_t chip = channel >= 1 && channel <= kBurnChannels ? m_run.workChipType[channel].load() : 0;
    // Both conditions are needed: chip 13 on the RTOS platform gives true, chip 11 there or chip
    // 13 on Linux gives false.
    const bool rtos = m_config.platformKind == PLATFORM_RTOS && (chip == 13 || chip == 14);
    if (!m_host.StartImageThread(channel, rtos)) {
        // Without a thread nobody would ever end the images: the waiting channels fail now.
        OnImagesFailed(row);
    }
}

// Serves both the failure event and a thread that could not be started, so the two look the same
// in the row and in the log.
void CBurnEventDisplay::OnImagesFailed(int row) {
    const CString text = m_lang.GetString(IDS_IMAGE_CREATE_FAIL);
    LogTextLine(text, "IDS_IMAGE_CREATE_FAIL");
    OnBurnFail(row, text);
    // OnBurnFail above ends this row's channel alone; this call tells the coordinator that no
    // images will come for the others either.
    m_run.ImagesEnded(false);
}

void CBurnEventDisplay::ShowMacText(int row) {
    // macShown has an entry per pool slot, so a row outside that range is dropped before it is
    // used as an index.
    if (row < 0 || row >= CBurnConfig::kPoolSlots) return;
    CString text;
    // The pool's fields change under its mutex on the channel workers.
    const bool locked = m_config.m_hPoolMutex != nullptr && WaitForSingleObject(m_config.m_hPoolMutex, 5000) == WAIT_OBJECT_0;
    // The shared high part and the row's own part are joined with a colon: "A" and "B" give "A:B".
    // FieldText copies them, so the text no longer depends on the pool once the mutex is released.
    text = FieldText(m_config.macCurrentHigh, kAddressChars) + L":" + FieldText(m_config.macShown[row], kAddressChars);
    // Given back before the row is painted, so the channel workers do not wait for the list to be
    // updated.
    if (locked) ReleaseMutex(m_config.m_hPoolMutex);
    if (ChannelRows* rows = Rows()) rows->SetMacText(row, text);
}

void CBurnEventDisplay::ShowSerialText(int row) {
    if (row < 0 || row >= CBurnConfig::kPoolSlots) return;
    CString text;
    // The wait ends after 5 seconds at the latest, so a worker that keeps the mutex cannot hold
    // the window up for good; the text is then built without it. A null handle skips the wait.
    const bool locked = m_config.m_hPoolMutex != nullptr && WaitForSingleObject(m_config.m_hPoolMutex, 5000) == WAIT_OBJECT_0;
    // Unlike the MAC, the two parts follow each other without a colon: "A" and "B" give "AB".
    text = FieldText(m_config.serialCurrentHigh, kAddressChars) + FieldText(m_config.serialShown[row], kAddressChars);
    if (locked) ReleaseMutex(m_config.m_hPoolMutex);
    if (ChannelRows* rows = Rows()) rows->SetSerialText(row, text);
}

// The common end of a failed row, reached from the table's Failure entries, a chip failure and an
// image failure. The callers that want the text in the log write it themselves first.
void CBurnEventDisplay::OnBurnFail(int row, const wchar_t* text) {
    const unsigned channel = unsigned(row + 1);
    if (ChannelRows* rows = Rows()) {
        rows->SetStatusText(row, text);
        rows->SetStateColour(row, kFailureRed);
        rows->SetBarColour(row, kFailureRed);
    }
    // The coordinator ends the channel's run once (capacity, running count, the run's end with its
    // all-done event and ResetBurnState); only then the channel counts as failed.
    if (m_run.FailPath(channel)) {
        // A second failure event for a channel whose run has ended repaints the row but gets false
        // from FailPath, so it is not counted twice.
        ++m_state.failCount;
        m_log.Print(0, "!!terminate\n");
        // Only lowered together with failCount, and not below zero, since a success lowers it too.
        if (m_state.currentLinks > 0) --m_state.currentLinks;
        m_state.channelAttached[channel] = 0;
    }
    // From here on the steps run even when FailPath returned false: a repeated failure still leads
    // to S5 and the retry text.
    m_host.UpdateCounters();
    m_host.RefreshTitle();
    EnterState(5);
    m_host.SetMessageLine(m_lang.GetUpdateText(kUpdateTextFailure));
    m_host.SetUpdateButtonText(m_lang.GetUpdateText(kUpdateTextRetry));
    m_host.ShowButtonBar(true);
}

void CBurnEventDisplay::ShowStatus(int row, int textId, const char* logName) {
    const CString text = m_lang.GetString(textId);
    if (ChannelRows* rows = Rows()) rows->SetStatusText(row, text);
    // Logged even when there is no list to show the text in.
    LogTextLine(text, logName);
}

void CBurnEventDisplay::LogTextLine(const CString& text, const char* logName) {
    // The text depends on the chosen language, while logName is fixed, so a log can be searched by
    // name in any language. logName must not be null, as it goes to %s.
    const std::string narrow = WideToNarrow(text.c_str());
    m_log.Print(0, "D: %s | %s\r\n", narrow.c_str(), logName);
}

void CBurnEventDisplay::EnterState(int to) {
    // Logged before the assignment, while the old state is still there: going from 0 to 1 writes
    // "S0 -> S1".
    m_log.Print(0, "S%d -> S%d\n", m_state.updateState, to);
    m_state.updateState = to;
    // A start left pending must not be carried into S0, where the next ready event would go
    // straight to StartAction without being shown.
    if (to == 0) m_state.pendingStart = false;
}

bool CBurnEventDisplay::AnyChannelAttached() const {
    // Channels count from 1, and the configured number is cut to kBurnChannels, the last index
    // that may be read. With 0 configured the loop does not run and the answer is false.
    unsigned count = m_config.deviceChannel;
    if (count > kBurnChannels) count = kBurnChannels;
    for (unsigned ch = 1; ch <= count; ++ch)
        if (m_state.channelAttached[ch] == 1) return true;
    return false;
}
