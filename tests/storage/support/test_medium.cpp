// RAM-backed and file-backed test media.
#include "test_medium.h"

#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace testhost {
namespace {

// Byte store behind a medium. Offsets and lengths are in bytes, and the medium functions keep them
// within the capacity before calling.
class Backing {
public:
    virtual ~Backing() = default;
    virtual bool Read(uint64_t offset, uint8_t* out, size_t bytes) = 0;
    virtual bool Write(uint64_t offset, const uint8_t* in, size_t bytes) = 0;
    // Null means the store has no direct memory, so RamBytes, SaveRam and LoadRam are for RAM
    // media.
    virtual uint8_t* Bytes() { return nullptr; }
};

class RamBacking : public Backing {
public:
    // The vector starts zero-filled and is never resized, so the pointer from Bytes() holds for
    // the life of the medium.
    explicit RamBacking(uint64_t size) : data_(size) {}
    bool Read(uint64_t offset, uint8_t* out, size_t bytes) override
    {
        std::memcpy(out, data_.data() + offset, bytes);
        return true;
    }
    bool Write(uint64_t offset, const uint8_t* in, size_t bytes) override
    {
        std::memcpy(data_.data() + offset, in, bytes);
        return true;
    }
    uint8_t* Bytes() override { return data_.data(); }

private:
    std::vector<uint8_t> data_;
};

// The plain fseek takes a long, which may have 32 bits. These variants reach past 2 GB in large
// images.
bool seekTo(FILE* f, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(f, (long long)offset, SEEK_SET) == 0;
#else
    return fseeko(f, (off_t)offset, SEEK_SET) == 0;
#endif
}

// Owns the open file and closes it when the medium is destroyed.
class FileBacking : public Backing {
public:
    explicit FileBacking(FILE* f) : file_(f) {}
    ~FileBacking() override { std::fclose(file_); }
    bool Read(uint64_t offset, uint8_t* out, size_t bytes) override
    {
        // Seeking before each transfer also meets the C rule that a stream opened for update must
        // be repositioned between reading and writing.
        if (!seekTo(file_, offset)) return false;
        const size_t got = std::fread(out, 1, bytes, file_);
        if (got < bytes) std::memset(out + got, 0, bytes - got);   // beyond the end of a short file
        return true;
    }
    bool Write(uint64_t offset, const uint8_t* in, size_t bytes) override
    {
        // Flushing after each write hands the data to the system at once, so another reader of the
        // image sees it, and a write error shows up in this call.
        return seekTo(file_, offset) && std::fwrite(in, 1, bytes, file_) == bytes && std::fflush(file_) == 0;
    }

private:
    FILE* file_;
};

// The medium handed out is a member of this object, and its Priv points back here. State and store
// therefore live exactly as long as the medium.
struct TestMedium {
    T_MEDIUM Medium{};
    MediumState State;
    std::unique_ptr<Backing> Store;
};

TestMedium* self(T_MEDIUM* medium) { return (TestMedium*)medium->Priv; }

// Sectors from `first` that may be moved before a bad sector.
uint32_t usable(const std::set<uint32_t>& bad, uint32_t first, uint32_t count)
{
    auto it = bad.lower_bound(first);
    // The sum is made in 64 bits so that it can't wrap near the top of the sector range. With bad
    // sector 10, a transfer of 4 from sector 8 gives 2, and one that starts at 10 gives 0.
    if (it == bad.end() || *it >= (uint64_t)first + count) return count;
    return *it - first;
}

uint32_t mediumRead(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count)
{
    TestMedium* m = self(medium);
    ++m->State.ReadCalls;
    if (first >= medium->Capacity) return 0;
    // Subtracting from the capacity avoids the overflow that first + count could have. With 100
    // sectors, a request for 8 from 98 becomes 2.
    if (count > medium->Capacity - first) count = medium->Capacity - first;
    count = usable(m->State.BadReadSectors, first, count);
    const uint64_t bytes = (uint64_t)count << medium->SecBit;
    // The result is the number of sectors moved, so a caller sees trouble as a short count.
    // Widening before the shift keeps offsets above 4 GB intact.
    if (count && !m->Store->Read((uint64_t)first << medium->SecBit, buffer, bytes)) return 0;
    m->State.SectorsRead += count;
    return count;
}

uint32_t mediumWrite(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count)
{
    TestMedium* m = self(medium);
    ++m->State.WriteCalls;
    // The countdown is per call, not per sector, and a call with a bad range uses one up too. At 0
    // it stays there, so writes keep failing until a test changes the field.
    if (m->State.WritesBeforeFailure == 0) return 0;
    if (m->State.WritesBeforeFailure > 0) --m->State.WritesBeforeFailure;
    if (first >= medium->Capacity) return 0;
    if (count > medium->Capacity - first) count = medium->Capacity - first;
    count = usable(m->State.BadWriteSectors, first, count);
    const uint64_t bytes = (uint64_t)count << medium->SecBit;
    if (count && !m->Store->Write((uint64_t)first << medium->SecBit, buffer, bytes)) return 0;
    m->State.SectorsWritten += count;
    return count;
}

void mediumRelease(T_MEDIUM* medium, uint32_t first, uint32_t count)
{
    TestMedium* m = self(medium);
    ++m->State.ReleaseCalls;
    // The range is only recorded, exactly as passed. The stored data stays as it was.
    m->State.Released.emplace_back(first, count);
}

uint32_t mediumFlush(T_MEDIUM* medium)
{
    ++self(medium)->State.FlushCalls;
    return 1;
}

// Deletes the enclosing object, which also frees the RAM or closes the file. References from
// StateOf and pointers from RamBytes end here.
void mediumDestroy(T_MEDIUM* medium) { delete self(medium); }

T_MEDIUM* make(const MediumOptions& options, std::unique_ptr<Backing> store)
{
    TestMedium* m = new TestMedium;
    m->Store = std::move(store);
    T_MEDIUM& md = m->Medium;
    md.ObjType = MEDIUM_OBJ_TYPE;
    md.Destroy = mediumDestroy;
    md.Kind = options.Kind;
    md.SecBit = options.SecBit;
    md.SecPerPageBit = options.SecPerPageBit;
    // Bytes per page as a power of two: SecBit 9 and SecPerPageBit 3 give 12, a page of 4096
    // bytes.
    md.PageBit = (uint8_t)(options.SecBit + options.SecPerPageBit);
    md.Capacity = options.Sectors;
    md.Read = mediumRead;
    md.Write = mediumWrite;
    // A null Release is how a medium shows that it does not support releasing sectors.
    md.Release = options.WithRelease ? mediumRelease : nullptr;
    md.Flush = mediumFlush;
    md.Priv = m;
    return &md;
}

}  // namespace

T_MEDIUM* NewRamMedium(const MediumOptions& options)
{
    return make(options, std::make_unique<RamBacking>((uint64_t)options.Sectors << options.SecBit));
}

T_MEDIUM* NewFileMedium(const std::string& path, const MediumOptions& options, bool create)
{
    // "w+b" empties an existing file, while "r+b" keeps the content and fails if there is no file.
    // The size of an existing image is not compared with the options, and sectors past its end
    // read as zeros.
    FILE* f = std::fopen(path.c_str(), create ? "w+b" : "r+b");
    if (!f) return nullptr;
    if (create) {
        const uint64_t size = (uint64_t)options.Sectors << options.SecBit;
#ifdef _WIN32
        const bool sized = _chsize_s(_fileno(f), (long long)size) == 0;
#else
        const bool sized = ftruncate(fileno(f), (off_t)size) == 0;
#endif
        if (!sized) {
            // Until FileBacking takes the file over, it has to be closed here.
            std::fclose(f);
            return nullptr;
        }
    }
    return make(options, std::make_unique<FileBacking>(f));
}

MediumState& StateOf(T_MEDIUM* medium) { return self(medium)->State; }

uint8_t* RamBytes(T_MEDIUM* medium) { return self(medium)->Store->Bytes(); }

bool SaveRam(T_MEDIUM* medium, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t size = (size_t)medium->Capacity << medium->SecBit;
    const bool ok = std::fwrite(RamBytes(medium), 1, size, f) == size;
    // fclose comes first so that it runs even after a failed write. It writes out the last
    // buffered bytes, so its own result counts too.
    return std::fclose(f) == 0 && ok;
}

bool LoadRam(T_MEDIUM* medium, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const size_t size = (size_t)medium->Capacity << medium->SecBit;
    // Clearing first means an image shorter than the medium leaves zeros behind it, not old
    // content. Bytes beyond the capacity are not read.
    std::memset(RamBytes(medium), 0, size);
    std::fread(RamBytes(medium), 1, size, f);
    std::fclose(f);
    return true;
}

}  // namespace testhost
