// Write-back block cache of an image file being built.
//
// The file-system library moves an image's FAT pages, directory sectors and file data in small
// pieces, many of them rewritten again and again; each would be one system call. The cache keeps the
// most recently used 64 KiB blocks of the file in memory and writes a block's changed bytes when the
// block is evicted or the cache is flushed; writes of whole blocks (file data) go straight to the
// file in one call, and a cached copy of such a block takes the new bytes. It is flushed when the
// image's medium is flushed and before the image file is closed. Only the bytes written reach the
// file, so the file's size is what it would be without the cache.
//
// A write of the file that failed, whenever it happened (a block written through, evicted or flushed),
// makes every later flush of the cache report failure: the image is not what was written into it.
//
// Each cache has its own lock; the registry of caches (by file handle) has another, never held while
// a cache's lock is taken.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

class ImageFileCache;

// Starts caching the file (a handle opened for reading and writing); false when out of memory.
bool ImageCache_Attach(HANDLE file);
// Writes back the changed blocks and stops caching; true when everything was written.
bool ImageCache_Detach(HANDLE file);
// Writes back the changed blocks; true when every write of the file so far succeeded.
bool ImageCache_Flush(ImageFileCache& cache);
// The cache of a file, or none when the file is not cached.
std::shared_ptr<ImageFileCache> ImageCache_Of(HANDLE file);

bool ImageCache_Read(ImageFileCache& cache, uint8_t* buffer, uint64_t offset, uint64_t bytes);
bool ImageCache_Write(ImageFileCache& cache, const uint8_t* buffer, uint64_t offset, uint64_t bytes);

// Whole transfers at an offset of the file itself; a read past the end of the file gives zeros. They
// move the file's position: transfers of one file must not overlap (a cache runs them under its lock).
bool ImageFile_Transfer(HANDLE file, uint8_t* buffer, uint64_t offset, uint64_t bytes, bool write);
