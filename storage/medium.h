// The sector medium every storage layer speaks, and the volume number shared by all layers.
//
// A medium is made and owned by its maker (mount library, flash translation layer, remote medium
// adapter, image builder, test host). Callers move whole sectors only; a Read or Write that returns
// less than the count asked for has failed for the rest, and the libraries treat that as failure of
// the whole operation without retrying.
#pragma once

#include <cstdint>

struct T_MEDIUM;

typedef void (*T_fMediumDestroy)(T_MEDIUM* medium);
// (medium, buffer, first sector, sector count) -> sectors actually moved.
typedef uint32_t (*T_fMediumRead)(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count);
typedef uint32_t (*T_fMediumWrite)(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count);
// (medium, first sector, sector count): the sectors hold no data any more. Optional.
typedef void (*T_fMediumRelease)(T_MEDIUM* medium, uint32_t first, uint32_t count);
// Pushes buffered data down; 1 on success.
typedef uint32_t (*T_fMediumFlush)(T_MEDIUM* medium);

// Medium kinds.
enum : uint8_t {
    MEDIUM_KIND_FTL = 2,        // whole flash translation layer zone set (capacity in pages)
    MEDIUM_KIND_MEMDEV = 3,     // memory device: SD card, image file, remote SD
    MEDIUM_KIND_MEMDEV8 = 8,    // card-like memory medium (made by nobody in this system)
    MEDIUM_KIND_FTL_PART = 9,   // partition inside a flash translation layer medium
};

constexpr uint32_t MEDIUM_OBJ_TYPE = 9;

struct T_MEDIUM {
    uint32_t ObjType;            // 9 for media made by the storage libraries
    T_fMediumDestroy Destroy;    // frees the medium and what its maker attached; may be empty
    uint8_t Kind;                // MEDIUM_KIND_*
    uint8_t SecBit;              // log2 of the sector size in bytes
    uint8_t PageBit;             // log2 of the page size in bytes
    uint8_t SecPerPageBit;       // log2 of sectors per page
    uint32_t Capacity;           // sectors (pages for kind 2)
    T_fMediumRead Read;
    T_fMediumWrite Write;
    T_fMediumRelease Release;    // may be empty
    T_fMediumFlush Flush;
    void* Priv;                  // maker's private data; nobody else reads it
    uint8_t PartCnt;             // kind 2: partitions carved from it (at most 4); else 0
};

// True for the card-like memory media whose free space is counted lazily (kinds 3 and 8).
inline bool Medium_IsCardLike(const T_MEDIUM* medium)
{
    return medium->Kind == MEDIUM_KIND_MEMDEV || medium->Kind == MEDIUM_KIND_MEMDEV8;
}

// The number of a mounted volume, 0..25; drive letter = 'A' + DriverID.
typedef uint8_t DriverID;
constexpr uint32_t DRIVER_ID_MAX = 26;
constexpr DriverID DRIVER_ID_NONE = 255;   // "none" or "any"
