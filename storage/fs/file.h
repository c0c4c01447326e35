// File API: open handles (T_FILE, object type 13) on files and folders of mounted volumes, and
// the data path and entry operations they use.
//
// One handle is used by one thread at a time. All handles of one object share its T_ATTR, found
// through the volume's open list. A handle is freed only by its owner's File_Close: when its
// volume goes away first, the handle is closed and left detached, every call on it fails, and
// File_Close frees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "object.h"

struct T_ATTR;
struct T_DRIVER;
struct T_BLINK;
struct T_STRING;

struct T_FILE {
    uint32_t ObjType;         // 13
    T_fObjDestroy Destroy;    // File_Close
    uint64_t Pos;             // byte position (low word first)
    uint32_t FillCnt;         // highest offset filled in the buffer
    uint32_t BufMask;         // buffer size - 1
    uint8_t* Buffer;          // block buffer (a power of two of sectors)
    uint8_t Mode;             // open mode 0-3
    uint8_t ExtMode;          // extension flags of the open
    uint8_t Dirty;            // the buffer holds data not yet written
    uint8_t Valid;            // the buffer holds the block that contains Pos
    uint32_t Asyn;            // opened in asynchronous mode
    uint32_t Magic;           // FILE_MAGIC_*
    T_ATTR* Attr;
};
static_assert(offsetof(T_FILE, Pos) == (sizeof(void*) == 4 ? 8 : 16));

constexpr uint32_t FILE_MAGIC_OPEN = 0x123455AAu;
constexpr uint32_t FILE_MAGIC_CLOSED = 0xAA987655u;
constexpr uint32_t FILE_MAGIC_DETACHED = 0xAA987656u;   // closed because its volume went away

// Open modes and extension flags.
enum : uint32_t { FILE_MODE_READ = 0, FILE_MODE_CREATE = 1, FILE_MODE_RW = 2, FILE_MODE_APPEND = 3 };
constexpr uint32_t FILE_MODE_ASYN = 0x100;
constexpr uint32_t FILE_MODE_EXT_NO_WRITE_FIRST_PAGE_BUF = 0x40;
constexpr uint32_t FILE_MODE_EXT_NO_EARLY_LINKS = 0x80;

// File API.
T_FILE* File_Open(T_FILE* parent, const char16_t* path, uint32_t mode);
T_FILE* File_OpenUnicode(T_FILE* parent, const char16_t* path, uint32_t mode);
T_FILE* File_OpenAsc(T_FILE* parent, const char* path, uint32_t mode);
T_FILE* File_OpenId(T_DRIVER* volume, uint32_t id, uint32_t parentId, uint32_t asyn, const char16_t* name,
                    uint32_t flags, uint32_t noSharing);
void File_Close(void* handle);
uint32_t File_Read(T_FILE* file, void* buffer, uint32_t bytes);
uint32_t File_Write(T_FILE* file, const void* data, uint32_t bytes);
uint32_t File_SetFilePtr(T_FILE* file, int32_t offset, uint32_t origin);
uint32_t File_Seek64(T_FILE* file, uint32_t low, uint32_t* high);
uint32_t File_GetLength(T_FILE* file, uint32_t* high);
bool File_IsFile(T_FILE* file);
bool File_IsFolder(T_FILE* file);
bool File_Exists(T_FILE* file);
bool File_DeleteHandle(T_FILE* file);
bool File_CreateFile(T_FILE* parent, T_FILE* file);
bool File_Truncate(T_FILE* file, uint32_t low, uint32_t high);
bool File_SetBufferSize(T_FILE* file, uint32_t kilobytes);
bool File_MkDir(T_FILE* file);
bool File_Mkdirs(const char16_t* path);
bool File_MkdirsAsc(const char* path);
T_BLINK* File_DirsFileInfo(T_FILE* folder, uint32_t* count, const void* match);
bool File_CreateVolume(const char16_t* path);
bool File_CreateVolumeAsc(const char* path);
void File_Flush(T_FILE* file);
bool File_CheckHandle(const T_FILE* file);
bool File_CheckPathLen(const char16_t* path, uint32_t folderPathLen);
uint32_t File_GetCodePage(uint8_t driverId);
// A narrow path in the code page of the volume it names (or of the default drive) as a new wide
// string; none on failure.
T_STRING* File_WidePath(const char* path);

// Data path (volume layer) on an open handle.
uint64_t Fat_Seek(T_FILE* file, uint64_t position);
bool Fat_LoadBlock(T_FILE* file);
uint32_t Fat_ReadSectors(T_ATTR* attr, uint64_t sector, uint8_t* buffer, uint32_t count);
uint32_t Fat_WriteSectors(T_FILE* file, uint64_t sector, const uint8_t* buffer, uint32_t count);
uint32_t Fat_WriteBlock(T_FILE* file);
void Fat_Flush(T_FILE* file);
// Sets a file's length (shorter or equal) and frees the clusters past it.
bool Fat_TruncateTo(T_FILE* file, uint64_t length);
uint32_t Fat_ClusterSector(const T_DRIVER* volume, uint32_t cluster);
uint32_t Fat_SectorCluster(const T_DRIVER* volume, uint32_t sector);
// Copies bytes of [offset, offset + n) into the valid buffers of the object's other handles
// (leaving dirty ones alone when `skipDirty`); `fill` instead fills this handle's buffer from them.
void File_ShareBytes(T_FILE* file, uint64_t offset, const uint8_t* data, uint32_t n, bool skipDirty);
bool File_FillFromOthers(T_FILE* file);
