// An independent reader of the flash translation layer's on-NAND format, for tests: given a NAND image
// (an emu::NandMedium, loaded from the image files the media library saves) and the layout of one FTL
// medium (its block range, the reserve blocks of its zones and its partitions, as the mount table holds
// them), it rebuilds the logical pages of the medium and the sectors of its partitions.
//
// It shares no code with the FTL and keeps none of its tables: it scans the spare record of page 0 of
// every block of a zone, rebuilds the chains (links, sequence numbers, logical blocks), takes the newest
// chain of every logical block by the generation rules (a generation 1 to 3 ahead, modulo 256, is newer;
// a third chain wins whole only when it reaches as far as the other two), and locates every logical page
// in the chosen chains from the spares of their pages (sequential form, runs and back-counts, index
// pages). The save block and the table block are recognised and skipped; bad blocks (as the image
// records them) and blocks whose page-0 spare does not read are never used.
//
// What the reader cannot know: pages the file system released only in the FTL's memory (their logical
// block stays mapped) read back with their old contents; released whole logical blocks are erased on the
// chip and read as 0xFF like every page that was never written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nand_medium.h"

namespace ftl_reader {

constexpr uint32_t kSectorSize = 512;  // the mount library's partitions always use 512-byte sectors
constexpr uint32_t kMaxZoneBlocks = 8192;
constexpr uint32_t kMaxChainBlocks = 8;

// Spare record of every page the FTL writes: the first 8 spare bytes.
constexpr size_t kSpareRecordSize = 8;
constexpr size_t kSpareFlag = 0;        // byte: sequence (bits 0-6), index page (bit 7); 0x55 / 0xAA on save pages
constexpr size_t kSpareGeneration = 1;  // byte
constexpr size_t kSpareLink = 2;        // u16
constexpr size_t kSpareLogical = 4;     // u16
constexpr size_t kSpareBackCount = 6;   // u16
static_assert(kSpareBackCount + 2 == kSpareRecordSize, "the spare record is 8 bytes");

constexpr uint16_t kLinkErased = 0xFFFF;
constexpr uint16_t kLinkNone = 0xFFFD;
constexpr uint16_t kLinkSave = 0xFFFA;
constexpr uint16_t kLinkTable = 0xFFF9;
constexpr uint8_t kFlagIndex = 0x80;
constexpr uint8_t kFlagSnapshot = 0x55;
constexpr uint8_t kFlagMarker = 0xAA;

// The spare record, decoded.
struct Spare {
    uint8_t flag = 0xFF;
    uint8_t generation = 0xFF;
    uint16_t link = kLinkErased;
    uint16_t logical = 0xFFFF;
    uint16_t back_count = 0xFFFF;

    static Spare Decode(const uint8_t* bytes);  // 8 bytes
};

// A partition inside an FTL medium, in pages of the medium.
struct FtlPartition {
    uint32_t first_page = 0;
    uint32_t page_count = 0;
    uint8_t driver_id = 0xFF;  // from the mount table (letter - 'A'), informational
    uint8_t fs_type = 0;       // from the mount table, informational
};

// One flash translation zone entry of the mount table: the FTL medium made over it.
struct FtlMediumLayout {
    uint32_t first_block = 0;        // absolute block of the chip set
    uint32_t block_count = 0;
    std::vector<uint16_t> reserves;  // reserve blocks of each of its zones
    std::vector<FtlPartition> partitions;
};

// The NAND partition table written after "XEMBOMNT" in one of the last four pages of a block at or after
// `start_block` (51 blocks are searched): every flash translation zone with the partitions that follow
// it. False with a message when there is none or it does not hold together.
bool ReadMountTable(const emu::NandMedium& nand, uint32_t start_block, std::vector<FtlMediumLayout>* media,
                    std::string* error);

// One zone of an FTL medium, as the medium's creation divides its range.
struct FtlZone {
    uint32_t first_block = 0;  // absolute
    uint32_t block_count = 0;
    uint32_t reserve = 0;
    uint32_t logical_blocks = 0;
    uint32_t bad_blocks = 0;
    int32_t save_block = -1;        // zone block, -1 none
    bool snapshot_current = false;  // the save block's newest page is a snapshot (the zone was flushed)
};

// Where the newest copy of a logical page lives.
struct PageLocation {
    bool mapped = false;
    uint32_t block = 0;  // absolute
    uint32_t page = 0;
};

class FtlImageReader {
public:
    explicit FtlImageReader(const emu::NandMedium& nand) : nand_(nand) {}

    // Divides the range into zones and scans them. False (see error()) when the layout does not fit the
    // chip or a zone cannot be rebuilt (more than three chains for one logical block).
    bool Open(const FtlMediumLayout& layout);
    const std::string& error() const { return error_; }

    const std::vector<FtlZone>& zones() const { return zones_; }
    uint32_t page_size() const { return nand_.geometry().page_size; }
    uint32_t capacity_pages() const { return capacity_; }  // logical pages of the medium

    PageLocation Locate(uint32_t medium_page) const;
    // The newest copy of one page of the medium (page_size bytes; 0xFF when never written). False when
    // the page is out of range or its copy does not read (the bytes are then 0xFF).
    bool ReadPage(uint32_t medium_page, uint8_t* out) const;
    // The partition's sectors, page_count pages (clipped at the medium's end) of page_size bytes.
    bool ReadPartition(const FtlPartition& partition, std::vector<uint8_t>* out) const;

    // What the scan met: chains cut, chains longer than allowed, conflicts and how they were resolved,
    // heads outside the logical range, unreadable spares (one line each).
    const std::vector<std::string>& notes() const { return notes_; }

private:
    struct Location {
        uint16_t block = 0xFFFF;  // zone block, 0xFFFF unmapped
        uint16_t page = 0;
    };
    using PageMap = std::vector<Location>;  // one entry per logical page of a logical block
    using Chain = std::vector<uint16_t>;    // zone blocks, head first

    struct ZoneState {
        FtlZone zone;
        std::vector<uint8_t> kind;         // per zone block: what page 0 says (BlockKind)
        std::vector<Spare> header;         // per zone block: page-0 spare record
        std::map<uint16_t, PageMap> maps;  // per mapped logical block
    };

    bool ScanZone(ZoneState* z);
    Chain ChainFrom(const ZoneState& z, uint16_t head) const;
    bool ValidStep(const ZoneState& z, uint16_t from, uint16_t to) const;
    PageMap BuildPageMap(const ZoneState& z, const Chain& chain) const;
    uint32_t Extent(const PageMap& map) const;
    bool ResolveLogicalBlock(ZoneState* z, uint16_t logical, std::vector<uint16_t> heads);
    int LastWrittenPage(const ZoneState& z, uint16_t block) const;  // -1 none
    bool ReadSpare(const ZoneState& z, uint16_t block, uint32_t page, Spare* spare) const;
    bool ReadData(const ZoneState& z, uint16_t block, uint32_t page, std::vector<uint8_t>* data) const;
    uint32_t Absolute(const ZoneState& z, uint16_t block) const { return z.zone.first_block + block; }
    void Note(const ZoneState& z, const std::string& text);

    const emu::NandMedium& nand_;
    std::vector<ZoneState> states_;
    std::vector<FtlZone> zones_;
    uint32_t capacity_ = 0;
    std::string error_;
    std::vector<std::string> notes_;
};

}  // namespace ftl_reader
