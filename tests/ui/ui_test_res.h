// Resource ids of the framework tests.
#pragma once

#include "framework_ids.h"

// Gives the framework tests' frame, toolbar, dialogs, commands and controls their numbers.
#define IDR_TESTFRAME 128
#define IDR_TESTTOOLBAR 131
#define IDD_TESTBAR 166
#define IDD_NUMBERS 300
#define IDD_PAGE_FIRST 301
#define IDD_PAGE_SECOND 302
#define IDD_PAGE_THIRD 303
#define IDD_SHEETHOST 310

#define ID_CMD_ENABLED 32801
#define ID_CMD_CHECKED 32802
#define ID_CMD_DISABLED 32803
#define ID_CMD_NOHANDLER 32804
#define ID_CMD_PLAIN 32805

#define IDC_BAR_LABEL 1148
#define IDC_BAR_EDIT 1149
#define IDC_BAR_CLEAR 1159
#define IDC_BAR_AUTO 1290
#define IDC_BAR_UNHANDLED 1300

#define IDC_NUMBER 1000
#define IDC_NAME 1001
// The three radio ids follow each other without a gap, as CheckRadioButton expects a range from
// first to last.
#define IDC_RADIO_A 1002
#define IDC_RADIO_B 1003
#define IDC_RADIO_C 1004
#define IDC_COMBO 1005

#define IDC_PAGE_NUMBER 1010
