// Export marker of the emulator's test API. The emulator is built twice: as the static library
// emulator_world (EMU_STATIC, both presets) and, for the emulated Windows variants, as HalvaneEmulator.dll
// (EMU_BUILD_DLL while building it; its users import). Every class or function that a test program or an
// emulated library calls across the DLL boundary carries EMU_API.
#pragma once

#if defined(EMU_STATIC) || !defined(_WIN32)
#define EMU_API
#elif defined(EMU_BUILD_DLL)
#define EMU_API __declspec(dllexport)
#else
#define EMU_API __declspec(dllimport)
#endif
