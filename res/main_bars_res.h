// Resource ids of the main window's bars, toolbar and pictures. Plain #defines: main_bars.rc includes
// this file too.
#pragma once

// Dialog bars: status bar, update-mode message line, Next/Exit button bar, banner.
#define IDD_STATUS_BAR 166
#define IDD_MESSAGE_BAR 185
#define IDD_BUTTON_BAR 200
#define IDD_BANNER_BAR 204

// Status bar controls: group box, label / counter pairs, the Clear button and three check boxes.
#define IDC_BURN_STATE_GROUP 1291
#define IDC_CURRENT_LINK_LABEL 1148
#define IDC_CURRENT_LINK 1149
#define IDC_AVAILABLE_LINK_LABEL 1156
#define IDC_AVAILABLE_LINK 1157
#define IDC_BURN_COUNT_LABEL 1154
#define IDC_BURN_COUNT 1150
#define IDC_TOTAL_PASS_LABEL 1158
#define IDC_TOTAL_PASS 1153
#define IDC_TOTAL_FAIL_LABEL 1160
#define IDC_TOTAL_FAIL 1155
#define IDC_USB_NUM_LABEL 1301
#define IDC_USB_NUM 1169
#define IDC_UDISK_NUM_LABEL 1052
#define IDC_UDISK_NUM 1222
#define IDC_CLEAR_COUNTERS 1159
#define IDC_AUTO_BURN 1290
#define IDC_UDISK_BURN 1300
#define IDC_ONLINE_IMAGE 1266

// Message bar line and the Next/Exit button.
#define IDC_UPDATE_MESSAGE 1308
#define IDC_UPDATE_BUTTON 1310

// Pictures: the connect and power-off guide pictures of the channel list, the banner.
#define IDB_GUIDE_CONNECT 194
#define IDB_GUIDE_POWER_OFF 202
#define IDB_BANNER 205

// The toolbar (bitmap and RT_TOOLBAR) and its buttons: Start, Setting, Import, Export.
#define IDR_MAIN_TOOLBAR 131
#define ID_TOOLBAR_START 32771
#define ID_TOOLBAR_SETTING 32772
#define ID_TOOLBAR_IMPORT 32791
#define ID_TOOLBAR_EXPORT 32792

// The COM bar's window id.
#define IDW_COM_BAR 123
