// Image writer: chunk rules, capacity, read-back compare, zero-filled tails, end results and
// FAT-aware placement, checked on the bytes the test medium holds afterwards.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsa.h"
#include "test_host.h"
#include "test_medium.h"

namespace {

// Slot n holds the volume for letter 'A' + n, so drive 'C' sits in slot 2. A null slot means no
// volume behind that letter. The writer reaches the media through getMedium below, so a test must
// fill the slot before it begins a write.
T_MEDIUM* g_media[DRIVER_ID_MAX];
T_MEDIUM* getMedium(DriverID id) { return id < DRIVER_ID_MAX ? g_media[id] : nullptr; }

// The table starts zeroed, so any slot not assigned here stays null. The file slots are left that
// way, and SetUp relies on fsa_Init accepting it.
T_FSA_CALLBACK fsaTable()
{
    const T_FS_CALLBACK cb = testhost::Callbacks();
    T_FSA_CALLBACK t{};
    t.fRamAlloc = cb.fRamAlloc;
    t.fRamFree = cb.fRamFree;
    t.fMemSet = cb.fMemSet;
    t.fMemCpy = cb.fMemCpy;
    t.fMemCmp = cb.fMemCmp;
    t.fMemMov = cb.fMemMov;
    t.fPrintf = cb.fPrintf;
    t.fGetMedium = getMedium;
    return t;
}

// Deterministic image bytes: position-dependent, never all zero.
std::vector<uint8_t> pattern(uint32_t bytes, uint32_t seed = 1)
{
    std::vector<uint8_t> v(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        // Taking bits 16 to 23 avoids the weak low bits of the generator. The `| 1` makes every
        // byte odd, so an image byte can equal neither the zeros of a filled tail nor the 0xAA the
        // media are prefilled with; a byte that was not written cannot pass for image data.
        v[i] = (uint8_t)((x >> 16) | 1);
    }
    return v;
}

// A medium that records the size of every read and corrupts one byte of what it returns.
struct Spy {
    // Medium is what the writer sees: a copy of Inner's record with its callbacks replaced and
    // Priv pointing back at this Spy. Inner does the real storage.
    T_MEDIUM Medium{};
    T_MEDIUM* Inner = nullptr;
    std::vector<uint32_t> ReadCounts;
    // Sector number on the medium whose data is altered on read. It is signed 64-bit so that -1,
    // meaning none, lies below every possible first sector.
    int64_t CorruptSector = -1;
};
uint32_t spyRead(T_MEDIUM* m, uint8_t* buf, uint32_t first, uint32_t count)
{
    Spy* spy = (Spy*)m->Priv;
    // The size is recorded before the inner read, so a read that fails or comes back short is
    // still counted with the size that was asked for.
    spy->ReadCounts.push_back(count);
    const uint32_t got = spy->Inner->Read(spy->Inner, buf, first, count);
    // The range ends at `got`, not `count`, so bytes a short read did not deliver are left alone.
    // With sector 255 marked, a read of 32 sectors from 224 covers it, and the flipped byte is at
    // (31 << 9) + 7 = 15879 in the buffer. XOR guarantees that the byte really changes.
    if (spy->CorruptSector >= (int64_t)first && spy->CorruptSector < (int64_t)first + got)
        buf[((spy->CorruptSector - first) << m->SecBit) + 7] ^= 0x40;
    return got;
}
uint32_t spyWrite(T_MEDIUM* m, const uint8_t* buf, uint32_t first, uint32_t count)
{
    Spy* spy = (Spy*)m->Priv;
    // The inner medium must be passed its own record, not `m`, whose Priv is the Spy.
    return spy->Inner->Write(spy->Inner, buf, first, count);
}
uint32_t spyFlush(T_MEDIUM* m) { return ((Spy*)m->Priv)->Inner->Flush(((Spy*)m->Priv)->Inner); }

// A FAT12/16 boot sector with the given geometry.
struct Geometry {
    // Field order matters: ImageGeometry and MediumGeometry fill this struct by position.
    uint16_t BytesPerSec = 512;
    uint8_t SecPerClus = 4;
    uint16_t Reserved = 1;
    uint8_t Fats = 2;
    uint16_t RootEntries = 512;
    uint32_t TotalSectors = 0;
    uint16_t FatSize = 0;
};
void writeBoot(uint8_t* b, const Geometry& g)
{
    // Only the first 512 bytes are touched, whatever BytesPerSec says. Clearing them first also
    // leaves the sector-count field that is not chosen below at zero.
    std::memset(b, 0, 512);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "HALVTEST", 8);
    b[11] = (uint8_t)g.BytesPerSec;
    b[12] = (uint8_t)(g.BytesPerSec >> 8);
    b[13] = g.SecPerClus;
    b[14] = (uint8_t)g.Reserved;
    b[15] = (uint8_t)(g.Reserved >> 8);
    b[16] = g.Fats;
    b[17] = (uint8_t)g.RootEntries;
    b[18] = (uint8_t)(g.RootEntries >> 8);
    // The 16-bit count at offset 19 is used while the total fits, otherwise the 32-bit one at
    // offset 32; both are little-endian. 65000 is 0xFDE8, so b[19] = 0xE8 and b[20] = 0xFD.
    if (g.TotalSectors < 0x10000) {
        b[19] = (uint8_t)g.TotalSectors;
        b[20] = (uint8_t)(g.TotalSectors >> 8);
    } else {
        for (int i = 0; i < 4; ++i) b[32 + i] = (uint8_t)(g.TotalSectors >> (8 * i));
    }
    b[21] = 0xF8;
    b[22] = (uint8_t)g.FatSize;
    b[23] = (uint8_t)(g.FatSize >> 8);
    b[510] = 0x55;
    b[511] = 0xAA;
}

// Fixture that gives each test a freshly initialised writer and a set of RAM media, and checks for
// leaks at the end. SetUp notes the number of live blocks once the writer is initialised; TearDown
// first destroys the media still registered and then expects the same number, so a test that ends
// normally must also have ended every write it began.
class ImageWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Initialising again for each test matters because InitRequiresItsSlots leaves the writer
        // with a table that has no medium service.
        const T_FSA_CALLBACK table = fsaTable();
        ASSERT_EQ(fsa_Init(&table), 1u);
        testhost::ClearLog();
        // Taken after fsa_Init, so whatever initialisation itself holds is not counted as a leak.
        baseline_ = testhost::LiveBlocks();
    }
    void TearDown() override
    {
        for (T_MEDIUM*& m : g_media)
            if (m) {
                // A test that destroys its medium itself must also clear the slot, otherwise it
                // would be destroyed a second time here.
                if (m->Destroy) m->Destroy(m);
                m = nullptr;
            }
        EXPECT_EQ(testhost::LiveBlocks(), baseline_) << "the writer leaked memory";
    }

    // A RAM medium of `sectors` sectors as drive 'letter', filled with 0xAA.
    T_MEDIUM* AddMedium(char letter, uint32_t sectors, uint8_t secBit = 9)
    {
        // The slot is overwritten without freeing what it held, so loops that reuse a letter
        // destroy the old medium and clear the slot at the end of each round. The 0xAA fill marks
        // bytes the writer has not touched.
        T_MEDIUM* m = testhost::NewRamMedium(testhost::MediumOptions{sectors, secBit, 0, MEDIUM_KIND_FTL_PART, false});
        std::memset(testhost::RamBytes(m), 0xAA, (size_t)sectors << secBit);
        g_media[letter - 'A'] = m;
        return m;
    }

    static T_FSA_IMG_INFO Info(uint32_t total, char letter, bool direct, bool compare = false)
    {
        // The parameters run direct, compare, but the record's last two fields run compare,
        // direct. Swapping them compiles without complaint and tests the wrong mode.
        return T_FSA_IMG_INFO{total, (uint8_t)letter, (uint8_t)compare, (uint8_t)direct};
    }

    // Feeds `image` in chunks of the given sizes, each chunk in a buffer of exactly its size.
    static std::vector<uint32_t> Feed(T_FSA_BURN_INFO* state, const std::vector<uint8_t>& image,
                                      const std::vector<uint32_t>& chunks)
    {
        // Returns one result per chunk. The position advances only when a chunk was accepted, so
        // after a refusal the next chunk starts at the same image byte again.
        std::vector<uint32_t> results;
        size_t at = 0;
        for (uint32_t n : chunks) {
            // Both ends are clamped to the image, so a chunk size running past it does not read
            // out of range; the resize then pads the chunk with zeros to the size asked for.
            std::vector<uint8_t> chunk(image.begin() + (long)std::min(at, image.size()),
                                       image.begin() + (long)std::min(at + n, image.size()));
            chunk.resize(n);
            const uint32_t r = FSA_WriteImage(state, chunk.data(), n);
            results.push_back(r);
            if (r) at += n;
        }
        return results;
    }

    size_t baseline_ = 0;
};

TEST_F(ImageWriterTest, InitRequiresItsSlots)
{
    // Slots 0, 1, 2, 3, 4 and 6 are required; 5 (move) and the file slots are not.
    for (int missing : {0, 1, 2, 3, 4, 6}) {
        SCOPED_TRACE(missing);
        T_FSA_CALLBACK t = fsaTable();
        // Views the table as an array of pointers so a slot can be cleared by number. The numbers
        // follow the declaration order of T_FSA_CALLBACK, so reordering its fields changes what
        // this loop tests.
        void** slots = (void**)&t;
        slots[missing] = nullptr;
        testhost::ClearLog();
        EXPECT_EQ(fsa_Init(&t), 0u);
        // Slot 6 is refused as well, but without this log line; for the other five the line must
        // appear.
        EXPECT_EQ(testhost::LogContains("fsa_Init(): some callback function not init!\r\n"), missing != 6);
    }
    T_FSA_CALLBACK t = fsaTable();
    t.fMemMov = nullptr;
    t.fGetMedium = nullptr;
    EXPECT_EQ(fsa_Init(&t), 1u);
    // Without a medium service no write can begin.
    const T_FSA_IMG_INFO info = Info(512, 'A', true);
    // A failed begin is reported by the value FSA_BEGIN_FAILED, which is why the tests compare
    // with it rather than with null.
    EXPECT_EQ(FSA_WriteImageBegin(&info), FSA_BEGIN_FAILED);
    EXPECT_EQ(FSA_WriteImageBegin(nullptr), FSA_BEGIN_FAILED);
    EXPECT_TRUE(testhost::LogContains("FSA W_I_B para fail \r\n"));
}

// Each case feeds its chunks to a fresh medium and checks three things: which chunks are accepted,
// that a refused one writes nothing, and that the end result depends on whether all of Total was
// taken.
TEST_F(ImageWriterTest, ChunkRulesInDirectMode)
{
    struct Case {
        const char* Name;
        uint8_t SecBit;
        uint32_t Total;
        std::vector<uint32_t> Chunks;
        std::vector<uint32_t> Results;
        uint32_t LastChunkSectors;   // sectors the last accepted chunk wrote
        const char* Message;
    };
    // 15 * 65536 + 16960 = 1,000,000. The last chunk is 33 sectors and 64 bytes, which direct mode
    // rounds up to 34 sectors.
    std::vector<uint32_t> million(15, 65536);
    million.push_back(16960);
    const Case cases[] = {
        {"1,000,000 bytes in 64 KiB chunks", 9, 1000000, million, std::vector<uint32_t>(16, 1), 34, nullptr},
        {"a 1000-byte chunk that is not the last", 9, 1000000, {1000}, {0}, 0,
         "\r\nFSA_CheckImageDataLen: write data is not sector integral multiple\r\n"},
        {"a chunk past the total", 9, 4096, {4608}, {0}, 0,
         "\r\nFSA_CheckImageDataLen: write data large than init datalen\r\n"},
        {"a chunk after the last", 9, 1024, {1024, 512}, {1, 0}, 2,
         "\r\nFSA_CheckImageDataLen: write data large than init datalen\r\n"},
        {"4 KiB sectors, last chunk inside a sector", 12, 10000, {8192, 1808}, {1, 1}, 1, nullptr},
        {"4 KiB sectors, a 512-byte middle chunk", 12, 10000, {512}, {0}, 0,
         "\r\nFSA_CheckImageDataLen: write data is not sector integral multiple\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testhost::ClearLog();
        T_MEDIUM* medium = AddMedium('C', 4096, c.SecBit);
        const std::vector<uint8_t> image = pattern(c.Total);
        const T_FSA_IMG_INFO info = Info(c.Total, 'C', true);
        T_FSA_BURN_INFO* state = FSA_WriteImageBegin(&info);
        ASSERT_NE(state, FSA_BEGIN_FAILED);
        testhost::MediumState& ms = testhost::StateOf(medium);
        uint64_t before = 0, lastSectors = 0;
        std::vector<uint32_t> results;
        size_t at = 0;
        for (uint32_t n : c.Chunks) {
            std::vector<uint8_t> chunk(n);
            // Copies what the image still has and leaves the rest of the chunk zero. For the
            // 4608-byte chunk of a 4096-byte image that is 4096 bytes; for the chunk after the
            // last it is none.
            std::memcpy(chunk.data(), image.data() + std::min<size_t>(at, c.Total), std::min<size_t>(n, c.Total - std::min<size_t>(at, c.Total)));
            before = ms.SectorsWritten;
            results.push_back(FSA_WriteImage(state, chunk.data(), n));
            if (results.back()) {
                // Updated for accepted chunks only, so in the case "a chunk after the last" it
                // keeps the 2 sectors of the first chunk.
                lastSectors = ms.SectorsWritten - before;
                at += n;
            } else {
                EXPECT_EQ(ms.SectorsWritten, before) << "a refused chunk wrote";
            }
        }
        EXPECT_EQ(results, c.Results);
        if (c.LastChunkSectors) {
            EXPECT_EQ(lastSectors, c.LastChunkSectors);
        }
        if (c.Message) {
            EXPECT_TRUE(testhost::LogContains(c.Message));
        }
        // Refusing an extra chunk does not spoil an image that is already complete: after 1024 of
        // 1024 bytes and a refused 512, the end still returns 1.
        const bool complete = at == c.Total;
        EXPECT_EQ(FSA_WriteImageEnd(state), complete ? 1u : 0u);
        // The medium holds the bytes taken, in place.
        EXPECT_EQ(0, std::memcmp(testhost::RamBytes(medium), image.data(), at));
        medium->Destroy(medium);
        g_media['C' - 'A'] = nullptr;
    }
}

TEST_F(ImageWriterTest, ImageLargerThanPartitionIsRefusedAtBegin)
{
    for (uint8_t secBit : {9, 12}) {
        SCOPED_TRACE(secBit);
        T_MEDIUM* medium = AddMedium('D', 100, secBit);
        // 51,200 bytes with 512-byte sectors and 409,600 with 4 KiB ones. One byte more is refused
        // at begin, while exactly this size must go through to the last sector.
        const uint32_t capacityBytes = 100u << secBit;
        testhost::ClearLog();
        T_FSA_IMG_INFO info = Info(capacityBytes + 1, 'D', true);
        EXPECT_EQ(FSA_WriteImageBegin(&info), FSA_BEGIN_FAILED);
        EXPECT_TRUE(testhost::LogContains("FSA W_I_B image larger than partition \r\n"));
        EXPECT_EQ(testhost::StateOf(medium).WriteCalls, 0u);
        info.total = capacityBytes;
        T_FSA_BURN_INFO* state = FSA_WriteImageBegin(&info);
        ASSERT_NE(state, FSA_BEGIN_FAILED);
        const std::vector<uint8_t> image = pattern(capacityBytes);
        EXPECT_EQ(FSA_WriteImage(state, image.data(), capacityBytes), 1u);
        EXPECT_EQ(FSA_WriteImageEnd(state), 1u);
        EXPECT_EQ(0, std::memcmp(testhost::RamBytes(medium), image.data(), capacityBytes));
        medium->Destroy(medium);
        g_media['D' - 'A'] = nullptr;
    }
    // No volume behind the letter, or a letter outside A..Z.
    for (uint8_t letter : {(uint8_t)'Q', (uint8_t)'a', (uint8_t)'[', (uint8_t)0}) {
        // 'Q' is a valid letter with an empty slot, 'a' shows that lower case is not folded, '['
        // is the character just after 'Z', and 0 lies below 'A'. The positional fields here are
        // compare = 0 and direct = 1.
        const T_FSA_IMG_INFO info{512, letter, 0, 1};
        EXPECT_EQ(FSA_WriteImageBegin(&info), FSA_BEGIN_FAILED);
    }
}

TEST_F(ImageWriterTest, LastSectorTailIsZeroFilled)
{
    // The medium holds 0xAA everywhere; the image ends 100 bytes into a sector. The last chunk sits
    // in a buffer of exactly its size (a read past it is caught by the address sanitizer).
    for (uint8_t secBit : {9, 12}) {
        SCOPED_TRACE(secBit);
        T_MEDIUM* medium = AddMedium('E', 64, secBit);
        const uint32_t sec = 1u << secBit;
        // With 512-byte sectors the total is 1636. The second chunk is 612 bytes and takes sectors
        // 2 and 3: bytes 1636 to 2047 must be zero, and byte 2048 must still be 0xAA.
        const uint32_t total = 3 * sec + 100;
        const std::vector<uint8_t> image = pattern(total, 7);
        // Compare is on as well, so the read-back has to succeed on a last sector that is only
        // partly image data.
        const T_FSA_IMG_INFO info = Info(total, 'E', true, true);
        T_FSA_BURN_INFO* state = FSA_WriteImageBegin(&info);
        ASSERT_NE(state, FSA_BEGIN_FAILED);
        EXPECT_EQ(Feed(state, image, {2 * sec, sec + 100}), (std::vector<uint32_t>{1, 1}));
        EXPECT_EQ(FSA_WriteImageEnd(state), 1u);
        const uint8_t* bytes = testhost::RamBytes(medium);
        EXPECT_EQ(0, std::memcmp(bytes, image.data(), total));
        for (uint32_t i = total; i < 4 * sec; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
        EXPECT_EQ(bytes[4 * sec], 0xAA) << "wrote past the image's last sector";
        medium->Destroy(medium);
        g_media['E' - 'A'] = nullptr;
    }
}

TEST_F(ImageWriterTest, CompareReadsBackInPiecesAndCatchesCorruption)
{
    struct Case {
        uint8_t SecBit;
        uint32_t ChunkSectors;
        // Expected sector count of each read-back call for one chunk, in order. A piece is at most
        // 16 KiB in these cases: 32 sectors of 512 bytes or 4 of 4 KiB, so 6 large sectors are
        // read as 4 and then 2.
        std::vector<uint32_t> Reads;
    } cases[] = {
        {9, 128, {32, 32, 32, 32}},   // 64 KiB of 512-byte sectors: 16 KiB pieces
        {12, 16, {4, 4, 4, 4}},       // 64 KiB of 4 KiB sectors: pieces of 4 sectors
        {12, 6, {4, 2}},              // a remainder is read in one go
        {9, 3, {3}},                  // small writes in one piece
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.SecBit) + "/" + std::to_string(c.ChunkSectors));
        Spy spy;
        spy.Inner = testhost::NewRamMedium(testhost::MediumOptions{256, c.SecBit, 0, MEDIUM_KIND_FTL_PART, false});
        // Copying the whole record keeps the inner medium's geometry; only ownership, Priv and the
        // three callbacks are then replaced. Destroy is cleared because the spy lives on the
        // stack, and the inner medium is destroyed at the end of the round.
        spy.Medium = *spy.Inner;
        spy.Medium.Destroy = nullptr;
        spy.Medium.Priv = &spy;
        spy.Medium.Read = spyRead;
        spy.Medium.Write = spyWrite;
        spy.Medium.Flush = spyFlush;
        g_media[5] = &spy.Medium;
        const uint32_t bytes = c.ChunkSectors << c.SecBit;
        const std::vector<uint8_t> image = pattern(2 * bytes, 3);

        const T_FSA_IMG_INFO info = Info(2 * bytes, 'F', true, true);
        T_FSA_BURN_INFO* state = FSA_WriteImageBegin(&info);
        ASSERT_NE(state, FSA_BEGIN_FAILED);
        EXPECT_EQ(FSA_WriteImage(state, image.data(), bytes), 1u);
        // An exact match of the list also shows that beginning a direct write did not read from
        // the medium.
        EXPECT_EQ(spy.ReadCounts, c.Reads);
        // The second chunk's last sector comes back altered.
        spy.CorruptSector = 2 * c.ChunkSectors - 1;
        testhost::ClearLog();
        // The altered sector is in the last piece read back, so comparing just the first piece
        // would miss it. In the 6-sector case the second chunk is sectors 6 to 11, and sector 11
        // falls in the 2-sector remainder.
        EXPECT_EQ(FSA_WriteImage(state, image.data() + bytes, bytes), 0u);
        EXPECT_TRUE(testhost::LogContains("\r\nFHA_ImageCmpData cmp fail\r\n") ||
                    testhost::LogContains("\r\nFHA_ImageCmpData 11 cmp fail\r\n"));
        // A chunk that fails its compare does not count as taken, so the image ends short.
        EXPECT_EQ(FSA_WriteImageEnd(state), 0u);

        // Without the compare flag nothing is read back.
        spy.ReadCounts.clear();
        const T_FSA_IMG_INFO plain = Info(bytes, 'F', true, false);
        state = FSA_WriteImageBegin(&plain);
        ASSERT_NE(state, FSA_BEGIN_FAILED);
        EXPECT_EQ(FSA_WriteImage(state, image.data(), bytes), 1u);
        EXPECT_EQ(FSA_WriteImageEnd(state), 1u);
        EXPECT_TRUE(spy.ReadCounts.empty());
        // The slot must be cleared before `spy` goes out of scope, or it would be left pointing at
        // a dead object.
        g_media[5] = nullptr;
        spy.Inner->Destroy(spy.Inner);
    }
}

TEST_F(ImageWriterTest, EndFlushesAndReportsAShortImage)
{
    T_MEDIUM* medium = AddMedium('G', 64);
    const std::vector<uint8_t> image = pattern(10 * 512);
    const T_FSA_IMG_INFO info = Info(10 * 512, 'G', true);
    T_FSA_BURN_INFO* state = FSA_WriteImageBegin(&info);
    ASSERT_NE(state, FSA_BEGIN_FAILED);
    EXPECT_EQ(FSA_WriteImage(state, image.data(), 5 * 512), 1u);
    // Writing chunks does not flush; the single flush counted below comes from the end call.
    EXPECT_EQ(testhost::StateOf(medium).FlushCalls, 0u);
    EXPECT_EQ(FSA_WriteImageEnd(state), 0u);
    EXPECT_EQ(testhost::StateOf(medium).FlushCalls, 1u) << "what arrived is pushed down anyway";
    EXPECT_EQ(0, std::memcmp(testhost::RamBytes(medium), image.data(), 5 * 512));

    // A failing write leaves the image short as well.
    testhost::StateOf(medium).BadWriteSectors.insert(3);
    // The same medium is used again, now with sector 3 refusing writes. The whole image goes in
    // one chunk, so the bad sector lies inside it and the chunk as a whole returns 0.
    state = FSA_WriteImageBegin(&info);
    ASSERT_NE(state, FSA_BEGIN_FAILED);
    EXPECT_EQ(FSA_WriteImage(state, image.data(), 10 * 512), 0u);
    EXPECT_TRUE(testhost::LogContains("\r\nFSA_I fail in Driect write Image!\r\n"));
    EXPECT_EQ(FSA_WriteImageEnd(state), 0u);

    // The end call takes both null and the failure value and returns 0, so a caller may pass on
    // the result of a failed begin.
    EXPECT_EQ(FSA_WriteImageEnd(nullptr), 0u);
    EXPECT_EQ(FSA_WriteImageEnd(FSA_BEGIN_FAILED), 0u);
    EXPECT_EQ(FSA_WriteImage(FSA_BEGIN_FAILED, image.data(), 512), 0u);
}

// Image: FAT12 geometry, 1953 sectors, 2 FATs of 2 sectors; partition: the same cluster size and
// root directory, 4000 sectors, 2 FATs of 4 sectors.
class FatAwareTest : public ImageWriterTest {
protected:
    // The root directory starts at 1 + 2 * 2 = 5 here and at 1 + 2 * 4 = 9 on the partition, so
    // everything from there on has to move up by 4 sectors.
    static Geometry ImageGeometry() { return Geometry{512, 4, 1, 2, 512, 1953, 2}; }
    static Geometry MediumGeometry() { return Geometry{512, 4, 1, 2, 512, 4000, 4}; }

    T_MEDIUM* AddFatMedium(char letter, const Geometry& g)
    {
        // The 4000 sectors must agree with TotalSectors in MediumGeometry. Everything after the
        // boot sector stays 0xAA, FAT area included, which makes stale FAT bytes visible.
        T_MEDIUM* medium = AddMedium(letter, 4000);
        writeBoot(testhost::RamBytes(medium), g);
        return medium;
    }
    static std::vector<uint8_t> Image(const Geometry& g, uint32_t total)
    {
        // The boot sector goes over the pattern's first 512 bytes, so `total` must be at least
        // 512.
        std::vector<uint8_t> image = pattern(total, 11);
        writeBoot(image.data(), g);
        return image;
    }
};

TEST_F(FatAwareTest, PlacesFatAndDataWhereThePartitionKeepsThem)
{
    T_MEDIUM* medium = AddFatMedium('H', MediumGeometry());
    const std::vector<uint8_t> bootBefore(testhost::RamBytes(medium), testhost::RamBytes(medium) + 512);
    const std::vector<uint8_t> image = Image(ImageGeometry(), 1000000);
    // Compare is on, so the read-back must also look at the moved positions and not at the image's
    // own sector numbers.
    const T_FSA_IMG_INFO info = Info(1000000, 'H', false, true);
    T_FSA_BURN_INFO* state = FSA_WriteImageBegin(&info);
    ASSERT_NE(state, FSA_BEGIN_FAILED);
    testhost::MediumState& ms = testhost::StateOf(medium);
    std::vector<uint32_t> results = Feed(state, image, std::vector<uint32_t>(15, 65536));
    const uint64_t before = ms.SectorsWritten;
    std::vector<uint8_t> last(image.end() - 16960, image.end());
    results.push_back(FSA_WriteImage(state, last.data(), 16960));
    EXPECT_EQ(results, std::vector<uint32_t>(16, 1));
    // The image is 1953 sectors and 64 bytes, and its boot sector also declares 1953. The last 64
    // bytes lie beyond the file system and are dropped here, where direct mode would write a 34th
    // sector.
    EXPECT_EQ(ms.SectorsWritten - before, 33u) << "the last chunk's 33 whole sectors";
    EXPECT_EQ(FSA_WriteImageEnd(state), 1u);

    const uint8_t* m = testhost::RamBytes(medium);
    auto sector = [](const uint8_t* base, uint32_t s) { return base + (size_t)s * 512; };
    EXPECT_EQ(0, std::memcmp(m, bootBefore.data(), 512)) << "the partition keeps its boot sector";
    // The partition's FATs start at sector 1 and at 1 + 4 = 5. The image's FAT fills 2 of each
    // copy's 4 sectors; the other 2 must be zeroed, because leftover entries there would describe
    // clusters the image does not have.
    for (uint32_t copy : {1u, 5u}) {   // both FAT copies of the partition: the image's first FAT, then zeros
        EXPECT_EQ(0, std::memcmp(sector(m, copy), sector(image.data(), 1), 2 * 512)) << "FAT at " << copy;
        for (size_t i = 0; i < 2 * 512; ++i) ASSERT_EQ(sector(m, copy + 2)[i], 0) << "stale FAT byte at copy " << copy;
    }
    // The image's data region (root directory onwards: sectors 5..1952) at the partition's (9..).
    EXPECT_EQ(0, std::memcmp(sector(m, 9), sector(image.data(), 5), 1948 * 512));
    // Image sector 1952 lands on 1956, so 1957 is the first sector that must remain untouched.
    EXPECT_EQ(sector(m, 9 + 1948)[0], 0xAA) << "the partial last sector is not written";
}

// Each geometry is incompatible with the partition in its own way. All must be refused at the
// first chunk with nothing written, and the same bytes must then pass in direct mode, which shows
// that the refusal comes from the placement check alone.
TEST_F(FatAwareTest, GeometriesThatDoNotFitAreRefusedBeforeWriting)
{
    struct Case {
        const char* Name;
        Geometry Image;
    };
    Geometry spc = ImageGeometry();
    spc.SecPerClus = 8;
    Geometry blank{};   // bytes per sector 0: an exFAT or empty boot sector
    blank.BytesPerSec = 0;
    blank.TotalSectors = 1953;
    blank.FatSize = 2;
    Geometry root = ImageGeometry();
    root.RootEntries = 256;
    Geometry fats = ImageGeometry();
    fats.Fats = 3;
    Geometry fat16 = ImageGeometry();   // 65,000 sectors: FAT16 against a FAT12 partition
    // After 1 reserved sector, 2 * 64 FAT sectors and 32 root sectors, 64839 sectors remain, or
    // 16209 clusters of 4. That is above the FAT12 limit of 4084.
    fat16.TotalSectors = 65000;
    fat16.FatSize = 64;
    Geometry oddSector = ImageGeometry();
    oddSector.BytesPerSec = 1536;
    Geometry noReserved = ImageGeometry();   // the boot sector would be taken for the first FAT sector
    noReserved.Reserved = 0;
    Geometry moreClusters = ImageGeometry();   // 1,490 clusters (still FAT12) against the partition's 989
    moreClusters.TotalSectors = 6000;
    moreClusters.FatSize = 6;
    const Case cases[] = {{"sectors per cluster differ", spc}, {"blank boot sector", blank},
                          {"root directory sizes differ", root}, {"three FATs", fats},
                          {"FAT16 image on a FAT12 partition", fat16}, {"1536-byte sectors", oddSector},
                          {"no reserved sector", noReserved}, {"more clusters than the partition", moreClusters}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        T_MEDIUM* medium = AddFatMedium('J', MediumGeometry());
        // The image is just 16 sectors long, far less than its boot sector declares; the check
        // goes by the boot sector's fields, not by the length of the image.
        const std::vector<uint8_t> image = Image(c.Image, 8192);
        testhost::ClearLog();
        T_FSA_IMG_INFO info = Info(8192, 'J', false);
        T_FSA_BURN_INFO* state = FSA_WriteImageBegin(&info);
        // Begin succeeds because the image's boot sector is not known until the first chunk
        // arrives.
        ASSERT_NE(state, FSA_BEGIN_FAILED);
        EXPECT_EQ(FSA_WriteImage(state, image.data(), 8192), 0u);
        EXPECT_TRUE(testhost::LogContains("\r\nFSA_I img and medium isn't fit\r\n"));
        EXPECT_EQ(testhost::StateOf(medium).WriteCalls, 0u);
        EXPECT_EQ(FSA_WriteImageEnd(state), 0u);
        // Direct mode takes the same image as it is.
        info.direct = 1;
        state = FSA_WriteImageBegin(&info);
        ASSERT_NE(state, FSA_BEGIN_FAILED);
        EXPECT_EQ(FSA_WriteImage(state, image.data(), 8192), 1u);
        EXPECT_EQ(FSA_WriteImageEnd(state), 1u);
        medium->Destroy(medium);
        g_media['J' - 'A'] = nullptr;
    }
    // A partition without a usable boot sector cannot begin a FAT-aware write: a blank one, or one
    // without a reserved sector, whose first FAT would be written over the boot sector.
    Geometry partitionNoReserved = MediumGeometry();
    partitionNoReserved.Reserved = 0;
    // The null pointer stands for the blank boot sector. Unlike a bad image, a bad partition is on
    // the medium already, so it is refused at begin.
    for (const Geometry* partition : {(const Geometry*)nullptr, (const Geometry*)&partitionNoReserved}) {
        SCOPED_TRACE(partition ? "no reserved sector" : "blank");
        T_MEDIUM* medium = AddMedium('K', 4000);
        if (partition) writeBoot(testhost::RamBytes(medium), *partition);
        else std::memset(testhost::RamBytes(medium), 0, 512);
        const T_FSA_IMG_INFO info = Info(8192, 'K', false);
        EXPECT_EQ(FSA_WriteImageBegin(&info), FSA_BEGIN_FAILED);
        EXPECT_EQ(testhost::StateOf(medium).WriteCalls, 0u);
        medium->Destroy(medium);
        g_media['K' - 'A'] = nullptr;
    }
}

}  // namespace
