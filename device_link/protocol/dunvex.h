// Exports of dunvex.dll, the burn protocol library.
#pragma once

#include "usb_dunvex.h"

#ifdef DUNVEX_BUILD
#define DUNVEX_API extern "C" __declspec(dllexport)
#else
#define DUNVEX_API extern "C" __declspec(dllimport)
#endif

DUNVEX_API void TV_GetVersion(unsigned int* major, unsigned int* minor, unsigned int* build);

// --- Channels and device attachment.
extern "C" {
// The burn parameters of a run (12 bytes, given by pointer).
typedef struct {
    unsigned int wait_seconds;   // re-attach wait; 0 keeps the current value
    unsigned int platform_kind;  // 1 LINUX, 2 RTOS
    unsigned int chip_type;      // E_CHIP_TYPE
} T_DUNVEX_PARA;
// The host's whole burn of one device, run on the channel's worker thread; the result is ignored.
typedef int (*T_CHANNEL_BURN_FUNC)(unsigned int channel);
// Called on the thread that moves the bytes whenever the channel's byte count grows.
typedef void (*T_CHANNEL_PROGRESS_FUNC)(unsigned int channel, unsigned int total_bytes);
}
static_assert(sizeof(T_DUNVEX_PARA) == 12, "T_DUNVEX_PARA is 12 bytes");

DUNVEX_API unsigned int TV_Init(unsigned int count, T_CHANNEL_BURN_FUNC burn, T_CHANNEL_PROGRESS_FUNC progress);
DUNVEX_API unsigned int TV_Start(void);
DUNVEX_API unsigned int TV_AttachUSB(wchar_t* path, E_USB_TYPE usb_type);
DUNVEX_API unsigned int TV_DetachUSB(wchar_t* path, E_USB_TYPE usb_type);
DUNVEX_API unsigned int TV_WaitUSBAttach(unsigned int channel);
DUNVEX_API unsigned int TV_SetDunvexParam(T_DUNVEX_PARA* para);
DUNVEX_API void TV_SetEventParam(unsigned int seconds);
DUNVEX_API unsigned int TV_DownloadImg_length(unsigned int channel, unsigned int bytes);

// --- USB port locator.
DUNVEX_API unsigned int TV_DriverName_IsCurrentFlag(wchar_t* drive_path, unsigned int pid, unsigned int vid);
DUNVEX_API unsigned int TV_GetUSB_Num(unsigned int pid, unsigned int vid);
DUNVEX_API unsigned int TV_Get_AttachUSB_flag(wchar_t* drive_path);
