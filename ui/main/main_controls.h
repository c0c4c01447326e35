// Control ids of the main window's bars as the main window uses them (the bars' dialog templates are
// in the resources).
#pragma once

namespace main_ctl {

// Dialog templates of the bars.
constexpr unsigned kStatusBarDialog = 166;
constexpr unsigned kMessageBarDialog = 185;
constexpr unsigned kButtonBarDialog = 200;
constexpr unsigned kBannerBarDialog = 204;
constexpr unsigned kToolbar = 131;
constexpr unsigned kComBarId = 123;

// Status bar (dialog 166): labels with their catalogue texts, and the counters.
constexpr int kCurrentLinkLabel = 1148, kCurrentLink = 1149;
constexpr int kAvailableLinkLabel = 1156, kAvailableLink = 1157;
constexpr int kBurnCountLabel = 1154, kBurnCount = 1150;
constexpr int kPassLabel = 1158, kPass = 1153;
constexpr int kFailLabel = 1160, kFail = 1155;
constexpr int kUsbNumLabel = 1301, kUsbNum = 1169;
constexpr int kUdiskLabel = 1052, kUdisk = 1222;
constexpr int kBurnStateGroup = 1291;
constexpr int kClear = 1159;
constexpr int kAutoBurn = 1290;
constexpr int kUDiskBurn = 1300;
constexpr int kOnlineImage = 1266;

// Message bar (dialog 185) and button bar (dialog 200).
constexpr int kMessageLine = 1308;
constexpr int kUpdateButton = 1310;

}  // namespace main_ctl
