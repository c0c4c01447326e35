// The host routines behind T_FS_CALLBACK and T_FSA_CALLBACK: process heap, counting semaphores,
// null-tolerant memory routines, the clock and a silent print.
#include <windows.h>

#include <new>

#include "fwl.h"
#include "fwl_codepage.h"

namespace {

uint32_t noDuty() { return 0; }

void* ramAlloc(uint32_t size, const char*, uint32_t)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1);
}

void* ramRealloc(void* block, uint32_t size)
{
    if (!block) return ramAlloc(size, nullptr, 0);
    return HeapReAlloc(GetProcessHeap(), 0, block, size ? size : 1);
}

void ramFree(void* block, const char*, uint32_t)
{
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

// The libraries' locks are taken and given back around nearly every operation, so they are counting
// semaphores of this process built on a slim reader/writer lock and a condition variable: the
// uncontended path stays in user mode, where a kernel semaphore costs a system call each way.
struct HostSemaphore {
    SRWLOCK Lock = SRWLOCK_INIT;
    CONDITION_VARIABLE Available = CONDITION_VARIABLE_INIT;
    uint32_t Count;
    uint32_t Max;
};

T_hSemaphore crtSem(uint32_t count, uint32_t, const char*, uint32_t)
{
    void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(HostSemaphore));
    if (!block) return 0;
    // The maximum count is the initial count (at least 1, as for a kernel semaphore).
    HostSemaphore* sem = new (block) HostSemaphore;
    sem->Count = count;
    sem->Max = count ? count : 1;
    return (T_hSemaphore)sem;
}

void delSem(T_hSemaphore handle)
{
    if (handle) HeapFree(GetProcessHeap(), 0, (void*)handle);
}

// Waits without time-out, whatever was asked: the libraries only wait for their own locks.
int32_t obtainSem(T_hSemaphore handle, int32_t, const char*, uint32_t)
{
    HostSemaphore* sem = (HostSemaphore*)handle;
    if (!sem) return 0;
    AcquireSRWLockExclusive(&sem->Lock);
    while (sem->Count == 0) SleepConditionVariableSRW(&sem->Available, &sem->Lock, INFINITE, 0);
    --sem->Count;
    ReleaseSRWLockExclusive(&sem->Lock);
    return 0;
}

// Gives one count back (never beyond the maximum) and wakes one waiter.
int32_t releaseSem(T_hSemaphore handle, const char*, uint32_t)
{
    HostSemaphore* sem = (HostSemaphore*)handle;
    if (!sem) return 0;
    AcquireSRWLockExclusive(&sem->Lock);
    if (sem->Count < sem->Max) ++sem->Count;
    ReleaseSRWLockExclusive(&sem->Lock);
    WakeConditionVariable(&sem->Available);
    return 0;
}

void memCpy(void* dst, const void* src, uint32_t bytes)
{
    if (!dst || !src) return;
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    while (bytes--) *d++ = *s++;
}

void memSet(void* dst, int32_t value, uint32_t bytes)
{
    if (!dst) return;
    uint8_t* d = (uint8_t*)dst;
    while (bytes--) *d++ = (uint8_t)value;
}

void memMov(void* dst, const void* src, uint32_t bytes)
{
    if (dst && src && bytes) MoveMemory(dst, src, bytes);
}

int32_t memCmp(const void* a, const void* b, uint32_t bytes)
{
    const uint8_t* x = (const uint8_t*)a;
    const uint8_t* y = (const uint8_t*)b;
    for (uint32_t i = 0; i < bytes; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// No library text is shown or logged.
void silentPrint(const char*, ...) {}

void noSleep(uint32_t) {}

void fileClose(int32_t handle) { Fwl_FileClose(handle); }

}  // namespace

uint32_t Fwl_GetSeconds()
{
    SYSTEMTIME local;
    GetLocalTime(&local);
    SYSTEMTIME base{};
    base.wYear = 1980;
    base.wMonth = 1;
    base.wDay = 1;
    FILETIME now, epoch;
    if (!SystemTimeToFileTime(&local, &now) || !SystemTimeToFileTime(&base, &epoch)) return 0;
    ULARGE_INTEGER a, b;
    a.LowPart = now.dwLowDateTime;
    a.HighPart = now.dwHighDateTime;
    b.LowPart = epoch.dwLowDateTime;
    b.HighPart = epoch.dwHighDateTime;
    return (uint32_t)((a.QuadPart - b.QuadPart) / 10000000ull);
}

T_FS_CALLBACK Fwl_FsCallbacks()
{
    T_FS_CALLBACK cb{};
    cb.fSlot0 = noDuty;
    cb.fSlot1 = noDuty;
    cb.fGetSecond = Fwl_GetSeconds;
    cb.fSlot3 = noDuty;
    cb.fUniToLocal = Fwl_UnicodeToLocal;
    cb.fLocalToUni = Fwl_LocalToUnicode;
    cb.fRamAlloc = ramAlloc;
    cb.fRamRealloc = ramRealloc;
    cb.fRamFree = ramFree;
    cb.fCrtSem = crtSem;
    cb.fDelSem = delSem;
    cb.fObtainSem = obtainSem;
    cb.fReleaseSem = releaseSem;
    cb.fMemCpy = memCpy;
    cb.fMemSet = memSet;
    cb.fMemMov = memMov;
    cb.fMemCmp = memCmp;
    cb.fPrintf = silentPrint;
    cb.fReserved18 = noDuty;
    cb.fSleep = noSleep;   // slots 19-23 stay empty: no random numbers, no threads
    return cb;
}

T_FSA_CALLBACK Fwl_FsaCallbacks()
{
    T_FSA_CALLBACK cb{};
    cb.fRamAlloc = ramAlloc;
    cb.fRamFree = ramFree;
    cb.fMemSet = memSet;
    cb.fMemCpy = memCpy;
    cb.fMemCmp = memCmp;
    cb.fMemMov = memMov;
    cb.fPrintf = silentPrint;
    cb.fFileOpen = Fwl_FileOpen;
    cb.fFileClose = fileClose;
    cb.fFileRead = Fwl_FileRead;
    cb.fFileWrite = Fwl_FileWrite;
    cb.fMkdirs = Fwl_MkDirs;
    cb.fGetMedium = Fwl_GetDriverMedium;
    return cb;
}
