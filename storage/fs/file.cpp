// File API: opening by path or id, closing, reading, writing, seeking, sizes, deleting,
// re-creating, truncating and buffer sizes, with handle coherence between handles of one object.
#include "file.h"

#include "attr.h"
#include "cluster.h"
#include "driver.h"
#include "fat_entry.h"
#include "fat_man.h"
#include "fdt.h"
#include "fname.h"
#include "global.h"
#include "list.h"
#include "string.h"

namespace {

// Largest medium page for which File_Open holds back a new file's first page. With a larger page,
// say 32768 bytes, the open still succeeds but no page is held.
constexpr uint32_t kMaxPageBuf = 16384;

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isExfat(const T_DRIVER* volume) { return volume->FsInfo->FatType == FAT_TYPE_EXFAT; }

T_DRIVER* volumeOf(const T_FILE* file) { return file->Attr->Volume; }

// The entry must exist, so a record for a name that was not found does not count as a folder,
// whatever its attribute bits say.
bool isFolder(const T_ATTR* attr) { return attr->EntryExists && (attr->Attribute & ATTR_DIRECTORY); }

// Visits the other open handles of the same object.
template <typename F>
void forOthers(T_FILE* file, F f)
{
    T_LIST* list = volumeOf(file)->OpenList;
    if (!list) return;
    for (uint32_t i = 0; i < list->Count; ++i) {
        T_FILE* other = (T_FILE*)list->Items[i];
        // Handles belong together when they point to the same record, so coherence depends on
        // File_Open finding and sharing the record of an object that is already open. The type
        // test keeps other kinds of list items out.
        if (other != file && other->ObjType == OBJ_FILE && other->Attr == file->Attr) f(other);
    }
}

// Decides whether two records stand for one object although they came from separate walks. The
// root has no entry to compare, so it is known by being an existing directory with first cluster
// 0, and it matches only another root.
bool sameObject(const T_ATTR* a, const T_ATTR* b)
{
    if (a->Volume != b->Volume) return false;
    const bool rootA = (a->Attribute & ATTR_DIRECTORY) && a->FirstClus == 0 && a->EntryExists;
    const bool rootB = (b->Attribute & ATTR_DIRECTORY) && b->FirstClus == 0 && b->EntryExists;
    if (rootA || rootB) return rootA && rootB;
    if (a->Parent != b->Parent || a->EntryExists != b->EntryExists) return false;
    // Within one parent, an existing object is known by the position of its entry. A missing one
    // has no position yet, so the names are compared without case, and their lengths must agree
    // first: "AB" does not match "ABC".
    if (a->EntryExists) return a->Holder->EntryPos == b->Holder->EntryPos;
    if (!a->LongName || !b->LongName) return false;
    const uint32_t la = Wchar_Length(String_Chars(a->LongName)), lb = Wchar_Length(String_Chars(b->LongName));
    return la == lb && Fname_CompareNoCase(String_Chars(a->LongName), String_Chars(b->LongName), la) == 0;
}

T_FILE* findShared(T_DRIVER* volume, const T_ATTR* attr)
{
    T_LIST* list = volume->OpenList;
    if (!list) return nullptr;
    for (uint32_t i = 0; i < list->Count; ++i) {
        T_FILE* h = (T_FILE*)list->Items[i];
        if (h->ObjType == OBJ_FILE && h->Attr && sameObject(h->Attr, attr)) return h;
    }
    return nullptr;
}

T_FILE* createHandle(T_ATTR* attr)
{
    // The destroy function for file objects is registered once, when the first handle is made.
    static bool registered = false;
    if (!registered) {
        Object_RegisterDestroy(OBJ_FILE, File_Close);
        registered = true;
    }
    T_FILE* file = (T_FILE*)FSLIB_ALLOC(sizeof(T_FILE));
    if (!file) return nullptr;
    const uint32_t secBytes = 1u << attr->Volume->SecBit;
    file->Buffer = (uint8_t*)FSLIB_ALLOC(secBytes);
    if (!file->Buffer) {
        FSLIB_FREE(file);
        return nullptr;
    }
    file->ObjType = OBJ_FILE;
    file->Destroy = File_Close;
    // The buffer starts as one sector, and its size must be a power of two because the mask splits
    // the position. With 512 bytes the mask is 511, so position 1300 lies in the block at 1024, at
    // offset 276.
    file->BufMask = secBytes - 1;
    file->Attr = attr;
    return file;
}

// Enters a new handle on `attr` into the volume's open list; undone completely on failure.
T_FILE* openHandle(T_ATTR* attr, uint32_t mode, uint32_t ext, uint32_t asyn)
{
    T_FILE* file = createHandle(attr);
    if (!file) return nullptr;
    file->Mode = (uint8_t)mode;
    file->ExtMode = (uint8_t)ext;
    file->Asyn = asyn;
    // The new handle is counted before it is listed, and the count is taken back if listing fails.
    // The record itself is not freed here: on null it still belongs to the caller.
    ++attr->OpenCount;
    if (!Driver_InsertFile(attr->Volume, file)) {
        FSLIB_PRINT("FSLib - File_Open()::Driver_InsertFile failed!\r\n");
        --attr->OpenCount;
        FSLIB_FREE(file->Buffer);
        FSLIB_FREE(file);
        return nullptr;
    }
    // Set last, so File_CheckHandle accepts the handle only once it is in the volume's open list.
    file->Magic = FILE_MAGIC_OPEN;
    return file;
}

// Frees a handle that is no longer in any list.
void freeHandle(T_FILE* file)
{
    if (file->Buffer) FSLIB_FREE(file->Buffer);
    FSLIB_FREE(file);
}

bool flushFirstPage(T_FILE* file)
{
    T_ATTR* attr = file->Attr;
    if (!attr->FirstPageBuf) return true;
    uint8_t* page = attr->FirstPageBuf;
    const uint32_t len = attr->FirstPageLen;
    // The page is taken off the record before the write and freed even when the write fails, so a
    // second call finds nothing to do and returns true. A page with length 0 is freed without a
    // write.
    attr->FirstPageBuf = nullptr;
    attr->FirstPageLen = 0;
    bool ok = true;
    if (len) {
        const uint32_t secBit = attr->Volume->FsInfo->SecBit;
        ok = Fat_WriteSectors(file, 0, page, len >> secBit) == len >> secBit;
    }
    FSLIB_FREE(page);
    return ok;
}

// Brings the block holding the position into the buffer (from the medium, else from another
// handle's buffer, else zeros beyond the file's end).
bool loadBlock(T_FILE* file)
{
    // No block number is stored with the buffer: its block is always worked out from Pos and
    // BufMask. Code that moves Pos out of the block must therefore first write a dirty buffer and
    // clear Valid.
    const uint64_t start = file->Pos & ~(uint64_t)file->BufMask;
    // A block starting at or past the end has nothing to read. With size 1024 and position 1024,
    // the buffer becomes zeros with FillCnt 0, and File_Write raises FillCnt as bytes arrive.
    if (start >= file->Attr->Size) {
        g_FsLib.fMemSet(file->Buffer, 0, file->BufMask + 1);
        file->FillCnt = 0;
    } else if (!Fat_LoadBlock(file) && !File_FillFromOthers(file)) {
        return false;
    }
    file->Valid = 1;
    return true;
}

}  // namespace

// Every public call that takes a handle relies on this test in some form. It holds only for a
// handle marked open whose volume is in the drive table, is not being destroyed and still lists
// the handle.
bool File_CheckHandle(const T_FILE* file)
{
    if (!file || file->Magic != FILE_MAGIC_OPEN || !file->Attr) return false;
    T_DRIVER* volume = file->Attr->Volume;
    T_LIST* table = Global_DriveTable();
    if (!table) {
        FSLIB_PRINT("FSlib:the driver destroy2\r\n");
        return false;
    }
    // The pointer is looked up in the table before anything is read through it, because the volume
    // may have been freed while the handle was kept.
    if (List_Find(table, volume) < 0) {
        FSLIB_PRINT("FSlib:the driver destroy1\r\n");
        return false;
    }
    if (volume->Destroying) {
        FSLIB_PRINT("FSlib:the driver destroy3\r\n");
        return false;
    }
    return volume->OpenList && List_Find(volume->OpenList, file) >= 0;
}

// Copies bytes just read or written into the valid buffers of the other handles where the ranges
// overlap. File_Read passes skipDirty, so data from the medium does not replace another handle's
// unsaved bytes; File_Write does not, so the latest write shows everywhere.
void File_ShareBytes(T_FILE* file, uint64_t offset, const uint8_t* data, uint32_t n, bool skipDirty)
{
    forOthers(file, [&](T_FILE* other) {
        if (!other->Valid || (skipDirty && other->Dirty)) return;
        const uint64_t start = other->Pos & ~(uint64_t)other->BufMask;
        const uint64_t end = start + other->BufMask + 1;
        const uint64_t lo = offset > start ? offset : start;
        const uint64_t hi = offset + n < end ? offset + n : end;
        if (lo >= hi) return;
        // With another handle's block at 512 to 1023, offset 1000 and n 100, lo is 1000 and hi is
        // 1024: 24 bytes go to buffer offset 488.
        g_FsLib.fMemCpy(other->Buffer + (lo - start), data + (lo - offset), (uint32_t)(hi - lo));
        if (hi - start > other->FillCnt) other->FillCnt = (uint32_t)(hi - start);
    });
}

bool File_FillFromOthers(T_FILE* file)
{
    const uint64_t start = file->Pos & ~(uint64_t)file->BufMask;
    const uint64_t end = start + file->BufMask + 1;
    bool any = false;
    g_FsLib.fMemSet(file->Buffer, 0, file->BufMask + 1);
    forOthers(file, [&](T_FILE* other) {
        if (!other->Valid) return;
        const uint64_t os = other->Pos & ~(uint64_t)other->BufMask;
        const uint64_t oe = os + other->BufMask + 1;
        // Buffers can differ in size after File_SetBufferSize, so only the overlap is copied. For
        // an own block of 0 to 4095 and another of 1024 to 1535, that is 512 bytes at offset 1024.
        const uint64_t lo = start > os ? start : os, hi = end < oe ? end : oe;
        if (lo >= hi) return;
        g_FsLib.fMemCpy(file->Buffer + (lo - start), other->Buffer + (lo - os), (uint32_t)(hi - lo));
        any = true;
    });
    if (any) {
        const uint64_t size = file->Attr->Size;
        // Counts only the bytes inside the file: with size 1300, start 1024 and a 512-byte block,
        // FillCnt is 276.
        file->FillCnt = size > start ? (uint32_t)(size - start < end - start ? size - start : end - start) : 0;
    }
    return any;
}

uint32_t File_GetCodePage(uint8_t driverId)
{
    T_DRIVER* volume = Driver_GetMounted(driverId);
    return volume ? volume->CodePage : 0;
}

// Checks the whole path and its last component, which is found by skipping trailing separators: in
// "a\bc\" it is "bc", 2 characters. Those separators still count towards the whole length.
bool File_CheckPathLen(const char16_t* path, uint32_t folderPathLen)
{
    const uint32_t len = Wchar_Length(path);
    uint32_t last = len;
    while (last && isSeparator(path[last - 1])) --last;
    uint32_t from = last;
    while (from && !isSeparator(path[from - 1])) --from;
    // The last component may have up to 255 characters. The sum with the base folder must stay
    // below 259, so even with base 0 the longest path is 258.
    const bool ok = len < 260 && last - from < 256 && folderPathLen + len < 259;
    if (!ok) FSLIB_PRINT("FSLIB:the length of the file is too long!\r\n");
    return ok;
}

// Finds the starting folder, walks the path to a record, swaps it for the shared record if the
// object is already open, and then applies the mode. Until a handle holds the new record, the
// guard owns it, so each early return frees it.
T_FILE* File_Open(T_FILE* parent, const char16_t* path, uint32_t modeWord)
{
    const uint32_t asyn = (modeWord & FILE_MODE_ASYN) ? 1 : 0;
    uint32_t ext = modeWord >> 24;
    // The top 8 bits carry the extended flags and the asyn bit is taken out, which leaves a plain
    // mode from 0 to 3.
    const uint32_t mode = modeWord & 0xFFFFFF & ~FILE_MODE_ASYN;
    if (!path || mode >= 4) {
        FSLIB_PRINT("File_Open:it fais at the null file name!\r\n");
        return nullptr;
    }
    if (!path[0]) return nullptr;
    // The flag has a meaning only when creating. Clearing it for other modes also keeps it from
    // blocking the sharing of an open object further down.
    if (mode != FILE_MODE_CREATE) ext &= ~FILE_MODE_EXT_NO_WRITE_FIRST_PAGE_BUF;
    if (parent) {   // a parent, even beside a drive letter, must be an open folder
        if (!File_CheckHandle(parent)) return nullptr;
        if (!File_IsFolder(parent)) {
            FSLIB_PRINT("File_Open:it fais at the parent handle is the file handle!\r\n");
            return nullptr;
        }
    }
    T_DRIVER* volume = nullptr;
    const char16_t* rest = path;
    const bool lettered = path[0] && path[1] == u':';
    if (lettered) {
        char16_t c = path[0];
        if (c >= u'a' && c <= u'z') c = (char16_t)(c - 32);
        if (c < u'A' || c > u'Z') return nullptr;
        // The letter gives the drive number: "c:\x" becomes C, number 2, and the walk continues
        // with "\x". A bare "c:" is refused.
        volume = Driver_GetDriver((DriverID)(c - u'A'));
        rest = path + 2;
        if (!rest[0]) return nullptr;
    } else if (parent) {
        volume = volumeOf(parent);
    } else {
        volume = Driver_GetDriver(Global_DefaultDrive());
    }
    if (!volume || !volume->FsInfo || volume->Destroying) return nullptr;
    // The folder the walk starts in.
    T_OBJECT_GUARD<T_ATTR> cur;
    uint32_t baseLen = 0;
    if (isSeparator(rest[0])) {
        cur.Reset(Fat_NewRootAttr(volume));
    } else if (parent && !lettered) {
        cur.Reset(Fat_ReopenFolder(parent->Attr));
        if (cur && parent->Attr->Path) baseLen = Wchar_Length(String_Chars(parent->Attr->Path));
    } else {
        // Reached by a relative path without a parent, and also by a lettered one such as
        // "C:name", which starts in the volume's default folder even when a parent is given.
        cur.Reset(Fat_NewDirAttr(volume, volume->DefaultPath, -1));
    }
    if (!cur || !File_CheckPathLen(rest, lettered ? 0 : baseLen)) return nullptr;
    // Walk the components; only folders have components.
    uint32_t i = 0;
    const char16_t* component;
    uint32_t n;
    while (Fat_NextComponent(rest, &i, &component, &n)) {
        // Tested before each component, so a missing name can only be the last one: its record has
        // no entry, and any component after it fails here.
        if (!isFolder(cur.Get())) return nullptr;
        if (n == 2 && component[0] == u'.' && component[1] == u'.') {
            // There is nothing above the root, so ".." there fails the open instead of staying in
            // the root.
            if (cur->FirstClus == 0 || !cur->Path) return nullptr;
            cur.Reset(Fat_ResolveParent(volume, String_Chars(cur->Path)));
        } else {
            cur.Reset(Fat_LookupChild(volume, cur.Get(), component, n));
        }
        if (!cur) return nullptr;
    }
    // Share the record of an object that is open already.
    T_ATTR* attr = cur.Get();
    // All handles of one object must agree on the asyn flag, and a held first page allows a single
    // handle only, so a second open is refused while one is held or asked for.
    if (T_FILE* shared = findShared(volume, attr)) {
        if (shared->Asyn != asyn) {
            FSLIB_PRINT("FSLib - File_Open()::you don't open the file with asyn mode and no-asyn mode\r\n");
            return nullptr;
        }
        if ((ext & FILE_MODE_EXT_NO_WRITE_FIRST_PAGE_BUF) || shared->Attr->FirstPageBuf) {
            FSLIB_PRINT("FSLib - File_Open():: cann't with FILE_MODE_EXT_NO_WRITE_FIRST_PAGE_BUF mode, open time after time handle\r\n");
            return nullptr;
        }
        attr = shared->Attr;
        cur.Reset(nullptr);   // this walk's record goes; the shared one stays with its handles
    }
    T_FILE* file = openHandle(attr, mode, ext, asyn);
    if (!file) return nullptr;
    cur.Release();   // the handle holds the record now
    if (mode == FILE_MODE_CREATE && (ext & FILE_MODE_EXT_NO_WRITE_FIRST_PAGE_BUF)) {
        const uint32_t page = 1u << volume->Medium->PageBit;
        // A page is held only if it is at least one sector and at most 16384 bytes. It is
        // allocated before File_CreateFile runs, which carries it over the deletion of the old
        // file.
        if (page <= kMaxPageBuf && page >= (1u << volume->SecBit)) {
            FSLIB_PRINT("File_Open:attr->FirstPageBuf malloc!\r\n");
            attr->FirstPageBuf = (uint8_t*)FSLIB_ALLOC(page);
            if (!attr->FirstPageBuf) {
                FSLIB_PRINT("File_Open:attr->FirstPageBuf malloc fail!\r\n");
                File_Close(file);
                return nullptr;
            }
            attr->FirstPageLen = 0;
        }
    }
    bool ok = true;
    if (!isFolder(attr)) {
        switch (mode) {
        case FILE_MODE_CREATE:
            ok = File_CreateFile(nullptr, file);
            if (!ok) FSLIB_PRINT("File_Open:it fails to delete the file or create the file\r\n");
            break;
        case FILE_MODE_RW:
            if (!attr->EntryExists) {
                FSLIB_PRINT("File_Open:the file isn't exist!\r\n");
                ok = false;
            }
            break;
        case FILE_MODE_APPEND:
            if (!attr->EntryExists) {
                ok = File_CreateFile(nullptr, file);
                // File_CreateFile sets the mode to create, so append is put back.
                file->Mode = FILE_MODE_APPEND;
                if (!ok) FSLIB_PRINT("File_Open:it fails to create the file\r\n");
            } else {
                file->Pos = attr->Size;
            }
            break;
        // Opening a missing name for reading succeeds and gives a handle without an entry.
        // File_Exists reports false for it, and File_MkDir can turn it into a folder.
        default:
            break;
        }
    }
    if (!ok) {
        File_Close(file);
        return nullptr;
    }
    return file;
}

T_FILE* File_OpenUnicode(T_FILE* parent, const char16_t* path, uint32_t mode) { return File_Open(parent, path, mode); }

T_STRING* File_WidePath(const char* path)
{
    uint8_t id = Global_DefaultDrive();
    // The code page is that of the drive the path names; a path without a letter takes the default
    // drive's.
    if (path[0] && path[1] == ':') id = (uint8_t)Driver_LetterToId(path);
    return String_FromLocal(path, File_GetCodePage(id));
}

T_FILE* File_OpenAsc(T_FILE* parent, const char* path, uint32_t mode)
{
    if (!path) return File_Open(parent, nullptr, mode);
    T_OBJECT_GUARD<T_STRING> wide(File_WidePath(path));
    return wide ? File_Open(parent, String_Chars(wide.Get()), mode) : nullptr;
}

T_FILE* File_OpenId(T_DRIVER* volume, uint32_t id, uint32_t parentId, uint32_t asyn, const char16_t* name, uint32_t flags,
                    uint32_t noSharing)
{
    (void)name;
    (void)flags;
    if (!volume || !volume->FsInfo || id > 0x0FFFFFFFu) return nullptr;
    T_OBJECT_GUARD<T_ATTR> attr;
    if (id == 0 && parentId <= 1) {
        attr.Reset(Fat_NewRootAttr(volume));
    } else {
        T_OBJECT_GUARD<T_ATTR> dir(Fat_NewDirAttr(volume, parentId, -1));
        T_WALK_BOX box;
        attr.Reset(Attr_New(volume));
        if (!attr || !box.Begin(volume, dir.Get(), FDT_FIND_ID)) return nullptr;
        box.Walk->WantedId = id;
        box.Walk->Attr = attr.Get();
        Fat_FdtIterate(volume, box.Walk, 0);
        // Only a found entry keeps the new record; on every other status the guards free it and no
        // handle is made.
        if (box.Walk->Status != FDT_STATUS_FOUND) return nullptr;
    }
    if (!attr) return nullptr;
    T_ATTR* record = attr.Get();
    // With noSharing set, the handle keeps a record of its own even if the object is open, so the
    // buffer sharing between handles, which compares records, does not reach it.
    if (!noSharing) {
        if (T_FILE* shared = findShared(volume, record)) {
            record = shared->Attr;
            attr.Reset(nullptr);
        }
    }
    T_FILE* file = openHandle(record, FILE_MODE_READ, 0, asyn);
    if (file) attr.Release();
    return file;
}

// Also the destroy function of file objects. The last handle writes the held first page, then the
// buffer and the volume are flushed, and only after that does the handle leave the list and the
// record go.
void File_Close(void* handle)
{
    T_FILE* file = (T_FILE*)handle;
    if (!file) return;
    if (file->Magic == FILE_MAGIC_DETACHED) {   // its volume went away: the owner frees it now
        file->Magic = FILE_MAGIC_CLOSED;
        freeHandle(file);
        return;
    }
    if (file->Magic != FILE_MAGIC_OPEN) return;
    T_ATTR* attr = file->Attr;
    T_DRIVER* volume = attr->Volume;
    const bool volumeGoing = volume->Destroying != 0;
    if (attr->OpenCount == 1 || !(attr->Attribute & ATTR_DIRECTORY)) {
        if (attr->OpenCount == 1) flushFirstPage(file);
        if (file->Mode != FILE_MODE_READ || file->Dirty) {
            Fat_Flush(file);
            Driver_Flush(volume);
        }
    }
    if (attr->OpenCount) --attr->OpenCount;
    if (volume->OpenList) List_Remove(volume->OpenList, file);
    file->Attr = nullptr;
    if (attr->OpenCount == 0) {
        // Must come before Attr_Destroy, because the chain hangs on the record.
        if (file->Mode != FILE_MODE_READ) Fat_OfferChainRuns(volume, attr->Holder->Chain);
        Driver_ReleaseReservations(volume, attr);
        Attr_Destroy(attr);
    } else if (file->Mode != FILE_MODE_READ) {
        Driver_ReleaseReservations(volume, attr);
    }
    if (volumeGoing) {   // the owner still holds the handle
        // While the volume is being destroyed the handle's memory is kept, with no record. The
        // owner's later File_Close meets the detached mark and frees it.
        file->Magic = FILE_MAGIC_DETACHED;
        return;
    }
    file->Magic = FILE_MAGIC_CLOSED;
    freeHandle(file);
}

bool File_IsFile(T_FILE* file) { return File_CheckHandle(file) && file->Attr->EntryExists && !(file->Attr->Attribute & ATTR_DIRECTORY); }

bool File_IsFolder(T_FILE* file) { return File_CheckHandle(file) && isFolder(file->Attr); }

bool File_Exists(T_FILE* file) { return File_CheckHandle(file) && file->Attr->EntryExists; }

uint32_t File_Read(T_FILE* file, void* out, uint32_t n)
{
    if (n == 0 || !out || !File_IsFile(file)) return 0;
    T_ATTR* attr = file->Attr;
    if (file->Pos > attr->Size) attr->Size = file->Pos;
    // Cuts the request at the end of the file: with size 1000 and position 900, a request for 200
    // bytes becomes 100.
    if (attr->Size - file->Pos < n) n = (uint32_t)(attr->Size - file->Pos);
    if (n == 0) return 0;
    const uint32_t secBit = volumeOf(file)->FsInfo->SecBit;
    const uint32_t block = file->BufMask + 1;
    uint8_t* dst = (uint8_t*)out;
    const uint64_t first = file->Pos;
    uint32_t done = 0;
    while (done < n) {
        const uint32_t off = (uint32_t)(file->Pos & file->BufMask);
        // Whole blocks go straight to the caller, but only without a valid buffer, which may hold
        // newer bytes than the medium. For 1300 bytes and a 512-byte block, 1024 are read directly
        // and 276 through the buffer.
        if (off == 0 && n - done >= block && !file->Valid) {
            const uint32_t whole = (n - done) & ~file->BufMask;
            const uint32_t sectors = whole >> secBit;
            const uint32_t got = Fat_ReadSectors(attr, file->Pos >> secBit, dst + done, sectors);
            done += got << secBit;
            file->Pos += (uint64_t)got << secBit;
            if (got < sectors) break;
            continue;
        }
        if (!file->Valid) {
            if (file->Dirty) {   // cannot happen for a buffer of another block, but be safe
                if (!Fat_WriteBlock(file)) FSLIB_PRINT("FSLib - File_Read():: Warning: The data in buffer will be lost.\r\n");
                file->Dirty = 0;
            }
            if (!loadBlock(file)) break;
        }
        const uint32_t k = block - off < n - done ? block - off : n - done;
        g_FsLib.fMemCpy(dst + done, file->Buffer + off, k);
        done += k;
        file->Pos += k;
        // Pos now points to the next block, so the old contents must be dropped or they would be
        // taken for that block.
        if ((file->Pos & file->BufMask) == 0) {   // left the block
            if (file->Dirty) {
                if (!Fat_WriteBlock(file)) FSLIB_PRINT("FSLib - File_Read():: Warning: The data in buffer will be lost.\r\n");
                file->Dirty = 0;
            }
            file->Valid = 0;
        }
    }
    if (done) File_ShareBytes(file, first, dst, done, true);
    return done;
}

uint32_t File_Write(T_FILE* file, const void* data, uint32_t n)
{
    if (n == 0 || !data || !File_CheckHandle(file)) return 0;
    T_ATTR* attr = file->Attr;
    T_DRIVER* volume = attr->Volume;
    if (!attr->EntryExists || file->Mode == FILE_MODE_READ || (attr->Attribute & ATTR_DIRECTORY)) return 0;
    // Outside exFAT a file may not end past 4294967295 bytes. A write that would cross this is
    // refused whole, not shortened.
    if (!isExfat(volume) && file->Pos + n > 0xFFFFFFFFull) {
        FSLIB_PRINT("FSLib - File_WriteBlock():: write data length > 4G!\r\n");
        return 0;
    }
    const uint64_t clusBytes = (uint64_t)volume->FsInfo->SecPerClus << volume->FsInfo->SecBit;
    // Free clusters are counted only when the write ends past the first cluster. With 4096-byte
    // clusters, a write ending at 4096 goes on without the count and one ending at 4097 needs it.
    if (!Fat_IsFreeCounted(volume) && file->Pos + n > clusBytes && !Fat_CountFreeNow(volume)) return 0;
    const uint32_t secBit = volume->FsInfo->SecBit;
    const uint32_t block = file->BufMask + 1;
    const uint8_t* src = (const uint8_t*)data;
    const uint64_t first = file->Pos;
    uint32_t done = 0;
    while (done < n) {
        const uint32_t off = (uint32_t)(file->Pos & file->BufMask);
        if (off == 0 && n - done >= block) {
            // Whole blocks straight from the caller's data.
            file->Valid = 0;
            file->Dirty = 0;
            const uint32_t whole = (n - done) & ~file->BufMask;
            const uint32_t sectors = whole >> secBit;
            const uint32_t put = Fat_WriteSectors(file, file->Pos >> secBit, src + done, sectors);
            done += put << secBit;
            file->Pos += (uint64_t)put << secBit;
            if (file->Pos > attr->Size) attr->Size = file->Pos;
            if (put < sectors) break;
            continue;
        }
        // A partial write needs the block's other bytes first, since the whole buffer is written
        // out later.
        if (!file->Valid && !loadBlock(file)) break;
        const uint32_t k = block - off < n - done ? block - off : n - done;
        g_FsLib.fMemCpy(file->Buffer + off, src + done, k);
        file->Dirty = file->Valid = 1;
        if (off + k > file->FillCnt) file->FillCnt = off + k;
        done += k;
        file->Pos += k;
        if (file->Pos > attr->Size) attr->Size = file->Pos;
        if ((file->Pos & file->BufMask) == 0) {   // a completed block is written at once
            file->FillCnt = block;
            const uint64_t keep = file->Pos;
            // Fat_WriteBlock takes the block from Pos, which has just moved on. With a 512-byte
            // block and Pos 512, it goes back to 0 for the write and returns to 512 when that
            // succeeds.
            file->Pos -= block;   // the block being written starts here
            const uint32_t ok = Fat_WriteBlock(file);
            file->Pos = ok ? keep : file->Pos;
            file->Dirty = file->Valid = 0;
            if (!ok) {
                done -= k;
                break;
            }
        }
    }
    attr->TimesStale = 1;
    if (done) File_ShareBytes(file, first, src, done, false);
    return done;
}

// The high word is both input and output. With a null pointer the target is limited to 32 bits and
// only the low half of the reached position is returned. For a bad handle or a directory both
// words are 0xFFFFFFFF.
uint32_t File_Seek64(T_FILE* file, uint32_t low, uint32_t* high)
{
    if (!File_CheckHandle(file) || (file->Attr->Attribute & ATTR_DIRECTORY)) {
        if (high) *high = 0xFFFFFFFFu;
        return 0xFFFFFFFFu;
    }
    const uint64_t target = ((uint64_t)(high ? *high : 0) << 32) | low;
    const uint64_t reached = Fat_Seek(file, target);
    if (high) *high = (uint32_t)(reached >> 32);
    return (uint32_t)reached;
}

uint32_t File_SetFilePtr(T_FILE* file, int32_t offset, uint32_t origin)
{
    if (!File_CheckHandle(file) || !file->Attr->EntryExists) return 0xFFFFFFFFu;
    int64_t target;
    const int64_t size = (int64_t)file->Attr->Size;
    switch (origin) {
    case 0:
        if (offset < 0) return 0xFFFFFFFFu;
        target = offset;
        break;
    case 1:
        target = (int64_t)file->Pos + offset;
        if (target < 0) return 0xFFFFFFFFu;
        break;
    case 2:
        // From the end only zero or backward offsets are taken, and not past the start: with size
        // 1000, -100 gives 900 and -1001 fails.
        if (offset > 0 || size + offset < 0) return 0xFFFFFFFFu;
        target = size + offset;
        break;
    default:
        FSLIB_PRINT("File_SetFilePtr:it error at origin:%d\r\n", origin);
        return 0xFFFFFFFFu;
    }
    uint32_t high = (uint32_t)((uint64_t)target >> 32);
    return File_Seek64(file, (uint32_t)target, &high);
}

// Deletes the object but leaves the handle open on its record, so File_CreateFile can make a new
// entry with it. Refused while other handles share the record.
bool File_DeleteHandle(T_FILE* file)
{
    if (!file || file->Magic != FILE_MAGIC_OPEN) {
        FSLIB_PRINT("FSLib - File_DeleteHandle()::the file had been closed\r\n");
        return false;
    }
    if (!File_CheckHandle(file)) {
        FSLIB_PRINT("FSLib - File_DeleteHandle()::Err:the driver had been destroyed\r\n");
        return false;
    }
    T_ATTR* attr = file->Attr;
    if (!attr->EntryExists) {
        FSLIB_PRINT("FSLib - File_DeleteHandle()::Err:The file(%s) does not exist!\r\n", (const char*)attr->ShortName);
        return false;
    }
    if (attr->OpenCount > 1) {
        FSLIB_PRINT("FSLib - File_DeleteHandle()::Err:FileName(%s),ShareNum(0x%x) is larger than 1.\r\n", (const char*)attr->ShortName,
                    attr->OpenCount);
        return false;
    }
    // Unsaved bytes belong to the contents being deleted; a buffer left dirty would make
    // File_Close flush it. They are gone even if the deletion then fails.
    file->Dirty = file->Valid = 0;
    if (attr->FirstPageBuf) {
        FSLIB_FREE(attr->FirstPageBuf);
        attr->FirstPageBuf = nullptr;
        attr->FirstPageLen = 0;
    }
    Driver_ReleaseReservations(attr->Volume, attr);
    if (!Fat_DeleteFile(attr)) return false;
    attr->Size = attr->ValidLength = 0;
    attr->NoFatChain = 0;
    file->Pos = 0;
    Driver_Flush(attr->Volume);
    return true;
}

bool File_CreateFile(T_FILE* parent, T_FILE* file)
{
    (void)parent;
    if (!File_CheckHandle(file)) return false;
    T_ATTR* attr = file->Attr;
    file->Mode = FILE_MODE_CREATE;
    if (isFolder(attr)) return false;
    if (attr->EntryExists) {
        if (attr->OpenCount > 1) return false;
        uint8_t* page = attr->FirstPageBuf;
        // File_DeleteHandle frees any page it finds on the record, so the pointer is hidden during
        // the call and put back whether it succeeds or not.
        attr->FirstPageBuf = nullptr;   // the old contents go; a held first page stays for the new file
        const bool deleted = File_DeleteHandle(file);
        attr->FirstPageBuf = page;
        attr->FirstPageLen = 0;
        if (!deleted) {
            FSLIB_PRINT("FSLib - File_CreateFile()::Fat_DeleteFile failed!\r\n");
            return false;
        }
    }
    attr->Attribute = ATTR_ARCHIVE;
    attr->FirstClus = 0;
    attr->Size = attr->ValidLength = 0;
    attr->NoFatChain = 0;
    Cluster_Reset(attr->Holder->Chain);
    // A new file has no clusters, so the empty chain is already its whole chain.
    attr->Holder->Chain->Complete = 1;
    file->Pos = 0;
    file->Dirty = file->Valid = 0;
    if (!Fat_CreateEntry(attr)) return false;
    Driver_Flush(attr->Volume);
    return true;
}

// Joins the two words into one length, so high 1 and low 0 mean 4294967296. Length 0 is refused,
// as are read handles and shared objects.
bool File_Truncate(T_FILE* file, uint32_t low, uint32_t high)
{
    if (!File_IsFile(file) || file->Mode == FILE_MODE_READ) return false;
    const uint64_t length = ((uint64_t)high << 32) | low;
    if (length == 0) return false;
    T_ATTR* attr = file->Attr;
    if (attr->OpenCount > 1) {
        FSLIB_PRINT("FSLib - File_Truncate()::Err:FileName(%s),ShareNum(0x%x) is larger than 1.\r\n", (const char*)attr->ShortName,
                    attr->OpenCount);
        return false;
    }
    if (attr->FirstPageBuf && !flushFirstPage(file)) return false;
    return Fat_TruncateTo(file, length);
}

bool File_SetBufferSize(T_FILE* file, uint32_t kilobytes)
{
    if (!File_CheckHandle(file)) return false;
    if (kilobytes < 1 || kilobytes > 256) {
        FSLIB_PRINT("FSLib - File_SetBufferSize()::Error! BufSize = 0x%x\r\n", kilobytes);
        return false;
    }
    const uint32_t secBit = volumeOf(file)->SecBit;
    uint32_t sectors = (kilobytes * 1024) >> secBit;
    if (sectors == 0) sectors = 1;
    while (sectors & (sectors - 1)) sectors &= sectors - 1;
    const uint32_t bytes = sectors << secBit;
    if (bytes == file->BufMask + 1) return true;
    // Must be written while the old mask still tells which block the buffer holds.
    if (file->Dirty) {
        if (!Fat_WriteBlock(file)) return false;
        file->Dirty = 0;
    }
    uint8_t* buffer = (uint8_t*)g_FsLib.fRamRealloc(file->Buffer, bytes);
    if (!buffer) return false;
    file->Buffer = buffer;
    file->BufMask = bytes - 1;
    // The bytes belong to a block of the old size, so the next access has to load the block again.
    file->Valid = 0;
    return true;
}

void File_Flush(T_FILE* file)
{
    if (!File_CheckHandle(file)) return;
    // A held first page stays held: it reaches the medium when the file is closed.
    Fat_Flush(file);
    Driver_Flush(volumeOf(file));
}

// Needs a handle on a name that does not exist yet, which File_Open gives in read mode; the other
// modes either fail on a missing name or create a file.
bool File_MkDir(T_FILE* file)
{
    if (!File_CheckHandle(file) || file->Attr->EntryExists) return false;
    const bool ok = Fat_CreateDir(file->Attr);
    if (ok) Driver_Flush(volumeOf(file));
    return ok;
}
