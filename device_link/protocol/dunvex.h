// Exports of dunvex.dll, the burn protocol library.
#pragma once

#include "usb_dunvex.h"

#ifdef DUNVEX_BUILD
#define DUNVEX_API extern "C" __declspec(dllexport)
#else
#define DUNVEX_API extern "C" __declspec(dllimport)
#endif

DUNVEX_API void TV_GetVersion(unsigned int* major, unsigned int* minor, unsigned int* build);
