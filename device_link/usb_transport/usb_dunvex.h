// Exports of USBDunvex.dll, the USB transport.
#pragma once

#include "dunvex_wire.h"

#ifdef USBDUNVEX_BUILD
#define USBDUNVEX_API extern "C" __declspec(dllexport)
#else
#define USBDUNVEX_API extern "C" __declspec(dllimport)
#endif

// Matches the declaration in windows.h under STRICT, so users of this header need not include that
// one, and including both is legal.
typedef struct HWND__* HWND;

// Device handle as a plain integer (a system handle value); -1 is none.
USBDUNVEX_API int TV_OpenUSB(wchar_t* path, E_USB_TYPE usb_type);
USBDUNVEX_API unsigned int TV_CloseUSB(int handle);
USBDUNVEX_API unsigned int TV_CommitDunvex(int handle, T_USB_DUNVEX* record);
// Takes at most 5 payload bytes and needs a non-null payload even when count is 0.
USBDUNVEX_API unsigned int TV_SendExSCSICommand(int disk_handle, unsigned char opcode, const unsigned char* payload,
                                                unsigned int count);
USBDUNVEX_API unsigned int TV_RegisterDevice(HWND window, E_USB_TYPE usb_type);
// Returns the full length or 0; a partial transfer is not reported as a byte count.
USBDUNVEX_API unsigned int TV_WriteData(int handle, const unsigned char* data, unsigned int length);
USBDUNVEX_API unsigned int TV_ReadData(int handle, unsigned char* buffer, unsigned int length);
USBDUNVEX_API void TV_GetUSBLibVersion(unsigned int* major, unsigned int* minor);
