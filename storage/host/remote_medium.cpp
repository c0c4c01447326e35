// Remote medium adapter: NAND driver operations and the SD medium over the device's raw medium
// commands, with the per-channel bad-block bitmap and page-0 spare cache.
#include "remote_medium.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "remote_device.h"

namespace {

// Carries NAND and SD operations to the device as request records and keeps two per-channel
// shortcuts: a bad-block bitmap that answers bad-block questions locally and a page-0 spare cache
// that answers repeated flag reads. A NAND record is checked, then bound to a channel, whose
// number leads the operations to their state. Reads, writes, erases and bad-block marks update the
// cache according to the device's answer, so it follows what the device holds. A command counts as
// sent when the device routine returns 1; the operation then returns the device's result word, and
// 0 otherwise. SD transfers use the same device table but no cached state.
constexpr uint32_t kPlatformRtos = 2;
// Serves both as the size of a cache entry and as the spare length a call must ask for to use the
// cache.
constexpr uint32_t kSpareCacheBytes = 8;
constexpr uint32_t kReadGood = 1;
constexpr uint32_t kReadGoodWorn = 0xFFFE;
// Most blocks a channel's bitmap or cache covers (4 Mi blocks: a 32 MiB cache).
constexpr uint64_t kMaxBlocks = 1ull << 22;
constexpr uint32_t kMinPageBytes = 2048;
constexpr uint32_t kMaxPageBytes = 16384;
constexpr uint32_t kMaxPagesPerBlock = 256;
constexpr uint32_t kMinSectorBytes = 512;
constexpr uint32_t kMaxSectorBytes = 4096;

// One channel's state; written only by that channel's worker.
struct ChannelState {
    std::unique_ptr<uint8_t[]> Bitmap;   // one bit per block, most significant first; 1 = bad
    // The block count per chip the bitmap was fetched with; bit positions are computed from it and
    // not from the NAND record.
    uint32_t BitmapPerChip = 0;
    uint32_t BitmapChips = 0;
    std::unique_ptr<uint8_t[]> Cache;    // 8 bytes per global block
    // Entries in Cache over all chips; 0 while there is no cache.
    uint64_t CacheBlocks = 0;
};

// One element more than there are channels, so that the channel numbers 1 to 8 index it directly;
// element 0 stays unused.
ChannelState g_channels[REMOTE_CHANNELS + 1];
const T_REMOTE_DEVICE* g_device = nullptr;
const T_REMOTE_BURN_STATE* g_burn = nullptr;
void (*g_log)(const char*) = nullptr;

// Looked up at the time of use, so a newly installed device takes effect at once. The result can
// be null, as in the native build without an installed device, which is why callers test it before
// a command.
const T_REMOTE_DEVICE* Device() { return g_device ? g_device : RemoteDevice_Default(); }

void Log(const char* format, ...)
{
    // vsnprintf cuts a longer message to 255 characters plus the terminator.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (g_log) {
        g_log(line);
    } else {
        std::fputs(line, stdout);
    }
}

bool ValidChannel(uint32_t channel) { return channel >= 1 && channel <= REMOTE_CHANNELS; }

ChannelState* StateOf(uint32_t channel) { return ValidChannel(channel) ? &g_channels[channel] : nullptr; }

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Rounds down; for the powers of two passed here it is exact: 512 gives 9, 4096 gives 12.
uint8_t Log2(uint32_t v)
{
    uint8_t bits = 0;
    while (v > 1) {
        v >>= 1;
        ++bits;
    }
    return bits;
}

// A zero-filled buffer of `bytes`, none when it cannot be had.
std::unique_ptr<uint8_t[]> Zeroed(uint64_t bytes)
{
    // The upper limit equals the largest spare cache, 4 Mi blocks x 8 bytes = 32 MiB, so the
    // narrowing to size_t below cannot lose bits even in a 32-bit build.
    if (bytes == 0 || bytes > kMaxBlocks * kSpareCacheBytes) return nullptr;
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[(size_t)bytes]);
    if (p) std::memset(p.get(), 0, (size_t)bytes);
    return p;
}

// One factor is widened first, so the product of two 32-bit counts cannot overflow.
uint64_t BlocksPerChip(const T_NANDFLASH* nand) { return (uint64_t)nand->BlockPerPlane * nand->PlanePerChip; }

// ---- page-0 spare cache

// The cache entry of (chip, block), or none.
uint8_t* CacheEntry(const T_NANDFLASH* nand, uint32_t chip, uint32_t block)
{
    ChannelState* s = StateOf(nand->Channel);
    if (!s || !s->Cache) return nullptr;
    // Blocks are numbered through over the chips: with 2048 blocks per chip, block 5 of chip 1 is
    // entry 2053 at byte offset 16424. The record must therefore have the same blocks per chip as
    // the cache was filled with.
    const uint64_t global = (uint64_t)chip * BlocksPerChip(nand) + block;
    // The block is checked against its own chip as well, since a block number past the chip's end
    // would otherwise land on an entry of the next chip.
    if (block >= BlocksPerChip(nand) || global >= s->CacheBlocks) return nullptr;
    return s->Cache.get() + global * kSpareCacheBytes;
}

// Eight zero bytes double as the mark for "nothing cached". A page whose spare bytes really are
// zero is thus asked of the device again, which costs a command but gives the right answer.
bool EntryEmpty(const uint8_t* e)
{
    for (uint32_t i = 0; i < kSpareCacheBytes; ++i)
        if (e[i] != 0) return false;
    return true;
}

void CacheStore(const T_NANDFLASH* nand, uint32_t chip, uint32_t block, const uint8_t* spare)
{
    if (uint8_t* e = CacheEntry(nand, chip, block)) std::memcpy(e, spare, kSpareCacheBytes);
}

void CacheClear(const T_NANDFLASH* nand, uint32_t chip, uint32_t block)
{
    if (uint8_t* e = CacheEntry(nand, chip, block)) std::memset(e, 0, kSpareCacheBytes);
}

// Records the erased state, so a later flag read of page 0 is answered with 0xFF bytes without a
// device command.
void CacheErased(const T_NANDFLASH* nand, uint32_t chip, uint32_t block)
{
    if (uint8_t* e = CacheEntry(nand, chip, block)) std::memset(e, 0xFF, kSpareCacheBytes);
}

bool ReadGood(uint32_t result) { return result == kReadGood || result == kReadGoodWorn; }

// After a read of `page` with `spareLen` spare bytes: a good page-0 answer of 8 bytes is cached, any
// other answer about page 0 clears the entry.
void AfterRead(const T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint32_t spareLen,
               bool sent, uint32_t result, const uint8_t* spare)
{
    // A read changes nothing on the device, so one of another page or with another spare length
    // leaves the entry as it is. Multi-page reads pass the spare length per page, and the first 8
    // bytes of their buffer belong to the first page.
    if (page != 0 || spareLen != kSpareCacheBytes) return;
    if (sent && ReadGood(result)) {
        CacheStore(nand, chip, block, spare);
    } else {
        CacheClear(nand, chip, block);
    }
}

// After a write of `page`: page 0 written with 8 spare bytes is cached; a failed write, or page 0
// written with other spare bytes, clears the entry.
void AfterWrite(const T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint32_t spareLen,
                bool sent, uint32_t result, const uint8_t* spare)
{
    // Unlike a read, a write of page 0 with another spare length must drop the entry, because the
    // old bytes no longer describe the page.
    if (page != 0) return;
    if (sent && result != 0 && spareLen == kSpareCacheBytes) {
        CacheStore(nand, chip, block, spare);
    } else {
        CacheClear(nand, chip, block);
    }
}

T_MEDIUM_RW_SECTOR_INFO Request(uint32_t chip, uint32_t block, uint32_t page, uint32_t spareLength)
{
    // Value-initialised, so the buffer addresses, unit count, page count and layer form are 0
    // unless a caller sets them.
    T_MEDIUM_RW_SECTOR_INFO r{};
    r.chip = chip;
    r.block = block;
    r.page = page;
    r.spare_length = spareLength;
    return r;
}

// Data bytes of `pages` pages; 0 when it does not fit the command's 32-bit length.
uint32_t DataLength(const T_NANDFLASH* nand, uint32_t pages)
{
    // Computed in 64 bits so that an oversized request is recognised instead of wrapping to a
    // small length; 4 pages of 2048 bytes give 8192.
    const uint64_t bytes = (uint64_t)nand->BytePerSec * pages;
    return bytes > 0xFFFFFFFFu ? 0 : (uint32_t)bytes;
}

// Spare bytes of a layer-form call: spareLen per page, all of them on the wire.
bool LayerSpareLength(uint32_t spareLen, uint32_t pages, uint32_t* total)
{
    const uint64_t bytes = (uint64_t)spareLen * pages;
    if (bytes > 0xFFFFFFFFu) return false;
    *total = (uint32_t)bytes;
    return true;
}

// Shared by the single-block and the layer erase. The single form sends unit count and layer form
// as 0; the layer form sends the caller's unit count.
uint32_t Erase(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block, bool layer)
{
    if (!nand) return 0;
    T_MEDIUM_RW_SECTOR_INFO request = Request(chip, block, 0, 0);
    request.unit_count = layer ? units : 0;
    request.layer_form = layer ? 1 : 0;
    uint32_t word = 0;
    const bool sent = Device() && Device()->EraseBlock(nand->Channel, &request, &word, 1) == 1;
    // A layer erase over two units covers the given block and the one after it, so both cache
    // entries must change. The device gives one result word for the whole command, and a failure
    // clears both entries.
    const uint32_t covered = layer && units == 2 ? 2 : 1;
    for (uint32_t i = 0; i < covered; ++i) {
        if (sent && word != 0) {
            CacheErased(nand, chip, block + i);
        } else {
            CacheClear(nand, chip, block + i);
        }
    }
    return sent ? word : 0;
}

uint32_t ReadFlag(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint8_t* spare,
                  uint32_t spareLen)
{
    if (!nand || (!spare && spareLen)) return 0;
    // Only this combination matches what an entry holds. A non-empty entry is copied out and
    // reported as a good read (1), also when it was stored from a 0xFFFE answer; an empty one
    // falls through to the device, whose answer then refills it.
    if (page == 0 && spareLen == kSpareCacheBytes) {
        const uint8_t* e = CacheEntry(nand, chip, block);
        if (e && !EntryEmpty(e)) {
            std::memcpy(spare, e, kSpareCacheBytes);
            return kReadGood;
        }
    }
    T_MEDIUM_RW_SECTOR_INFO request = Request(chip, block, page, spareLen);
    uint32_t word = 0;
    const bool sent = Device() && Device()->ReadFlag(nand->Channel, spare, &request, spareLen, &word, 1) == 1;
    // Runs for failed commands too, so that an entry cannot outlive a page-0 read that did not
    // come back good.
    AfterRead(nand, chip, block, page, spareLen, sent, word, spare);
    return sent ? word : 0;
}

// A geometry the adapter and the libraries above it can work with, else a log line.
bool GeometryUsable(const T_NANDFLASH& g)
{
    if (g.SecPerPage != 1) {
        Log("RemoteNand: SecPerPage %u not supported (only 1)\r\n", g.SecPerPage);
        return false;
    }
    const uint64_t perChip = BlocksPerChip(&g);
    // PlaneCnt counts the planes of all chips together, hence the divisibility test below. With
    // 1024 blocks per plane, 2 planes per chip and 4 planes there are 2048 blocks per chip and
    // 4096 in total.
    const uint64_t total = (uint64_t)g.BlockPerPlane * g.PlaneCnt;
    if (!PowerOfTwo(g.BytePerSec) || g.BytePerSec < kMinPageBytes || g.BytePerSec > kMaxPageBytes ||
        g.PagePerBlock == 0 || g.PagePerBlock > kMaxPagesPerBlock || g.PlanePerChip == 0 || g.PlaneCnt == 0 ||
        g.BlockPerPlane == 0 || g.PlaneCnt % g.PlanePerChip != 0 || perChip > kMaxBlocks || total > kMaxBlocks ||
        total * g.PagePerBlock > 0xFFFFFFFFull) {
        Log("RemoteNand: geometry refused: BytePerSec %u PagePerBlock %u BlockPerPlane %u PlanePerChip %u "
            "PlaneCnt %u\r\n",
            g.BytePerSec, g.PagePerBlock, g.BlockPerPlane, g.PlanePerChip, g.PlaneCnt);
        return false;
    }
    return true;
}

}  // namespace

// ---- set-up

void RemoteMedium_SetDevice(const T_REMOTE_DEVICE* device) { g_device = device; }
void RemoteMedium_SetBurnState(const T_REMOTE_BURN_STATE* state) { g_burn = state; }
void RemoteMedium_SetLog(void (*log)(const char*)) { g_log = log; }

bool RemoteMedium_PcImages(uint32_t channel)
{
    // Without a burn state, or on a channel outside 1 to 8, the answer is false before the working
    // chip type is asked for.
    if (!g_burn || !ValidChannel(channel) || g_burn->PlatformKind() != kPlatformRtos) return false;
    const uint32_t chip = g_burn->WorkChipType(channel);
    return chip == 13 || chip == 14;
}

bool RemoteMedium_IsNandMode()
{
    // With no burn state installed the mode counts as 0, so the answer is then true.
    const uint32_t mode = g_burn ? g_burn->ChipMode() : 0;
    return mode == 0 || mode == 5;
}

bool RemoteNand_FromWire(const uint8_t* wire, size_t size, T_NANDFLASH* nand)
{
    if (!wire || !nand || size < NANDFLASH_WIRE_SIZE) {
        Log("RemoteNand_FromWire: no NAND record\r\n");
        return false;
    }
    // Works on a copy and stores it back only after the check, so a refused record leaves the
    // caller's as it was. Starting from the caller's record keeps the fields the parser does not
    // set.
    T_NANDFLASH parsed = *nand;
    NandFlash_ParseGeometry(wire, size, &parsed);
    if (!GeometryUsable(parsed)) return false;
    *nand = parsed;
    return true;
}

// ---- bitmap and cache

uint32_t fNand_Get_BadBlockBuf(uint32_t channel, uint32_t blocksPerChip, uint32_t chips, T_MODE_CONTROL mode)
{
    // A bitmap of an earlier burn never answers for this one.
    ChannelState* s = StateOf(channel);
    // The old bitmap goes before the mode is looked at, so it is gone even when this burn needs
    // none or the fetch below fails.
    if (s) {
        s->Bitmap.reset();
        s->BitmapPerChip = s->BitmapChips = 0;
    }
    // Success without a bitmap: fNand_IsBadBlock then answers 0 for the channel's blocks. Past
    // this test the channel is known to be valid, so the state pointer used below is not null.
    if (!RemoteMedium_PcImages(channel) || (mode.eMedium != 0 && mode.eMedium != 5)) return 1;
    const uint64_t blocks = (uint64_t)blocksPerChip * chips;
    if (blocks == 0 || blocks > kMaxBlocks) {
        Log("fNand_Get_BadBlockBuf: %u blocks x %u chips refused\r\n", blocksPerChip, chips);
        return 0;
    }
    // Rounded up to whole bytes: 2049 blocks need 257.
    const uint32_t bytes = (uint32_t)((blocks + 7) / 8);
    std::unique_ptr<uint8_t[]> bitmap = Zeroed(bytes);
    if (!bitmap) return 0;
    // The device fills a local buffer that is handed to the channel only on success, so a failed
    // fetch leaves the channel without a bitmap and not with a partial one.
    if (!Device() || Device()->GetBadBlockBuf(channel, bitmap.get(), bytes) != 1) return 0;
    s->Bitmap = std::move(bitmap);
    s->BitmapPerChip = blocksPerChip;
    s->BitmapChips = chips;
    return 1;
}

uint32_t fNand_Get_FreeBlockBuf(uint32_t channel, uint32_t, uint32_t blocksPerChip, uint32_t chips,
                                uint32_t firstBlock)
{
    ChannelState* s = StateOf(channel);
    if (!s) return 0;
    // Freed before the checks, so a refused or failed call leaves the channel without a cache and
    // flag reads go to the device.
    s->Cache.reset();
    s->CacheBlocks = 0;
    const uint64_t total = (uint64_t)blocksPerChip * chips;
    if (total == 0 || total > kMaxBlocks || firstBlock > total) {
        Log("fNand_Get_FreeBlockBuf: %u blocks x %u chips from block %u refused\r\n", blocksPerChip, chips,
            firstBlock);
        return 0;
    }
    std::unique_ptr<uint8_t[]> cache = Zeroed(total * kSpareCacheBytes);
    // One 32-bit result per block of the medium, not just per block read, because the device
    // stores results and spare bytes at the absolute block number.
    std::unique_ptr<uint8_t[]> results = Zeroed(total * 4);
    if (!cache || !results) return 0;
    uint32_t* words = reinterpret_cast<uint32_t*>(results.get());
    // With 2 chips of 2048 blocks and first block 100, 3996 blocks are read and the first answer
    // arrives at index 100. The entries below it stay zero, that is, not cached.
    const uint32_t count = (uint32_t)(total - firstBlock);
    // Chip 0 with a block number that runs on over the chips: one command covers the whole medium.
    T_MEDIUM_RW_SECTOR_INFO request = Request(0, firstBlock, 0, kSpareCacheBytes);
    // When the first block equals the total there is nothing to read; the command is left out and
    // an empty cache is installed, which later operations can fill.
    if (count != 0 &&
        (!Device() || Device()->ReadFreeBlockBuf(channel, cache.get(), &request, kSpareCacheBytes, words, count) != 1))
        return 0;
    // Spare bytes of a block whose read was not good are zeroed, which marks the entry empty and
    // sends the next question to the device.
    for (uint64_t b = firstBlock; b < total; ++b)
        if (!ReadGood(words[b])) std::memset(cache.get() + b * kSpareCacheBytes, 0, kSpareCacheBytes);
    s->Cache = std::move(cache);
    s->CacheBlocks = total;
    return 1;
}

void fNand_Free_BlockBuf(uint32_t channel)
{
    // Assigning a fresh state releases both buffers and zeroes their sizes, so later lookups find
    // neither.
    if (ChannelState* s = StateOf(channel)) *s = ChannelState{};
}

bool fNand_Set_Callback(uint32_t channel, T_NANDFLASH* nand)
{
    if (!nand || !ValidChannel(channel)) {
        Log("fNand_Set_Callback: channel %u refused\r\n", channel);
        return false;
    }
    // Checked before the first assignment, so a refused record stays unchanged.
    if (!GeometryUsable(*nand)) return false;
    // The operations find their bitmap and cache through this number, so it has to be in the
    // record before they are called.
    nand->Channel = channel;
    nand->WritePage = fNand_WritePage;
    nand->ReadPage = fNand_ReadPage;
    nand->ReadFlag = fNand_ReadFlag;
    nand->EraseBlock = fNand_EraseBlock;
    nand->IsBadBlock = fNand_IsBadBlock;
    nand->SetBadBlock = fNand_SetBadBlock;
    // Flag reads and bad-block questions concern one block in both forms, so the layer slots share
    // the single-block routines; only page transfers and erases have layer versions.
    nand->LayerReadFlag = fNand_ReadFlag;
    nand->LayerIsBadBlock = fNand_IsBadBlock;
    nand->LayerSetBadBlock = fNand_SetBadBlock;
    nand->LayerReadPages = fNand_ReadPages;
    nand->LayerWritePages = fNand_WritePages;
    nand->LayerEraseBlocks = fNand_EraseBlocks;
    return true;
}

// ---- NAND operations

uint32_t fNand_ReadFlag(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint8_t* spare,
                        uint32_t spareLen)
{
    return ReadFlag(nand, chip, block, page, spare, spareLen);
}

// Goes to the device even when the spare bytes are cached, since the cache holds no page data; the
// answer refreshes the page-0 entry.
uint32_t fNand_ReadPage(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint8_t* data,
                        uint8_t* spare, uint32_t spareLen)
{
    if (!nand || !data || (!spare && spareLen)) return 0;
    T_MEDIUM_RW_SECTOR_INFO request = Request(chip, block, page, spareLen);
    uint32_t word = 0;
    const bool sent =
        Device() && Device()->ReadSector(nand->Channel, &request, data, spare, DataLength(nand, 1), &word) == 1;
    AfterRead(nand, chip, block, page, spareLen, sent, word, spare);
    return sent ? word : 0;
}

uint32_t fNand_WritePage(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, const uint8_t* data,
                         const uint8_t* spare, uint32_t spareLen)
{
    if (!nand || !data || (!spare && spareLen)) return 0;
    T_MEDIUM_RW_SECTOR_INFO request = Request(chip, block, page, spareLen);
    uint32_t word = 0;
    const bool sent =
        Device() && Device()->WriteSector(nand->Channel, &request, data, spare, DataLength(nand, 1), &word) == 1;
    // The entry is updated after the device has answered, so that it takes the new spare bytes
    // only when the write succeeded.
    AfterWrite(nand, chip, block, page, spareLen, sent, word, spare);
    return sent ? word : 0;
}

// The request of a multi-page exchange over `units` planes and its data length; false for one that
// cannot be sent (no buffer, no pages, spare bytes without a buffer or too many for the request).
static bool LayerRequest(const T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block, uint32_t page,
                         const void* data, const void* spare, uint32_t spareLen, uint32_t pages,
                         T_MEDIUM_RW_SECTOR_INFO* request, uint32_t* length)
{
    uint32_t spareTotal = 0;
    *length = nand ? DataLength(nand, pages) : 0;
    // A length of 0 also stands for a data size beyond 32 bits, so this one test refuses both
    // cases. The output request is filled only when the checks pass.
    if (!nand || !data || pages == 0 || *length == 0 || (!spare && spareLen) ||
        !LayerSpareLength(spareLen, pages, &spareTotal))
        return false;
    *request = Request(chip, block, page, spareTotal);
    // The request carries totals while the caller gives spare bytes per page: 4 pages of 2048
    // bytes with 8 spare bytes each make a data length of 8192 and a spare length of 32.
    request->unit_count = units;
    request->page_count = pages;
    request->layer_form = 1;
    return true;
}

uint32_t fNand_ReadPages(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block, uint32_t page,
                         uint8_t* data, uint8_t* spare, uint32_t spareLen, uint32_t pages)
{
    T_MEDIUM_RW_SECTOR_INFO request;
    uint32_t length = 0;
    if (!LayerRequest(nand, chip, units, block, page, data, spare, spareLen, pages, &request, &length)) return 0;
    uint32_t word = 0;
    const bool sent = Device() && Device()->ReadSector(nand->Channel, &request, data, spare, length, &word) == 1;
    // Takes the spare length per page, not the request's total, because the cache rule compares it
    // with 8.
    AfterRead(nand, chip, block, page, spareLen, sent, word, spare);
    return sent ? word : 0;
}

uint32_t fNand_WritePages(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block, uint32_t page,
                          const uint8_t* data, const uint8_t* spare, uint32_t spareLen, uint32_t pages)
{
    T_MEDIUM_RW_SECTOR_INFO request;
    uint32_t length = 0;
    if (!LayerRequest(nand, chip, units, block, page, data, spare, spareLen, pages, &request, &length)) return 0;
    uint32_t word = 0;
    const bool sent = Device() && Device()->WriteSector(nand->Channel, &request, data, spare, length, &word) == 1;
    AfterWrite(nand, chip, block, page, spareLen, sent, word, spare);
    return sent ? word : 0;
}

uint32_t fNand_EraseBlock(T_NANDFLASH* nand, uint32_t chip, uint32_t block) { return Erase(nand, chip, 1, block, false); }

uint32_t fNand_EraseBlocks(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block)
{
    return Erase(nand, chip, units, block, true);
}

// Answers from the bitmap alone and sends no command. Without a bitmap, or without a usable
// channel, blocks are reported as good.
uint32_t fNand_IsBadBlock(T_NANDFLASH* nand, uint32_t chip, uint32_t block)
{
    const ChannelState* s = nand ? StateOf(nand->Channel) : nullptr;
    if (!s || !s->Bitmap) return 0;
    // A block the bitmap does not cover is not known good.
    if (chip >= s->BitmapChips || block >= s->BitmapPerChip) return 1;
    const uint64_t b = (uint64_t)chip * s->BitmapPerChip + block;
    // The first block of a byte sits in its top bit: block 10 is in byte 1, shifted right by 7 - 2
    // = 5.
    return (s->Bitmap[b / 8] >> (7 - b % 8)) & 1;
}

uint32_t fNand_SetBadBlock(T_NANDFLASH* nand, uint32_t chip, uint32_t block)
{
    if (!nand) return 0;
    T_MEDIUM_RW_SECTOR_INFO request = Request(chip, block, 0, 0);
    uint32_t word = 0;
    // A command that did not go through leaves bitmap and cache as they were.
    if (!Device() || Device()->SetBadBlock(nand->Channel, &request, &word) != 1) return 0;
    // The mark changes page 0's spare bytes on the device.
    CacheClear(nand, chip, block);
    ChannelState* s = StateOf(nand->Channel);
    if (s && s->Bitmap && chip < s->BitmapChips && block < s->BitmapPerChip) {
        const uint64_t b = (uint64_t)chip * s->BitmapPerChip + block;
        // Sets the same bit fNand_IsBadBlock reads: for block 10, 0x80 >> 2 = 0x20 in byte 1. The
        // block counts as bad from now on without fetching the bitmap again.
        s->Bitmap[b / 8] |= (uint8_t)(0x80u >> (b % 8));
    }
    return word;
}

// ---- remote SD medium

namespace {

struct T_REMOTE_SD {
    // Must stay the first member: SdOf turns a medium pointer into a pointer to this record by a
    // cast.
    T_MEDIUM Medium;
    // Points to the record itself; together with the Read routine it tells this kind of medium
    // from others.
    T_REMOTE_SD* Self;
    uint32_t Channel;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(T_REMOTE_SD) == 48, "the remote SD medium is 48 bytes on the 32-bit build");
#endif

T_REMOTE_SD* SdOf(T_MEDIUM* medium)
{
    T_REMOTE_SD* sd = reinterpret_cast<T_REMOTE_SD*>(medium);
    return sd && sd->Self == sd && medium->Read == fSd_ReadSector ? sd : nullptr;
}

// Common path of SD reads and writes. Sectors are addressed by the page field alone, with chip and
// block 0 and no spare buffer. An empty transfer or a medium of another kind gives 0.
uint32_t SdTransfer(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count, bool write)
{
    T_REMOTE_SD* sd = SdOf(medium);
    if (!sd || !buffer || count == 0) return 0;
    // Sectors to bytes by shift: 8 sectors of 512 bytes (SecBit 9) are 4096. The 64-bit type keeps
    // large counts exact for the check that follows.
    const uint64_t length = (uint64_t)count << medium->SecBit;
    if (length > 0xFFFFFFFFu) return 0;
    T_MEDIUM_RW_SECTOR_INFO request{};
    request.page = first;
    request.page_count = count;
    uint32_t word = 0;
    const T_REMOTE_DEVICE* device = Device();
    uint32_t sent = 0;
    if (device) {
        sent = write ? device->WriteSector(sd->Channel, &request, buffer, nullptr, (uint32_t)length, &word)
                     : device->ReadSector(sd->Channel, &request, buffer, nullptr, (uint32_t)length, &word);
    }
    return sent == 1 ? word : 0;
}

}  // namespace

T_MEDIUM* Burn_Malloc_Medium(uint32_t channel, uint32_t bytesPerSector, uint32_t sectorCount, uint32_t sectorsPerPage)
{
    if (!ValidChannel(channel) || !PowerOfTwo(bytesPerSector) || bytesPerSector < kMinSectorBytes ||
        bytesPerSector > kMaxSectorBytes || sectorCount == 0 || !PowerOfTwo(sectorsPerPage)) {
        Log("Burn_Malloc_Medium: channel %u, %u bytes per sector, %u sectors, %u per page refused\r\n", channel,
            bytesPerSector, sectorCount, sectorsPerPage);
        return nullptr;
    }
    T_REMOTE_SD* sd = new (std::nothrow) T_REMOTE_SD{};
    if (!sd) return nullptr;
    T_MEDIUM& m = sd->Medium;
    m.ObjType = 0;
    m.Destroy = nullptr;
    m.Kind = MEDIUM_KIND_MEMDEV;
    // Sizes are kept as shifts, which is why powers of two are required: 512-byte sectors with 8
    // per page give SecBit 9, SecPerPageBit 3 and PageBit 12.
    m.SecBit = Log2(bytesPerSector);
    m.SecPerPageBit = Log2(sectorsPerPage);
    m.PageBit = (uint8_t)(m.SecBit + m.SecPerPageBit);
    m.Capacity = sectorCount;
    m.Read = fSd_ReadSector;
    m.Write = fSd_WriteSector;
    m.Release = nullptr;
    m.Flush = fSd_Flush;
    m.Priv = nullptr;
    // Set before the medium is handed out; without it SdOf would not recognise the medium, so
    // transfers would return 0 and Burn_Free_Medium would not free it.
    sd->Self = sd;
    sd->Channel = channel;
    return &sd->Medium;
}

void Burn_Free_Medium(T_MEDIUM* medium)
{
    // Null and media of another kind are left alone; a medium from Burn_Malloc_Medium has no
    // Destroy routine and is freed here.
    if (T_REMOTE_SD* sd = SdOf(medium)) {
        sd->Self = nullptr;
        delete sd;
    }
}

uint32_t fSd_ReadSector(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count)
{
    return SdTransfer(medium, buffer, first, count, false);
}

uint32_t fSd_WriteSector(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count)
{
    // The cast only fits the shared transfer routine; in the write direction the buffer is passed
    // on as const again.
    return SdTransfer(medium, const_cast<uint8_t*>(buffer), first, count, true);
}

// Writes go to the device within the call and nothing is held back here, so there is nothing to
// write out.
uint32_t fSd_Flush(T_MEDIUM*) { return 1; }

uint32_t RemoteSd_Channel(const T_MEDIUM* medium)
{
    const T_REMOTE_SD* sd = SdOf(const_cast<T_MEDIUM*>(medium));
    // 0 is free to mean "not a remote SD medium", as channel numbers start at 1.
    return sd ? sd->Channel : 0;
}
