/*
 * Puts an emulated NAND array behind the driver table that the translation layer calls, and builds
 * and checks self-describing page data. AttachNand stores the adapter in the table's Context; the
 * table's functions get it back through Of, turn a chip and block pair into one block number and
 * pass the request to the NandMedium. Layer-form calls are tallied on the adapter, while program
 * violations go to one total for the whole process. Payload makes a page that PayloadVersion can
 * later tell apart as erased, valid or damaged.
 */
#include "nand_adapter.h"

#include <cstring>

#include "test_host.h"

namespace ftltest {

namespace {

// Shared by all adapters and never reset here, so a caller that wants its own share takes the
// difference of two readings.
uint64_t g_ProgramViolations = 0;

NandAdapter* Of(T_NANDFLASH* nand) { return (NandAdapter*)nand->Context; }

// Runs a program of the layer and counts the violations it added.
template <class F>
uint32_t CountedProgram(T_NANDFLASH* nand, F program)
{
    // The size difference isolates what this one program added, so older entries of the medium are
    // not counted again.
    const size_t before = Of(nand)->Nand->violations().size();
    uint32_t r = program(Of(nand)->Nand);
    g_ProgramViolations += Of(nand)->Nand->violations().size() - before;
    return r;
}

uint32_t Global(T_NANDFLASH* nand, uint32_t chip, uint32_t block)
{
    // Blocks are numbered through the chips in order. With 1024 blocks per plane and 1 plane per
    // chip, block 5 of chip 1 is 1 * 1024 * 1 + 5 = 1029.
    return chip * nand->BlockPerPlane * nand->PlanePerChip + block;
}

uint32_t ReadFlag(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint8_t* spare, uint32_t len)
{
    return Of(nand)->Nand->Read(Global(nand, chip, block), page, nullptr, spare, len);
}

uint32_t ReadPage(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint8_t* data, uint8_t* spare,
                  uint32_t len)
{
    return Of(nand)->Nand->Read(Global(nand, chip, block), page, data, spare, len);
}

uint32_t WritePage(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, const uint8_t* data,
                   const uint8_t* spare, uint32_t len)
{
    return CountedProgram(nand, [&](emu::NandMedium* m) { return m->Program(Global(nand, chip, block), page, data, spare, len); });
}

uint32_t EraseBlock(T_NANDFLASH* nand, uint32_t chip, uint32_t block)
{
    return Of(nand)->Nand->Erase(Global(nand, chip, block));
}

uint32_t IsBad(T_NANDFLASH* nand, uint32_t chip, uint32_t block)
{
    return Of(nand)->Nand->IsBad(Global(nand, chip, block)) ? 1 : 0;
}

uint32_t SetBad(T_NANDFLASH* nand, uint32_t chip, uint32_t block)
{
    NandAdapter* a = Of(nand);
    // Counted before the failure switch is tested, so SetBadCalls includes refused calls.
    ++a->SetBadCalls;
    if (a->SetBadFails) {
        return 0;
    }
    return a->Nand->MarkBad(Global(nand, chip, block));
}

uint32_t ReadPages(T_NANDFLASH* nand, uint32_t chip, uint32_t, uint32_t block, uint32_t page, uint8_t* data,
                   uint8_t* spare, uint32_t len, uint32_t pages)
{
    ++Of(nand)->ReadCalls;
    return Of(nand)->Nand->ReadPages(Global(nand, chip, block), page, pages, data, spare, len);
}

uint32_t WritePages(T_NANDFLASH* nand, uint32_t chip, uint32_t, uint32_t block, uint32_t page, const uint8_t* data,
                    const uint8_t* spare, uint32_t len, uint32_t pages)
{
    ++Of(nand)->WriteCalls;
    return CountedProgram(nand, [&](emu::NandMedium* m) {
        return m->ProgramPages(Global(nand, chip, block), page, pages, data, spare, len);
    });
}

uint32_t EraseBlocks(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block)
{
    ++Of(nand)->EraseCalls;
    Of(nand)->PairEraseCalls += units == 2 ? 1 : 0;
    // A units value other than 2 is treated as a single block, so the medium is asked for 1 or 2
    // blocks.
    return Of(nand)->Nand->EraseBlocks(Global(nand, chip, block), units == 2 ? 2 : 1);
}

}  // namespace

// The table keeps a pointer to the adapter, and the adapter one to nand, so both must stay in
// place while the table is in use.
void AttachNand(NandAdapter* adapter, emu::NandMedium* nand)
{
    const emu::NandGeometry& g = nand->geometry();
    adapter->Nand = nand;
    T_NANDFLASH& d = adapter->Driver;
    // Resetting the whole table first drops everything an earlier attach left in it.
    d = T_NANDFLASH{};
    d.PlaneCnt = g.chips * g.planes_per_chip;
    d.PlanePerChip = g.planes_per_chip;
    d.BlockPerPlane = g.blocks_per_plane;
    d.PagePerBlock = g.pages_per_block;
    // A sector is a whole page here, so BytePerSec below is the page size.
    d.SecPerPage = 1;
    d.BytePerSec = g.page_size;
    d.WritePage = WritePage;
    d.ReadPage = ReadPage;
    d.ReadFlag = ReadFlag;
    d.EraseBlock = EraseBlock;
    d.IsBadBlock = IsBad;
    d.SetBadBlock = SetBad;
    d.LayerReadFlag = ReadFlag;
    d.LayerIsBadBlock = IsBad;
    d.LayerSetBadBlock = SetBad;
    d.LayerReadPages = ReadPages;
    d.LayerWritePages = WritePages;
    d.LayerEraseBlocks = EraseBlocks;
    d.Context = adapter;
}

emu::NandGeometry Geometry(uint32_t blocks, uint32_t pagesPerBlock, uint32_t pageSize, uint32_t chips)
{
    emu::NandGeometry g;
    g.chips = chips;
    g.planes_per_chip = 1;
    // The division drops a remainder and chips must not be 0. 1024 blocks on 2 chips give 512
    // each.
    g.blocks_per_plane = blocks / chips;
    g.pages_per_block = pagesPerBlock;
    g.page_size = pageSize;
    g.spare_size = 64;
    return g;
}

void InitLibrary()
{
    T_FS_CALLBACK cb = testhost::Callbacks();
    T_NFTL_CALLBACK nftl = FsCallback_ToNftl(cb);
    NandMtd_Init(&nftl);
}

std::vector<uint16_t> Reserve(uint32_t blocks, uint16_t perZone)
{
    uint32_t zones, perZoneBlocks;
    Nand_SplitZones(blocks, &zones, &perZoneBlocks);
    // Even a split into 0 zones gives one entry, so the list is never empty.
    return std::vector<uint16_t>(zones == 0 ? 1 : zones, perZone);
}

void DestroyAll(T_MEDIUM* ftl, const std::vector<T_MEDIUM*>& partitions)
{
    for (T_MEDIUM* p : partitions) {
        if (p != nullptr) p->Destroy(p);
    }
    if (ftl != nullptr) ftl->Destroy(ftl);
}

namespace {

uint32_t Checksum(const uint8_t* p, uint32_t n)
{
    uint32_t h = 2166136261u;
    // The xor comes before the multiply, so a byte's position matters as well as its value;
    // unsigned overflow simply wraps.
    for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

}  // namespace

// The same unit and version give the same bytes. Bytes 0 to 3 hold the unit, 4 to 7 the version, 8
// to 11 the checksum and the rest filler. A size below 12 breaks the header copies and makes bytes
// - 12 wrap.
std::vector<uint8_t> Payload(uint32_t bytes, uint32_t unit, uint32_t version)
{
    std::vector<uint8_t> out(bytes);
    uint32_t x = unit * 2654435761u ^ (version + 0x9E3779B9u);
    for (uint32_t i = 12; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = (uint8_t)(x >> 16);
    }
    std::memcpy(out.data(), &unit, 4);
    std::memcpy(out.data() + 4, &version, 4);
    // Mixing in unit and version makes a changed version fail the check even when the filler is
    // intact.
    uint32_t sum = Checksum(out.data() + 12, bytes - 12) ^ unit ^ version;
    std::memcpy(out.data() + 8, &sum, 4);
    return out;
}

int64_t PayloadVersion(const uint8_t* data, uint32_t bytes, uint32_t unit)
{
    bool erased = true;
    for (uint32_t i = 0; i < bytes && erased; ++i) erased = data[i] == 0xFF;
    // Tested before the header, because an erased page would otherwise fail the unit check and
    // look like a damaged one.
    if (erased) return -1;
    uint32_t u, v, sum;
    std::memcpy(&u, data, 4);
    std::memcpy(&v, data + 4, 4);
    std::memcpy(&sum, data + 8, 4);
    if (u != unit || sum != (Checksum(data + 12, bytes - 12) ^ u ^ v)) return -2;
    return v;
}

emu::NandCounters Totals(const emu::NandMedium& nand) { return nand.total_counters(); }

uint64_t ProgramViolations() { return g_ProgramViolations; }

}  // namespace ftltest
