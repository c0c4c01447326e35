// PC image builder: FAT/exFAT volume images as plain files on the PC.
//
// Create makes the image file, mounts it through the mount library as a memory device whose sectors
// are the file's sectors, and formats it; AddFolder and CopyFile then copy PC files and folder trees
// into it. Use: Create, any number of AddFolder / CopyFile, optionally SetVolumeLabel, then unmount
// the image's DriverID (FS_UnMountMemDev) and CloseAll, whose result says whether the images were
// written.
//
// A builder is used by one thread at a time; another thread may read BytesCopied and set Cancel.
// Creates of all builders are serialised by one process-wide lock, which guards the handle of the
// image being mounted.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/medium.h"

class CImageCreate {
public:
    struct image {
        char letter;
        HANDLE file;   // INVALID_HANDLE_VALUE when none
    };

    CImageCreate();
    // Frees the list; the image files stay open (CloseAll closes them).
    virtual ~CImageCreate();

    uint32_t Init();
    // (image file, capacity in KB, sector size, page size, chip medium kind of the configuration,
    // drive letter) -> 1 / 0. Sector sizes are powers of two from 512 to 4096; for chip medium kinds 0
    // and 5 (NAND, SPI NAND) the page size is a power of two not smaller than the sector.
    uint32_t Create(const wchar_t* path, uint32_t capacityKb, uint32_t sectorSize, uint32_t pageSize,
                    uint32_t chipMediumKind, char letter);
    // Copies the tree of a PC folder into an image folder ("A:", "A:/sub"); entries whose name begins
    // with a dot are skipped.
    uint32_t AddFolder(const wchar_t* pcFolder, const char* imageFolder);
    // Copies a PC file to an image path (ending in a separator: the PC file's own name is used); with
    // no PC file only the folders of the image path are made.
    uint32_t CopyFile(const wchar_t* pcFile, const char* imagePath);
    // Writes out and closes every image file; true when each was written whole (a write that failed at
    // any time since its Create, up to this close, gives false).
    bool CloseAll();
    // "X:\label"; none gives 1.
    uint32_t SetVolumeLabel(const char* path);

    uint32_t m_nFreeSectors = 0;                 // free space of the last image created
    std::atomic<uint64_t> m_nBytesCopied{0};     // bytes read from PC files since the last Create
    std::atomic<uint32_t> m_bCancel{0};          // nonzero: the running copy stops with 0
    std::vector<image> m_images;                 // images created and not yet closed

private:
    static constexpr uint64_t kUnknownSize = ~0ull;
    // `makeFolders`: make the missing folders of the image path first; `pcBytes`: the PC file's size
    // when known, else kUnknownSize.
    uint32_t copyFileWide(const wchar_t* pcFile, std::u16string imagePath, bool makeFolders, uint64_t pcBytes);
    uint32_t CopyFolder(const std::wstring& pcFolder, const std::u16string& imageFolder);
};

// The Read / Write / Flush routines of an image-file medium: the file is the medium's Priv, or the
// image being mounted while Priv is none. Reading past the end of the file gives zeros. The flush
// writes out what the file's cache holds: 1 when every write of the file so far succeeded.
uint32_t ImageFile_ReadSector(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count);
uint32_t ImageFile_WriteSector(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count);
uint32_t ImageFile_Flush(T_MEDIUM* medium);
