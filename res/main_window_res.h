// Resource ids of the main window's menu, accelerators, icon, template string and About box. Plain
// #defines: main_window.rc includes this file too.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDC_ABOUT_VERSION 1069
#define IDC_ABOUT_ICON 1070

// Menu 128.
#define ID_FILE_IMPORT 32789
#define ID_FILE_EXPORT 32790
#define ID_TOOL_IMPORT 32791
#define ID_TOOL_EXPORT 32792
#define ID_SETTING_CONFIG 32796
#define ID_TOOL_SETTING 32772
#define ID_SETTING_PASSWORD 32776
#define ID_TOOL_CREAT_IMAGE 32780
#define ID_TOOL_SPI_IMAGE 32794
#define ID_TOOL_BIN_UPLOAD 32795
#define ID_HELP_HELP 32779
#define ID_VIEW_COM_BAR 32773
#define ID_TOOL_START 32771
// The ConfigFiles pop-up: one item per listed configuration file, a range of its own.
#define ID_CONFIG_FILE_FIRST 33000
#define ID_CONFIG_FILE_LAST 33009
// The Language pop-up: 1200 + the language's index.
#define ID_LANGUAGE_FIRST 1200
#define ID_LANGUAGE_LAST 1219
