// Attribute record (object type 14): one per open file or directory, shared by all its handles,
// with its extent holder (type 12) holding the file's cluster chain.
#pragma once

#include <cstdint>

#include "object.h"

struct T_DRIVER;
struct T_STRING;
struct T_CLUSTER;

// Entry attributes (FAT short entries and exFAT file entries alike).
enum : uint32_t {
    ATTR_VOLUME_ID = 0x08,
    ATTR_LONG_NAME = 0x0F,   // FAT long-name entries (the low four bits all set)
    ATTR_LONG_NAME_MASK = 0x3F,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
};

struct T_EXTENT_HOLDER {
    uint32_t ObjType;         // 12
    T_fObjDestroy Destroy;    // Holder_Destroy: destroys the chain
    T_CLUSTER* Chain;         // the file's chain (200 bytes of run room at creation)
    uint32_t EntryPos;        // position of the entry set in the parent directory
};

struct T_ATTR {
    uint32_t ObjType;         // 14
    T_fObjDestroy Destroy;    // Attr_Destroy
    T_DRIVER* Volume;
    T_STRING* LongName;
    T_STRING* Path;           // full path, kept for exFAT files
    uint32_t CreateTime, CreateDate, ModifyTime, ModifyDate;   // FAT encodings
    uint32_t FirstClus;       // the file's id; 0 = empty file or root
    uint32_t Parent;          // first cluster of the parent directory
    uint64_t Size;
    uint64_t ValidLength;     // exFAT valid data length
    int16_t Marker1, Marker2; // -1 directories, 0 files
    uint8_t ShortName[12];    // 11 bytes, space-filled, and a terminator
    uint8_t NeedLong;         // name class when long entries are needed, else 0
    uint8_t CaseByte;         // NT case flags 0x08 / 0x10 / 0x18
    uint8_t EntryExists;      // the entry set is on disk
    uint8_t NoFatChain;       // exFAT: one contiguous run without FAT links
    uint8_t TimesStale;       // refresh the modify time at the next entry write
    uint32_t Attribute;       // 0x10 directory, 0x08 volume label
    uint32_t OpenCount;
    uint32_t ClusAllocCnt;    // clusters to reserve ahead when growing; 1 at creation
    uint32_t LongEntryCnt;    // entries of the name set beyond the short entry
    uint32_t FreePosHint;     // where the last lookup found room in the parent
    int32_t Marker3, Marker4; // -1 at creation; used by the file layer
    uint8_t* FirstPageBuf;    // in-memory first page of a new file, none by default
    uint32_t FirstPageLen;
    T_EXTENT_HOLDER* Holder;  // points at Extent below
    T_EXTENT_HOLDER Extent;
};

// The table's initial values; the holder initialised in place with a new 200-byte run list.
T_ATTR* Attr_New(T_DRIVER* volume);
void Attr_Destroy(void* attr);
// Short name, attribute, first cluster, size, valid length, markers, case byte and the four times.
void Attr_Copy(T_ATTR* destination, const T_ATTR* source);
void Holder_Destroy(void* holder);
