// PC image builder: image files mounted as memory devices, and PC files and folders copied into them.
#include "image_create.h"

#include <mutex>

#include "fwl_codepage.h"
#include "image_cache.h"
#include "storage/fs/driver.h"
#include "storage/fs/file.h"
#include "storage/mount/fs_mount.h"

namespace {

constexpr size_t kMaxPath = 260;          // characters of a path, without the terminator
// PC files are read in large pieces: 4 KiB pieces made copying 20 files of 20 MiB about 1.5 times as
// slow under Wine (bench/image_builder), and small files gain nothing from them.
constexpr uint32_t kCopyPiece = 65536;            // bytes read at a time from a PC file of unknown size
constexpr uint64_t kMaxCopyPiece = 1u << 20;      // and at most, so progress and cancel stay timely

// Serialises Create across builders; guards s_mounting.
std::mutex s_createLock;
// The image being mounted: reached by the sector routines while the new medium has no Priv yet.
HANDLE s_mounting = INVALID_HANDLE_VALUE;

bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

uint8_t log2Of(uint32_t v)
{
    uint8_t bits = 0;
    while (v > 1) {
        v >>= 1;
        ++bits;
    }
    return bits;
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

HANDLE fileOf(const T_MEDIUM* medium) { return medium->Priv ? (HANDLE)medium->Priv : s_mounting; }

struct FindHandle {
    HANDLE Handle;
    ~FindHandle()
    {
        if (Handle != INVALID_HANDLE_VALUE) FindClose(Handle);
    }
};

struct FileHandle {
    HANDLE Handle;
    ~FileHandle()
    {
        if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
    }
};

struct ImageFile {
    T_FILE* File;
    ~ImageFile()
    {
        if (File) File_Close(File);
    }
};

// The narrow image path, read in the code page of the volume it names, as UTF-16.
bool imagePathToWide(const char* path, std::u16string& wide)
{
    const uint32_t selector = File_GetCodePage(Driver_LetterToId(path));
    const uint32_t len = (uint32_t)strlen(path);
    wide.clear();
    if (len == 0) return true;
    const int32_t units = Fwl_LocalToUnicode(path, len, nullptr, 0, selector);
    if (units <= 0) return false;
    wide.resize((size_t)units);
    return Fwl_LocalToUnicode(path, len, wide.data(), (uint32_t)units, selector) == units;
}

std::u16string asU16(const wchar_t* text) { return std::u16string((const char16_t*)text); }

}  // namespace

uint32_t ImageFile_ReadSector(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count)
{
    HANDLE file = medium ? fileOf(medium) : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE || !buffer || count == 0) return 0;
    const uint64_t offset = (uint64_t)first << medium->SecBit, bytes = (uint64_t)count << medium->SecBit;
    const std::shared_ptr<ImageFileCache> cache = ImageCache_Of(file);
    const bool ok = cache ? ImageCache_Read(*cache, buffer, offset, bytes)
                          : ImageFile_Transfer(file, buffer, offset, bytes, false);
    return ok ? count : 0;
}

uint32_t ImageFile_WriteSector(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count)
{
    HANDLE file = medium ? fileOf(medium) : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE || !buffer || count == 0) return 0;
    const uint64_t offset = (uint64_t)first << medium->SecBit, bytes = (uint64_t)count << medium->SecBit;
    const std::shared_ptr<ImageFileCache> cache = ImageCache_Of(file);
    const bool ok = cache ? ImageCache_Write(*cache, buffer, offset, bytes)
                          : ImageFile_Transfer(file, const_cast<uint8_t*>(buffer), offset, bytes, true);
    return ok ? count : 0;
}

uint32_t ImageFile_Flush(T_MEDIUM* medium)
{
    HANDLE file = medium ? fileOf(medium) : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return 0;
    const std::shared_ptr<ImageFileCache> cache = ImageCache_Of(file);
    return !cache || ImageCache_Flush(*cache) ? 1 : 0;
}

namespace {

// Writes back what the cache holds and closes the image file; true when the file was written whole.
bool closeImage(HANDLE file)
{
    const bool written = ImageCache_Detach(file);
    return CloseHandle(file) && written;
}

}  // namespace

CImageCreate::CImageCreate() = default;

CImageCreate::~CImageCreate() = default;

uint32_t CImageCreate::Init() { return 1; }

uint32_t CImageCreate::Create(const wchar_t* path, uint32_t capacityKb, uint32_t sectorSize, uint32_t pageSize,
                              uint32_t chipMediumKind, char letter)
{
    // Everything is checked before the file is touched.
    if (!path || !isPowerOfTwo(sectorSize) || sectorSize < 512 || sectorSize > 4096) return 0;
    const bool nandType = chipMediumKind == 0 || chipMediumKind == 5;
    if (nandType && (!isPowerOfTwo(pageSize) || pageSize < sectorSize)) return 0;
    if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return 0;
    const uint64_t sectors = (uint64_t)capacityKb * 1024 / sectorSize;
    if (sectors == 0 || sectors > 0xFFFFFFFFull) return 0;

    std::lock_guard<std::mutex> guard(s_createLock);
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(path, attributes & ~(DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                                       FILE_ATTRIBUTE_TEMPORARY));
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    if (!ImageCache_Attach(file)) {
        CloseHandle(file);
        return 0;
    }

    T_MEDIUM templ{};
    T_MEM_DEV_INFO info{};
    if (nandType) {
        info.Kind = MEDIUM_KIND_FTL;
        templ.ObjType = MEDIUM_OBJ_TYPE;
        templ.Kind = MEDIUM_KIND_MEMDEV;
        templ.SecBit = log2Of(sectorSize);
        templ.SecPerPageBit = (uint8_t)(log2Of(pageSize) - templ.SecBit);
        templ.PageBit = (uint8_t)(templ.SecBit + templ.SecPerPageBit);
        templ.Capacity = (uint32_t)sectors;
        templ.Read = ImageFile_ReadSector;
        templ.Write = ImageFile_WriteSector;
        info.medium = &templ;
    } else {
        info.Kind = MEDIUM_KIND_MEMDEV;
        info.SecSize = sectorSize;
        info.Capacity = (uint32_t)sectors;
        info.Read = ImageFile_ReadSector;
        info.Write = ImageFile_WriteSector;
    }

    const DriverID id = (DriverID)(letter - 'A');
    uint32_t count = 0;
    s_mounting = file;
    const DriverID mounted = FS_MountDevice(&info, &count, id);
    if (mounted == DRIVER_ID_NONE) {
        s_mounting = INVALID_HANDLE_VALUE;
        closeImage(file);
        return 0;
    }
    info.medium->Priv = file;
    // The volume's flushes write the cache out and report a failed write of the file.
    info.medium->Flush = ImageFile_Flush;
    s_mounting = INVALID_HANDLE_VALUE;

    T_DRIVER_REC rec{};
    if (!FS_GetDriver(&rec, id) || !FS_FormatDriver(id, 0)) {
        // The device stays mounted for the caller to unmount; its medium no longer names the file.
        info.medium->Priv = nullptr;
        closeImage(file);
        return 0;
    }
    uint32_t high = 0;
    const uint32_t low = FS_GetDriverFreeSize(id, &high);
    m_nFreeSectors = (uint32_t)((((uint64_t)high << 32) | low) / sectorSize);
    m_nBytesCopied = 0;
    m_images.push_back(image{letter, file});
    return 1;
}

uint32_t CImageCreate::CopyFile(const wchar_t* pcFile, const char* imagePath)
{
    if (!imagePath || !imagePath[0] || imagePath[1] != ':') return 0;
    std::u16string wide;
    if (!imagePathToWide(imagePath, wide)) return 0;
    return copyFileWide(pcFile, wide, true, kUnknownSize);
}

uint32_t CImageCreate::copyFileWide(const wchar_t* pcFile, std::u16string imagePath, bool makeFolders,
                                    uint64_t pcBytes)
{
    if (imagePath.size() < 2 || imagePath[1] != u':' || imagePath.size() > kMaxPath) return 0;
    size_t sep = imagePath.size();
    while (sep > 0 && !isSeparator(imagePath[sep - 1])) --sep;
    // A separator at the fourth character or later ends a folder part to make.
    if (sep >= 4 && makeFolders) {
        const std::u16string folder = imagePath.substr(0, sep - 1);
        if (!File_Mkdirs(folder.c_str())) return 0;
    }
    if (!pcFile) return 1;

    if (!imagePath.empty() && isSeparator(imagePath.back())) {
        const wchar_t* name = pcFile;
        for (const wchar_t* p = pcFile; *p; ++p)
            if (*p == L'\\' || *p == L'/') name = p + 1;
        imagePath += asU16(name);
        if (imagePath.size() > kMaxPath) return 0;
    }
    ImageFile target{File_Open(nullptr, imagePath.c_str(), FILE_MODE_CREATE)};
    if (!target.File || !File_IsFile(target.File)) return 0;
    FileHandle source{CreateFileW(pcFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (source.Handle == INVALID_HANDLE_VALUE) return 0;
    // A file of known size is read in one piece one byte longer than it, so the short read that
    // ends it is also the last call; larger files and files of unknown size go in bounded pieces.
    DWORD pieceBytes = (DWORD)(pcBytes == kUnknownSize ? kCopyPiece
                               : pcBytes < kMaxCopyPiece ? pcBytes + 1 : kMaxCopyPiece);
    std::vector<uint8_t> piece(pieceBytes);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.Handle, piece.data(), pieceBytes, &got, nullptr)) return 0;
        if (m_bCancel.load()) return 0;
        if (got == 0) return 1;
        m_nBytesCopied += got;
        if (File_Write(target.File, piece.data(), got) != got) return 0;
        // A disk file reads short only at its end.
        if (got < pieceBytes) return 1;
        // Longer than the search said (a link, or a file still growing): go on in large pieces.
        if (pieceBytes < kCopyPiece) {
            pieceBytes = kCopyPiece;
            piece.resize(pieceBytes);
        }
    }
}

uint32_t CImageCreate::AddFolder(const wchar_t* pcFolder, const char* imageFolder)
{
    if (!pcFolder || !imageFolder) return 0;
    std::wstring pc(pcFolder);
    std::u16string image;
    if (pc.size() > kMaxPath || strlen(imageFolder) > kMaxPath || !imagePathToWide(imageFolder, image)) return 0;
    if (pc.empty() || pc.back() != L'\\') pc += L'\\';
    if (image.empty() || image.back() != u'/') image += u'/';
    return CopyFolder(pc, image);
}

uint32_t CImageCreate::CopyFolder(const std::wstring& pcFolder, const std::u16string& imageFolder)
{
    WIN32_FIND_DATAW entry;
    FindHandle search{FindFirstFileW((pcFolder + L"*").c_str(), &entry)};
    if (search.Handle == INVALID_HANDLE_VALUE) return 0;
    // The image folder is made (when missing) with the first file copied into it, once.
    bool folderMade = false;
    do {
        if (entry.cFileName[0] == L'.') continue;   // ".", "..", dotfiles and dot-folders
        std::wstring pcChild = pcFolder + entry.cFileName;
        std::u16string imageChild = imageFolder + asU16(entry.cFileName);
        const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder) {
            imageChild += u'/';
            pcChild += L'\\';
        }
        if (pcChild.size() > kMaxPath || imageChild.size() > kMaxPath) return 0;
        if (folder) {
            if (!copyFileWide(nullptr, imageChild, true, kUnknownSize)) return 0;
            if (!CopyFolder(pcChild, imageChild)) return 0;
        } else {
            // The search already gave the file's size: no query of its own.
            const uint64_t bytes = ((uint64_t)entry.nFileSizeHigh << 32) | entry.nFileSizeLow;
            if (!copyFileWide(pcChild.c_str(), imageChild, !folderMade, bytes)) return 0;
            folderMade = true;
        }
    } while (FindNextFileW(search.Handle, &entry));
    return 1;
}

bool CImageCreate::CloseAll()
{
    bool written = true;
    for (const image& row : m_images)
        if (row.file != INVALID_HANDLE_VALUE) written = closeImage(row.file) && written;
    m_images.clear();
    return written;
}

uint32_t CImageCreate::SetVolumeLabel(const char* path)
{
    if (!path) return 1;
    return File_CreateVolumeAsc(path) ? 1 : 0;
}
