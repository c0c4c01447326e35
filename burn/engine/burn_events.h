// The messages the burn posts to the main window and the burn event codes they carry.
//
// WM_BURN_EVENT: wParam = channel number + 100 (for UDISK_SWITCH the drive letter), lParam = an
// E_BURN_EVENT code. WM_BURN_PROGRESS: wParam = channel number + 100, lParam = the channel's cumulative
// byte count. Both are posted, never sent, so a channel worker never waits for the GUI thread.
#pragma once

#include <windows.h>

constexpr UINT WM_BURN_EVENT = WM_USER + 100;     // 0x464
constexpr UINT WM_BURN_PROGRESS = WM_USER + 105;  // 0x469
static_assert(WM_BURN_EVENT == 0x464 && WM_BURN_PROGRESS == 0x469);

// Each code names one text of the catalogue (the text id without its IDS_ prefix). Codes missing from
// the list are never posted; the main window ignores them and every code above 124.
enum E_BURN_EVENT : unsigned {
    MESSAGE_SET_STANDBY = 0,
    BURN_START = 2,
    MESSAGE_RESET_STANDBY = 3,
    BURN_START_SET_REGISTERS = 4,
    SET_CHANNELID = 5,
    CHANNELID_FAIL = 6,
    BURN_START_SET_RAMPARAM = 7,
    BURN_SET_RAMPARAM_FAIL = 8,
    BURN_SET_REGISTERS_FAIL = 9,
    BURN_GET_REGISTERS_FAIL = 10,
    DOWNLOAD_CHANNELID_FAIL = 11,
    SET_COMMODE_FAIL = 12,
    DOWNLOAD_COMADDR_FAIL = 13,
    BURN_SET_REGISTERS_SUCCESS = 14,
    BURN_START_INIT_USB = 18,
    BURN_INIT_USB_FAIL = 19,
    BURN_START_TEST = 21,
    BURN_TEST_FAIL = 22,
    BURN_START_ERASE = 23,
    BURN_ERASE_FAIL = 24,
    BURN_START_FORMAT = 25,
    BURN_FORMAT_FAIL = 26,
    BURN_START_DOWNLOAD_FILE = 27,
    BURN_DOWNLOAD_FILE_FAIL = 28,
    BURN_COMPLETE = 30,
    GET_CHIP_ID_START = 43,
    GET_CHIP_ID_FAIL = 44,
    SET_CHIP_PARAM_START = 46,
    SET_CHIP_PARAM_FAIL = 47,
    START_IMAGE_CREATE = 52,
    IMAGE_CREATE_SUCCESS = 53,
    IMAGE_CREATE_FAIL = 54,
    IMAGE_CREATE_RESET = 55,
    BASEBAND_GPIO_SETTING = 58,
    BASEBAND_GPIO_SETTING_FAIL = 59,
    SET_PARAM_TO_PRODUCER_FAIL = 60,
    BURN_START_DOWNLOAD_PRODUCER = 61,
    BURN_DOWNLOAD_PRODUCER_FAIL = 62,
    BURN_START_DOWNLOAD_AND_TESTRAM = 63,
    BURN_DOWNLOAD_AND_TESTRAM_FAIL = 64,
    BURN_DOWNLOAD_PRODUCER_USB_FAIL = 65,
    BURN_DOWNLOAD_PRODUCER_TIMEOUT_FAIL = 66,
    BURN_DOWNLOAD_PRODUCER_SUCESS = 67,
    DOWNLOAD_BIN_START = 68,
    DOWNLOAD_BIN_FAIL = 69,
    DOWNLOAD_IMG_START = 71,
    DOWNLOAD_IMG_FAIL = 72,
    DOWNLOAD_BOOT_START = 74,
    DOWNLOAD_BOOT_FAIL = 75,
    PARTTION_INFORMATION_IS_NULL = 77,
    GET_MEDIUM_DATAINFO_FAIL = 78,
    GET_FREE_BLOCK_FAIL = 79,
    LOW_FORMAT_START = 80,
    LOW_FORMAT_FAIL = 81,
    MALLOC_MEDIUM_FAIL = 82,
    WRITE_MAC_ADDR_PEX_START = 83,
    WRITE_MAC_ADDR_PEX_FAIL = 84,
    WRITE_SERIAL_ADDR_PEX_START = 85,
    WRITE_SERIAL_ADDR_PEX_FAIL = 86,
    SET_MODE_START = 87,
    SET_MODE_FAIL = 88,
    SET_ERASEMODE_START = 89,
    SET_ERASEMODE_FAIL = 90,
    SET_NAND_GPIOCE_FAIL = 91,
    SET_NAND_PARA_START = 92,
    SET_NAND_PARA_FAIL = 93,
    SET_SEC_AREA_START = 94,
    SET_SEC_AREA_FAIL = 95,
    BIN_UPLOAD_FAIL = 96,
    GET_BAD_BLOCK_FAIL = 97,
    BURN_MAC_ADDR_READ = 98,
    BURN_MAC_ADDR_READ_ERROR = 99,
    BURN_SERIAL_ADDR_READ = 100,
    BURN_SERIAL_ADDR_READ_ERROR = 101,
    BURN_MAC_ADDR_COMPARE = 102,
    BURN_MAC_ADDR_FAIL = 103,
    SHOW_MAC_ADDR = 104,
    BURN_SERIAL_ADDR_COMPARE = 105,
    BURN_SERIAL_ADDR_FAIL = 106,
    SHOW_SERIAL_ADDR = 107,
    SET_RESV_AREA_START = 108,
    SET_RESV_AREA_FAIL = 109,
    CREATE_PARTITION_START = 110,
    CREATE_PARTITION_FAIL = 111,
    BURN_START_DOWNLOAD_CHANGE_CLK = 112,
    BURN_DOWNLOAD_CHANGE_CLK_FAIL = 113,
    BURN_DOWNLOAD_CHANGE_CLK_TIMEOUT_FAIL = 114,
    BURN_DOWNLOAD_CHANGE_CLK_USB_FAIL = 115,
    CLOSE_START = 116,
    CLOSE_FAIL = 117,
    UDISK_SWITCH = 118,
    GET_HIGHID = 119,
    GET_ALL_FREE_BLOCK = 120,
    MEDIUM_CAPACITY_FAIL = 121,
    MEDIUM_CAPACITY_CHECK = 122,
    SPIFLASH_UPLAOD_FAIL = 123,
    UPLOAD_SPIFLASH_START = 124,
};

constexpr unsigned kLastBurnEvent = UPLOAD_SPIFLASH_START;

enum class BurnEventKind { None, Status, Failure };

// The kind of a code: Failure for the codes on which the main window runs its fail path, Status for
// the other codes of the list, None for codes that are never posted (the main window ignores them).
BurnEventKind BurnEventKindOf(unsigned code);
inline bool IsBurnFailure(unsigned code) { return BurnEventKindOf(code) == BurnEventKind::Failure; }

// Posts WM_BURN_EVENT (channel + 100, code) to the window; the post's result.
BOOL PostBurnEvent(HWND window, unsigned channel, unsigned code);

// The progress callback given to TV_Init (T_CHANNEL_PROGRESS_FUNC): posts WM_BURN_PROGRESS
// (channel + 100, total) to the run coordinator's main window, on whatever thread dunvex reports from.
void Burn_ProgressCallback(unsigned int channel, unsigned int total);
