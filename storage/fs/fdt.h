// Directory entries: the directory-sector cache, positioning within a directory, the directory
// walker with its eight kinds, entry sets of FAT (short and long-name entries) and exFAT (file,
// stream and name entries), the listing record and file times.
//
// A directory is given to a walk as its T_ATTR (first cluster 0 = the root); the walk reads the
// directory's whole chain first. Positions are entry indexes from the directory's start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver.h"
#include "fname.h"

struct T_ATTR;
struct T_BLINK;
struct T_FDT_INDEX;

// One entry of a folder listing (the file layer's File_DirsFileInfo).
struct T_FDT_LISTING {
    uint32_t CreateTime, CreateDate, ModifyTime, ModifyDate;   // FAT encodings
    uint32_t FirstClus;
    uint32_t Pos;             // position of the entry set in the folder
    uint64_t Size;
    uint32_t Attribute;
    uint32_t NameLen;         // characters
    char16_t LongName[300];   // zero-filled
    uint16_t NameHash;        // exFAT
    uint16_t NoFatChain;      // exFAT
    uint8_t ShortName[12];    // FAT only: 11 bytes and a terminator
};
static_assert(sizeof(T_FDT_LISTING) == 656);
static_assert(offsetof(T_FDT_LISTING, Size) == 24 && offsetof(T_FDT_LISTING, LongName) == 40);
static_assert(offsetof(T_FDT_LISTING, NameHash) == 640 && offsetof(T_FDT_LISTING, ShortName) == 644);

// exFAT directory entry types and stream entry flags.
enum : uint8_t {
    EXFAT_ENTRY_IN_USE = 0x80,
    EXFAT_ENTRY_BITMAP = 0x81,
    EXFAT_ENTRY_UPCASE = 0x82,
    EXFAT_ENTRY_LABEL = 0x83,
    EXFAT_ENTRY_FILE = 0x85,
    EXFAT_ENTRY_STREAM = 0xC0,   // secondary entries: this type and above
    EXFAT_ENTRY_NAME = 0xC1,
};
enum : uint8_t { EXFAT_STREAM_ALLOC_POSSIBLE = 1, EXFAT_STREAM_NO_FAT_CHAIN = 2 };

constexpr uint32_t FDT_NAME_MAX = 260;   // characters of a long name (20 long entries)
constexpr uint32_t EXFAT_NAME_MAX = 255;   // characters of an exFAT name (its stream entry's length byte)

// One entry set as read from a directory.
struct T_FDT_SET {
    uint32_t Start;           // position of the set's first entry
    uint32_t Count;           // entries of the set
    uint8_t Kind;             // FDT_SET_*
    uint8_t CaseByte;
    uint8_t NoFatChain;
    uint8_t HasLong;          // FAT: long entries were read with a matching checksum
    uint32_t Attribute;
    uint32_t FirstClus;
    uint64_t Size, ValidLength;
    uint32_t CreateTime, CreateDate, ModifyTime, ModifyDate;
    uint16_t NameHash;        // exFAT: as stored
    uint8_t ShortName[12];
    uint32_t NameLen;
    char16_t Name[FDT_NAME_MAX + 1];
};
enum : uint8_t { FDT_SET_FILE = 0, FDT_SET_LABEL = 1, FDT_SET_OTHER = 2 };

enum : uint8_t {
    FDT_FIND_ID = 1, FDT_FIND_NAME = 2, FDT_TAILS = 3, FDT_READ_SET = 4,
    FDT_FIND_ROOM = 5, FDT_WRITE_SET = 6, FDT_LIST = 7, FDT_DELETE = 8,
};
enum : uint8_t { FDT_STATUS_ERROR = 255, FDT_STATUS_END = 2, FDT_STATUS_FOUND = 3 };

struct T_FDT_WALK {
    uint8_t Kind;
    uint8_t Status;
    T_ATTR* Dir;              // the directory walked
    T_ATTR* Attr;             // the record read or written
    const char16_t* Name;     // searched name (ends at 0, '/' or '\')
    uint32_t NameLen;
    uint8_t NameClass;
    uint16_t NameHash;
    uint8_t ShortName[12];    // candidate short name
    uint32_t WantedId;
    uint32_t LongCnt;         // entries of a set beyond its first (FAT long entries; exFAT secondaries)
    uint32_t Pos;             // entry index after the last set read
    uint32_t SetStart, SetEnd;
    uint32_t FreePos;         // 0xFFFFFFFF = none found
    uint32_t GapStart, GapLen;
    uint32_t CurSec;          // sector of the last entry reached (volume-relative)
    uint8_t* Entry;           // that entry inside its cache buffer
    bool Changed;             // kind 3: the candidate changed during the pass
    T_FNAME_TAIL Tail;        // kind 3: the numeric-tail search state
    T_BLINK* List;            // kind 7: receives T_FDT_LISTING records
    T_FDT_INDEX* Index;       // a directory index being built from this walk: gets its free entries
    uint32_t DirCnt, FileCnt;
    T_FDT_SET Set;            // the last set read
};

constexpr uint32_t FDT_NO_POS = 0xFFFFFFFFu;

// A zeroed walk record on the heap (it holds a whole entry set), freed on every path.
struct T_WALK_BOX {
    T_WALK_BOX();
    ~T_WALK_BOX();
    T_WALK_BOX(const T_WALK_BOX&) = delete;
    T_WALK_BOX& operator=(const T_WALK_BOX&) = delete;
    // Starts a walk of the given kind over `dir`; false without memory, without a folder or on failure.
    bool Begin(T_DRIVER* volume, T_ATTR* dir, uint8_t kind);

    T_FDT_WALK* Walk;
};

// Prepares a walk over a directory: loads its chain. False when it cannot be read.
bool Fdt_BeginWalk(T_DRIVER* volume, T_FDT_WALK* walk, T_ATTR* dir, uint8_t kind);
// Runs a walk (argument: the start position, or the position to work at for kinds 5, 6 and 8).
// Kinds 1, 2, 4 and 7 return 1 for a found directory and 0 for a found file, else FDT_STATUS_ERROR.
uint32_t Fat_FdtIterate(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t argument);

// Cache.
uint8_t* Fat_GetFdtBuffer(T_DRIVER* volume, uint32_t sector);
bool Fat_WriteFdt(T_DRIVER* volume, uint32_t sector);
void Fat_InvalidateFdt(T_DRIVER* volume, uint32_t first, uint32_t count);
void Fat_InvalidateChainFdt(T_DRIVER* volume, const T_CLUSTER* chain);
// Entry at a position (cache buffer pointer); none past the directory's end (Status 2) or on a
// read failure (Status FDT_STATUS_ERROR).
uint8_t* Fat_SeekFdt(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t position);
// Entries the directory holds now.
uint32_t Fdt_Capacity(T_DRIVER* volume, const T_FDT_WALK* walk);
// Appends one zeroed cluster to the walk's directory (exFAT: keeps or drops the no-FAT-chain
// flag and rewrites the directory's stream entry).
bool Fat_GrowDir(T_DRIVER* volume, T_FDT_WALK* walk);

// Reads the set at or after *pos into walk->Set; 1 read (pos after it), 0 end, -1 error.
int32_t Fdt_ReadSet(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t* pos);

// Times and entry helpers.
void Fat_TimeFromSeconds(uint32_t seconds, uint32_t* time, uint32_t* date);
void Fat_SetTimes(T_ATTR* attr);
uint32_t Fat_EntryCluster(const uint8_t* entry);
void Fat_SetEntryCluster(uint8_t* entry, uint32_t cluster);
void Fat_FillShortEntry(uint8_t* entry, const T_ATTR* attr);
// Builds the entry set of `attr` (FAT: long entries then the short entry; exFAT: file, stream and
// name entries) into `out`, which has room for 21 entries; returns the entry count, 0 on failure.
uint32_t Fdt_BuildSet(T_DRIVER* volume, const T_ATTR* attr, uint8_t* out);
// Writes `count` built entries at `pos`, sector by sector through the cache.
bool Fdt_WriteEntries(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos, const uint8_t* entries, uint32_t count);
// Writes a file's attributes and times (access = modify) into its exFAT file entry and its chain
// flag, first cluster and size (valid length = data length) into the stream entry that follows.
void Fdt_PutExfatFields(uint8_t* set, const T_ATTR* attr);
// Fills a T_ATTR from a set read by the walker.
bool Fdt_SetToAttr(T_DRIVER* volume, const T_FDT_SET* set, T_ATTR* attr);
