// Resource ids of Halvane.exe's resource script. Plain #defines: Halvane.rc includes this file too.
#pragma once

// Settings login (CDlgPassword).
#define IDD_PASSWORD 156
#define IDC_LOGIN_PROMPT 1086
#define IDC_LOGIN_USER_LABEL 1074
#define IDC_LOGIN_USER 1075
#define IDC_LOGIN_PASSWORD_LABEL 1072
#define IDC_LOGIN_PASSWORD 1073
#define IDC_LOGIN_CANCEL 1087

// Password change (CDlgPasswordChange).
#define IDD_PASSWORD_CHANGE 155
#define IDC_CHANGE_USER_LABEL 1078
#define IDC_CHANGE_USER 1079
#define IDC_CHANGE_OLD_LABEL 1071
#define IDC_CHANGE_OLD 1070
#define IDC_CHANGE_NEW_LABEL 1075
#define IDC_CHANGE_NEW 1074
#define IDC_CHANGE_CONFIRM_LABEL 1077
#define IDC_CHANGE_CONFIRM 1076

// Update-package export (CCheckExportDlg).
#define IDD_CHECK_EXPORT 172
#define IDC_EXPORT_CHECK 1169

// Download settings page (CPageDownload).
#define IDD_DOWNLOAD 139
#define IDC_DOWNLOAD_UDISK_LABEL 1082
#define IDC_DOWNLOAD_UDISK 1011
#define IDC_DOWNLOAD_MTD_LABEL 1094
#define IDC_DOWNLOAD_MTD 1095
#define IDC_DOWNLOAD_NAND_LABEL 1083
#define IDC_DOWNLOAD_NAND 1012

// Chip table settings pages (CPageNandflash, CPageSpiNandflash, CPageSpiflash).
#define IDD_PAGE_NANDFLASH 144
#define IDC_NANDFLASH_LABEL 1085
#define IDC_NANDFLASH_LIST 1054
#define IDD_PAGE_SPINANDFLASH 177
#define IDC_SPINANDFLASH_LABEL 1306
#define IDC_SPINANDFLASH_LIST 1307
#define IDD_PAGE_SPIFLASH 165
#define IDC_SPIFLASH_LABEL 1147
#define IDC_SPIFLASH_LIST 1140
