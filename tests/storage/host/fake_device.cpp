/*
 * Answers the remote medium adapter's requests inside the test process. A FakeDevice installs the
 * request table and a BurnState the table of state queries; both tables hold plain functions that
 * reach their object through a file-wide pointer, so one of each can be active at a time. A
 * request is recorded first, then matched against the pending scripts, and goes to the channel's
 * emulated medium only when no script of its kind waits. The return value is the export's result,
 * while the device's result word, where there is one, goes out through a pointer.
 */
#include "fake_device.h"

#include <algorithm>
#include <cstring>

namespace remotetest {

namespace {

// Set by the constructor and cleared by the destructor. The table functions use it without a
// check, so no request may arrive outside that lifetime.
FakeDevice* g_fake = nullptr;
BurnState* g_state = nullptr;

bool Scripted(Op kind, uint32_t* exported, uint32_t* word)
{
    auto& s = g_fake->Scripts;
    // Scripts of other kinds are passed over. With a ReadFlag and then an EraseBlock script
    // pending, an erase takes the second and leaves the first.
    auto it = std::find_if(s.begin(), s.end(), [&](const Script& x) { return x.Kind == kind; });
    if (it == s.end()) return false;
    *exported = it->Exported;
    *word = it->Word;
    // A script answers one request. Its values are copied out before this, since erasing
    // invalidates the iterator.
    s.erase(it);
    return true;
}

void Record(Op kind, uint32_t channel, const T_MEDIUM_RW_SECTOR_INFO* request, uint32_t length)
{
    Call c{kind, channel, {}, length};
    // Kept by value, so later changes to the caller's request do not alter the record. Without a
    // request the field stays zeroed.
    if (request) c.Request = *request;
    g_fake->Calls.push_back(c);
}

// A channel is an SD card once Sd() has been called for it. A test must do so before the first
// sector request, which would otherwise go to a NAND array made on the spot.
bool IsSd(uint32_t channel) { return g_fake->Sds.count(channel) != 0; }

uint32_t Global(emu::NandMedium& nand, const T_MEDIUM_RW_SECTOR_INFO* r)
{
    return r->chip * nand.geometry().blocks_per_chip() + r->block;
}

uint32_t WriteSector(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* r, const uint8_t* data, const uint8_t* spare,
                     uint32_t length, uint32_t* result)
{
    Record(Op::WriteSector, channel, r, length);
    uint32_t exported = 1;
    if (Scripted(Op::WriteSector, &exported, result)) return exported;
    if (IsSd(channel)) {
        *result = g_fake->Sd(channel).Write(r->page, r->page_count, data) ? r->page_count : 0;
        return 1;
    }
    emu::NandMedium& nand = g_fake->Nand(channel);
    // A layer-form request may span pages. A page_count of 0 becomes 1, which also keeps the
    // division below valid.
    const uint32_t pages = r->layer_form && r->page_count ? r->page_count : 1;
    // spare_length covers the whole request, so 256 bytes over 4 pages give 64 per page.
    const uint32_t per = r->spare_length / pages;
    *result = nand.ProgramPages(Global(nand, r), r->page, pages, data, spare, per);
    return 1;
}

uint32_t ReadSector(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* r, uint8_t* data, uint8_t* spare, uint32_t length,
                    uint32_t* result)
{
    Record(Op::ReadSector, channel, r, length);
    uint32_t exported = 1;
    if (Scripted(Op::ReadSector, &exported, result)) {
        // Whatever the device left in the answer.
        std::memset(data, 0x5A, length);
        if (spare) std::memset(spare, 0x5A, r->spare_length);
        return exported;
    }
    if (IsSd(channel)) {
        *result = g_fake->Sd(channel).Read(r->page, r->page_count, data) ? r->page_count : 0;
        return 1;
    }
    emu::NandMedium& nand = g_fake->Nand(channel);
    const uint32_t pages = r->layer_form && r->page_count ? r->page_count : 1;
    // Split as in WriteSector, so spare bytes come back with the layout they were written in.
    const uint32_t per = r->spare_length / pages;
    *result = nand.ReadPages(Global(nand, r), r->page, pages, data, spare, per);
    return 1;
}

uint32_t ReadFlag(uint32_t channel, uint8_t* spare, T_MEDIUM_RW_SECTOR_INFO* r, uint32_t spareLength, uint32_t* words,
                  uint32_t count)
{
    Record(Op::ReadFlag, channel, r, spareLength);
    uint32_t exported = 1, word = 0;
    if (Scripted(Op::ReadFlag, &exported, &word)) {
        std::memset(spare, 0x5A, spareLength);   // whatever the device left in the answer
        for (uint32_t i = 0; i < count; ++i) words[i] = word;
        return exported;
    }
    emu::NandMedium& nand = g_fake->Nand(channel);
    word = nand.Read(Global(nand, r), r->page, nullptr, spare, spareLength);
    // One page is read, and its single result is repeated in every word the caller expects.
    for (uint32_t i = 0; i < count; ++i) words[i] = word;
    return 1;
}

uint32_t EraseBlock(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* r, uint32_t* results, uint32_t count)
{
    Record(Op::EraseBlock, channel, r, count);
    uint32_t exported = 1, word = 0;
    if (Scripted(Op::EraseBlock, &exported, &word)) {
        for (uint32_t i = 0; i < count; ++i) results[i] = word;
        return exported;
    }
    emu::NandMedium& nand = g_fake->Nand(channel);
    const uint32_t units = r->unit_count >= 2 ? 2 : 1;
    // Each result stands for a group of units blocks. From block 10 with count 3 and pairs, the
    // erases start at 10, 12 and 14.
    for (uint32_t i = 0; i < count; ++i) results[i] = nand.EraseBlocks(Global(nand, r) + i * units, units);
    return 1;
}

uint32_t SetBadBlock(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* r, uint32_t* result)
{
    Record(Op::SetBadBlock, channel, r, 0);
    uint32_t exported = 1;
    if (Scripted(Op::SetBadBlock, &exported, result)) return exported;
    emu::NandMedium& nand = g_fake->Nand(channel);
    *result = nand.MarkBad(Global(nand, r));
    return 1;
}

uint32_t GetBadBlockBuf(uint32_t channel, uint8_t* buffer, uint32_t length)
{
    Record(Op::GetBadBlockBuf, channel, nullptr, length);
    uint32_t exported = 1, word = 0;
    if (Scripted(Op::GetBadBlockBuf, &exported, &word)) return exported;
    const std::vector<uint8_t> bitmap = g_fake->Nand(channel).BadBlockBitmap();
    // Clearing first leaves zeros behind a bitmap shorter than the buffer; a longer one is cut to
    // length below.
    std::memset(buffer, 0, length);
    std::memcpy(buffer, bitmap.data(), std::min<size_t>(length, bitmap.size()));
    return 1;
}

uint32_t ReadFreeBlockBuf(uint32_t channel, uint8_t* spare, T_MEDIUM_RW_SECTOR_INFO* r, uint32_t spareLength,
                          uint32_t* words, uint32_t count)
{
    Record(Op::ReadFreeBlockBuf, channel, r, count);
    uint32_t exported = 1, word = 0;
    if (Scripted(Op::ReadFreeBlockBuf, &exported, &word)) return exported;
    emu::NandMedium& nand = g_fake->Nand(channel);
    const uint32_t n = r->spare_length;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t b = r->block + i;
        // Results are placed by block number, not by i. Block 100 with 16 spare bytes fills
        // words[100] and spare from byte 1600, so both buffers must reach as far as the last block
        // asked for.
        words[b] = nand.Read(b, 0, nullptr, spare + (size_t)b * n, n);
    }
    return 1;
}

// The initialisers are positional, so their order must follow the members of T_REMOTE_DEVICE.
const T_REMOTE_DEVICE kFake = {WriteSector, ReadSector, ReadFlag, EraseBlock, SetBadBlock, GetBadBlockBuf,
                               ReadFreeBlockBuf};

uint32_t Platform() { return g_state->Platform; }
uint32_t Mode() { return g_state->Mode; }
uint32_t ChipType(uint32_t) { return g_state->ChipType; }
const T_REMOTE_BURN_STATE kState = {Platform, Mode, ChipType};

}  // namespace

FakeDevice::FakeDevice()
{
    g_fake = this;
    RemoteMedium_SetDevice(&kFake);
}

FakeDevice::~FakeDevice()
{
    // Frees the buffers of channels 0 to REMOTE_CHANNELS + 1 inclusive while the table and g_fake
    // are still set, so none carries over to the next test.
    for (uint32_t ch = 0; ch <= REMOTE_CHANNELS + 1; ++ch) fNand_Free_BlockBuf(ch);
    RemoteMedium_SetDevice(nullptr);
    g_fake = nullptr;
}

emu::NandMedium& FakeDevice::Nand(uint32_t channel, const emu::NandGeometry& g)
{
    auto& slot = Nands[channel];
    // The geometry counts only on a channel's first use. A request that arrives earlier creates
    // the array with the default geometry, and a later g is ignored.
    if (!slot) slot = std::make_unique<emu::NandMedium>(g);
    return *slot;
}

emu::SdMedium& FakeDevice::Sd(uint32_t channel, uint32_t sectors)
{
    auto& slot = Sds[channel];
    // As with Nand, the size counts on the first call only.
    if (!slot) slot = std::make_unique<emu::SdMedium>(sectors);
    return *slot;
}

size_t FakeDevice::Count(Op kind) const
{
    return (size_t)std::count_if(Calls.begin(), Calls.end(), [&](const Call& c) { return c.Kind == kind; });
}

BurnState::BurnState()
{
    g_state = this;
    RemoteMedium_SetBurnState(&kState);
}

BurnState::~BurnState()
{
    RemoteMedium_SetBurnState(nullptr);
    g_state = nullptr;
}

T_NANDFLASH_WIRE WireOf(const emu::NandGeometry& g)
{
    T_NANDFLASH_WIRE w{};
    w.DeviceWord = g.chips;
    w.PlaneCnt = g.chips * g.planes_per_chip;
    w.PlanePerChip = g.planes_per_chip;
    w.BlockPerPlane = g.blocks_per_plane;
    w.PagePerBlock = g.pages_per_block;
    w.SecPerPage = 1;
    w.BytePerSec = g.page_size;
    w.WritePage = 0x80001000;   // device addresses the host never calls
    w.Channel = 0x77;
    return w;
}

}  // namespace remotetest
