// Library initialisation and memory services.
#include <cstring>

#include "storage/ftl/nftl.h"
#include "storage/ftl/nftl_zone.h"

// Keeps the callback table the host hands in and sends memory requests through it; with no
// allocator installed, allocation yields null.
T_NFTL_CALLBACK g_Nftl{};

void NandMtd_Init(const T_NFTL_CALLBACK* callbacks)
{
    // A null argument leaves the installed table as it is.
    if (callbacks != nullptr) {
        g_Nftl = *callbacks;
    }
    NFTL_PRINT("\r\nMtdLib - Version: %s\r\n", NFTL_VERSION);
}

const char* NandMtd_GetVersion() { return NFTL_VERSION; }

void* Nftl_Alloc(uint32_t size, const char* file, uint32_t line)
{
    // A zero size is refused before the callback sees it.
    if (g_Nftl.fRamAlloc == nullptr || size == 0) {
        return nullptr;
    }
    return g_Nftl.fRamAlloc(size, file, line);
}

void Nftl_Free(void* block, const char* file, uint32_t line)
{
    if (block != nullptr && g_Nftl.fRamFree != nullptr) {
        g_Nftl.fRamFree(block, file, line);
    }
}
