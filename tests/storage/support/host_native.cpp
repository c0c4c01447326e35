// Native platform part of the test host: iconv code pages, standard-library semaphores, local time.
#include <errno.h>
#include <iconv.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "test_host.h"

namespace testhost::platform {
namespace {

const char* localName(uint32_t codePage) { return codePage == FS_CODEPAGE_950 ? "CP950" : "CP936"; }

// One conversion descriptor per thread, code page and direction, closed when the thread ends.
struct Descriptors {
    // (iconv_t)-1 is what iconv_open returns on failure, so it also marks a slot that is not open
    // yet. The first index is the code page (1 for 950, 0 for the other), the second the direction
    // (1 for to local).
    iconv_t Cd[2][2] = {{(iconv_t)-1, (iconv_t)-1}, {(iconv_t)-1, (iconv_t)-1}};
    ~Descriptors()
    {
        // The slots are opened lazily, so a thread that converted in one direction only has a
        // single descriptor to close.
        for (auto& row : Cd)
            for (iconv_t cd : row)
                if (cd != (iconv_t)-1) iconv_close(cd);
    }
};

iconv_t descriptor(uint32_t codePage, bool toLocal)
{
    // An iconv descriptor carries conversion state and must not be used by two threads at once.
    // Keeping the cache per thread lets the converters run without a lock.
    thread_local Descriptors cache;
    iconv_t& cd = cache.Cd[codePage == FS_CODEPAGE_950 ? 1 : 0][toLocal ? 1 : 0];
    // A failed open leaves the slot at -1, so the next call tries again, and the callers test for
    // that value before they convert.
    if (cd == (iconv_t)-1)
        cd = toLocal ? iconv_open(localName(codePage), "UTF-16LE") : iconv_open("UTF-16LE", localName(codePage));
    return cd;
}

// Converts `inBytes` bytes; returns output bytes or -1 when the input does not convert.
long convert(iconv_t cd, const char* in, size_t inBytes, char* out, size_t outCap)
{
    // Puts the cached descriptor back into its initial state, so an earlier conversion that
    // stopped on bad input can't affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t left = inBytes, room = outCap;
    if (iconv(cd, &src, &left, &dst, &room) == (size_t)-1) return -1;
    // A call without input writes whatever the conversion still holds back. It must come before
    // the count is taken from `room`.
    if (iconv(cd, nullptr, nullptr, &dst, &room) == (size_t)-1) return -1;
    return (long)(outCap - room);
}

// Shared ending of both converters. `produced` and `cap` count output units of `unit` bytes, and
// `fits` is false once a character had no room.
int32_t finish(int32_t produced, uint32_t cap, bool fits, void* out, size_t unit)
{
    // Without an output buffer the call is a size query: the full length is returned and nothing
    // is written.
    if (!out || cap == 0) return produced;
    // Output that did not fit is reported as an empty string and -1, not as a truncated text.
    if (!fits) {
        std::memset(out, 0, unit);
        return -1;
    }
    // The terminator is written only when a unit is left over. With cap 4, three units are
    // terminated, while four fill the buffer and get none.
    if ((uint32_t)produced < cap) std::memset((char*)out + produced * unit, 0, unit);
    return produced;
}

// Counting semaphore behind T_hSemaphore. Lock guards Count, which stays between 0 and Max.
struct Semaphore {
    std::mutex Lock;
    std::condition_variable Wake;
    uint32_t Count;
    uint32_t Max;
};

}  // namespace

// Converts one character at a time, so that a character the code page lacks costs one '?' and the
// rest of the text still converts. Returns the bytes produced, or -1 when there is no descriptor,
// the input is null with a length, or the output is too small.
int32_t UniToLocal(const char16_t* uni, uint32_t len, char* out, uint32_t cap, uint32_t codePage)
{
    iconv_t cd = descriptor(codePage, true);
    if (cd == (iconv_t)-1 || (!uni && len)) return -1;
    int32_t produced = 0;
    bool fits = true;
    for (uint32_t i = 0; i < len;) {
        // A character: one unit, or a surrogate pair.
        uint32_t units = 1;
        if (uni[i] >= 0xD800 && uni[i] < 0xDC00 && i + 1 < len && uni[i + 1] >= 0xDC00 && uni[i + 1] < 0xE000) units = 2;
        char bytes[8];
        uint8_t le[4];
        for (uint32_t k = 0; k < units; ++k) {
            // The descriptor was opened for UTF-16LE, so the low byte goes first whatever the byte
            // order of the machine: 0x4E2D becomes 2D 4E.
            le[2 * k] = (uint8_t)uni[i + k];
            le[2 * k + 1] = (uint8_t)(uni[i + k] >> 8);
        }
        long n = convert(cd, (const char*)le, units * 2, bytes, sizeof bytes);
        if (n <= 0) {   // unconvertible: the default character, as the Windows host gives
            bytes[0] = '?';
            n = 1;
        }
        if (out && cap) {
            // `produced` grows even when a character is dropped, so it stays above `cap` and no
            // later, shorter character can slip in. With cap 3 and two double-byte characters, the
            // first gives 2, the second would give 4, and the result is -1.
            if ((uint32_t)(produced + n) > cap) fits = false;
            else std::memcpy(out + produced, bytes, (size_t)n);
        }
        produced += (int32_t)n;
        i += units;
    }
    return finish(produced, cap, fits, out, 1);
}

int32_t LocalToUni(const char* local, uint32_t len, char16_t* out, uint32_t cap, uint32_t codePage)
{
    iconv_t cd = descriptor(codePage, false);
    if (cd == (iconv_t)-1 || (!local && len)) return -1;
    int32_t produced = 0;
    bool fits = true;
    for (uint32_t i = 0; i < len;) {
        // A character: a single byte, or a lead byte and its trail byte.
        const uint8_t b = (uint8_t)local[i];
        // 0x81 to 0xFE is taken as a lead byte only if another byte follows. One at the very end
        // of the input is tried alone.
        uint32_t bytes = (b >= 0x81 && b <= 0xFE && i + 1 < len) ? 2 : 1;
        char units[8];
        long n = convert(cd, local + i, bytes, units, sizeof units);
        // A pair that does not convert is retried as its first byte only. The second byte is then
        // read again as the start of the next character, so a bad lead byte does not swallow a
        // good one after it.
        if (n <= 0 && bytes == 2) {
            bytes = 1;
            n = convert(cd, local + i, 1, units, sizeof units);
        }
        if (n <= 0) {
            // The bytes of a UTF-16LE '?', so the loop below handles the substitute like converted
            // output.
            units[0] = '?';
            units[1] = 0;
            n = 2;
        }
        for (long k = 0; k + 1 < n; k += 2) {
            const char16_t u = (char16_t)((uint8_t)units[k] | ((uint8_t)units[k + 1] << 8));
            if (out && cap) {
                if ((uint32_t)produced + 1 > cap) fits = false;
                else out[produced] = u;
            }
            ++produced;
        }
        i += bytes;
    }
    return finish(produced, cap, fits, out, sizeof(char16_t));
}

T_hSemaphore CrtSem(uint32_t count, uint32_t, const char*, uint32_t)
{
    Semaphore* sem = new Semaphore;
    sem->Count = count;
    sem->Max = count;
    return (T_hSemaphore)sem;
}

void DelSem(T_hSemaphore handle) { delete (Semaphore*)handle; }

int32_t ObtainSem(T_hSemaphore handle, int32_t timeout, const char*, uint32_t)
{
    Semaphore* sem = (Semaphore*)handle;
    if (!sem) return 0;
    std::unique_lock<std::mutex> lock(sem->Lock);
    // A negative timeout waits without limit and 0 only polls. The predicate is checked again
    // after each wake-up, so a spurious one can't take a count that isn't there.
    if (timeout < 0) {
        sem->Wake.wait(lock, [&] { return sem->Count > 0; });
    } else if (!sem->Wake.wait_for(lock, std::chrono::milliseconds(timeout), [&] { return sem->Count > 0; })) {
        return 0;
    }
    --sem->Count;
    return 1;
}

int32_t ReleaseSem(T_hSemaphore handle, const char*, uint32_t)
{
    Semaphore* sem = (Semaphore*)handle;
    if (!sem) return 0;
    std::lock_guard<std::mutex> lock(sem->Lock);
    // A release beyond the starting count is refused, which keeps Count from passing Max.
    if (sem->Count >= sem->Max) return 0;
    ++sem->Count;
    sem->Wake.notify_one();
    return 1;
}

uint32_t LocalSecondsSince1980()
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // Local calendar time as if it were UTC, minus 1980-01-01 00:00 UTC.
    struct tm copy = local;
    // timegm may normalize the structure it is given, hence the copy. The constant is 3652 days of
    // 86400 seconds, so a local clock showing 1980-01-02 00:00 gives 86400 in any time zone.
    const time_t asUtc = timegm(&copy);
    return (uint32_t)(asUtc - 315532800);
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace testhost::platform
