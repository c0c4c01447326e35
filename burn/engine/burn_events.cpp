/*
 * Sorts burn event codes into status, failure and never posted, and posts events and progress to
 * the main window's queue. The sorting works by exclusion: gaps in the numbering are removed
 * first, then the status table is searched, and whatever is left counts as a failure. Posting
 * returns without waiting for the window to handle the message.
 */
#include "burn_events.h"

#include "burn_coordinator.h"

namespace {

// Status codes of the list; every other listed code is a failure.
constexpr unsigned kStatusCodes[] = {
    MESSAGE_SET_STANDBY, BURN_START, MESSAGE_RESET_STANDBY, BURN_START_SET_REGISTERS, SET_CHANNELID,
    BURN_START_SET_RAMPARAM, BURN_SET_REGISTERS_SUCCESS, BURN_START_INIT_USB, BURN_START_TEST, BURN_START_ERASE,
    BURN_START_FORMAT, BURN_START_DOWNLOAD_FILE, BURN_COMPLETE, GET_CHIP_ID_START, SET_CHIP_PARAM_START,
    START_IMAGE_CREATE, IMAGE_CREATE_SUCCESS, IMAGE_CREATE_RESET, BASEBAND_GPIO_SETTING,
    BURN_START_DOWNLOAD_PRODUCER, BURN_START_DOWNLOAD_AND_TESTRAM, BURN_DOWNLOAD_PRODUCER_SUCESS,
    DOWNLOAD_BIN_START, DOWNLOAD_IMG_START, DOWNLOAD_BOOT_START, LOW_FORMAT_START, WRITE_MAC_ADDR_PEX_START,
    WRITE_SERIAL_ADDR_PEX_START, SET_MODE_START, SET_ERASEMODE_START, SET_NAND_PARA_START, SET_SEC_AREA_START,
    BURN_MAC_ADDR_READ, BURN_SERIAL_ADDR_READ, BURN_MAC_ADDR_COMPARE, SHOW_MAC_ADDR, BURN_SERIAL_ADDR_COMPARE,
    SHOW_SERIAL_ADDR, SET_RESV_AREA_START, CREATE_PARTITION_START, BURN_START_DOWNLOAD_CHANGE_CLK, CLOSE_START,
    UDISK_SWITCH, GET_ALL_FREE_BLOCK, MEDIUM_CAPACITY_CHECK, UPLOAD_SPIFLASH_START,
};

// Codes that are never posted.
bool Unlisted(unsigned code) {
    // A code added above the present last one stays unlisted until kLastBurnEvent moves with it.
    if (code > kLastBurnEvent) return true;
    switch (code) {
        case 1: case 15: case 16: case 17: case 20: case 29: case 45: case 48: case 49: case 50: case 51:
        case 56: case 57: case 70: case 73: case 76:
            return true;
        default:
            return code >= 31 && code <= 42;
    }
}

}  // namespace

BurnEventKind BurnEventKindOf(unsigned code) {
    // Has to come first, or a gap such as 15 would fall through to Failure. Likewise, a new status
    // code left out of kStatusCodes would be taken for a failure.
    if (Unlisted(code)) return BurnEventKind::None;
    for (unsigned status : kStatusCodes)
        if (status == code) return BurnEventKind::Status;
    return BurnEventKind::Failure;
}

BOOL PostBurnEvent(HWND window, unsigned channel, unsigned code) {
    // PostMessageW with a null window would post to the calling thread's own queue instead of
    // failing.
    if (window == nullptr) return FALSE;
    return PostMessageW(window, WM_BURN_EVENT, WPARAM(channel + 100), LPARAM(code));
}

void Burn_ProgressCallback(unsigned int channel, unsigned int total) {
    HWND window = BurnRun().MainWindow();
    // The result is dropped: the total is cumulative, so a later message makes up for a lost one.
    if (window != nullptr) PostMessageW(window, WM_BURN_PROGRESS, WPARAM(channel + 100), LPARAM(total));
}
