// Host service tables of the storage libraries.
//
// T_FS_CALLBACK (25 slots) is filled by the host and given once to the mount library, which copies
// it; T_FSLIB_CALLBACK (slots 0..18) goes to the file-system library and T_NFTL_CALLBACK (19
// positions, semaphores always empty) to the flash translation layer. T_FSA_CALLBACK is the image
// writer's own table. Every routine may be called from several threads at once.
//
// Routines that take (file, line) receive the calling library's source file and line.
#pragma once

#include <cstdint>

#include "medium.h"

typedef uintptr_t T_hSemaphore;   // 0 = none

typedef uint32_t (*T_fNoDuty)(void);
typedef uint32_t (*T_fGetSecond)(void);   // seconds since 1980-01-01 00:00 local time
// (UTF-16 text, its length, output, output capacity, code-page selector) -> bytes, negative on failure.
typedef int32_t (*T_fUniToLocal)(const char16_t* uni, uint32_t len, char* out, uint32_t cap, uint32_t codePage);
// (local text, its length, output or none, capacity, selector) -> UTF-16 units (needed, when no output).
typedef int32_t (*T_fLocalToUni)(const char* local, uint32_t len, char16_t* out, uint32_t cap, uint32_t codePage);
typedef void* (*T_fRamAlloc)(uint32_t size, const char* file, uint32_t line);   // zero-filled
typedef void* (*T_fRamRealloc)(void* block, uint32_t size);
typedef void (*T_fRamFree)(void* block, const char* file, uint32_t line);
// (initial count = maximum count, 11, file, line) -> handle or 0
typedef T_hSemaphore (*T_fCrtSem)(uint32_t count, uint32_t eleven, const char* file, uint32_t line);
typedef void (*T_fDelSem)(T_hSemaphore sem);
typedef int32_t (*T_fObtainSem)(T_hSemaphore sem, int32_t timeout, const char* file, uint32_t line);
typedef int32_t (*T_fReleaseSem)(T_hSemaphore sem, const char* file, uint32_t line);
typedef void (*T_fMemCpy)(void* dst, const void* src, uint32_t bytes);   // nothing for null pointers
typedef void (*T_fMemSet)(void* dst, int32_t value, uint32_t bytes);
typedef void (*T_fMemMov)(void* dst, const void* src, uint32_t bytes);
typedef int32_t (*T_fMemCmp)(const void* a, const void* b, uint32_t bytes);
typedef void (*T_fPrintf)(const char* format, ...);
typedef void (*T_fRandSeed)(void);
typedef uint32_t (*T_fRand)(uint32_t bound);
typedef uintptr_t (*T_fCrtThread)(void (*entry)(void*), void* arg, uint32_t priority);
typedef void (*T_fSleep)(uint32_t ms);

// Semaphore timeout "no limit".
constexpr int32_t FS_SEM_WAIT_FOREVER = -1;
// Code-page selector: 2 = code page 950, anything else 936.
constexpr uint32_t FS_CODEPAGE_950 = 2;

struct T_FS_CALLBACK {
    T_fNoDuty fSlot0;          // 0: copied, never called
    T_fNoDuty fSlot1;          // 1: copied, never called
    T_fGetSecond fGetSecond;   // 2
    T_fNoDuty fSlot3;          // 3: no duty, required present
    T_fUniToLocal fUniToLocal; // 4
    T_fLocalToUni fLocalToUni; // 5
    T_fRamAlloc fRamAlloc;     // 6
    T_fRamRealloc fRamRealloc; // 7 (optional)
    T_fRamFree fRamFree;       // 8
    T_fCrtSem fCrtSem;         // 9
    T_fDelSem fDelSem;         // 10
    T_fObtainSem fObtainSem;   // 11
    T_fReleaseSem fReleaseSem; // 12
    T_fMemCpy fMemCpy;         // 13
    T_fMemSet fMemSet;         // 14
    T_fMemMov fMemMov;         // 15
    T_fMemCmp fMemCmp;         // 16
    T_fPrintf fPrintf;         // 17
    T_fNoDuty fReserved18;     // 18: reserved, returns 0
    T_fNoDuty fSlot19;         // 19: passed to the flash translation layer, never called
    T_fRandSeed fRandSeed;     // 20 (optional)
    T_fRand fRand;             // 21 (optional)
    T_fCrtThread fCrtThread;   // 22 (optional)
    T_fNoDuty fSlot23;         // 23: stored, never read
    T_fSleep fSleep;           // 24
};
static_assert(sizeof(T_FS_CALLBACK) == 25 * sizeof(void*));

// The file-system library's table: slots 0..18 of T_FS_CALLBACK in the same order.
struct T_FSLIB_CALLBACK {
    T_fNoDuty fSlot0;
    T_fNoDuty fSlot1;
    T_fGetSecond fGetSecond;
    T_fNoDuty fSlot3;
    T_fUniToLocal fUniToLocal;
    T_fLocalToUni fLocalToUni;
    T_fRamAlloc fRamAlloc;
    T_fRamRealloc fRamRealloc;
    T_fRamFree fRamFree;
    T_fCrtSem fCrtSem;
    T_fDelSem fDelSem;
    T_fObtainSem fObtainSem;
    T_fReleaseSem fReleaseSem;
    T_fMemCpy fMemCpy;
    T_fMemSet fMemSet;
    T_fMemMov fMemMov;
    T_fMemCmp fMemCmp;
    T_fPrintf fPrintf;
    T_fNoDuty fReserved18;
};
static_assert(sizeof(T_FSLIB_CALLBACK) == 19 * sizeof(void*));

// The flash translation layer's table (19 positions).
struct T_NFTL_CALLBACK {
    T_fRamAlloc fRamAlloc;     // 0  <- slot 6
    T_fRamRealloc fRamRealloc; // 1  <- slot 7
    T_fRamFree fRamFree;       // 2  <- slot 8
    T_fMemCpy fMemCpy;         // 3  <- slot 13
    T_fMemSet fMemSet;         // 4  <- slot 14
    T_fMemMov fMemMov;         // 5  <- slot 15
    T_fMemCmp fMemCmp;         // 6  <- slot 16
    T_fCrtSem fCrtSem;         // 7  always empty: the layer takes no locks
    T_fDelSem fDelSem;         // 8  always empty
    T_fObtainSem fObtainSem;   // 9  always empty
    T_fReleaseSem fReleaseSem; // 10 always empty
    T_fPrintf fPrintf;         // 11 <- slot 17
    T_fNoDuty fReserved18;     // 12 <- slot 18
    T_fNoDuty fSlot19;         // 13 <- slot 19
    T_fRandSeed fRandSeed;     // 14 <- slot 20
    T_fRand fRand;             // 15 <- slot 21
    T_fCrtThread fCrtThread;   // 16 <- slot 22
    T_fNoDuty fSlot23;         // 17 <- slot 23
    T_fSleep fSleep;           // 18 <- slot 24
};
static_assert(sizeof(T_NFTL_CALLBACK) == 19 * sizeof(void*));

// Image writer's table (14 slots).
typedef int32_t (*T_fFileOpen)(const char* path, uint32_t mode);   // -1 on failure
typedef void (*T_fFileClose)(int32_t handle);
typedef uint32_t (*T_fFileRead)(int32_t handle, void* buffer, uint32_t bytes);
typedef uint32_t (*T_fFileWrite)(int32_t handle, const void* buffer, uint32_t bytes);
typedef bool (*T_fMkdirs)(const char* path);
typedef T_MEDIUM* (*T_fGetMedium)(DriverID id);

struct T_FSA_CALLBACK {
    T_fRamAlloc fRamAlloc;     // 0
    T_fRamFree fRamFree;       // 1
    T_fMemSet fMemSet;         // 2
    T_fMemCpy fMemCpy;         // 3
    T_fMemCmp fMemCmp;         // 4
    T_fMemMov fMemMov;         // 5
    T_fPrintf fPrintf;         // 6
    T_fFileOpen fFileOpen;     // 7
    T_fFileClose fFileClose;   // 8
    T_fFileRead fFileRead;     // 9
    T_fFileWrite fFileWrite;   // 10
    T_fNoDuty fSlot11;         // 11: empty
    T_fMkdirs fMkdirs;         // 12
    T_fGetMedium fGetMedium;   // 13
};
static_assert(sizeof(T_FSA_CALLBACK) == 14 * sizeof(void*));

// The file-system library's record: slots 0..18 in order.
inline T_FSLIB_CALLBACK FsCallback_ToFslib(const T_FS_CALLBACK& cb)
{
    return T_FSLIB_CALLBACK{cb.fSlot0,      cb.fSlot1,    cb.fGetSecond, cb.fSlot3,      cb.fUniToLocal,
                            cb.fLocalToUni, cb.fRamAlloc, cb.fRamRealloc, cb.fRamFree,   cb.fCrtSem,
                            cb.fDelSem,     cb.fObtainSem, cb.fReleaseSem, cb.fMemCpy,   cb.fMemSet,
                            cb.fMemMov,     cb.fMemCmp,   cb.fPrintf,     cb.fReserved18};
}

// The flash translation layer's record: semaphore positions always empty.
inline T_NFTL_CALLBACK FsCallback_ToNftl(const T_FS_CALLBACK& cb)
{
    return T_NFTL_CALLBACK{cb.fRamAlloc, cb.fRamRealloc, cb.fRamFree,    cb.fMemCpy,    cb.fMemSet,
                           cb.fMemMov,   cb.fMemCmp,     nullptr,        nullptr,       nullptr,
                           nullptr,      cb.fPrintf,     cb.fReserved18, cb.fSlot19,    cb.fRandSeed,
                           cb.fRand,     cb.fCrtThread,  cb.fSlot23,     cb.fSleep};
}
