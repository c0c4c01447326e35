// Standard command, control and bar ids of the framework layer. Plain #defines: resource scripts
// include this file too.

#define ID_FILE_NEW 0xE100
#define ID_FILE_OPEN 0xE101
#define ID_FILE_CLOSE 0xE102
#define ID_FILE_SAVE 0xE103
#define ID_FILE_SAVE_AS 0xE104
#define ID_FILE_MRU_FILE1 0xE110
#define ID_EDIT_CLEAR 0xE120
#define ID_EDIT_COPY 0xE122
#define ID_EDIT_CUT 0xE123
#define ID_EDIT_PASTE 0xE125
#define ID_EDIT_UNDO 0xE12B
#define ID_NEXT_PANE 0xE150
#define ID_PREV_PANE 0xE151
#define ID_APP_ABOUT 0xE140
#define ID_APP_EXIT 0xE141
#define ID_VIEW_TOOLBAR 0xE800
#define ID_VIEW_STATUS_BAR 0xE801

#define FW_IDW_TOOLBAR 0xE800
#define FW_IDW_STATUS_BAR 0xE801
#define FW_IDW_DIALOGBAR 0xE805
#define FW_IDW_PANE_FIRST 0xE900

#define FW_IDS_APP_TITLE 0xE000
#define FW_IDS_IDLEMESSAGE 0xE001
