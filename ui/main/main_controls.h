// The main window's names for the controls of its bars (their ids are the resources').
#pragma once

#include "main_bars_res.h"

namespace main_ctl {

constexpr unsigned kStatusBarDialog = IDD_STATUS_BAR;
constexpr unsigned kMessageBarDialog = IDD_MESSAGE_BAR;
constexpr unsigned kButtonBarDialog = IDD_BUTTON_BAR;
constexpr unsigned kBannerBarDialog = IDD_BANNER_BAR;
constexpr unsigned kToolbar = IDR_MAIN_TOOLBAR;
constexpr unsigned kComBarId = IDW_COM_BAR;

// Status bar counters and controls.
constexpr int kCurrentLink = IDC_CURRENT_LINK;
constexpr int kAvailableLink = IDC_AVAILABLE_LINK;
constexpr int kBurnCount = IDC_BURN_COUNT;
constexpr int kPass = IDC_TOTAL_PASS;
constexpr int kFail = IDC_TOTAL_FAIL;
constexpr int kUsbNum = IDC_USB_NUM;
constexpr int kUdisk = IDC_UDISK_NUM;
constexpr int kClear = IDC_CLEAR_COUNTERS;
constexpr int kAutoBurn = IDC_AUTO_BURN;
constexpr int kUDiskBurn = IDC_UDISK_BURN;
constexpr int kOnlineImage = IDC_ONLINE_IMAGE;

// Message bar line and the Next/Exit button.
constexpr int kMessageLine = IDC_UPDATE_MESSAGE;
constexpr int kUpdateButton = IDC_UPDATE_BUTTON;

}  // namespace main_ctl
