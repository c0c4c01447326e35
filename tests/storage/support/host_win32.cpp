// Win32 platform part of the test host: code pages through the system's tables, Win32
// semaphores, local time.
#include <windows.h>

#include <cstring>

#include "test_host.h"

namespace testhost::platform {
namespace {

UINT windowsCodePage(uint32_t codePage) { return codePage == FS_CODEPAGE_950 ? 950 : 936; }

// The count a conversion produced, the output terminated when there is room; -1 on failure.
template <class C>
int32_t finish(int n, C* out, uint32_t cap)
{
    // Without a buffer the caller passed size 0 to the system, which then answers with the length
    // needed. Both conversion functions return 0 only on failure, as empty input never gets here.
    if (!out || cap == 0) return n > 0 ? n : -1;
    if (n <= 0) {
        // After a failure, such as a buffer that is too small, the output may be partly written,
        // so it is cut to an empty string.
        out[0] = 0;
        return -1;
    }
    // A result that fills the buffer exactly has no terminator, so callers must go by the returned
    // length.
    if ((uint32_t)n < cap) out[n] = 0;
    return n;
}

}  // namespace

int32_t UniToLocal(const char16_t* uni, uint32_t len, char* out, uint32_t cap, uint32_t codePage)
{
    // The system call rejects a length of 0 as an invalid parameter, so an empty text is answered
    // here with 0 instead of a failure.
    if (len == 0) {
        if (out && cap) out[0] = 0;
        return 0;
    }
    const int n = WideCharToMultiByte(windowsCodePage(codePage), 0, (LPCWCH)uni, (int)len, out && cap ? out : nullptr,
                                      out && cap ? (int)cap : 0, nullptr, nullptr);
    return finish(n, out, cap);
}

int32_t LocalToUni(const char* local, uint32_t len, char16_t* out, uint32_t cap, uint32_t codePage)
{
    if (len == 0) {
        if (out && cap) out[0] = 0;
        return 0;
    }
    // A null buffer and size 0 go together: that pair asks for the length in UTF-16 units and
    // writes nothing.
    const int n = MultiByteToWideChar(windowsCodePage(codePage), 0, local, (int)len, out && cap ? (LPWSTR)out : nullptr,
                                      out && cap ? (int)cap : 0);
    return finish(n, out, cap);
}

T_hSemaphore CrtSem(uint32_t count, uint32_t, const char*, uint32_t)
{
    // CreateSemaphoreW needs a maximum above zero, so a count of 0 gets a maximum of 1: it starts
    // taken and can be released once.
    HANDLE sem = CreateSemaphoreW(nullptr, (LONG)count, (LONG)(count ? count : 1), nullptr);
    return (T_hSemaphore)sem;
}

void DelSem(T_hSemaphore handle)
{
    if (handle) CloseHandle((HANDLE)handle);
}

int32_t ObtainSem(T_hSemaphore handle, int32_t timeout, const char*, uint32_t)
{
    if (!handle) return 0;
    // A timeout and a failed wait both come back as 0. Only a count actually taken gives 1.
    return WaitForSingleObject((HANDLE)handle, timeout < 0 ? INFINITE : (DWORD)timeout) == WAIT_OBJECT_0 ? 1 : 0;
}

int32_t ReleaseSem(T_hSemaphore handle, const char*, uint32_t)
{
    // ReleaseSemaphore fails when the count would pass the maximum, and that too is reported as 0.
    return handle && ReleaseSemaphore((HANDLE)handle, 1, nullptr) ? 1 : 0;
}

uint32_t LocalSecondsSince1980()
{
    SYSTEMTIME local;
    GetLocalTime(&local);
    FILETIME now, epoch;
    // The local time is converted as if it were UTC, and so is the 1980 base below. The difference
    // is therefore in local calendar seconds, with no zone offset in it.
    SystemTimeToFileTime(&local, &now);
    SYSTEMTIME base{};
    base.wYear = 1980;
    base.wMonth = 1;
    base.wDay = 1;
    SystemTimeToFileTime(&base, &epoch);
    ULARGE_INTEGER a, b;
    a.LowPart = now.dwLowDateTime;
    a.HighPart = now.dwHighDateTime;
    b.LowPart = epoch.dwLowDateTime;
    b.HighPart = epoch.dwHighDateTime;
    // FILETIME counts units of 100 nanoseconds, 10,000,000 to the second. A part of a second is
    // dropped.
    return (uint32_t)((a.QuadPart - b.QuadPart) / 10000000ull);
}

// The leading :: selects the system function. Without it this function would call itself.
void Sleep(uint32_t ms) { ::Sleep(ms); }

}  // namespace testhost::platform
