// Boot image builder: header layouts by medium mode and chip type, loader patches, chip description
// copies, and the cutting of boot data into commands.
#include "boot_header.h"

#include <algorithm>
#include <cstring>

#include "dunvex_wire.h"

namespace dunvex_boot {
namespace {

using dunvex_wire::PutU32;

// Stores the low byte first whatever the host's byte order, and needs no alignment of p: 0x1234
// becomes 34 12.
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Copies the characters without a terminating zero, so neighbouring fields stay intact: the five
// signature letters at offset 4 end at 8, and a chip code can start at 9.
void PutText(uint8_t* p, const char* text) { std::memcpy(p, text, std::strlen(text)); }

// Must stay equal to the page size that RedescribeSmallPage writes, because the data of such a
// part is then cut in pages of that size.
constexpr uint32_t kSmallPageUnit = 2048;
constexpr uint32_t kPatchUnitCap = 4096;
constexpr uint32_t kLargePageFlag = 50;        // offset 30 (58 for type 5) when page_size is above 4096
constexpr uint32_t kNandConst1 = 0xF5AD1;
constexpr uint32_t kNandConst2 = 0xF5C5C;
constexpr uint32_t kDdrBase = 0x800000;
// Bit 17 of the NAND flag ends up as a 0 or 1 word in the headers of XB_BAY_B, XB_BAYC and
// XB_FIR_B; bit 19 makes XB_FIR_B need the retry table.
constexpr uint32_t kFlagBit17 = 1u << 17;
constexpr uint32_t kFlagBit19 = 1u << 19;

bool Is(uint32_t type, std::initializer_list<uint32_t> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Layouts with room for a single pair take the first one; an empty table gives a pair of zeros
// instead of reading past the end.
T_RAM_REG FirstPair(const BootInputs& in) { return in.ram.empty() ? T_RAM_REG{0, 0} : in.ram[0]; }

// Writes the RAM pairs at `offset`; false when they and `trailer` bytes after them pass `limit`.
bool PutRamPairs(uint8_t* base, size_t offset, size_t limit, std::span<const T_RAM_REG> ram, size_t trailer,
                 size_t* end) {
    // The room is checked for the whole table before the first write, so a refusal leaves the
    // buffer as it was. With 8-byte pairs, a start at 24 and a limit of 512, 61 pairs fit exactly:
    // 24 + 61 * 8 = 512.
    const size_t need = offset + ram.size() * sizeof(T_RAM_REG) + trailer;
    if (need > limit) return false;
    for (const T_RAM_REG& r : ram) {
        PutU32(base + offset, r.addr);
        PutU32(base + offset + 4, r.value);
        offset += 8;
    }
    // Reports the offset just behind the last pair, where PutMarkerHeader puts its marker and
    // description.
    if (end) *end = offset;
    return true;
}

// (unit + L - 1) / unit, low 8 bits.
uint8_t UnitsOf(uint32_t unit, uint64_t length) { return uint8_t((uint64_t(unit) + length - 1) / unit); }

// Offsets 12-31 of the common NAND part; offset 19 only in generated headers.
void PutCommonNand(uint8_t* h, const tag_Nand_Phy_Info& nand, uint32_t unit, uint64_t length, bool generated) {
    // Page unit in 512-byte sectors: 2048 gives 4, 4096 gives 8, 7168 gives 14.
    h[12] = uint8_t(unit / 512);
    // The length is rounded up to whole page units: 100000 bytes at 2048 per unit give 49. The
    // unit must not be zero; BuildBootImage makes sure of that by refusing pages under 512 bytes.
    h[13] = UnitsOf(unit, length);
    h[14] = 2;
    h[15] = nand.col_cycle;
    h[16] = nand.row_cycle;
    h[17] = 0;
    h[18] = 0x30;
    // When a loader is patched in place, this byte keeps the value the loader came with.
    if (generated) h[19] = 0;
    PutU32(h + 20, kNandConst1);
    PutU32(h + 24, kNandConst2);
    PutU16(h + 28, 0);
    // Tests the real page size, not the unit, because BootPageUnit has already reduced large pages
    // to 4096 or 7168.
    PutU16(h + 30, nand.page_size > 4096 ? kLargePageFlag : 0);
}

// ECC bits as the generated header pages write them: 24 or more is 12 on 4096-byte pages.
uint32_t HeaderEccBits(const tag_Nand_Phy_Info& nand) {
    // A flag of 0x40 means 24 bits in EccBits; this returns 12 for it on a 4096-byte page and 24
    // on any other page size.
    const uint32_t bits = EccBits(nand.flag);
    return (bits >= 24 && nand.page_size == 4096) ? 12 : bits;
}

// Fills offsets 4 to 11: five signature letters, then three code letters. Offset 12 onwards
// belongs to PutCommonNand, so a longer code would be overwritten there. A type without a code
// leaves 9 to 11 alone.
void PutSignatureAndCode(uint8_t* h, bool super, uint32_t chip_type) {
    PutText(h + 4, super ? "SUPER" : "XEMBO");
    if (const char* code = ChipCode(chip_type)) PutText(h + 9, code);
}

// Page-header layout: types 9, 10, 12, 13, 14 on NAND.
void PutPageHeader(uint8_t* h, const BootInputs& in, const tag_Nand_Phy_Info& nand, uint32_t unit,
                   uint64_t total) {
    // The last field ends at offset 43, so this layout fits even the smallest accepted page of 512
    // bytes and needs no room check.
    const uint32_t t = in.chip_type;
    PutSignatureAndCode(h, t == XB_BAY_B || t == XB_BAYC, t);
    PutCommonNand(h, nand, unit, total, true);
    PutU32(h + 32, HeaderEccBits(nand));
    if (t == XB_OAKA) {
        const T_RAM_REG first = FirstPair(in);
        PutU32(h + 36, first.addr);
        PutU32(h + 40, first.value);
    } else if (t == XB_BAY_B || t == XB_BAYC) {
        PutU32(h + 36, kDdrBase);
        PutU32(h + 40, (nand.flag & kFlagBit17) ? 1 : 0);
    }
}

// NAND-marker layout: types 3, 4, 8, 11, 16 on NAND.
BootBuildStatus PutMarkerHeader(uint8_t* h, const BootInputs& in, const tag_Nand_Phy_Info& nand, uint32_t unit,
                                uint64_t total) {
    const uint32_t t = in.chip_type;
    PutSignatureAndCode(h, t == XB_FIR_B, t);
    // XB_FIR_B counts the pages of the loader alone; the other types count the header page too.
    // With a 2048-byte unit and a 4096-byte loader that is 2 against 3.
    PutCommonNand(h, nand, unit, t == XB_FIR_B ? in.loader.size() : total, true);
    PutU32(h + 32, 6);
    // First offset behind the fixed words of the chosen type. Each case that adds a word must move
    // it on by 4, or the RAM pairs would overwrite that word.
    size_t pairs = 36;
    switch (t) {
        case XB_FIG: PutU32(h + 36, 0x30E00000); pairs = 40; break;
        case XB_YEW: PutU32(h + 36, 0x80E00000); PutU32(h + 40, HeaderEccBits(nand)); pairs = 44; break;
        case XB_FIR: PutU32(h + 36, 0x30300000); PutU32(h + 40, HeaderEccBits(nand)); pairs = 44; break;
        case XB_FIR_B:
            PutU32(h + 36, 0x30300000);
            PutU32(h + 40, HeaderEccBits(nand));
            PutU32(h + 44, (nand.flag & kFlagBit17) ? 1 : 0);
            pairs = 48;
            break;
        default: break;  // type 3: the pairs start at 36
    }
    const bool retry = NeedsRetryTable(in);
    // With a retry table the pairs, the marker and the description must end before the table's
    // fixed offset; without one they may use the whole header page.
    const size_t limit = retry ? kRetryTableOffset : unit;
    size_t end = 0;
    // The trailer reserves room for the four marker letters and the description, so the two copies
    // below need no check of their own.
    if (!PutRamPairs(h, pairs, limit, in.ram, 4 + kChipDescriptionSize, &end)) return BootBuildStatus::RamPairsDoNotFit;
    PutText(h + end, "NAND");
    std::memcpy(h + end + 4, in.description.data(), kChipDescriptionSize);
    if (retry) {
        // A table that is needed but could not be read stops the build, so no image goes out with
        // an empty table area.
        if (!in.retry_table_read) return BootBuildStatus::RetryTableUnreadable;
        // The table has to end inside the header page, since the loader starts right at the next
        // byte.
        if (in.retry_table.size() > unit - kRetryTableOffset) return BootBuildStatus::RetryTableTooLarge;
        std::copy(in.retry_table.begin(), in.retry_table.end(), h + kRetryTableOffset);
    }
    return BootBuildStatus::Ok;
}

// Loader patch on NAND, types 2, 6, 7.
void PatchNandLoader(uint8_t* h, const BootInputs& in, const tag_Nand_Phy_Info& nand, uint32_t unit) {
    const uint32_t t = in.chip_type;
    const uint32_t capped = std::min(unit, kPatchUnitCap);
    h[10] = 0x36;
    h[11] = t == XB_PINE ? 0x32 : 0x33;
    // Passing false keeps the loader's own byte at offset 19. The length is the loader's alone, as
    // no header page is put in front of it.
    PutCommonNand(h, nand, capped, in.loader.size(), false);
    // Must come after PutCommonNand, whose values at 12 and 13 it replaces. For a 4096-byte page
    // the sector count would be 8; XB_PINE gets the fixed 4 and 6 instead.
    if (t == XB_PINE && capped >= 2560) {
        h[12] = 4;
        h[13] = 6;
    }
    const T_RAM_REG first = FirstPair(in);
    PutU32(h + 32, first.addr);
    PutU32(h + 36, first.value);
    std::memcpy(h + 64, in.description.data(), 32);
}

// Loader patch on NAND, type 5; a small-page part is described as 2048-byte pages in the copy.
void PatchType5Loader(uint8_t* h, const BootInputs& in, const tag_Nand_Phy_Info& nand, uint32_t unit) {
    // The fields follow the order of PutCommonNand, moved up by 28 bytes: its offset 12 is 40 here
    // and its constants at 20 and 24 are at 48 and 52. Byte 45 keeps the loader's value, and the
    // word at 56 is 5 instead of 0.
    const uint32_t capped = std::min(unit, kPatchUnitCap);
    h[40] = uint8_t(capped / 512);
    h[41] = UnitsOf(capped, in.loader.size());
    h[42] = 2;
    h[43] = nand.col_cycle;
    h[44] = nand.row_cycle;
    h[46] = 0x30;
    h[47] = 0;
    PutU32(h + 48, kNandConst1);
    PutU32(h + 52, kNandConst2);
    PutU16(h + 56, 5);
    PutU16(h + 58, nand.page_size > 4096 ? kLargePageFlag : 0);
    // Works on a copy, so the caller's description keeps the part's real geometry while the loader
    // sees the 2048-byte one.
    ChipDescription copy = nand.col_cycle == 1 ? RedescribeSmallPage(in.description) : in.description;
    copy[kChipDescriptionSize - 1] = 0;
    std::memcpy(h + 60, copy.data(), kChipDescriptionSize);
}

// SPI NOR patches of the loader's first 512 bytes.
BootBuildStatus PatchSpiNorLoader(uint8_t* h, const BootInputs& in) {
    // Edits the loader in place by chip family. Bytes a branch does not name stay as the loader
    // has them, and the caller must have checked that the loader holds at least kLoaderHeadSize
    // bytes.
    const uint32_t t = in.chip_type;
    const uint32_t size = uint32_t(in.loader.size());
    if (Is(t, {XB_PINE, XB_BOX, XB_OAK, XB_OAKA})) {
        h[11] = t == XB_OAKA ? 0x35 : t == XB_PINE ? 0x32 : 0x33;
        // Rounds up to a multiple of 4: 10001 becomes 10004. XB_PINE is then limited to 0x3000, so
        // a loader of 20000 bytes is entered as 12288.
        uint32_t rounded = uint32_t((uint64_t(size) + 3) & ~uint64_t(3));
        if (t == XB_PINE) rounded = std::min<uint32_t>(rounded, 0x3000);
        PutU32(h + 12, rounded);
        const T_RAM_REG first = FirstPair(in);
        PutU32(h + 20, first.addr);
        PutU32(h + 24, first.value);
    } else if (Is(t, {XB_BAY, XB_BAY_A, XB_ELM, XB_BAY_B, XB_BAYC})) {
        // These five types all have a code in ChipCode, so the result is never null here. Adding a
        // type to the list requires a code for it first.
        PutText(h + 37, ChipCode(t));
        PutU32(h + 40, size);
        PutU16(h + 44, SpiClockDivider(SpiOf(in.description).clock));
        if (t == XB_BAY_B || t == XB_BAYC) PutU32(h + 48, kDdrBase);
    } else if (Is(t, {XB_LIME, XB_FIG, XB_YEW, XB_FIR, XB_ASH, XB_FIR_B})) {
        // The pairs start at 24 unless the type keeps something else there: XB_FIR_B has an
        // address word at 24 and starts them at 32, XB_ASH starts them at 40.
        size_t pairs = 24;
        if (t == XB_FIR_B) {
            PutSignatureAndCode(h, true, t);
            PutU32(h + 24, in.platform_kind == PLATFORM_RTOS ? 0x30770200 : 0x30070000);
            pairs = 32;
        } else if (t == XB_ASH) {
            pairs = 40;
        }
        // Length behind the head. It cannot wrap below zero because BuildSpiNor has refused
        // shorter loaders.
        PutU32(h + 12, size - kLoaderHeadSize);
        if (!PutRamPairs(h, pairs, kLoaderHeadSize, in.ram, 0, nullptr)) return BootBuildStatus::RamPairsDoNotFit;
    }
    return BootBuildStatus::Ok;  // types 0 and 1: not patched
}

// The SPI description goes right behind the first "SPIP" that starts in the first 600 bytes.
BootBuildStatus CopySpiDescription(std::vector<uint8_t>& stream, const ChipDescription& description) {
    const size_t positions = std::min<size_t>(kSpipSearchPositions, stream.size());
    for (size_t i = 0; i < positions; ++i) {
        // Fewer than four bytes are left, so the comparison below would read past the end of the
        // stream.
        if (i + 4 > stream.size()) break;
        if (std::memcmp(stream.data() + i, "SPIP", 4) != 0) continue;
        // A marker without room for the description behind it is an error, unlike a missing
        // marker, which is accepted.
        if (i + 4 + sizeof(T_SFLASH_PHY_INFO) > stream.size()) return BootBuildStatus::LoaderTooShort;
        std::memcpy(stream.data() + i + 4, description.data(), sizeof(T_SFLASH_PHY_INFO));
        return BootBuildStatus::Ok;
    }
    return BootBuildStatus::Ok;  // no "SPIP": nothing copied
}

// SD header: 512 generated bytes ahead of the loader.
BootBuildStatus PutSdHeader(uint8_t* h, const BootInputs& in, uint64_t total) {
    const uint32_t t = in.chip_type;
    PutText(h + 4, Is(t, {XB_BAY_B, XB_BAYC, XB_FIR_B}) ? "SUPER" : "XEMBO");
    // All the types listed have a code, so PutText never gets null. The code fills offsets 9 to 11
    // and stays clear of the bytes set at 13 and 14.
    if (Is(t, {XB_YEW, XB_FIR, XB_ELM, XB_BAY_B, XB_BAYC, XB_FIR_B})) PutText(h + 9, ChipCode(t));
    h[13] = 3;
    h[14] = 1;
    PutU32(h + 16, kDdrBase);
    PutU32(h + 20, 4);
    // Sectors of the whole image, header included, rounded up: a 1000-byte loader makes a total of
    // 1512 and gives 3.
    PutU32(h + 24, uint32_t((total + 511) / 512));
    PutU32(h + 28, 6);
    // Types not named below keep a load word of 0.
    uint32_t load = 0;
    if (t == XB_YEW) load = 0x80E00000;
    else if (t == XB_FIR || t == XB_FIR_B) load = 0x30300000;
    else if (t == XB_ELM) load = 0x08000000;
    else if (t == XB_BAY_B || t == XB_BAYC) load = kDdrBase;
    PutU32(h + 32, load);
    // The pairs may fill the rest of the header but not reach the loader behind it: from offset
    // 36, 59 pairs end at 508 and a 60th is refused.
    if (!PutRamPairs(h, 36, kLoaderHeadSize, in.ram, 0, nullptr)) return BootBuildStatus::RamPairsDoNotFit;
    return BootBuildStatus::Ok;
}

// The chip description into the loader data (NAND page-header chips and SPI NAND).
BootBuildStatus CopyNandDescription(uint8_t* data, size_t length, const BootInputs& in) {
    // Here data is the start of the loader, not of the stream; on NAND the caller has already
    // stepped over the header page. Each branch checks the length before it writes, as these paths
    // accept loaders shorter than kLoaderHeadSize.
    const uint32_t t = in.chip_type;
    if (t == XB_OAKA) {
        if (length < 64 + 32) return BootBuildStatus::LoaderTooShort;
        std::memcpy(data + 64, in.description.data(), 32);
    } else if (Is(t, {XB_BAY_A, XB_ELM, XB_BAY_B, XB_BAYC})) {
        const size_t at = in.medium_mode == LIB_MEDIUM_NAND ? 60 : 64;
        if (length < at + kChipDescriptionSize) return BootBuildStatus::LoaderTooShort;
        ChipDescription copy = in.description;
        // Must be decided before the last byte is cleared and the copy goes out; a part with one
        // column cycle is described to the loader as having 2048-byte pages.
        if (copy[offsetof(tag_Nand_Phy_Info, col_cycle)] == 1) copy = RedescribeSmallPage(copy);
        copy[kChipDescriptionSize - 1] = 0;
        std::memcpy(data + at, copy.data(), kChipDescriptionSize);
    } else {
        // The length test comes first so that the marker is not read past the end. With the marker
        // at offset 4 the description goes right behind it, to 8; otherwise it goes to 100.
        const bool marked = length >= 8 && std::memcmp(data + 4, "NAND", 4) == 0;
        const size_t at = marked ? 8 : 100;
        if (length < at + 32) return BootBuildStatus::LoaderTooShort;
        std::memcpy(data + at, in.description.data(), 32);
    }
    return BootBuildStatus::Ok;
}

BootBuildStatus BuildNand(const BootInputs& in, const tag_Nand_Phy_Info& nand, uint32_t unit, BootImage& img) {
    const uint32_t t = in.chip_type;
    std::vector<uint8_t>& s = img.stream;
    // Two ways to build: these chips get a generated page in front of an otherwise whole loader,
    // the others have the loader's own first bytes patched and header_length stays as BootImage
    // sets it.
    if (IsPageHeaderChip(t, in.medium_mode)) {
        img.header_length = unit;
        s.assign(unit, 0);
        s.insert(s.end(), in.loader.begin(), in.loader.end());
        // Taken after the insert, which may move the buffer; pointers into the stream are valid
        // only from here on.
        const uint64_t total = s.size();
        if (Is(t, {XB_OAKA, XB_BAY_A, XB_ELM, XB_BAY_B, XB_BAYC})) {
            PutPageHeader(s.data(), in, nand, unit, total);
        } else if (BootBuildStatus st = PutMarkerHeader(s.data(), in, nand, unit, total); st != BootBuildStatus::Ok) {
            return st;
        }
        return CopyNandDescription(s.data() + unit, in.loader.size(), in);
    }
    if (in.loader.size() < kLoaderHeadSize) return BootBuildStatus::LoaderTooShort;
    s.assign(in.loader.begin(), in.loader.end());
    if (Is(t, {XB_PINE, XB_BOX, XB_OAK})) PatchNandLoader(s.data(), in, nand, unit);
    else if (t == XB_BAY) PatchType5Loader(s.data(), in, nand, unit);
    return BootBuildStatus::Ok;  // types 0, 1, 15: unchanged
}

BootBuildStatus BuildSpiNor(const BootInputs& in, BootImage& img) {
    if (in.loader.size() < kLoaderHeadSize) return BootBuildStatus::LoaderTooShort;
    img.stream.assign(in.loader.begin(), in.loader.end());
    // The patch comes first, so the marker search below runs over the already patched bytes.
    if (BootBuildStatus st = PatchSpiNorLoader(img.stream.data(), in); st != BootBuildStatus::Ok) return st;
    return CopySpiDescription(img.stream, in.description);
}

BootBuildStatus BuildSd(const BootInputs& in, BootImage& img) {
    img.header_length = kLoaderHeadSize;
    img.stream.assign(kLoaderHeadSize, 0);
    img.stream.insert(img.stream.end(), in.loader.begin(), in.loader.end());
    return PutSdHeader(img.stream.data(), in, img.stream.size());
}

BootBuildStatus BuildSpiNand(const BootInputs& in, BootImage& img) {
    img.stream.assign(in.loader.begin(), in.loader.end());
    return CopyNandDescription(img.stream.data(), img.stream.size(), in);
}

}  // namespace

ChipDescription DescriptionOf(const tag_Nand_Phy_Info& nand) {
    // Bytes beyond the structure are zero, so descriptions of equal parts are equal as a whole.
    ChipDescription d{};
    std::memcpy(d.data(), &nand, sizeof nand);
    return d;
}

ChipDescription DescriptionOf(const T_SFLASH_PHY_INFO& spi) {
    ChipDescription d{};
    std::memcpy(d.data(), &spi, sizeof spi);
    return d;
}

tag_Nand_Phy_Info NandOf(const ChipDescription& description) {
    // Copied out instead of cast, because the byte array does not promise the structure's
    // alignment.
    tag_Nand_Phy_Info nand;
    std::memcpy(&nand, description.data(), sizeof nand);
    return nand;
}

T_SFLASH_PHY_INFO SpiOf(const ChipDescription& description) {
    T_SFLASH_PHY_INFO spi;
    std::memcpy(&spi, description.data(), sizeof spi);
    return spi;
}

// Pages up to 4096 bytes are used whole. An 8192-byte page counts as 7168 for XB_BAY_B, XB_BAYC
// and XB_FIR_B and as 4096 for other types. Header, page counts and data pieces all rest on this
// value, so they have to change together.
uint32_t BootPageUnit(uint32_t page_size, uint32_t chip_type) {
    if (page_size <= 4096) return page_size;
    return Is(chip_type, {XB_BAY_B, XB_BAYC, XB_FIR_B}) ? 7168 : 4096;
}

bool IsPageHeaderChip(uint32_t chip_type, uint32_t medium_mode) {
    return medium_mode == LIB_MEDIUM_NAND && Is(chip_type, {XB_LIME, XB_FIG, XB_YEW, XB_OAKA, XB_BAY_A, XB_FIR, XB_ELM, XB_BAY_B, XB_BAYC, XB_FIR_B});
}

uint32_t EccBits(uint32_t nand_flag) {
    static constexpr uint32_t kBits[] = {8, 12, 16, 24, 32, 40, 44, 60, 72};
    // Bits 4 to 7 of the flag select the entry, counted from 1: 0x40 selects the fourth, 24. Zero
    // and values above 9 fall back to 4 bits.
    const uint32_t t = (nand_flag >> 4) & 0xF;
    return (t >= 1 && t <= 9) ? kBits[t - 1] : 4;
}

uint8_t SpiClockDivider(uint32_t clock_hz) {
    if (clock_hz == 0) return 0;
    const uint32_t q = 60000000u / clock_hz;
    // For 10 MHz q is 6 and the result 2; for 12 MHz q is 5 and the result 1. The test for 2 keeps
    // the unsigned subtraction from wrapping when the clock is above 30 MHz.
    return q >= 2 ? uint8_t(q / 2 - 1) : 0;
}

// Returns null for types without a code, so a caller must either test for it or pass only types
// listed here.
const char* ChipCode(uint32_t chip_type) {
    switch (chip_type) {
        case XB_LIME: return "QAR";
        case XB_FIG: return "QBM";
        case XB_BAY: return "QEU";
        case XB_YEW: return "QBS";
        case XB_OAKA: return "QCT";
        case XB_BAY_A: return "QEV";
        case XB_FIR: return "QDT";
        case XB_ELM: return "QFV";
        case XB_BAY_B: return "QFW";
        case XB_BAYC: return "QFX";
        case XB_FIR_B: return "QGZ";
        default: return nullptr;
    }
}

ChipDescription RedescribeSmallPage(const ChipDescription& description) {
    tag_Nand_Phy_Info nand = NandOf(description);
    // Eight old blocks become one new block of 64 pages of 2048 bytes, so 4096 blocks turn into
    // 512. Fields not set here keep the part's own values.
    const uint16_t blocks = uint16_t(nand.blk_num / 8);
    nand.blk_num = blocks;
    nand.group_blk_num = blocks;
    nand.plane_blk_num = blocks;
    nand.page_size = 2048;
    nand.page_per_blk = 64;
    nand.spare_size = 64;
    // Bits 4 to 7 are zero in this flag, so EccBits reads it as 4 bits; bits 17 and 19 are clear
    // too.
    nand.flag = 0x40000001;
    return DescriptionOf(nand);
}

bool NeedsRetryTable(const BootInputs& in) {
    return !in.client_boot && in.medium_mode == LIB_MEDIUM_NAND && in.chip_type == XB_FIR_B &&
           (NandOf(in.description).flag & kFlagBit19) != 0;
}

// Zero means that chunks are not divided further; PlanDataPieces takes it that way.
uint32_t DataPieceUnit(uint32_t chip_type, uint32_t medium_mode, const ChipDescription& description) {
    if (!Is(chip_type, {XB_BAY_B, XB_BAYC, XB_FIR_B}) || (medium_mode != LIB_MEDIUM_NAND && medium_mode != LIB_MEDIUM_SPI_NAND)) return 0;
    const tag_Nand_Phy_Info nand = NandOf(description);
    if (nand.col_cycle == 1) return kSmallPageUnit;
    return BootPageUnit(nand.page_size, chip_type);
}

std::vector<DataPiece> PlanDataPieces(uint64_t stream_length, uint32_t piece_unit) {
    std::vector<DataPiece> pieces;
    for (uint64_t chunk = 0; chunk < stream_length; chunk += kBootChunkSize) {
        const uint64_t chunk_end = std::min<uint64_t>(chunk + kBootChunkSize, stream_length);
        // Without a piece unit the step is a whole chunk, which makes each chunk one piece.
        const uint64_t step = piece_unit ? piece_unit : kBootChunkSize;
        for (uint64_t at = chunk; at < chunk_end; at += step) {
            // No piece crosses a chunk border, so the last piece of a chunk may be short. A
            // 5000-byte stream within one chunk, cut by 2048, gives 2048, 2048 and 904, and only
            // the 904 is marked as the chunk's last. An empty stream gives no pieces.
            const uint64_t end = std::min(at + step, chunk_end);
            pieces.push_back({uint32_t(at), uint32_t(end - at), end == chunk_end});
        }
    }
    return pieces;
}

BootBuildStatus BuildBootImage(const BootInputs& in, BootImage& out) {
    // Cleared first and filled only at the end, so after any failure the caller holds an empty
    // image and not a half-built one.
    out = BootImage{};
    if (in.chip_type >= kChipTypeCount || in.medium_mode > LIB_MEDIUM_SPI_NAND) return BootBuildStatus::BadArgument;
    if (in.ram.size() > kKeptRamEntries) return BootBuildStatus::RamPairsDoNotFit;
    const tag_Nand_Phy_Info nand = NandOf(in.description);
    const bool paged = in.medium_mode == LIB_MEDIUM_NAND || in.medium_mode == LIB_MEDIUM_SPI_NAND;
    // Keeps the divisions by the page unit away from zero and gives the generated header at least
    // 512 bytes.
    if (paged && nand.page_size < 512) return BootBuildStatus::PageTooSmall;
    // The largest header part is one page unit (at most 7168 bytes); the total must fit 32 bits.
    if (uint64_t(in.loader.size()) + 7168 > 0xFFFFFFFFull) return BootBuildStatus::LoaderTooLarge;

    // For SPI NOR and SD the description need not hold NAND fields, so this value means nothing
    // there; only BuildNand receives it.
    const uint32_t unit = BootPageUnit(nand.page_size, in.chip_type);
    BootImage img;
    img.piece_unit = DataPieceUnit(in.chip_type, in.medium_mode, in.description);
    BootBuildStatus st = BootBuildStatus::Ok;
    if (in.client_boot) {
        // A client boot sends the loader exactly as given: no header, no patch and no description
        // copy. The piece unit still applies.
        img.stream.assign(in.loader.begin(), in.loader.end());
    } else {
        switch (in.medium_mode) {
            case LIB_MEDIUM_NAND: st = BuildNand(in, nand, unit, img); break;
            case LIB_MEDIUM_SPI_NOR: st = BuildSpiNor(in, img); break;
            case LIB_MEDIUM_SD: st = BuildSd(in, img); break;
            default: st = BuildSpiNand(in, img); break;
        }
    }
    if (st != BootBuildStatus::Ok) return st;
    img.total_length = uint32_t(img.stream.size());
    out = std::move(img);
    return BootBuildStatus::Ok;
}

// A path longer than kRetryPathChars is cut to that length and still accepted; null is refused and
// leaves the stored path unchanged.
bool NandRetryPath::Set(const wchar_t* path) {
    if (!path) return false;
    size_t length = 0;
    while (length < kRetryPathChars && path[length] != L'\0') ++length;
    // The copy is made before the lock is taken, so the mutex covers only the move.
    std::wstring kept(path, length);
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = std::move(kept);
    return true;
}

// Returns a copy made under the lock, so a later Set cannot change what the caller holds.
std::wstring NandRetryPath::Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

}  // namespace dunvex_boot
