// Write-back block cache of an image file being built.
#include "image_cache.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// A shift turns an offset into a block number and a mask gives the place inside it: offset 70000
// is block 1, byte 4464. Both rely on the block size being a power of two.
constexpr uint32_t kBlockBits = 16;   // 64 KiB blocks
constexpr uint64_t kBlockBytes = 1ull << kBlockBits;
constexpr size_t kSlots = 64;         // 4 MiB per image file

}  // namespace

// Reads and partial writes go through find, which hands out a loaded slot and may evict another.
// The cache borrows the file handle and its destruction writes nothing back, so changed bytes
// reach the file only by eviction or Flush.
class ImageFileCache {
public:
    explicit ImageFileCache(HANDLE file) : file_(file)
    {
        LARGE_INTEGER size{};
        fileBytes_ = GetFileSizeEx(file, &size) ? (uint64_t)size.QuadPart : 0;
    }

    bool Read(uint8_t* buffer, uint64_t offset, uint64_t bytes)
    {
        std::lock_guard<std::mutex> guard(lock_);
        while (bytes) {
            // Making room can evict a changed block, so a read can also fail because a write of
            // the file failed. The pointer is good until the next find, which may grow slots_ and
            // move its elements.
            Slot* slot = find(offset >> kBlockBits, true);
            if (!slot) return false;
            const uint32_t at = (uint32_t)(offset & (kBlockBytes - 1));
            const uint32_t n = (uint32_t)std::min<uint64_t>(bytes, kBlockBytes - at);
            std::memcpy(buffer, slot->Data.data() + at, n);
            buffer += n;
            offset += n;
            bytes -= n;
        }
        return true;
    }

    bool Write(const uint8_t* buffer, uint64_t offset, uint64_t bytes)
    {
        std::lock_guard<std::mutex> guard(lock_);
        while (bytes) {
            // Tested on each round, so an unaligned write is split: 70000 bytes at offset 65000
            // put 536 into block 0, send 65536 straight to the file and leave 3928 for block 2.
            if ((offset & (kBlockBytes - 1)) == 0 && bytes >= kBlockBytes) {
                // Whole blocks (file data) go to the file in one call instead of one per block.
                const uint64_t whole = bytes & ~(kBlockBytes - 1);
                if (!writeThrough(buffer, offset, whole)) return false;
                buffer += whole;
                offset += whole;
                bytes -= whole;
                continue;
            }
            const uint32_t at = (uint32_t)(offset & (kBlockBytes - 1));
            const uint32_t n = (uint32_t)std::min<uint64_t>(bytes, kBlockBytes - at);
            // A whole block need not be read first.
            Slot* slot = find(offset >> kBlockBits, n != kBlockBytes);
            if (!slot) return false;
            std::memcpy(slot->Data.data() + at, buffer, n);
            if (slot->DirtyEnd == 0) {
                slot->DirtyBegin = at;
                slot->DirtyEnd = at + n;
            } else {
                // One range per block, so a gap between two writes is written too: 512-1024 and
                // 4096-4608 become 512-4608. That is harmless because find filled the gap with the
                // file's own bytes or zeros.
                slot->DirtyBegin = std::min(slot->DirtyBegin, at);
                slot->DirtyEnd = std::max(slot->DirtyEnd, at + n);
            }
            buffer += n;
            offset += n;
            bytes -= n;
        }
        return true;
    }

    // False once any write of the file has failed, even when every block is written back now.
    bool Flush()
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Goes on after a failure so the other blocks still reach the file; writeFailed_ carries
        // the result.
        for (Slot& slot : slots_) writeBack(slot);
        return !writeFailed_;
    }

private:
    struct Slot {
        uint64_t Block = 0;
        uint64_t LastUse = 0;
        uint32_t DirtyBegin = 0, DirtyEnd = 0;   // changed bytes; none when DirtyEnd is 0
        bool Used = false;
        std::vector<uint8_t> Data;
    };

    // Writes whole blocks straight to the file; a cached copy of any of them takes the new bytes and
    // is clean afterwards, since the file holds them.
    bool writeThrough(const uint8_t* buffer, uint64_t offset, uint64_t bytes)
    {
        if (!writeFile(buffer, offset, bytes)) return false;
        fileBytes_ = std::max(fileBytes_, offset + bytes);
        for (uint64_t done = 0; done < bytes; done += kBlockBytes) {
            auto it = where_.find((offset + done) >> kBlockBits);
            if (it == where_.end()) continue;
            Slot& slot = slots_[it->second];
            std::memcpy(slot.Data.data(), buffer + done, kBlockBytes);
            // The whole block was replaced, so older pending changes are superseded and must not
            // be written again.
            slot.DirtyBegin = slot.DirtyEnd = 0;
        }
        return true;
    }

    bool writeBack(Slot& slot)
    {
        if (!slot.Used || slot.DirtyEnd == 0) return true;
        const uint64_t offset = (slot.Block << kBlockBits) + slot.DirtyBegin;
        const uint32_t n = slot.DirtyEnd - slot.DirtyBegin;
        // On failure the range stays marked, so the bytes remain in memory and a later flush or
        // eviction tries them again.
        if (!writeFile(slot.Data.data() + slot.DirtyBegin, offset, n)) return false;
        fileBytes_ = std::max(fileBytes_, offset + n);
        slot.DirtyBegin = slot.DirtyEnd = 0;
        return true;
    }

    bool writeFile(const uint8_t* buffer, uint64_t offset, uint64_t bytes)
    {
        if (ImageFile_Transfer(file_, const_cast<uint8_t*>(buffer), offset, bytes, true)) return true;
        writeFailed_ = true;
        return false;
    }

    // The slot of a block, loaded (when `load`) on a miss; the least recently used slot makes room.
    Slot* find(uint64_t block, bool load)
    {
        // Each lookup gets its own number, so the smallest LastUse marks the block untouched for
        // longest.
        ++clock_;
        auto it = where_.find(block);
        if (it != where_.end()) {
            Slot& slot = slots_[it->second];
            slot.LastUse = clock_;
            return &slot;
        }
        size_t victim = 0;
        if (slots_.size() < kSlots) {
            slots_.emplace_back();
            victim = slots_.size() - 1;
            slots_[victim].Data.resize(kBlockBytes);
        } else {
            for (size_t i = 1; i < slots_.size(); ++i)
                if (slots_[i].LastUse < slots_[victim].LastUse) victim = i;
        }
        Slot& slot = slots_[victim];
        if (slot.Used) {
            // A block that can't be written back keeps its slot and map entry; the caller's
            // request fails instead of the changes being lost.
            if (!writeBack(slot)) return nullptr;
            where_.erase(slot.Block);
        }
        // Marked free before loading: if the read fails, the slot belongs to no block and its
        // half-filled data can't be found or written back.
        slot.Used = false;
        const uint64_t start = block << kBlockBits;
        // With 100000 bytes in the file, block 1 (from 65536) is read, its last 31072 bytes coming
        // back as zeros; block 2 (from 131072) starts past the end and is zeroed without a system
        // call.
        if (load && start < fileBytes_) {
            if (!ImageFile_Transfer(file_, slot.Data.data(), start, kBlockBytes, false)) return nullptr;
        } else {
            std::memset(slot.Data.data(), 0, kBlockBytes);
        }
        slot.Block = block;
        slot.Used = true;
        slot.LastUse = clock_;
        where_[block] = victim;
        return &slot;
    }

    HANDLE file_;
    std::mutex lock_;   // guards everything below
    // Bytes known to be in the file itself; changes still waiting in slots count once they are
    // written.
    uint64_t fileBytes_ = 0;
    uint64_t clock_ = 0;
    bool writeFailed_ = false;   // a write of the file failed
    std::vector<Slot> slots_;
    // Block number to index in slots_; an index stays valid when the vector grows, a pointer would
    // not.
    std::map<uint64_t, size_t> where_;
};

namespace {

std::mutex s_registryLock;   // guards s_caches
std::map<HANDLE, std::shared_ptr<ImageFileCache>> s_caches;

}  // namespace

bool ImageFile_Transfer(HANDLE file, uint8_t* buffer, uint64_t offset, uint64_t bytes, bool write)
{
    // The file position, not an OVERLAPPED offset: a positioned call costs some 30 times as much
    // under Wine.
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    if (bytes && !SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    while (bytes) {
        // The system calls take a 32-bit count, so 3 GiB goes as three pieces. Each call advances
        // the file position, so one seek serves them all.
        const DWORD piece = bytes > (1u << 30) ? (1u << 30) : (DWORD)bytes;
        DWORD done = 0;
        const BOOL ok = write ? WriteFile(file, buffer, piece, &done, nullptr) : ReadFile(file, buffer, piece, &done, nullptr);
        if (!ok) {
            if (write || GetLastError() != ERROR_HANDLE_EOF) return false;
            done = 0;   // at or past the end of the file
        }
        if (done < piece) {
            if (write) return false;
            // Clears all that remains of the request, not just this piece, since nothing follows
            // the end of the file.
            std::memset(buffer + done, 0, (size_t)(bytes - done));
            return true;
        }
        buffer += piece;
        bytes -= piece;
    }
    return true;
}

bool ImageCache_Attach(HANDLE file)
{
    std::shared_ptr<ImageFileCache> cache(new (std::nothrow) ImageFileCache(file));
    if (!cache) return false;
    std::lock_guard<std::mutex> guard(s_registryLock);
    s_caches[file] = cache;
    return true;
}

// Call before closing the handle: the flush still writes through it, and Windows may give the same
// handle value to another file, which would then find this cache.
bool ImageCache_Detach(HANDLE file)
{
    std::shared_ptr<ImageFileCache> cache;
    {
        std::lock_guard<std::mutex> guard(s_registryLock);
        auto it = s_caches.find(file);
        if (it == s_caches.end()) return true;
        cache = it->second;
        s_caches.erase(it);
    }
    // The local reference keeps the cache alive after its removal from the map, and the registry
    // is unlocked by now, so other images don't wait for this one's writes.
    return cache->Flush();
}

bool ImageCache_Flush(ImageFileCache& cache) { return cache.Flush(); }

// The shared pointer keeps the cache alive while the caller uses it, even if another thread
// detaches the file meanwhile.
std::shared_ptr<ImageFileCache> ImageCache_Of(HANDLE file)
{
    std::lock_guard<std::mutex> guard(s_registryLock);
    auto it = s_caches.find(file);
    return it == s_caches.end() ? nullptr : it->second;
}

bool ImageCache_Read(ImageFileCache& cache, uint8_t* buffer, uint64_t offset, uint64_t bytes)
{
    return cache.Read(buffer, offset, bytes);
}

bool ImageCache_Write(ImageFileCache& cache, const uint8_t* buffer, uint64_t offset, uint64_t bytes)
{
    return cache.Write(buffer, offset, bytes);
}
