// Exports of USBDunvex.dll, the USB transport.
#pragma once

#include "dunvex_wire.h"

#ifdef USBDUNVEX_BUILD
#define USBDUNVEX_API extern "C" __declspec(dllexport)
#else
#define USBDUNVEX_API extern "C" __declspec(dllimport)
#endif

USBDUNVEX_API void TV_GetUSBLibVersion(unsigned int* major, unsigned int* minor);
