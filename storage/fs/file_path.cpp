// File API by path and on folders: making folder paths, listing a folder, sizes, volume labels.
#include "attr.h"
#include "blink.h"
#include "driver.h"
#include "fat_entry.h"
#include "fdt.h"
#include "file.h"
#include "global.h"
#include "string.h"

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Lists a folder into a new blink list of T_FDT_LISTING records; none on failure.
T_BLINK* listFolder(T_FILE* folder, uint32_t* dirs, uint32_t* files)
{
    // The handle is dereferenced unchecked, so callers validate it first.
    T_ATTR* attr = folder->Attr;
    T_DRIVER* volume = attr->Volume;
    T_OBJECT_GUARD<T_ATTR> dir(Fat_ReopenFolder(attr));
    T_OBJECT_GUARD<T_BLINK> list(BLink_New(sizeof(T_FDT_LISTING)));
    T_WALK_BOX box;
    if (!list || !box.Begin(volume, dir.Get(), FDT_LIST)) return nullptr;
    box.Walk->List = list.Get();
    Fat_FdtIterate(volume, box.Walk, 0);
    // Any status but the end mark means the walk stopped early. The guard then destroys the
    // partial list, and the counts stay unwritten, which is why callers start them at zero.
    if (box.Walk->Status != FDT_STATUS_END) return nullptr;
    *dirs = box.Walk->DirCnt;
    *files = box.Walk->FileCnt;
    return list.Release();
}

// Splits "X:" off a path: the volume and the rest.
T_DRIVER* volumeOfPath(const char16_t* path, const char16_t** rest)
{
    *rest = path;
    DriverID id = Global_DefaultDrive();
    if (path[0] && path[1] == u':') {
        char16_t c = path[0];
        if (c >= u'a' && c <= u'z') c = (char16_t)(c - 32);
        if (c < u'A' || c > u'Z') return nullptr;
        // For "c:\a" the letter becomes 'C', the id is 2 and the rest is "\a". Without a drive
        // prefix the default drive stays and the rest is the whole path.
        id = (DriverID)(c - u'A');
        *rest = path + 2;
    }
    return Driver_GetDriver(id);
}

}  // namespace

uint32_t File_GetLength(T_FILE* file, uint32_t* high)
{
    if (high) *high = 0;
    if (!File_CheckHandle(file) || !file->Attr->EntryExists) return 0;
    T_ATTR* attr = file->Attr;
    // A folder has no byte length here: the result is its file count, `high` gets its folder
    // count, and the position goes back to 0. A failed listing gives zero for both.
    if (attr->Attribute & ATTR_DIRECTORY) {
        uint32_t dirs = 0, files = 0;
        T_BLINK* list = listFolder(file, &dirs, &files);
        if (list) BLink_Destroy(list);
        if (high) *high = dirs;
        file->Pos = 0;
        return files;
    }
    // A position beyond the end counts as length: size 100 with position 300 returns 300.
    const uint64_t size = attr->Size > file->Pos ? attr->Size : file->Pos;
    if (high) *high = (uint32_t)(size >> 32);
    return (uint32_t)size;
}

T_BLINK* File_DirsFileInfo(T_FILE* folder, uint32_t* count, const void* match)
{
    if (!count || !match || !File_IsFolder(folder)) return nullptr;
    uint32_t dirs = 0, files = 0;
    T_BLINK* list = listFolder(folder, &dirs, &files);
    *count = dirs + files;
    // An empty folder gives no list, just like a failed listing, and the count is 0 in both cases.
    // Otherwise the caller owns the returned list.
    if (list && *count == 0) {
        BLink_Destroy(list);
        list = nullptr;
    }
    return list;
}

bool File_Mkdirs(const char16_t* path)
{
    if (!path) return false;
    const char16_t* rest;
    if (!volumeOfPath(path, &rest)) return false;
    uint32_t i = 0;
    while (isSeparator(rest[i])) ++i;
    if (!rest[i]) return false;
    // Open each component in turn under the previous one, making missing folders.
    const uint32_t prefix = (uint32_t)(rest - path) + i;
    // The buffer only ever receives characters of `path` in their order, so the path's own length
    // is enough.
    T_STRING* partial = String_New(Wchar_Length(path));
    if (!partial) return false;
    char16_t* buf = String_Chars(partial);
    for (uint32_t k = 0; k < prefix; ++k) buf[k] = path[k];
    uint32_t at = prefix;
    bool ok = true;
    while (ok && rest[i]) {
        while (rest[i] && !isSeparator(rest[i])) buf[at++] = rest[i++];
        // Ends the string at this component for the open; the next separator overwrites it.
        // "C:\a\b" is opened as "C:\a", then as "C:\a\b".
        buf[at] = 0;
        T_FILE* handle = File_Open(nullptr, buf, FILE_MODE_READ);
        ok = handle != nullptr;
        // A handle that is neither folder nor file names a missing entry, which is created. An
        // existing file in the way fails the call, and folders made before it remain.
        if (ok && !File_IsFolder(handle)) ok = !File_IsFile(handle) && File_MkDir(handle);
        if (handle) File_Close(handle);
        while (isSeparator(rest[i])) buf[at++] = rest[i++];
    }
    String_Free(partial);
    return ok;
}

bool File_MkdirsAsc(const char* path)
{
    if (!path) return false;
    T_OBJECT_GUARD<T_STRING> wide(File_WidePath(path));
    return wide && File_Mkdirs(String_Chars(wide.Get()));
}

bool File_CreateVolume(const char16_t* path)
{
    if (!path) {
        FSLIB_PRINT("File_CreateVolume:it fais at the null file name!\r\n");
        return false;
    }
    const char16_t* rest;
    T_DRIVER* volume = volumeOfPath(path, &rest);
    if (!volume || !volume->FsInfo) return false;
    if (isSeparator(rest[0])) ++rest;
    if (!rest[0]) return false;
    uint8_t label[11];
    for (int k = 0; k < 11; ++k) label[k] = ' ';
    uint32_t used = 0;
    for (const char16_t* c = rest; *c; ++c) {
        const char16_t ch = *c;
        if (ch < 0x20 || ch == u':' || ch == u'*' || ch == u'?' || ch == u'\\' || ch == u'"' || ch == u'<' || ch == u'>' ||
            ch == u'|' || ch == u'.')
            return false;
        // Spaces are dropped, not stored: "MY DISK" becomes "MYDISK" plus padding.
        if (ch == u' ') continue;
        char bytes[4];
        const int32_t n = g_FsLib.fUniToLocal(c, 1, bytes, sizeof bytes, volume->CodePage);
        // A label over 11 bytes is refused, not cut short; a double-byte character uses two of
        // them.
        if (n <= 0 || n > 2 || used + (uint32_t)n > 11) return false;
        for (int32_t k = 0; k < n; ++k) {
            uint8_t b = (uint8_t)bytes[k];
            // Only single-byte characters are replaced, since a trail byte may have the same value
            // as one of these signs. "A+B" is stored as "A_B".
            if (n == 1 && (b == '+' || b == '[' || b == ']' || b == ';' || b == ',' || b == '=')) b = '_';
            label[used++] = b;
        }
    }
    // Reached with nothing stored when the name consists of spaces alone.
    if (used == 0) return false;
    // FAT marks a deleted entry with 0xE5 in its first byte, so a real leading 0xE5 is stored as
    // 0x05.
    if (label[0] == 0xE5) label[0] = 0x05;
    const bool ok = Fat_SetVolumeLabel(volume, label);
    if (ok) Driver_Flush(volume);
    return ok;
}

bool File_CreateVolumeAsc(const char* path)
{
    // Passing null on keeps the failure message in one place.
    if (!path) return File_CreateVolume(nullptr);
    T_OBJECT_GUARD<T_STRING> wide(File_WidePath(path));
    return wide && File_CreateVolume(String_Chars(wide.Get()));
}
