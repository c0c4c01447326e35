// Portable part of the test host: tracked allocation, memory routines, diagnostics, clock.
#include "test_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace testhost {
namespace {

// Record of one live allocation. File is the caller's pointer, not a copy, so its text must
// outlive the block.
struct Block {
    const char* File;
    uint32_t Line;
    uint32_t Size;
};

// One lock guards the allocation map, the failure counter and the log.
std::mutex g_lock;
std::unordered_map<void*, Block>& blocks()
{
    // Built on first use, so an allocation made while other static objects are being constructed
    // already finds the map.
    static std::unordered_map<void*, Block> map;
    return map;
}
std::vector<std::string>& logLines()
{
    static std::vector<std::string> lines;
    return lines;
}
size_t g_badFrees = 0;
// Allocations left before failure: -1 never fails, 0 fails each time, and a positive value counts
// down. After 2 is set, two calls pass and the third returns null.
long g_failAfter = -1;
bool g_fixedClock = false;
uint32_t g_clock = 0;

uint32_t noDuty() { return 0; }

uint32_t getSecond()
{
    {
        // The lock covers only the test clock and is released before the platform is asked for the
        // time.
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_fixedClock) return g_clock;
    }
    return platform::LocalSecondsSince1980();
}

void* ramAlloc(uint32_t size, const char* file, uint32_t line)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_failAfter == 0) return nullptr;
    if (g_failAfter > 0) --g_failAfter;
    // The block is zero-filled. Size 0 still allocates one byte, so null always means failure,
    // while the map keeps the size that was asked for.
    void* p = std::calloc(1, size ? size : 1);
    if (p) blocks()[p] = Block{file, line, size};
    return p;
}

void* ramRealloc(void* block, uint32_t size)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Shares the countdown with ramAlloc. An injected failure leaves the old block allocated and
    // registered, as a real one does.
    if (g_failAfter == 0) return nullptr;
    if (g_failAfter > 0) --g_failAfter;
    auto it = block ? blocks().find(block) : blocks().end();
    // A pointer the map does not know is counted as a bad free and never reaches realloc, which
    // would be undefined behaviour.
    if (block && it == blocks().end()) {
        ++g_badFrees;
        return nullptr;
    }
    Block info = block ? it->second : Block{"realloc", 0, 0};
    // The entry is keyed by address and the block may move, so it is removed first and registered
    // again under the new address. It keeps the file and line of the first allocation.
    if (block) blocks().erase(it);
    void* p = std::realloc(block, size ? size : 1);
    if (!p) {
        // A failed realloc leaves the old block valid, so its entry must return, or a later free
        // of it would count as bad.
        if (block) blocks()[block] = info;
        return nullptr;
    }
    info.Size = size;
    blocks()[p] = info;
    return p;
}

void ramFree(void* block, const char*, uint32_t)
{
    if (!block) return;
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = blocks().find(block);
    // The map is checked before std::free, so a double free becomes a number a test can read
    // instead of heap damage.
    if (it == blocks().end()) {
        ++g_badFrees;
        return;
    }
    blocks().erase(it);
    std::free(block);
}

void memCpy(void* dst, const void* src, uint32_t n)
{
    // Null pointers and zero lengths are skipped, since the standard routine does not allow null
    // even for a length of 0.
    if (dst && src && n) std::memcpy(dst, src, n);
}
void memSet(void* dst, int32_t v, uint32_t n)
{
    if (dst && n) std::memset(dst, v, n);
}
void memMov(void* dst, const void* src, uint32_t n)
{
    if (dst && src && n) std::memmove(dst, src, n);
}
int32_t memCmp(const void* a, const void* b, uint32_t n) { return n ? std::memcmp(a, b, n) : 0; }

void printLine(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters and the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The environment is read once, at the first line printed. Changing the variable later has no
    // effect.
    static const bool trace = std::getenv("HALVANE_FS_TRACE") != nullptr;
    if (trace) std::fputs(text, stderr);
    std::lock_guard<std::mutex> guard(g_lock);
    // Caps memory in long runs by dropping the oldest 50000 lines, after which Log and LogContains
    // no longer see them.
    if (logLines().size() > 100000) logLines().erase(logLines().begin(), logLines().begin() + 50000);
    logLines().push_back(text);
}

std::mutex g_randLock;
uint32_t g_randState = 12345;
void randSeed()
{
    std::lock_guard<std::mutex> guard(g_randLock);
    g_randState = 12345;
}
uint32_t randBelow(uint32_t bound)
{
    std::lock_guard<std::mutex> guard(g_randLock);
    // The multiplication wraps modulo 2^32, so each seed gives a fixed sequence. The low 8 bits,
    // the least random of such a generator, are shifted out before the remainder: after seeding,
    // the first randBelow(10) takes 13884438 and returns 8.
    g_randState = g_randState * 1103515245u + 12345u;
    return bound ? (g_randState >> 8) % bound : 0;
}

}  // namespace

T_FS_CALLBACK Callbacks()
{
    // Each call builds a new table, but all tables share the one allocation map, log, clock and
    // random state of this process.
    T_FS_CALLBACK cb{};
    cb.fSlot0 = noDuty;
    cb.fSlot1 = noDuty;
    cb.fGetSecond = getSecond;
    cb.fSlot3 = noDuty;
    cb.fUniToLocal = platform::UniToLocal;
    cb.fLocalToUni = platform::LocalToUni;
    cb.fRamAlloc = ramAlloc;
    cb.fRamRealloc = ramRealloc;
    cb.fRamFree = ramFree;
    cb.fCrtSem = platform::CrtSem;
    cb.fDelSem = platform::DelSem;
    cb.fObtainSem = platform::ObtainSem;
    cb.fReleaseSem = platform::ReleaseSem;
    cb.fMemCpy = memCpy;
    cb.fMemSet = memSet;
    cb.fMemMov = memMov;
    cb.fMemCmp = memCmp;
    cb.fPrintf = printLine;
    cb.fReserved18 = noDuty;
    cb.fSlot19 = nullptr;
    cb.fRandSeed = randSeed;
    cb.fRand = randBelow;
    cb.fCrtThread = nullptr;
    cb.fSlot23 = nullptr;
    cb.fSleep = platform::Sleep;
    return cb;
}

T_FSLIB_CALLBACK FslibCallbacks() { return FsCallback_ToFslib(Callbacks()); }

size_t LiveBlocks()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return blocks().size();
}

std::vector<std::string> LiveBlockSites()
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::string> sites;
    for (const auto& [p, b] : blocks())
        sites.push_back(std::string(b.File ? b.File : "?") + ":" + std::to_string(b.Line) + " " + std::to_string(b.Size));
    return sites;
}

size_t BadFrees()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The count runs for the whole process and nothing here resets it, so a test should compare it
    // with an earlier reading.
    return g_badFrees;
}

void FailAllocAfter(long n)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_failAfter = n;
}

std::vector<std::string> Log()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Returns a copy, so the caller can walk it while other threads go on printing.
    return logLines();
}

bool LogContains(const std::string& text)
{
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& line : logLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

void ClearLog()
{
    std::lock_guard<std::mutex> guard(g_lock);
    logLines().clear();
}

void SetClock(uint32_t secondsSince1980)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Flag and value change under one lock, so getSecond can't pair the fixed mode with an old
    // time.
    g_fixedClock = true;
    g_clock = secondsSince1980;
}

void UseRealClock()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_fixedClock = false;
}

}  // namespace testhost
