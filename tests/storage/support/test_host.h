// Test host for the storage libraries: a host service table (allocation tracked with file and
// line, semaphores, clock, code pages 936/950, captured diagnostics) shared by all storage tests.
// The native build uses iconv and the standard library; the Windows build the Win32 services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/fs_callback.h"

namespace testhost {

// The full 25-slot table (slot 22, threads, is empty: this host offers none).
T_FS_CALLBACK Callbacks();
// Slots 0..18.
T_FSLIB_CALLBACK FslibCallbacks();

// Blocks allocated through the table and not freed yet, as "file:line size" texts.
size_t LiveBlocks();
std::vector<std::string> LiveBlockSites();
// Frees of blocks the table never handed out (double frees); such frees are not performed.
size_t BadFrees();
// After n more successful allocations every allocation fails; -1 = never.
void FailAllocAfter(long n);

// Diagnostic lines printed through fPrintf (set HALVANE_FS_TRACE=1 to echo them to stderr).
std::vector<std::string> Log();
bool LogContains(const std::string& text);
void ClearLog();

// Fixes fGetSecond's answer; UseRealClock() returns to the local clock.
void SetClock(uint32_t secondsSince1980);
void UseRealClock();

// Platform part (host_native.cpp or host_win32.cpp).
namespace platform {
int32_t UniToLocal(const char16_t* uni, uint32_t len, char* out, uint32_t cap, uint32_t codePage);
int32_t LocalToUni(const char* local, uint32_t len, char16_t* out, uint32_t cap, uint32_t codePage);
T_hSemaphore CrtSem(uint32_t count, uint32_t eleven, const char* file, uint32_t line);
void DelSem(T_hSemaphore sem);
int32_t ObtainSem(T_hSemaphore sem, int32_t timeout, const char* file, uint32_t line);
int32_t ReleaseSem(T_hSemaphore sem, const char* file, uint32_t line);
uint32_t LocalSecondsSince1980();
void Sleep(uint32_t ms);
}  // namespace platform

}  // namespace testhost
